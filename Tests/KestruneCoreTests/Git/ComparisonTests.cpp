/*
 * Pins down the rules for comparing several agents on one task: which profiles a list of names
 * selects, how session records fall into groups, and which worktrees go when one session is
 * accepted. Small builders fill only the fields a test needs, so profiles and records are made in
 * memory and no git command runs. The verdict text for a single branch is checked here too.
 */
#include <gtest/gtest.h>

#include "Git/BranchStatus.h"
#include "Git/Comparison.h"

namespace kestrune {
namespace {

TEST(BranchStatus, Verdicts) {
    const std::string dirtyNote = "uncommitted changes in the worktree";
    struct Case {
        int64_t ahead, behind;
        bool merged, dirty;
        std::string expected;
    };
    // Merged wins over the counts: 5 ahead and 3 behind still reads as landed. Being behind is
    // left out when a clean branch has 0 commits ahead, as in the row with 4 behind. A count of -1
    // is not treated like 0: it gives a bare "NOT landed" instead of the "no commits" text.
    const std::vector<Case> cases = {
        {5, 3, true, false, "landed \u2014 merged into the base branch"},
        {5, 3, true, true, "merged, but NOT clean \u2014 " + dirtyNote},
        {0, 4, false, false, "no commits on this branch yet \u2014 nothing to land"},
        {1, 0, false, false, "NOT landed \u2014 1 commit ahead of the base"},
        {2, 1, false, true, "NOT landed \u2014 2 commits ahead of the base, " + dirtyNote + ", 1 behind (refresh before merging)"},
        {3, 2, false, false, "NOT landed \u2014 3 commits ahead of the base, 2 behind (refresh before merging)"},
        {0, 0, false, true, "NOT landed, " + dirtyNote},
        {0, 2, false, true, "NOT landed, " + dirtyNote + ", 2 behind (refresh before merging)"},
        {-1, 0, false, false, "NOT landed"},
        {-1, 1, false, false, "NOT landed, 1 behind (refresh before merging)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BranchStatus::verdict(c.ahead, c.behind, c.merged, c.dirty), c.expected)
            << c.ahead << "/" << c.behind << "/" << c.merged << "/" << c.dirty;
}

AgentLaunchProfile profile(std::string id, std::string name) {
    AgentLaunchProfile p;
    p.id = std::move(id);
    p.name = std::move(name);
    return p;
}

std::vector<std::string> idsOf(const std::vector<AgentLaunchProfile>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.id);
    return out;
}

TEST(Comparison, ResolvesProfilesByIdThenName) {
    using Kind = Comparison::ResolveError::Kind;
    // The word claude-fast is the name of the third profile and the id of the fourth. The fourth
    // must win although it comes later, so ids are tried over the whole list before names. CODEX
    // matches no id and falls through to the name Codex, giving codex-fast.
    std::vector<AgentLaunchProfile> available = {profile("claude", "Claude"), profile("codex-fast", "Codex"),
                                                 profile("x", "claude-fast"), profile("claude-fast", "Other")};
    EXPECT_EQ(idsOf(Comparison::resolveProfiles({"claude", "CODEX"}, available).value()),
              (std::vector<std::string>{"claude", "codex-fast"}));
    EXPECT_EQ(idsOf(Comparison::resolveProfiles({"claude-fast", "codex"}, available).value()),
              (std::vector<std::string>{"claude-fast", "codex-fast"}));

    auto error = [&](std::vector<std::string> names) { return Comparison::resolveProfiles(names, available).error(); };
    EXPECT_EQ(error({}).kind, Kind::tooFew);
    EXPECT_EQ(error({"claude"}).count, 1);
    // Five equal names are reported as too many, not as duplicates, so the limit is checked first.
    EXPECT_EQ(error({"a", "a", "a", "a", "a"}), (Comparison::ResolveError{Kind::tooMany, 5, "", {}}));
    EXPECT_EQ(error({"claude", "Claude"}), (Comparison::ResolveError{Kind::duplicate, 0, "Claude", {}}));
    // The unknown second name is reported before the repeated third one. Its leading space is
    // kept, since names are not trimmed, and the error lists profile names rather than ids.
    EXPECT_EQ(error({"claude", " nobody", "claude"}),
              (Comparison::ResolveError{Kind::unknown, 0, " nobody", {"Claude", "Codex", "claude-fast", "Other"}}));
    EXPECT_EQ(error({" claude", "codex"}).kind, Kind::unknown);

    EXPECT_EQ(error({}).message(), "compare needs at least 2 profiles \u2014 got 0");
    EXPECT_EQ(error({"a", "b", "c", "d", "e"}).message(), "compare takes at most 4 profiles \u2014 got 5");
    EXPECT_EQ(error({"claude", "Claude"}).message(),
              "profile 'Claude' is listed more than once \u2014 each agent in a compare must be distinct");
    EXPECT_EQ(error({"claude", "zed"}).message(),
              "no launch profile matching 'zed' \u2014 valid profiles: Claude, Codex, claude-fast, Other");
}

AgentSessionRecord record(std::string id, std::optional<std::string> group, std::optional<std::string> worktree) {
    AgentSessionRecord r;
    r.id = std::move(id);
    r.comparisonGroupID = std::move(group);
    r.worktreePath = std::move(worktree);
    return r;
}

TEST(Comparison, GroupsAndAcceptPlans) {
    EXPECT_TRUE(Comparison::groups({record("a", {}, "/w/a")}).empty());
    // Order within a group is the input order, and a repeated id is kept as its own entry, so g1
    // holds a, b, c and a again. A group of one stays in the result; a record without a group is
    // left out.
    auto groups = Comparison::groups({record("a", "g1", "/w/a"), record("solo", "g2", {}), record("b", "g1", "/w/b"),
                                      record("c", "g1", {}), record("d", {}, "/w/d"), record("a", "g1", "/w/a-again")});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups["g2"].size(), 1u);
    const auto& g1 = groups["g1"];
    ASSERT_EQ(g1.size(), 4u);
    EXPECT_EQ(g1[1].id, "b");

    // The first record with the id supplies the path to keep. The list of others skips c, which
    // has no worktree, and the second a, which shares the winner's id.
    EXPECT_EQ(Comparison::acceptPlan(g1, "a"), (Comparison::AcceptPlan{"a", "/w/a", {"/w/b"}}));
    EXPECT_EQ(Comparison::acceptPlan(g1, "b"), (Comparison::AcceptPlan{"b", "/w/b", {"/w/a", "/w/a-again"}}));
    // A session without a worktree has nothing to accept, so it gives no plan, just like an
    // unknown id.
    EXPECT_EQ(Comparison::acceptPlan(g1, "c"), std::nullopt);
    EXPECT_EQ(Comparison::acceptPlan(g1, "zzz"), std::nullopt);
    EXPECT_EQ(Comparison::acceptPlan({record("w", "g", "/w"), record("x", "g", {})}, "w"), (Comparison::AcceptPlan{"w", "/w", {}}));
}

}  // namespace
}  // namespace kestrune
