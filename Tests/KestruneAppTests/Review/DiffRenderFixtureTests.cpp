/*
 * Builds the fixture's state and follows it from the space to its one tab and two panes. The diff
 * pane's worktree is then compared with the space's own path, and GitReview's text goes through
 * DiffParser to a list of files.
 */
#include <gtest/gtest.h>

#include "Git/DiffParser.h"
#include "ReviewTestSupport.h"
#include "Review/GitReview.h"
#include "SelfTests/DiffRenderFixture.h"

namespace kestrune {
namespace {

TEST(DiffRenderFixtureTest, BuildsAWorktreeWithOneModifiedAndOneNewFileTwiceOver) {
    auto first = DiffRenderFixture::makeState();
    ASSERT_TRUE(first) << first.error().description;
    auto state = DiffRenderFixture::makeState();  // rebuilt from scratch
    ASSERT_TRUE(state) << state.error().description;
    // Whole states are compared, so every value that takes part in equality has to be the same on
    // each build. An id made at random would fail here.
    EXPECT_EQ(*state, *first);

    ASSERT_EQ(state->spaces.size(), 1u);
    const WorkspaceSpace& space = state->spaces[0];
    EXPECT_EQ(space.name, "diff-fixture");
    EXPECT_EQ(state->selectedSpaceID, space.id);
    ASSERT_EQ(space.tabs.size(), 1u);
    const WorkspaceTab& tab = space.tabs[0];
    ASSERT_EQ(tab.panes.size(), 2u);
    EXPECT_EQ(tab.panes[0].kind, AgentPane::Kind::terminal);
    EXPECT_EQ(tab.panes[1].kind, AgentPane::Kind::diff);
    EXPECT_EQ(tab.selectedPaneID, "fixture-changes");
    EXPECT_EQ(tab.panes[0].worktreePath, tab.panes[1].worktreePath);
    EXPECT_EQ(GitBranch::current(*tab.panes[1].worktreePath), "kestrune/render");

    auto diff = GitReview::diff(*space.path, *tab.panes[1].worktreePath);
    ASSERT_TRUE(diff) << diff.error().description;
    auto files = DiffParser::parse(*diff);
    // The indexes below rely on the parser's order, with notes.txt before summary.md.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "notes.txt");
    EXPECT_EQ(files[0].changeKind, DiffChangeKind::modified);
    EXPECT_EQ(files[1].path, "summary.md");
    EXPECT_EQ(files[1].changeKind, DiffChangeKind::added);
}

}  // namespace
}  // namespace kestrune
