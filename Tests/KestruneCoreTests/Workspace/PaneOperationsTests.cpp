/*
 * Checks how panes are added, named and closed in a WorkspaceState, and what each step does to the
 * tree, the split fractions and the selection. Adding can aim at another workspace, and the tests
 * pin down which selections that may change. Names are tracked across all workspaces, so what one
 * pane is called depends on the panes added before it. The row limit is process-wide state, which
 * the one test that changes it sets through a scope object.
 */
#include <gtest/gtest.h>

#include <random>

#include "Support/Unicode.h"
#include "Workspace/BuiltinSkills.h"
#include "Workspace/WorkspaceState.h"

#include "OneWorkspace.h"

using namespace kestrune;
using kestrune::fixtures::oneSpace;
using kestrune::fixtures::tabOf;

namespace {

using K = AgentPane::Kind;
using T = WorkspacePaneTree;

// Gives the order of the tab's pane list, which can differ from the order in the tree.
std::vector<std::string> paneIDs(const WorkspaceTab& t) {
    std::vector<std::string> ids;
    for (const auto& p : t.panes) ids.push_back(p.id);
    return ids;
}

// Relies on the position of the profile in the default list; a test below confirms that its id is
// "claude".
AgentLaunchProfile claude() { return AgentLaunchProfile::defaultProfiles()[2]; }

// Clearing the limit in the destructor also covers a test that leaves early through a failed
// ASSERT. It clears rather than restores an earlier limit, so these scopes are not meant to be
// nested.
struct MaxAcrossScope {
    explicit MaxAcrossScope(int n) { PanePlacement::setMaxAcross([n] { return n; }); }
    ~MaxAcrossScope() { PanePlacement::setMaxAcross(nullptr); }
};

}  // namespace

TEST(AddingPanes, ProfilePaneInAnotherWorkspace) {
    auto s = oneSpace();
    s.addWorkspace("/q");
    s.selectedSpaceID = "/p";
    std::string other = s.addTab("other", std::string("/q"));
    // Adding the tab may have selected it, so the selection is set back to make the change checked
    // below visible.
    s.space("/q")->selectedTabID = "main";
    std::string id = s.addAgentPane(claude(), {.autoStart = true, .taskSummary = "do it", .spaceID = "/q", .tabID = other});
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(s.selectedSpaceID, "/p");
    // Inside the target workspace the tab with the new pane comes forward, while the window stays
    // on the workspace the user is in.
    EXPECT_EQ(s.space("/q")->selectedTabID, other);
    const auto& pane = s.space("/q")->tab(other)->panes.front();
    EXPECT_EQ(pane.launchProfileID, "claude");
    EXPECT_EQ(pane.taskSummary, "do it");
    EXPECT_TRUE(pane.autoStart);
    EXPECT_TRUE(pane.name.has_value());
    // An unknown workspace adds nothing and is reported by an empty id.
    EXPECT_EQ(s.addAgentPane(claude(), {.spaceID = "/nope"}), "");
}

TEST(AddingPanes, SkillsBlockJoinsTheTaskSummary) {
    auto profile = claude();
    // The last id matches no skill and must be skipped without a trace in the text.
    profile.skillIDs = {"plan-view", "code-review-checklist", "deleted-skill"};
    auto s = oneSpace();
    s.addAgentPane(profile, {.taskSummary = "ship"});
    s.addAgentPane(profile, {});
    const auto& panes = tabOf(s).panes;
    const auto& skills = BuiltinSkills::all();
    // The block is one heading with its guidance, then a section per skill. The indexes 0 and 9
    // are the places of the two known skills in the built-in list, so reordering that list breaks
    // this test.
    std::string block = "## Skills\nApply the following skills while working. They are standing guidance, not the task "
                        "itself.\n\n### Skill: " + skills[0].name + "\n" + skills[0].body + "\n\n### Skill: " +
                        skills[9].name + "\n" + skills[9].body;
    EXPECT_EQ(panes[0].taskSummary, "ship\n\n" + block);
    EXPECT_EQ(panes[1].taskSummary, block);
    profile.skillIDs = {"deleted-skill"};
    s.addAgentPane(profile, {.taskSummary = "plain"});
    // When no id matches a skill the heading is left out too, so the summary stays exactly as
    // given.
    EXPECT_EQ(tabOf(s).panes[2].taskSummary, "plain");
}

TEST(AddingPanes, PlacementFollowsTheRowLimit) {
    MaxAcrossScope one(1);
    auto s = oneSpace();
    std::string a = s.addTerminalPane(std::nullopt, std::nullopt);
    std::string b = s.addTerminalPane(std::nullopt, std::nullopt);
    // With one pane allowed per row the second goes below the first; under the default limit the
    // two would stand side by side.
    EXPECT_EQ(tabOf(s).paneTree, T::split(PaneLayout::vertical, {T::leaf(a), T::leaf(b)}));
    EXPECT_TRUE(tabOf(s).panes[0].autoStart);
    EXPECT_EQ(tabOf(s).selectedPaneID, b);
}

TEST(AddingPanes, SplitWithLayoutAndDiffReuse) {
    auto s = oneSpace();
    std::string a = s.splitAgentPane(K::claude, std::nullopt, false, std::nullopt);
    std::string b = s.splitAgentPane(K::codex, std::nullopt, false, std::string("codex"));
    EXPECT_EQ(tabOf(s).paneTree, T::split(PaneLayout::horizontal, {T::leaf(a), T::leaf(b)}));
    s.selectAgentPane(a);
    std::string c = s.splitAgentPane(K::terminal, PaneLayout::vertical, true, std::nullopt);
    EXPECT_EQ(tabOf(s).paneLayout, PaneLayout::vertical);
    // The new pane splits only the selected one: a's place in the row becomes a vertical pair and
    // b is untouched.
    EXPECT_EQ(tabOf(s).paneTree,
              T::split(PaneLayout::horizontal, {T::split(PaneLayout::vertical, {T::leaf(a), T::leaf(c)}), T::leaf(b)}));
    EXPECT_EQ(tabOf(s).selectedPaneID, c);

    std::string d1 = s.addDiffPane("/wt", a);
    auto before = s;
    // The worktree path alone identifies a diff pane, so a second request gives back the first
    // pane even with a different source.
    EXPECT_EQ(s.addDiffPane("/wt", std::nullopt), d1);
    EXPECT_EQ(tabOf(s).panes.size(), tabOf(before).panes.size());
    EXPECT_EQ(tabOf(s).pane(d1)->name, std::nullopt);
}

TEST(AddingPanes, BrowserInAnotherWorkspaceKeepsSelections) {
    auto s = oneSpace();
    s.addWorkspace("/q");
    std::string t2 = s.addTab("two", std::string("/q"));
    s.space("/q")->selectedTabID = "main";
    s.selectedSpaceID = "/p";
    std::string id = s.addBrowserPane(std::string("https://example.test"), std::string("/q"), t2);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(s.selectedSpaceID, "/p");
    // Unlike an agent pane, a browser pane added elsewhere does not bring its tab forward; it only
    // becomes the selected pane within that tab.
    EXPECT_EQ(s.space("/q")->selectedTabID, "main");
    EXPECT_EQ(s.space("/q")->tab(t2)->selectedPaneID, id);
}

TEST(AddingPanes, WorkflowPaneOpensOnce) {
    auto s = oneSpace();
    std::string w = s.openWorkflowPane();
    ASSERT_EQ(s.space("/p")->tabs.size(), 2u);
    EXPECT_EQ(tabOf(s).name, "workflows");
    EXPECT_EQ(tabOf(s).pane(w)->name, "workflows");
    s.selectTab("main");
    // The second call finds the existing pane and brings its tab forward instead of opening
    // another.
    EXPECT_EQ(s.openWorkflowPane(), w);
    EXPECT_EQ(s.space("/p")->tabs.size(), 2u);
    EXPECT_EQ(tabOf(s).name, "workflows");
}

TEST(AddingPanes, EnsureTerminal) {
    auto s = oneSpace();
    std::string a = s.addAgentPane(claude(), {});
    std::string t = s.ensureTerminalPaneInSelectedTab(std::string("terminal"));
    EXPECT_EQ(paneIDs(tabOf(s)).front(), t);
    // The terminal goes in front of the agent in both the list and the tree, although it was added
    // later.
    EXPECT_EQ(tabOf(s).paneTree, T::split(PaneLayout::horizontal, {T::leaf(t), T::leaf(a)}));
    EXPECT_EQ(s.ensureTerminalPaneInSelectedTab(std::nullopt), t);

    s.renameAgentPane(t, std::string("Claude 3"));
    s.ensureTerminalPaneInSelectedTab(std::nullopt);
    // A provider name with a number does not suit a terminal, so ensuring it also renames the
    // pane. A name such as "build" is the user's own and stays.
    EXPECT_NE(tabOf(s).pane(t)->name, "Claude 3");
    s.renameAgentPane(t, std::string("build"));
    auto before = s;
    EXPECT_EQ(s.ensureTerminalPaneInSelectedTab(std::nullopt), t);
    EXPECT_EQ(s, before);
}

TEST(PaneNames, AutomaticNamesAndProviderNames) {
    auto s = oneSpace();
    const auto& list = automaticPaneNameList();
    EXPECT_EQ(list.size(), 12u);
    for (size_t i = 0; i < list.size(); ++i) s.addAgentPane(claude(), {});
    std::set<std::string> names;
    for (const auto& p : tabOf(s).panes) names.insert(*p.name);
    // Twelve panes give twelve different names only if none was handed out twice, so every name is
    // used once before any gets a number.
    EXPECT_EQ(names, std::set<std::string>(list.begin(), list.end()));
    s.addAgentPane(claude(), {});
    std::string last = *tabOf(s).panes.back().name;
    auto space = last.find(' ');
    ASSERT_NE(space, std::string::npos);
    EXPECT_EQ(last.substr(space), " 2");

    // Case and surrounding spaces are ignored, and digits of other scripts count as numbers. The
    // space before the number is required, so "codex2" is an ordinary name.
    for (const char* legacy : {"terminal", " Codex 2 ", "claude ٣", "OPENCODE"}) EXPECT_TRUE(isLegacyProviderName(legacy));
    for (const char* other : {"codex2", "claude x", "build", "codexes"}) EXPECT_FALSE(isLegacyProviderName(other)) << other;

    auto t = oneSpace();
    std::string p1 = t.addAgentPane(claude(), {.name = "codex 2"});
    std::string p2 = t.addAgentPane(claude(), {.name = "keep"});
    tabOf(t).pane(p2)->name = "   ";  // as a stored state could hold
    // With false only blank names are replaced; with true provider names such as "codex 2" are
    // replaced as well.
    t.assignAutomaticPaneNames(false);
    EXPECT_EQ(tabOf(t).pane(p1)->name, "codex 2");
    EXPECT_TRUE(std::find(list.begin(), list.end(), *tabOf(t).pane(p2)->name) != list.end());
    t.assignAutomaticPaneNames(true);
    EXPECT_NE(tabOf(t).pane(p1)->name, "codex 2");
}

// A new pane's name, given or automatic, is taken by no other pane of any workspace.
TEST(PaneNames, ANewNameIsUniqueInTheWholeWindow) {
    auto s = oneSpace();
    s.addWorkspace("/q");
    s.selectedSpaceID = "/p";
    const auto& list = automaticPaneNameList();
    for (size_t i = 0; i < list.size(); ++i) s.addAgentPane(claude(), {});
    std::string far = s.addAgentPane(claude(), {.spaceID = "/q", .tabID = "main"});
    const std::string farName = *s.space("/q")->tabs[0].pane(far)->name;
    EXPECT_EQ(farName.substr(farName.find(' ')), " 2");  // every plain name is taken in /p

    std::string first = s.addAgentPane(claude(), {.name = "claude", .comparisonGroupID = "g1"});
    std::string second = s.addAgentPane(claude(), {.spaceID = "/q", .tabID = "main", .name = "Claude"});
    std::string third = s.addAgentPane(claude(), {.name = "claude", .comparisonGroupID = "g2"});
    EXPECT_EQ(tabOf(s).pane(first)->name, "claude");
    // Names are compared across workspaces and without regard to case, but the given spelling is
    // kept. "Claude" clashes with "claude" and becomes "Claude 2", which in turn pushes the third
    // to "claude 3".
    EXPECT_EQ(s.space("/q")->tabs[0].pane(second)->name, "Claude 2");
    EXPECT_EQ(tabOf(s).pane(third)->name, "claude 3");

    // A comparison's agent names stay on restore; a plain pane with a provider name gets a new one.
    std::string plain = s.addAgentPane(claude(), {.name = "codex"});
    s.assignAutomaticPaneNames(true);
    EXPECT_EQ(tabOf(s).pane(first)->name, "claude");
    EXPECT_EQ(tabOf(s).pane(third)->name, "claude 3");
    EXPECT_NE(tabOf(s).pane(plain)->name, "codex");
}

TEST(PaneNames, NameFromTask) {
    EXPECT_EQ(AgentPane::nameFromTask("Add   Dark\n Mode", 24), "add dark mode");
    EXPECT_EQ(AgentPane::nameFromTask(std::string(40, 'X'), 24), unicode::lowercased(std::string(24, 'X')));
    // "refactor the" has 12 characters and the next word would make it 27, over the limit of 24,
    // so the name ends at a whole word. A single word that is too long is cut instead.
    EXPECT_EQ(AgentPane::nameFromTask("Refactor the authentication layer", 24), "refactor the");
    EXPECT_EQ(AgentPane::nameFromTask(" \n\t", 24), std::nullopt);
    EXPECT_EQ(AgentPane::nameFromTask("", 24), std::nullopt);
}

TEST(ClosingPanes, SelectionMovesToTheNeighbour) {
    auto s = oneSpace();
    std::string a = s.addTerminalPane(std::nullopt, std::nullopt);
    std::string b = s.addTerminalPane(std::nullopt, std::nullopt);
    std::string c = s.addTerminalPane(std::nullopt, std::nullopt);
    s.selectAgentPane(b);
    s.closeAgentPane(b);
    // The pane after the closed one takes the selection. Closing the last in the list hands it to
    // the one before, as a shows next.
    EXPECT_EQ(tabOf(s).selectedPaneID, c);
    EXPECT_EQ(s.closeSelectedAgentPane(), c);
    EXPECT_EQ(tabOf(s).selectedPaneID, a);
    EXPECT_EQ(tabOf(s).paneTree, T::leaf(a));

    std::string other = s.addTab("other");
    std::string x = s.addTerminalPane(std::nullopt, std::nullopt);
    s.selectTab("main");
    auto before = s;
    // Closing looks only in the selected tab, so a pane of another tab is treated like an unknown
    // id.
    s.closeAgentPane(x);
    s.closeAgentPane("nothing");
    EXPECT_EQ(s, before);

    s.closeAgentPane(a);
    EXPECT_EQ(tabOf(s).paneTree, std::nullopt);
    EXPECT_TRUE(tabOf(s).paneSplitFractions.empty());
    EXPECT_EQ(tabOf(s).selectedPaneID, std::nullopt);
    EXPECT_EQ(s.closeSelectedAgentPane(), std::nullopt);
    (void)other;
}

TEST(ClosingPanes, OrchestratorKeepsItsShare) {
    auto s = oneSpace();
    std::string o = s.addAgentPane(claude(), {.isOrchestrator = true});
    std::string w1 = s.addAgentPane(claude(), {});
    std::string w2 = s.addAgentPane(claude(), {});
    // Selecting the orchestrator makes w2 an unselected pane, so closing it is not also a change
    // of selection.
    s.selectAgentPane(o);
    auto key = tabOf(s).paneTree->splitKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(tabOf(s).paneSplitFractions.at(*key), (std::vector<double>{0.5, 0.25, 0.25}));
    s.closeAgentPane(w2);
    // The remaining shares are scaled up to fill the row: 0.5 and 0.25 over 0.75 give 2/3 and 1/3.
    // The entry moves to the key of the new split, and the old key must not linger.
    EXPECT_EQ(tabOf(s).paneSplitFractions.at(o + "|" + w1), (std::vector<double>{2.0 / 3, 1.0 / 3}));
    EXPECT_EQ(tabOf(s).paneSplitFractions.size(), 1u);
}
