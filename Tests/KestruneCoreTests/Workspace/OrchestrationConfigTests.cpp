/*
 * Checks the JSON form of an orchestration run and the skills that are added to an agent's
 * instructions. A run is read strictly where its settings are concerned and leniently for its
 * recorded outcomes. Skills come from a built-in list or from folders on disk; chosen ids are
 * resolved against a list, and skills then become guidance text while ids give a short key. The
 * root override of UserSkillStore is shared by the process, so its test clears it before an
 * assertion that could end the test early.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Workspace/BuiltinSkills.h"
#include "Workspace/OrchestrationConfig.h"
#include "Workspace/OrchestrationSkills.h"
#include "Workspace/SkillCatalog.h"
#include "TestSupport.h"
#include "Workspace/UserSkillStore.h"

using namespace kestrune;

namespace {
const char* kMinimal = R"({"goal":"ship","orchestrator":{"profileID":"claude","model":"","skillIDs":[]},"workers":[]})";
}

TEST(OrchestrationConfig, DefaultsAndKeptValues) {
    auto c = decodeJSON<OrchestrationConfig>(std::string_view(kMinimal));
    ASSERT_TRUE(c) << c.error().describe();
    EXPECT_EQ(c->maxRework, 3);
    EXPECT_TRUE(c->autoCloseWorkers);
    EXPECT_FALSE(c->reviewer || c->prReviewer || c->promptOverride || c->startedAt || c->outcomes || c->name);

    Json j = Json::parse(kMinimal);
    j["autoCloseWorkers"] = false;
    // Zero is a real choice and must not be taken for a missing key, which would give 3.
    j["maxRework"] = 0;
    auto kept = decodeJSON<OrchestrationConfig>(j);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->autoCloseWorkers);
    EXPECT_EQ(kept->maxRework, 0);
    // A value of the wrong type fails the whole decode and does not fall back to the default.
    j["maxRework"] = "3";
    EXPECT_FALSE(decodeJSON<OrchestrationConfig>(j));

    OrchestrationConfig named = *c;
    named.name = "  Night run ";
    EXPECT_EQ(named.displayName(), "Night run");
    auto back = decodeJSON<OrchestrationConfig>(toJSON(named));
    // The name does not survive the round trip through JSON, so displayName() falls back to the
    // goal.
    EXPECT_EQ(back->name, std::nullopt);
    EXPECT_EQ(back->displayName(), "ship");
}

TEST(OrchestrationConfig, OutcomesAreReadLeniently) {
    Json j = Json::parse(kMinimal);
    // A value that is not an array reads as absent, while an empty array stays an empty list.
    j["outcomes"] = "nope";
    EXPECT_EQ(decodeJSON<OrchestrationConfig>(j)->outcomes, std::nullopt);
    j["outcomes"] = Json::array();
    EXPECT_EQ(decodeJSON<OrchestrationConfig>(j)->outcomes, std::vector<RunOutcome>{});
    Json merged = {{"at", 10.5}, {"kind", "merged"}, {"branch", "f"}, {"target", "main"}};
    // Only the first of the four entries is kept. An unknown kind, a bare number and a merge
    // without branch and target are dropped one by one, so a bad entry does not cost the run its
    // good ones. Decoded by itself, an incomplete outcome does fail.
    j["outcomes"] = Json::array({merged, Json{{"at", 1}, {"kind", "exploded"}}, 5, Json{{"at", 2}, {"kind", "merged"}}});
    auto c = decodeJSON<OrchestrationConfig>(j);
    ASSERT_TRUE(c->outcomes);
    ASSERT_EQ(c->outcomes->size(), 1u);
    EXPECT_EQ(encodeJSON(toJSON(c->outcomes->front())), R"({"at":10.5,"kind":"merged","branch":"f","target":"main"})");
    EXPECT_FALSE(decodeJSON<RunOutcome>(Json{{"at", 2}, {"kind", "merged"}, {"branch", "f"}}));

    Json closed = {{"at", 3}, {"kind", "workerClosed"}, {"name", "w"}, {"cost", {{"dollars", 0.5}, {"pricedTokens", 9}, {"unpricedTokens", 1}}}};
    auto w = decodeJSON<RunOutcome>(closed);
    ASSERT_TRUE(w);
    EXPECT_EQ(toJSON(*w), closed);
    auto iso = toJSON(*w, DateForm::iso8601);
    EXPECT_TRUE(iso["at"].is_string());
}

TEST(Skills, CatalogAppendixAndSuffix) {
    const auto& builtIn = BuiltinSkills::all();
    ASSERT_EQ(builtIn.size(), 10u);
    std::set<std::string> ids;
    for (const auto& s : builtIn) {
        ids.insert(s.id);
        EXPECT_FALSE(s.id.starts_with("user-"));
        EXPECT_TRUE(s.body.starts_with("# " + s.name + "\n\n")) << s.id;
        EXPECT_FALSE(s.body.ends_with("\n")) << s.id;
    }
    EXPECT_EQ(ids.size(), 10u);

    // The result does not follow the order of the request, and an id that matches no skill is left
    // out without an error.
    auto resolved = SkillCatalog::resolveActive({"plan-view", "code-review-checklist", "gone"}, builtIn);
    ASSERT_EQ(resolved.size(), 2u);
    EXPECT_EQ(resolved[0].id, "code-review-checklist");
    EXPECT_EQ(resolved[1].id, "plan-view");
    EXPECT_TRUE(SkillCatalog::resolveActive({}, builtIn).empty());

    EXPECT_EQ(OrchestrationSkills::appendix({}), "");
    std::vector<Skill> two{{"a", "A", "s", "body a"}, {"b", "B", "s", "body b"}};
    EXPECT_EQ(OrchestrationSkills::appendix(two),
              "## Skills\nApply the following skills while working. They are standing guidance, not the task itself.\n\n"
              "### Skill: A\nbody a\n\n### Skill: B\nbody b");

    EXPECT_EQ(OrchestrationSkills::keySuffix({}), "");
    EXPECT_EQ(OrchestrationSkills::keySuffix({"abc"}), "-sk-0541574b");
    // The key ignores the order of the ids but not repeats, so {"a", "a"} and {"a"} give different
    // keys.
    EXPECT_EQ(OrchestrationSkills::keySuffix({"b", "a"}), OrchestrationSkills::keySuffix({"a", "b"}));
    EXPECT_NE(OrchestrationSkills::keySuffix({"a", "a"}), OrchestrationSkills::keySuffix({"a"}));

    auto skill = decodeJSON<Skill>(toJSON(two[0]));
    EXPECT_EQ(*skill, two[0]);
    EXPECT_FALSE(decodeJSON<Skill>(Json{{"id", "a"}, {"name", "A"}, {"body", ""}}));
}

TEST(Skills, UserSkillStoreListsFolders) {
    auto root = kestrune::testing::makeTempDir("skills");
    UserSkillStore::setRootOverride(root);
    EXPECT_TRUE(UserSkillStore::all().empty());  // no folder yet
    // user-b is written before user-a, so the order checked below cannot come from the order of
    // creation. Front matter supplies name and description, with escaped quotes resolved, and is
    // cut from the body.
    kestrune::testing::writeFile(root / "skills/user-b/SKILL.md", "---\nname: \"Bee \\\"q\\\"\"\ndescription: \"Second\"\n---\nbody b");
    // Without front matter the heading gives the name and the first paragraph the summary, and the
    // body remains the whole file.
    kestrune::testing::writeFile(root / "skills/user-a/SKILL.md", "# Heading A\n\nFirst paragraph.\n");
    std::filesystem::create_directories(root / "skills/user-c");  // no SKILL.md: skipped
    auto all = UserSkillStore::all();
    UserSkillStore::setRootOverride(std::nullopt);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (Skill{"user-a", "Heading A", "First paragraph.", "# Heading A\n\nFirst paragraph.\n"}));
    EXPECT_EQ(all[1], (Skill{"user-b", "Bee \"q\"", "Second", "body b"}));
}
