/*
 * Drives a WorkspaceState through selecting, moving, swapping and restoring panes, then compares
 * the resulting tree, pane list and selection. Most operations act on the selected tab, and adding
 * a workspace or tab selects it, so the order of the calls decides where later panes land. Cases
 * where nothing should happen copy the state first and compare it whole. The last test runs random
 * operations and checks the structural rules and the JSON form after each step.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <nlohmann/json.hpp>

#include "Workspace/AttentionInbox.h"
#include "Workspace/WorkspaceState.h"

#include "OneWorkspace.h"

using namespace kestrune;
using kestrune::fixtures::oneSpace;
using kestrune::fixtures::tabOf;

namespace {

using K = AgentPane::Kind;
using T = WorkspacePaneTree;
using S = AgentPane::Status;

std::string addTerminal(WorkspaceState& s) { return s.addTerminalPane(std::nullopt, std::nullopt); }

}  // namespace

TEST(PaneSelection, ByOffsetDirectionAndAttention) {
    auto s = oneSpace();
    std::string a = addTerminal(s), b = addTerminal(s), c = addTerminal(s);
    tabOf(s).selectedPaneID.reset();
    s.selectAdjacentAgentPane(1);
    // With nothing selected, stepping starts from the first pane: +1 gives the second, and -1
    // wraps round to the last.
    EXPECT_EQ(tabOf(s).selectedPaneID, b);
    tabOf(s).selectedPaneID.reset();
    s.selectAdjacentAgentPane(-1);
    EXPECT_EQ(tabOf(s).selectedPaneID, c);
    s.selectAgentPane(WorkspacePaneDirection::left);
    EXPECT_EQ(tabOf(s).selectedPaneID, b);
    s.selectAgentPane(WorkspacePaneDirection::up);
    // The three panes stand in one row, so there is nothing above and the selection stays.
    EXPECT_EQ(tabOf(s).selectedPaneID, b);
    (void)a;

    // Blocked agents over two workspaces; a blocked terminal never counts.
    WorkspaceState w;
    w.addWorkspace("/one");
    std::string x = w.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::nullopt);
    std::string term = addTerminal(w);
    w.addWorkspace("/two");
    std::string tab2 = w.addTab("t");
    std::string y = w.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::nullopt);
    w.updateAgentPaneStatus(x, S::blocked);
    w.updateAgentPaneStatus(y, S::blocked);
    w.updateAgentPaneStatus(term, S::blocked);
    w.focusPane("/one", "main", x);
    // Starting from x, the search skips the blocked terminal in the same tab and crosses into the
    // other workspace, switching workspace, tab and pane together.
    w.selectNextBlockedPane();
    EXPECT_EQ(w.selectedSpaceID, "/two");
    EXPECT_EQ(w.space("/two")->selectedTabID, tab2);
    EXPECT_EQ(w.selectedTab()->selectedPaneID, y);
    // From the last blocked agent the search wraps back to the first.
    w.selectNextBlockedPane();
    EXPECT_EQ(w.selectedSpaceID, "/one");
    EXPECT_EQ(w.selectedTab()->selectedPaneID, x);
    w.updateAgentPaneStatus(x, S::running);
    w.updateAgentPaneStatus(y, S::done);
    auto before = w;
    w.selectNextBlockedPane();
    // With no agent blocked the call must leave everything as it is; only the terminal still has
    // that status.
    EXPECT_EQ(w, before);

    // A stale pane id still brings its workspace and tab forward.
    w.focusPane("/two", tab2, "stale");
    EXPECT_EQ(w.selectedSpaceID, "/two");
    EXPECT_EQ(w.space("/two")->selectedTabID, tab2);
}

TEST(PaneMoves, WithinTheTab) {
    auto s = oneSpace();
    std::string a = addTerminal(s), b = addTerminal(s), c = addTerminal(s);
    s.selectAgentPane(a);
    auto before = s;
    s.movePane(b, a, DropSide::trailing);
    EXPECT_EQ(s, before);  // already there: nothing changes, not even the selection

    s.movePane(c, a, DropSide::bottom);
    // Dropping on the bottom of a wraps a and c in a vertical split that takes a's place in the
    // row, rather than adding c to the row.
    EXPECT_EQ(tabOf(s).paneTree, T::split(PaneLayout::horizontal, {T::split(PaneLayout::vertical, {T::leaf(a), T::leaf(c)}), T::leaf(b)}));
    EXPECT_EQ(tabOf(s).selectedPaneID, c);

    // A split's key joins the pane ids of one child with "," and the children with "|". The outer
    // split is therefore "a,c|b" and the inner one "a|c".
    tabOf(s).paneSplitFractions = {{a + "," + c + "|" + b, {0.7, 0.3}}, {a + "|" + c, {0.5, 0.5}}};
    s.swapPanes(a, b);
    EXPECT_EQ(tabOf(s).paneTree, T::split(PaneLayout::horizontal, {T::split(PaneLayout::vertical, {T::leaf(b), T::leaf(c)}), T::leaf(a)}));
    // After the swap the splits would be keyed "b,c|a" and "b|c", so neither saved entry matches a
    // split any more and both must go.
    EXPECT_TRUE(tabOf(s).paneSplitFractions.empty());
    EXPECT_EQ(tabOf(s).selectedPaneID, a);
    // Position on screen comes from the tree alone: b is now the first leaf while a is still first
    // in the list.
    EXPECT_EQ(tabOf(s).panes.front().id, a);  // the list keeps its order
}

TEST(PaneMoves, AcrossTabs) {
    auto s = oneSpace();
    std::string a = addTerminal(s), b = addTerminal(s);
    std::string t2 = s.addTab("two");
    std::string c = addTerminal(s), d = addTerminal(s);
    s.selectTab("main");
    // A copy, because the swap takes the pane out of this tab; it is compared whole later to show
    // that no field changed on the way.
    AgentPane paneA = *tabOf(s).pane(a);

    // The call selects the target tab and the pane that moved there. In the trees each pane takes
    // the other's exact place, while in the pane lists the newcomers go to the end.
    s.swapPanes(a, t2, c);
    EXPECT_EQ(s.space("/p")->selectedTabID, t2);
    const auto& main = *s.space("/p")->tab("main");
    const auto& two = *s.space("/p")->tab(t2);
    EXPECT_EQ(main.panes.back().id, c);
    EXPECT_EQ(two.panes.back(), paneA);
    EXPECT_EQ(main.paneTree, T::split(PaneLayout::horizontal, {T::leaf(c), T::leaf(b)}));
    EXPECT_EQ(two.selectedPaneID, a);

    // Move into an empty tab, then into a tab with a tree, then the source's last pane away.
    std::string empty = s.addTab("empty");
    s.selectTab(t2);
    s.movePane(d, empty, std::nullopt, std::nullopt);
    EXPECT_EQ(s.space("/p")->tab(empty)->paneTree, T::leaf(d));
    // d left this tab without being its selected pane, so the selection stays on a.
    EXPECT_EQ(s.space("/p")->tab(t2)->selectedPaneID, a);
    s.movePane(a, "main", std::nullopt, std::nullopt);
    // Looked up again instead of reusing main, since a tab was added in between and a reference
    // into the tab list may not survive that.
    const auto& main2 = *s.space("/p")->tab("main");
    // Without a target pane the newcomer goes beside the whole existing tree, so the old row
    // becomes a nested child instead of gaining a third entry.
    EXPECT_EQ(main2.paneTree, T::split(PaneLayout::horizontal, {T::split(PaneLayout::horizontal, {T::leaf(c), T::leaf(b)}), T::leaf(a)}));
    EXPECT_TRUE(s.space("/p")->tab(t2)->panes.empty());
    // Losing its last pane leaves the tab in place, but with no tree and no selection.
    EXPECT_EQ(s.space("/p")->tab(t2)->paneTree, std::nullopt);
    EXPECT_EQ(s.space("/p")->tab(t2)->selectedPaneID, std::nullopt);

    auto before = s;
    s.movePane(c, empty, std::string("not-there"), DropSide::leading);
    // A target pane that is not in the tab cancels the whole move; c must not leave its own tab
    // first.
    EXPECT_EQ(s, before);
}

TEST(RunOutcomes, FollowTheSourceChain) {
    auto s = oneSpace();
    auto profile = AgentLaunchProfile::defaultProfiles()[2];
    std::string orch = s.addAgentPane(profile, {.isOrchestrator = true});
    std::string worker = s.addAgentPane(profile, {.sourcePaneID = orch});
    tabOf(s).orchestration = OrchestrationConfig{};
    std::string t2 = s.addTab("diffs");
    std::string diff = s.addDiffPane("/wt", worker);
    RunOutcome outcome{RunOutcome::MergeDeclined{"feat", dates::fromReferenceSeconds(1)}};
    // The diff pane sits in another tab, so the outcome has to follow its source: diff leads to
    // worker, whose tab main has the orchestration. The diff's own tab gets none.
    s.recordRunOutcome(outcome, diff);
    const auto& outcomes = s.space("/p")->tab("main")->orchestration->outcomes;
    ASSERT_TRUE(outcomes);
    EXPECT_EQ(*outcomes, std::vector<RunOutcome>{outcome});
    EXPECT_FALSE(s.space("/p")->tab(t2)->orchestration);

    // A looping chain ends.
    s.space("/p")->tab("main")->pane(orch)->sourcePaneID = diff;
    tabOf(s).pane(diff)->sourcePaneID = worker;
    auto looped = s;
    // Removing the orchestration leaves the walk nothing to stop at, so only noticing a repeated
    // pane can end it. Without that this test would hang.
    looped.space("/p")->tab("main")->orchestration.reset();
    auto before = looped;
    looped.recordRunOutcome(outcome, diff);
    EXPECT_EQ(looped, before);
}

TEST(Restore, LivePanesAdoptTheirProcessAndKeepTheirLastStatus) {
    auto s = oneSpace();
    std::string shell = addTerminal(s);
    std::string blocked = s.addAgentPane(K::claude, true, std::nullopt, std::nullopt, std::nullopt);
    std::string done = s.addAgentPane(K::codex, true, std::nullopt, std::nullopt, std::nullopt);
    std::string unknown = s.addAgentPane(K::claude, true, std::nullopt, std::nullopt, std::nullopt);
    std::string dead = s.addAgentPane(K::claude, true, std::nullopt, std::nullopt, std::nullopt);
    s.updateAgentPaneStatus(dead, S::blocked);
    std::map<std::string, S> last{{blocked, S::blocked}, {done, S::done}, {dead, S::blocked}};
    // The first argument lists the panes whose process is alive, the second the last saved
    // statuses. dead is in the second but not the first, which shows that liveness is decided
    // before the saved status counts.
    auto restored = s.preparedForRestore({shell, blocked, done, unknown}, last);
    struct Case {
        std::string id;
        S status;
        bool adopts;
    } cases[] = {
        {shell, S::idle, true},      // a shell at its prompt is not at work
        {blocked, S::blocked, true},
        {done, S::done, true},
        {unknown, S::running, true}, // alive, nothing saved: as before statuses were kept
        {dead, S::idle, false},      // its process is gone: the saved word no longer holds
    };
    for (const auto& c : cases) {
        const AgentPane* p = tabOf(restored).pane(c.id);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->status, c.status) << c.id;
        EXPECT_EQ(p->adoptsProcess, c.adopts) << c.id;
        // Holds for adopted and dead panes alike: restoring marks nothing to start by itself.
        EXPECT_FALSE(p->autoStart) << c.id;
    }
    // With no live panes and no saved statuses every pane falls back to idle, even one that was
    // running before.
    auto none = s.preparedForRestore({});
    EXPECT_EQ(tabOf(none).pane(blocked)->status, S::idle);
    EXPECT_FALSE(tabOf(none).pane(blocked)->adoptsProcess);
}

// This machine's daemon holds no remote pane: each reads what it last read until its host tells
// whether its process runs, which is not known yet.
TEST(Restore, RemotePanesKeepTheirLastStatusUntilTheirHostTells) {
    WorkspaceState s;
    s.addRemoteWorkspace("host1", "/root/project", "host");
    std::string done = s.addAgentPane(K::claude, true, std::nullopt, std::nullopt, std::nullopt);
    std::string running = s.addAgentPane(K::codex, true, std::nullopt, std::nullopt, std::nullopt);
    std::string unsaid = s.addAgentPane(K::opencode, true, std::nullopt, std::nullopt, std::nullopt);
    s.updateAgentPaneStatus(unsaid, S::blocked);
    // No pane is listed as alive, yet the saved statuses survive because the workspace is remote.
    // unsaid was blocked in the state itself but has no saved entry, so it comes back idle: the
    // state's own status is not carried over.
    auto restored = s.preparedForRestore({}, {{done, S::done}, {running, S::running}}, {{done, 3}});
    for (const auto& [id, status] : std::vector<std::pair<std::string, S>>{{done, S::done}, {running, S::running}, {unsaid, S::idle}}) {
        const AgentPane* p = tabOf(restored).pane(id);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->status, status) << id;
        EXPECT_FALSE(p->adoptsProcess) << id;
        EXPECT_FALSE(p->autoStart) << id;
        EXPECT_EQ(p->process.life, AgentPane::Process::Life::unknown) << id << ": a local exit code names no remote process";
    }
}

TEST(Restore, LaunchStatusIsRunningOnlyForAPromptedAgent) {
    // Going through every kind means a newly added one is checked here too, with AttentionInbox
    // deciding whether it counts as an agent.
    for (K kind : allAgentPaneKinds()) {
        bool agent = AttentionInbox::isAgent(kind);
        EXPECT_EQ(launchStatus(kind, true), agent ? S::running : S::idle) << wireName(kind);
        EXPECT_EQ(launchStatus(kind, false), S::idle) << wireName(kind);
    }
}

// Random sequences of operations must keep every tab's tree valid: the tree holds exactly the
// tab's panes, no split has fewer than two children, saved fractions are positive and sum to 1,
// and selections name what exists.
TEST(WorkspaceInvariants, HoldUnderRandomOperations) {
    // The fixed seed makes a failure repeatable with the same build. Another standard library or
    // compiler may take other steps, since the distribution's mapping and the order in which
    // function arguments are evaluated are left to them.
    std::mt19937 rng(20261216);
    // Gives 0 to n - 1, so n must be at least 1.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Shared by all rounds and never pruned, so later calls also receive ids of closed panes and
    // of panes from earlier states. Operations must cope with those.
    std::vector<std::string> seen;
    auto anyPane = [&]() -> std::string { return seen.empty() ? "none" : seen[static_cast<size_t>(pick(static_cast<int>(seen.size())))]; };
    auto anyTab = [&](WorkspaceState& s) -> std::string {
        auto* sp = s.selectedSpace();
        if (!sp) return "none";
        // Relies on a workspace never having zero tabs, which the checks after each step assert.
        return sp->tabs[static_cast<size_t>(pick(static_cast<int>(sp->tabs.size())))].id;
    };
    const DropSide sides[] = {DropSide::leading, DropSide::trailing, DropSide::top, DropSide::bottom};
    const WorkspacePaneDirection dirs[] = {WorkspacePaneDirection::left, WorkspacePaneDirection::right,
                                           WorkspacePaneDirection::up, WorkspacePaneDirection::down};

    for (int round = 0; round < 40; ++round) {
        WorkspaceState s;
        s.addWorkspace("/a");
        s.addWorkspace("/b");
        // The limit runs through 1 to 5 as the rounds go on, so narrow and wide placements are
        // both exercised.
        PanePlacement::setMaxAcross([n = 1 + round % 5] { return n; });
        for (int step = 0; step < 120; ++step) {
            auto remember = [&](const std::string& id) {
                // An add that could not be done returns an empty id, which is not worth
                // remembering.
                if (!id.empty()) seen.push_back(id);
            };
            // The bound must equal the number of cases below; a new case is never reached until it
            // is raised.
            switch (pick(22)) {
                case 0: remember(addTerminal(s)); break;
                // Needs at least eight default profiles, as the index goes up to 7.
                case 1: remember(s.addAgentPane(AgentLaunchProfile::defaultProfiles()[static_cast<size_t>(pick(8))],
                                                {.isOrchestrator = pick(4) == 0})); break;
                case 2: remember(s.splitAgentPane(K::codex, pick(2) ? std::optional(PaneLayout::vertical) : std::nullopt, false, std::nullopt)); break;
                case 3: remember(s.addDiffPane("/wt" + std::to_string(pick(3)), std::nullopt)); break;
                case 4: remember(s.ensureTerminalPaneInSelectedTab(std::nullopt)); break;
                case 5: s.closeAgentPane(anyPane()); break;
                case 6: s.closeSelectedAgentPane(); break;
                case 7: s.movePane(anyPane(), anyPane(), sides[pick(4)]); break;
                case 8: s.swapPanes(anyPane(), anyPane()); break;
                case 9: s.swapPanes(anyPane(), anyTab(s), anyPane()); break;
                case 10: s.movePane(anyPane(), anyTab(s), pick(2) ? std::optional(anyPane()) : std::nullopt,
                                    pick(2) ? std::optional(sides[pick(4)]) : std::nullopt); break;
                case 11: s.addTab("t"); break;
                case 12: s.closeTab(anyTab(s)); break;
                case 13: s.selectTab(anyTab(s)); break;
                case 14: s.toggleSelectedTabPaneLayout(); break;
                case 15: s.resizeSelectedAgentPane(dirs[pick(4)], 0.05 * (1 + pick(4))); break;
                case 16: s.selectAgentPane(dirs[pick(4)]); break;
                // Offsets run from -2 to 2, so standing still and stepping past either end both
                // occur.
                case 17: s.selectAdjacentAgentPane(pick(5) - 2); break;
                case 18: s.selectAdjacentWorkspace(1); break;
                case 19: remember(s.openWorkflowPane()); break;
                case 20: s.moveTab(anyTab(s), pick(5) - 2); break;
                case 21: {
                    auto* t = s.selectedTab();
                    auto tree = t ? t->effectivePaneTree() : std::nullopt;
                    // The weights are whole numbers from 1 to 3 and do not add up to 1, and there
                    // are two of them however many children the split has. What is stored must
                    // still pass the sum check below: 1 and 3 could only be kept as 0.25 and 0.75.
                    if (tree && tree->splitKey()) s.setSelectedTabPaneSplitFractions({1.0 + pick(3), 1.0 + pick(3)}, *tree->splitKey());
                    break;
                }
            }
            for (const auto& sp : s.spaces) {
                ASSERT_FALSE(sp.tabs.empty());
                ASSERT_TRUE(sp.tab(sp.selectedTabID)) << "step " << step;
                for (const auto& t : sp.tabs) {
                    // Multisets rather than sets, so that a pane appearing twice in the tree or in
                    // the list shows up as a difference.
                    std::multiset<std::string> panes, inTree;
                    for (const auto& p : t.panes) {
                        panes.insert(p.id);
                        if (p.name) {
                            ASSERT_FALSE(p.name->empty());
                        }
                    }
                    auto tree = t.effectivePaneTree();
                    if (tree) {
                        for (const auto& id : tree->paneIDs()) inTree.insert(id);
                        // A std::function, since a lambda held in auto cannot call itself by name.
                        // The ASSERT inside returns only from the current call, so the test
                        // carries on after recording the failure.
                        std::function<void(const WorkspacePaneTree&)> check = [&](const WorkspacePaneTree& n) {
                            if (!n.isSplit) return;
                            ASSERT_GE(n.children.size(), 2u) << n.stableID();
                            for (const auto& c : n.children) check(c);
                        };
                        check(*tree);
                    }
                    // A tab without a tree leaves inTree empty, so this also proves that only a
                    // tab without panes may lack one.
                    ASSERT_EQ(panes, inTree) << "step " << step;
                    if (t.selectedPaneID) {
                        ASSERT_TRUE(t.hasPane(*t.selectedPaneID)) << "step " << step;
                    }
                    if (!t.panes.empty()) {
                        // Together with the check above, a tab with panes has a selection that
                        // names one of them, and a tab without panes has none.
                        ASSERT_TRUE(t.selectedPaneID) << "step " << step;
                    }
                    for (const auto& [key, values] : t.paneSplitFractions) {
                        double sum = 0;
                        for (double v : values) {
                            ASSERT_GT(v, 0);
                            sum += v;
                        }
                        ASSERT_NEAR(sum, 1.0, 1e-9) << key;
                    }
                }
            }
            // The state survives its JSON form whatever the operations did.
            auto back = decodeJSON<WorkspaceState>(toJSON(s));
            ASSERT_TRUE(back.has_value());
            // Comparing the encoded text catches a field lost or altered on the way through
            // decoding.
            ASSERT_EQ(encodeJSON(toJSON(*back)), encodeJSON(toJSON(s)));
        }
    }
    // The limit is shared by the whole process, so it is cleared for the tests that run after this
    // one.
    PanePlacement::setMaxAcross(nullptr);
}
