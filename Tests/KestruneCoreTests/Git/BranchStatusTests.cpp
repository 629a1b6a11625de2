/*
 * Checks the landing verdict text against a table of branch states, then resolves requested agent
 * names against the built-in launch profiles. No repository is involved: both tests call static
 * functions and compare what they return.
 */
#include <gtest/gtest.h>

#include "Git/BranchStatus.h"
#include "Git/Comparison.h"

using namespace kestrune;

TEST(BranchStatus, Verdicts) {
    struct Case {
        int64_t ahead, behind;
        bool merged, dirty;
        const char* verdict;
    };
    // With 0 ahead, a dirty worktree still gives "NOT landed" without a commit count, while a
    // clean one gives the "no commits" text.
    const Case cases[] = {
        {0, 3, true, true, "merged, but NOT clean — uncommitted changes in the worktree"},
        {2, 3, true, false, "landed — merged into the base branch"},
        {1, 0, false, false, "NOT landed — 1 commit ahead of the base"},
        {3, 2, false, true,
         "NOT landed — 3 commits ahead of the base, uncommitted changes in the worktree, 2 behind (refresh before merging)"},
        {0, 1, false, true, "NOT landed, uncommitted changes in the worktree, 1 behind (refresh before merging)"},
        {0, 5, false, false, "no commits on this branch yet — nothing to land"},
    };
    for (const auto& c : cases) EXPECT_EQ(BranchStatus::verdict(c.ahead, c.behind, c.merged, c.dirty), c.verdict);
}

TEST(Comparison, ResolvesProfiles) {
    using E = Comparison::ResolveError;
    const auto& all = AgentLaunchProfile::defaultProfiles();
    auto two = Comparison::resolveProfiles({"claude", "CODEX"}, all);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->at(0).id, "claude");
    EXPECT_EQ(two->at(1).id, "codex");
    EXPECT_EQ(Comparison::resolveProfiles({"claude"}, all).error().kind, E::Kind::tooFew);
    // The number of names is judged before the names themselves, so the error holds 5 and no name.
    EXPECT_EQ(Comparison::resolveProfiles({"a", "b", "c", "d", "e"}, all).error(), (E{E::Kind::tooMany, 5, "", {}}));
    auto unknown = Comparison::resolveProfiles({"claude", "vim"}, all).error();
    EXPECT_EQ(unknown.kind, E::Kind::unknown);
    EXPECT_EQ(unknown.name, "vim");
    EXPECT_EQ(unknown.available.size(), all.size());
    // Case is ignored in matching, so both words mean one profile; the error keeps the second
    // spelling as it was typed.
    EXPECT_EQ(Comparison::resolveProfiles({"claude", "Claude"}, all).error(), (E{E::Kind::duplicate, 0, "Claude", {}}));
}
