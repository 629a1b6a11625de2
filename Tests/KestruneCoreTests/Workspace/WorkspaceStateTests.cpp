/*
 * Exercises the workspace model the way its callers would: a test builds a state, applies edits
 * one after another and reads the public fields back. Steps within a test carry on from what
 * earlier steps left, so inserting or moving one changes what later expectations mean. Selection
 * is kept at two levels, a workspace in the state and a tab in each workspace, and many checks
 * make sure that an edit to one level leaves the other alone. The last test covers the helpers
 * around the model: activity, typed references, number shortcuts and the preview state.
 */
#include <gtest/gtest.h>

#include "Support/UUID.h"
#include "Themes/WorkspaceNumberShortcut.h"
#include "Workspace/WorkspaceState.h"

using namespace kestrune;

namespace {

// Tests index into this fixture, so the order matters: spaces[0] is A, spaces[1] is B and
// spaces[2] is C. It returns a new value, and assigning it again resets a test halfway through.
WorkspaceState threeSpaces() {
    WorkspaceState s;
    for (const char* id : {"A", "B", "C"}) s.spaces.push_back(WorkspaceSpace::make(id, id, "", WorkspaceSpace::Tint::red));
    s.selectedSpaceID = "A";
    return s;
}

std::vector<std::string> tabIDs(const WorkspaceSpace& s) {
    std::vector<std::string> ids;
    for (const auto& t : s.tabs) ids.push_back(t.id);
    return ids;
}

}  // namespace

TEST(Workspaces, AddingLocalAndRemote) {
    WorkspaceState s;
    s.addWorkspace("/u/proj");
    // The path is normalized before it becomes the id: "." goes, "other/.." cancels out and the
    // last slash is dropped, which leaves "/u/proj". The second add therefore finds the first
    // workspace instead of making another.
    s.addWorkspace("/u/./other/../proj/");
    ASSERT_EQ(s.spaces.size(), 1u);
    const auto& w = s.spaces[0];
    EXPECT_EQ(w.id, "/u/proj");
    EXPECT_EQ(w.name, "proj");
    EXPECT_EQ(w.detail, "/u/proj");
    EXPECT_EQ(w.tint, WorkspaceSpace::Tint::blue);
    EXPECT_EQ(w.localPath(), "/u/proj");
    EXPECT_EQ(w.tabs, std::vector<WorkspaceTab>{WorkspaceTab::defaultTab()});
    EXPECT_EQ(s.selectedSpaceID, "/u/proj");

    s.addRemoteWorkspace("h1", "/srv/app", "box");
    // Host id and path together identify a remote workspace. Repeating h1 adds nothing, while the
    // same path on h2 is a third entry. The label "box" shows up in the detail but not in the id.
    s.addRemoteWorkspace("h1", "/srv/app", "box");
    s.addRemoteWorkspace("h2", "/srv/app", "box2");
    ASSERT_EQ(s.spaces.size(), 3u);
    EXPECT_EQ(s.spaces[1].id, "remote:h1:/srv/app");
    EXPECT_EQ(s.spaces[1].detail, "box:/srv/app");
    EXPECT_EQ(s.spaces[1].name, "app");
    EXPECT_EQ(s.spaces[1].tint, WorkspaceSpace::Tint::purple);
    EXPECT_TRUE(s.spaces[1].isRemote());
    EXPECT_EQ(s.spaces[1].localPath(), std::nullopt);
    EXPECT_EQ(s.spaces[2].id, "remote:h2:/srv/app");
    EXPECT_EQ(s.selectedSpaceID, "remote:h2:/srv/app");
}

TEST(Workspaces, ClosingMovesTheSelection) {
    auto s = threeSpaces();
    // Closing the selected workspace selects the one that moves into its place, here B. The last
    // in the list has no successor, so closing C falls back to B. Closing one that is not selected
    // leaves the selection at A.
    s.closeWorkspace("A");
    EXPECT_EQ(s.selectedSpaceID, "B");
    s = threeSpaces();
    s.selectedSpaceID = "C";
    s.closeWorkspace("C");
    EXPECT_EQ(s.selectedSpaceID, "B");
    s = threeSpaces();
    s.closeWorkspace("B");
    EXPECT_EQ(s.selectedSpaceID, "A");
    WorkspaceState one;
    one.addWorkspace("/x");
    one.closeWorkspace("/x");
    EXPECT_EQ(one.selectedSpaceID, "");
    // With no workspace left, new tabs and panes have nowhere to go. Comparing with this copy
    // shows that both calls leave the whole state unchanged.
    WorkspaceState before = one;
    EXPECT_EQ(one.addTab("t"), "");
    one.addTerminalPane(std::nullopt, std::nullopt);
    EXPECT_EQ(one, before);
}

TEST(Workspaces, OrderedSelectionAndPins) {
    auto s = threeSpaces();
    // Selection by step and by index follows the displayed order, pinned first: C, A, B. One step
    // forward from C gives A, and one step back wraps round to B.
    s.togglePin("C");
    s.selectedSpaceID = "C";
    s.selectAdjacentWorkspace(1);
    EXPECT_EQ(s.selectedSpaceID, "A");
    s.selectedSpaceID = "C";
    s.selectAdjacentWorkspace(-1);
    EXPECT_EQ(s.selectedSpaceID, "B");
    s.selectWorkspace(0);
    EXPECT_EQ(s.selectedSpaceID, "C");
    // Valid indexes are 0 to 2 here; 3 is ignored and does not clear the selection.
    s.selectWorkspace(3);
    EXPECT_EQ(s.selectedSpaceID, "C");
    EXPECT_EQ(s.spaces[2].id, "C");  // pinning never reorders the stored list

    s.setSkill("tdd", true, "A");
    // Turning a skill on twice counts once, so a single removal is enough to clear it.
    s.setSkill("tdd", true, "A");
    EXPECT_EQ(s.spaces[0].activeSkillIDs, std::set<std::string>{"tdd"});
    s.setSkill("tdd", false, "A");
    EXPECT_TRUE(s.spaces[0].activeSkillIDs.empty());
    s.markUnread("A", dates::fromReferenceSeconds(5));
    EXPECT_TRUE(s.spaces[0].unreadSince);
    s.markRead("A");
    EXPECT_FALSE(s.spaces[0].unreadSince);
    // The id stays as it was made even when the path changes, so lookups by "A" still work.
    s.setWorkspacePath("/new", "A");
    EXPECT_EQ(s.spaces[0].path, "/new");
    EXPECT_EQ(s.spaces[0].id, "A");
}

TEST(Tabs, AddCloseMoveSelect) {
    auto s = threeSpaces();
    std::string t1 = s.addTab("  \n");
    EXPECT_TRUE(uuid::isValid(t1));
    EXPECT_EQ(s.spaces[0].tab(t1)->name, "Untitled");
    EXPECT_EQ(s.spaces[0].selectedTabID, t1);
    // Naming a workspace selects the new tab inside it without switching to it: A stays the
    // selected workspace.
    std::string t2 = s.addTab("two", std::string("B"));
    EXPECT_EQ(s.spaces[1].selectedTabID, t2);
    EXPECT_EQ(s.selectedSpaceID, "A");
    EXPECT_EQ(s.addTab("x", std::string("nope")), "");

    std::string t3 = s.addTab("three");
    auto& a = s.spaces[0];
    EXPECT_EQ(tabIDs(a), (std::vector<std::string>{"main", t1, t3}));
    // A move past either end stops there: 5 takes t1 from index 1 to the last place, -5 to the
    // front, and -1 at the front does nothing.
    s.moveTab(t1, 5);
    EXPECT_EQ(tabIDs(s.spaces[0]), (std::vector<std::string>{"main", t3, t1}));
    s.moveTab(t1, -5);
    EXPECT_EQ(tabIDs(s.spaces[0]), (std::vector<std::string>{t1, "main", t3}));
    s.moveTab(t1, -1);
    EXPECT_EQ(tabIDs(s.spaces[0]), (std::vector<std::string>{t1, "main", t3}));

    s.selectTab(t1);
    // Unlike moving, selecting wraps: from t1 at index 0 a step back reaches t3 at index 2, and a
    // step forward returns to t1.
    s.selectAdjacentTab(-1);
    EXPECT_EQ(s.spaces[0].selectedTabID, t3);
    s.selectAdjacentTab(1);
    EXPECT_EQ(s.spaces[0].selectedTabID, t1);
    s.renameTab(t1, " \t\n");
    EXPECT_EQ(s.spaces[0].tab(t1)->name, "Untitled");

    s.closeTab(t1);
    EXPECT_EQ(s.spaces[0].selectedTabID, "main");
    s.closeTab("main");
    // This closes the last tab, and a default one takes its place, so the workspace is not left
    // without tabs.
    s.closeTab(t3);
    EXPECT_EQ(s.spaces[0].tabs, std::vector<WorkspaceTab>{WorkspaceTab::defaultTab()});
    EXPECT_EQ(s.spaces[0].selectedTabID, "main");
    s.selectAdjacentTab(1);
    EXPECT_EQ(s.spaces[0].selectedTabID, "main");
    // A selection that matches no tab gives no position to step from, so it is left as it is.
    s.spaces[0].selectedTabID = "gone";
    s.selectAdjacentTab(1);
    EXPECT_EQ(s.spaces[0].selectedTabID, "gone");
}

TEST(Tabs, LayoutAndFractions) {
    auto s = threeSpaces();
    auto& tab = s.spaces[0].tabs[0];
    // The inner split is horizontal like the root. If the toggle also went into the children, this
    // one would turn vertical and the comparison below would fail.
    auto inner = WorkspacePaneTree::split(PaneLayout::horizontal, {WorkspacePaneTree::leaf("x"), WorkspacePaneTree::leaf("y")});
    tab.paneTree = WorkspacePaneTree::split(PaneLayout::horizontal,
                                            {WorkspacePaneTree::leaf("a"), inner, WorkspacePaneTree::leaf("c")});
    s.toggleSelectedTabPaneLayout();
    EXPECT_EQ(s.spaces[0].tabs[0].paneLayout, PaneLayout::vertical);
    EXPECT_EQ(s.spaces[0].tabs[0].paneTree->layout, PaneLayout::vertical);
    EXPECT_EQ(s.spaces[0].tabs[0].paneTree->children[1], inner);

    // Shares are scaled to add up to 1: 3 / (3 + 1) = 0.75 and 1 / 4 = 0.25. Both are exact in
    // binary, so comparing doubles for equality works.
    s.setSelectedTabPaneSplitFractions({3, 1}, "k");
    EXPECT_EQ(s.spaces[0].tabs[0].paneSplitFractions.at("k"), (std::vector<double>{0.75, 0.25}));
    // Unusable shares are not just ignored: they also remove what was stored under the key before.
    s.setSelectedTabPaneSplitFractions({2, 0, -1}, "k");
    EXPECT_FALSE(s.spaces[0].tabs[0].paneSplitFractions.count("k"));
    s.setSelectedTabPaneSplitFractions({1, 1}, "");
    EXPECT_TRUE(s.spaces[0].tabs[0].paneSplitFractions.empty());
}

TEST(WorkspaceHelpers, ActivityReferencesShortcutsPreview) {
    auto s = threeSpaces();
    auto& tab = s.spaces[0].tabs[0];
    // Panes are added in rising priority, so each one changes the result: a running terminal does
    // not count, then done, busy and question each outrank the state before.
    tab.panes.push_back(AgentPane::make({.id = "t", .kind = AgentPane::Kind::terminal, .status = AgentPane::Status::running}));
    EXPECT_EQ(s.spaces[0].activity(), WorkspaceActivity::idle);
    tab.panes.push_back(AgentPane::make({.id = "c", .kind = AgentPane::Kind::claude, .status = AgentPane::Status::done}));
    EXPECT_EQ(s.spaces[0].activity(), WorkspaceActivity::done);
    tab.panes.push_back(AgentPane::make({.id = "k", .kind = AgentPane::Kind::kimi, .status = AgentPane::Status::running}));
    EXPECT_EQ(s.spaces[0].activity(), WorkspaceActivity::busy);
    tab.panes.push_back(AgentPane::make({.id = "g", .kind = AgentPane::Kind::grok, .status = AgentPane::Status::blocked}));
    EXPECT_EQ(s.spaces[0].activity(), WorkspaceActivity::question);
    EXPECT_EQ(s.blockedPaneCount(), 1);

    std::vector<WorkspaceRef::Entry> entries{{"1", "API"}, {"2", "web"}, {"3", "docs"}};
    EXPECT_EQ(WorkspaceRef::resolve("  Api \n", entries), "1");
    EXPECT_EQ(WorkspaceRef::resolve("2", entries), "2");
    EXPECT_EQ(WorkspaceRef::resolve("+3", entries), "3");
    // A number must be whole and between 1 and the entry count, 3 here. The last one does not fit
    // in 64 bits and must fail, not wrap into range.
    for (const char* bad : {"0", "4", "-1", "two", "2.0", "99999999999999999999"})
        EXPECT_EQ(WorkspaceRef::resolve(bad, entries), std::nullopt) << bad;
    // A name wins over a position: once an entry is called "2", that text finds it and no longer
    // the second entry.
    entries.push_back({"4", "2"});
    EXPECT_EQ(WorkspaceRef::resolve("2", entries), "4");

    using M = KeyBindingModifiers;
    // Digits 1 to 9 map to indexes 0 to 8, and Command must be the only modifier.
    EXPECT_EQ(WorkspaceNumberShortcut::workspaceIndex({"1", M{M::command}}), 0);
    EXPECT_EQ(WorkspaceNumberShortcut::workspaceIndex({"9", M{M::command}}), 8);
    EXPECT_EQ(WorkspaceNumberShortcut::workspaceIndex({"1", M{M::command | M::shift}}), std::nullopt);
    EXPECT_EQ(WorkspaceNumberShortcut::workspaceIndex({"1", M{0}}), std::nullopt);
    EXPECT_EQ(WorkspaceNumberShortcut::workspaceIndex({"0", M{M::command}}), std::nullopt);
    // Pressed on Linux, Ctrl+Alt+digit selects: the desktops take Super+digit, and Alt+digit
    // is the terminal's.
    EXPECT_EQ(WorkspaceNumberShortcut::linuxWorkspaceIndex({"3", M{M::control | M::option}}), 2);
    EXPECT_EQ(WorkspaceNumberShortcut::linuxWorkspaceIndex({"3", M{M::option}}), std::nullopt);
    EXPECT_EQ(WorkspaceNumberShortcut::linuxWorkspaceIndex({"3", M{M::command}}), std::nullopt);
    EXPECT_EQ(WorkspaceNumberShortcut::linuxWorkspaceIndex({"0", M{M::control | M::option}}), std::nullopt);
    EXPECT_EQ(WorkspaceNumberShortcut::linuxWorkspaceIndex({"3", M{M::option | M::command}}), std::nullopt);

    const auto& p = WorkspaceState::preview();
    // Stops the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(p.spaces.size(), 3u);
    EXPECT_EQ(p.spaces[0].tabs.size(), 2u);
    EXPECT_EQ(p.spaces[0].tabs[0].id, "opencode");
    EXPECT_EQ(p.spaces[0].selectedTabID, p.spaces[0].tabs[1].id);
    EXPECT_EQ(p.spaces[0].tabs[1].id, p.spaces[0].name);
    EXPECT_EQ(p.selectedSpaceID, p.spaces[0].id);
}
