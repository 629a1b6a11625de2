/*
 * Creates projects in real temporary folders, then checks how stored paths follow a project that
 * moves. Relocation builds on one path rewrite: planning applies it to project files, and session
 * data applies it to paths inside JSON. Planning gets its file check as a function, so that test
 * touches no disk.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/AtomicFile.h"
#include "TestSupport.h"
#include "Workspace/ProjectCreator.h"
#include "Workspace/ProjectRelocator.h"

using namespace kestrune;
namespace fs = std::filesystem;

TEST(ProjectCreator, MakesAGitRepository) {
    auto parent = kestrune::testing::makeTempDir("proj") / "not" / "yet";
    // Neither the parent nor the folders above it exist yet, so creating has to make the whole
    // chain. The spaces and newline around the name are trimmed.
    auto created = ProjectCreator::create(parent, "  demo \n");
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(created->url, parent / "demo");
    EXPECT_TRUE(created->gitInitialized);
    EXPECT_TRUE(fs::is_directory(parent / "demo" / ".git"));

    using E = ProjectCreator::CreateError;
    EXPECT_EQ(ProjectCreator::create(parent, "demo").error(), (E{E::Kind::alreadyExists, (parent / "demo").string()}));
    kestrune::testing::writeFile(parent / "file", "x");
    // A plain file with that name blocks creation just as a folder does, and git must not be run
    // on it.
    EXPECT_EQ(ProjectCreator::create(parent, "file").error().kind, E::Kind::alreadyExists);
    EXPECT_FALSE(fs::exists(parent / "file" / ".git"));
    // Names that would land outside the parent; under a parent that does not exist yet, ".." would
    // otherwise make the parent and run git in its parent.
    auto missing = parent / "missing";
    // The explicit length keeps the zero byte inside the last name; without it the string would
    // end at "a".
    for (const std::string& bad : std::vector<std::string>{"a/b", "", "   ", ".", "..", " .. ", std::string("a\0b", 3)}) {
        EXPECT_EQ(ProjectCreator::create(missing, bad).error(),
                  (E{E::Kind::createFailed, "workspace name must be a plain folder name"}))
            << bad;
    }
    // A bad name must be refused before the parent is made, not cleaned up afterwards.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(parent / ".git"));
}

TEST(ProjectRelocator, RewritingAndStems) {
    using ProjectRelocator::rewrite;
    EXPECT_EQ(rewrite("/u/p", "/u/p/", "/v/q"), "/v/q");
    EXPECT_EQ(rewrite("/u/p/src/x", "/u/p", "/v/q//"), "/v/q/src/x");
    // Matching goes by whole path components, so sharing the first letters is not enough. Trailing
    // slashes on either root are ignored.
    EXPECT_EQ(rewrite("/u/px", "/u/p", "/v/q"), std::nullopt);
    EXPECT_EQ(rewrite("/u/p", "/u/p", "   "), std::nullopt);
    // The root folder matches only itself; otherwise every absolute path would count as part of
    // the project.
    EXPECT_EQ(rewrite("/", "/", "/new"), "/new");
    EXPECT_EQ(rewrite("/etc", "/", "/new"), std::nullopt);
    EXPECT_EQ(ProjectRelocator::workflowSlug(""), "cbf29ce484222325");
    // Both ":" and "/" become "_", so the ":/" in the middle yields two in a row.
    EXPECT_EQ(ProjectRelocator::assistantSlug("remote:h1:/srv/app"), "remote_h1__srv_app");
}

TEST(ProjectRelocator, PlansMovesOfExistingFiles) {
    fs::path root = "/root";
    std::set<std::string> existing{
        (root / "workflows" / (ProjectRelocator::workflowSlug("/u/a") + ".json")).string(),
        (root / "workflows" / (ProjectRelocator::workflowSlug("/u/b") + ".json")).string(),
        (root / "assistant" / "_u_b.json").string(),
    };
    auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
    auto plan = ProjectRelocator::plan("/u/", "/v", {"/u/b", "/other", "/u/a", "/u/a"}, root, exists);
    EXPECT_EQ(plan.from, "/u");
    EXPECT_EQ(plan.to, "/v");
    // /u/a has a workflow file and is listed twice, /u/b has a workflow and an assistant file, and
    // /other lies outside the moved folder: 2 + 2 + 0 steps. All workflow steps come before
    // assistant steps, and /u/a comes first although /u/b was listed first.
    ASSERT_EQ(plan.steps.size(), 4u);
    auto workflowFile = [&](const char* project) {
        return (root / "workflows" / (ProjectRelocator::workflowSlug(project) + ".json")).string();
    };
    EXPECT_EQ(plan.steps[0], (ProjectRelocator::Step{"workflows", workflowFile("/u/a"), workflowFile("/v/a")}));
    EXPECT_EQ(plan.steps[1], plan.steps[0]);  // listed twice, planned twice
    EXPECT_EQ(plan.steps[2].store, "workflows");
    EXPECT_EQ(plan.steps[3], (ProjectRelocator::Step{"assistant", "/root/assistant/_u_b.json", "/root/assistant/_v_b.json"}));
    // Moving a folder onto itself plans nothing, even though its files exist.
    EXPECT_TRUE(ProjectRelocator::plan("/u", "/u", {"/u/a"}, root, exists).isEmpty());
}

TEST(ProjectRelocator, RelocatesSessionPaths) {
    std::string data = R"([{"id":"1","cwd":"/u/p/src","worktreePath":null,"extra":{"z":1,"a":2}},{"cwd":"/other","worktreePath":"/u/p/wt"}])";
    auto r = ProjectRelocator::relocateSessions(data, "/u/p", "/v/q");
    ASSERT_TRUE(r);
    // One path changes in each of the two sessions; the null and the path elsewhere are not
    // counted.
    EXPECT_EQ(r->rewritten, 2);
    auto back = parseJSON(r->data);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[0]["cwd"], "/v/q/src");
    EXPECT_TRUE((*back)[0]["worktreePath"].is_null());
    EXPECT_EQ((*back)[1]["worktreePath"], "/v/q/wt");
    EXPECT_LT(r->data.find("\"cwd\""), r->data.find("\"extra\""));  // keys sorted
    EXPECT_LT(r->data.find("\"a\""), r->data.find("\"z\""));
    EXPECT_NE(r->data.find('\n'), std::string::npos);

    for (const char* same : {"[]", R"({"cwd":"/u/p"})", R"([{"cwd":"/elsewhere"}])"}) {
        auto unchanged = ProjectRelocator::relocateSessions(same, "/u/p", "/v/q");
        ASSERT_TRUE(unchanged);
        // When nothing is rewritten the input text comes back as it was, not sorted or
        // reformatted. That includes JSON that is not a list, even if it holds a matching cwd.
        EXPECT_EQ(unchanged->data, same);
        EXPECT_EQ(unchanged->rewritten, 0);
    }
    EXPECT_FALSE(ProjectRelocator::relocateSessions("not json", "/u/p", "/v/q"));

    // A target folder whose name is not UTF-8 (Linux paths are bytes) is written, not thrown.
    auto bytes = ProjectRelocator::relocateSessions(R"([{"cwd":"/u/p/src"}])", "/u/p", "/v/\xff");
    ASSERT_TRUE(bytes);
    // The JSON library throws by default when writing invalid UTF-8. Here the bad byte becomes
    // U+FFFD, the three bytes expected below, and the rest of the path is kept.
    EXPECT_EQ((*parseJSON(bytes->data))[0]["cwd"], "/v/\xEF\xBF\xBD/src");
}
