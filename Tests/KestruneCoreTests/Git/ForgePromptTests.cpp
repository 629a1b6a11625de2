/*
 * Pins the exact text that ForgePrompt builds for three jobs: answering review comments, reviewing
 * a local diff and reviewing a pull request. Each expectation compares the whole string, so a
 * change in wording, spacing or numbering fails here.
 */
#include <gtest/gtest.h>

#include "Git/ForgePrompt.h"

namespace kestrune {
namespace {

TEST(ForgePrompt, ReviewComments) {
    EXPECT_EQ(ForgePrompt::reviewComments({}, 4), "No unresolved review comments on PR #4.");
    EXPECT_EQ(ForgePrompt::reviewComments({{"a.c", std::nullopt, "", "body", ""}}, 4),
              "Address these 1 unresolved review comment on PR #4:\n\n1. a.c \u2014 @\nbody");
    EXPECT_EQ(ForgePrompt::reviewComments({{"a.c", 0, "rev", "one\n\ntwo", "@@ -1 +1 @@"}, {"b.c", 12, "x", "fix", ""}}, 31),
              "Address these 2 unresolved review comments on PR #31:\n\n"
              "1. a.c:0 \u2014 @rev\none\n\ntwo\n```diff\n@@ -1 +1 @@\n```\n\n"
              "2. b.c:12 \u2014 @x\nfix");
}

TEST(ForgePrompt, ReviewLocalDiffAndPR) {
    // Whitespace alone counts as no changes, yet a real diff is passed on untrimmed, leading
    // newlines included.
    EXPECT_EQ(ForgePrompt::reviewLocalDiff(" \n\t\n"), "No uncommitted changes to review.");
    EXPECT_EQ(ForgePrompt::reviewLocalDiff("\n\ndiff --git a/x b/x\n"),
              "Review these uncommitted changes for correctness bugs, then for reuse/simplification. Report each finding "
              "with the file and line and a one-line fix. Be concrete; skip nits.\n\n\n\ndiff --git a/x b/x\n");
    const std::string tail =
        ". Fetch its diff (e.g. `gh pr diff 9` or the forge CLI), review for correctness bugs and simplifications, and "
        "post your findings as review comments on the PR (one comment per finding, at the relevant file and line).";
    EXPECT_EQ(ForgePrompt::reviewPR(9, std::nullopt), "Review pull request #9" + tail);
    EXPECT_EQ(ForgePrompt::reviewPR(9, "octo/app"), "Review pull request #9 in octo/app" + tail);
    EXPECT_EQ(ForgePrompt::reviewPR(9, ""), "Review pull request #9 in " + tail);
}

}  // namespace
}  // namespace kestrune
