#include <gtest/gtest.h>

#include "Support/AppPaths.h"
#include "Support/Unicode.h"
#include "PaneAreaTestSupport.h"
#include "Agents/AgentModels.h"
#include "PaneArea/ComparisonAcceptance.h"
#include "PaneArea/KeyBindingEventMonitor.h"
#include "../Platform/AnsweredTask.h"
#include "Panes/PaneHostStore.h"
#include "PaneArea/PaneSlotParts.h"
#include "Review/DiffPaneController.h"

namespace kestrune {
namespace {

using testing::answered;
using testing::git;
using testing::makeRepo;
using testing::pumpUntil;
using K = AgentPane::Kind;
namespace fs = std::filesystem;

// The helpers here divide the work: area() builds a panel with recording services, settle() waits
// for its background work, and tab() reads the result from the window's current state.
class PaneAreaOperationsTest : public testing::PaneAreaTest {
protected:
    // The pane area over a window that starts nothing, its services recording what they are asked.
    struct Area {
        // The panel is built on a reference to the window, so the window is declared first:
        // members are destroyed in reverse order, and the panel goes before the window it refers
        // to.
        std::unique_ptr<WindowModel> window;
        std::unique_ptr<MainPanelController> panel;
        std::vector<std::string> closedRecords, checkpointsDeleted;
        std::vector<int> closePrompts;
        // Read when the prompt is raised, not when the area is built, so a test can answer one
        // close with cancel and the next with cleanUp.
        MainPanelController::CloseChoice choice = MainPanelController::CloseChoice::cleanUp;
    };
    // Takes the state by value and moves it into the window. The Area lives on the heap because
    // the service callbacks keep its address, which stays the same when the unique_ptr is
    // returned.
    std::unique_ptr<Area> area(WorkspaceState s) {
        auto a = std::make_unique<Area>();
        a->window = window(std::move(s));
        a->panel = std::make_unique<MainPanelController>(*a->window);
        // The size its view reports: panes are hosted once they are in view.
        a->panel->setArea(1200, 800);
        // The callbacks hold a plain pointer, not a share in ownership. They are stored in the
        // panel, which the Area itself owns, so an owning pointer here would form a cycle.
        Area* raw = a.get();
        a->panel->services.recordClosed = [raw](const std::string& id) { raw->closedRecords.push_back(id); };
        a->panel->services.deleteCheckpoints = [raw](const std::string& id, const std::string&) {
            raw->checkpointsDeleted.push_back(id);
        };
        a->panel->services.comparisonCloseChoice = [raw](int count) {
            raw->closePrompts.push_back(count);
            return answered(raw->choice);
        };
        return a;
    }
    // Launches and closes run git work that finishes later, so results on disk and in the tab are
    // read only after pendingWork() is down to zero. The wait is limited to 30 seconds, and
    // callers assert the result so that a timeout stops the test there.
    static bool settle(MainPanelController& p) { return pumpUntil([&] { return p.pendingWork() == 0; }, std::chrono::seconds(30)); }
    // Id and name are the same string, so a pane can be matched by its name or by its
    // launchProfileID against one value such as "agent0".
    static AgentLaunchProfile profile(const std::string& id, K kind) {
        AgentLaunchProfile p = defaultLaunchProfile(kind);
        p.id = id;
        p.name = id;
        return p;
    }
    // Gives a reference into the live state, looked up anew at each call. After a tab closes, the
    // same call yields whichever tab is then selected, so values needed across a close have to be
    // copied first. A selected tab must exist.
    static const WorkspaceTab& tab(const Area& a) { return *a.window->state().selectedTab(); }
};

// Covers both outcomes of one request: in a repository the pane gets its own worktree and branch,
// and in a plain folder the failure shows as an alert with no pane added.
TEST_F(PaneAreaOperationsTest, ATaskLaunchInAWorktreeStartsThereOrSaysWhyAndLaunchesNothing) {
    std::string repo = makeRepo("proj");
    auto a = area(stateWith(0, repo));
    a->panel->requestTaskLaunch({defaultLaunchProfile(K::claude), "  Fix the   Login Flow quickly please  ", true, std::nullopt, "", "r1"});
    ASSERT_TRUE(settle(*a->panel));
    ASSERT_EQ(tab(*a).panes.size(), 1u);
    const AgentPane& pane = tab(*a).panes[0];
    ASSERT_TRUE(pane.worktreePath);
    fs::path worktree = *pane.worktreePath;
    EXPECT_EQ(worktree.parent_path(), AppPaths::instanceRoot() / "worktrees");
    // The folder name is the repository name, a dash and the slug, and the branch reuses that
    // slug: a folder proj-1a2b3c4d would go with the branch kestrune/1a2b3c4d.
    std::string slug = worktree.filename().string().substr(std::string("proj-").size());
    EXPECT_EQ(slug.size(), 8u);
    EXPECT_EQ(unicode::trimmed(git({"rev-parse", "--abbrev-ref", "HEAD"}, worktree.string())), "kestrune/" + slug);
    // The name and the summary treat the same task differently. The name has the first four words,
    // in lower case with single spaces; the summary loses only its outer spaces and keeps the
    // three spaces after "the".
    EXPECT_EQ(pane.name, "fix the login flow");
    EXPECT_EQ(pane.taskSummary, "Fix the   Login Flow quickly please");
    EXPECT_TRUE(pane.autoStart);
    EXPECT_FALSE(a->panel->alertVisible());

    // A folder that is no git repository: the alert, and no pane in the main checkout.
    std::string plain = testing::makeTempDir("plain").string();
    auto b = area(stateWith(0, plain));
    b->panel->requestTaskLaunch({defaultLaunchProfile(K::codex), "task", true, std::nullopt, "", "r2"});
    ASSERT_TRUE(settle(*b->panel));
    EXPECT_TRUE(tab(*b).panes.empty());
    EXPECT_TRUE(b->panel->alertVisible());
    // The title is fixed, but the message ends in git's own error output, so the check below
    // compares only the part that names the failed command.
    EXPECT_EQ(b->panel->alertTitle(), "Could not create worktree");
    EXPECT_TRUE(b->panel->alertMessage().startsWith("git rev-parse --is-inside-work-tree failed: ")) << b->panel->alertMessage().toStdString();
    b->panel->dismissAlert();
    EXPECT_FALSE(b->panel->alertVisible());
}

TEST_F(PaneAreaOperationsTest, AComparisonGivesUpToFourAgentsTheirOwnWorktreesInANewTab) {
    std::string repo = makeRepo("cmp");
    auto a = area(stateWith(0, repo));
    // One profile more than a comparison takes: agent0 to agent3 get panes, and agent4 is dropped
    // without an alert being needed to go on.
    std::vector<AgentLaunchProfile> five;
    for (int i = 0; i < 5; ++i) five.push_back(profile("agent" + std::to_string(i), K::claude));
    std::string task = "   make the settings page load twice as fast  ";
    // The second agent runs the model its palette row chose; the others their default.
    const std::string sonnet = AgentModels::presets(K::claude)[2].token;
    // The last list pairs models with agents by position. It may be shorter than the agent list:
    // the empty first entry and the absent third and fourth all leave the agent's default model.
    a->panel->requestComparisonLaunch({five, task, "c1", {"", sonnet}});
    ASSERT_TRUE(settle(*a->panel));
    const WorkspaceTab& t = tab(*a);
    EXPECT_EQ(t.panes[0].launchProfileID, "agent0");
    // A chosen model does not alter the saved profile. The second pane points at a transient
    // profile in the panel's state, whose command carries the model arguments, while the first
    // pane still refers to "agent0" itself.
    const AgentLaunchProfile* variant = nullptr;
    for (const auto& p : a->panel->state().transientLaunchProfiles)
        if (t.panes[1].launchProfileID == p.id) variant = &p;
    ASSERT_NE(variant, nullptr) << t.panes[1].launchProfileID.value_or("none");
    EXPECT_NE(variant->command.find(AgentModels::arguments(K::claude, sonnet)), std::string::npos) << variant->command;
    // The task is trimmed before it is cut: the name keeps its first 24 characters, which end at
    // the "l" of "load". Without the trim, the three leading spaces would use up part of that
    // length.
    EXPECT_EQ(t.name, "compare: make the settings page l");
    ASSERT_EQ(t.panes.size(), 4u);
    std::set<std::string> worktrees;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t.panes[i].name, "agent" + std::to_string(i));
        // Equality alone would also hold if no pane had a group, so the id's length is checked
        // too.
        EXPECT_EQ(t.panes[i].comparisonGroupID, t.panes[0].comparisonGroupID);
        EXPECT_EQ(t.panes[i].comparisonGroupID->size(), 36u);
        worktrees.insert(*t.panes[i].worktreePath);
    }
    // A set drops duplicates, so four entries from four panes mean that no two agents share a
    // worktree.
    EXPECT_EQ(worktrees.size(), 4u);
    EXPECT_TRUE(a->panel->comparisonPanes(t));
    EXPECT_EQ(a->panel->comparisonPaneList().size(), 4);

    // Closing it asks with the count; Cancel keeps it, Clean up removes the clean worktrees.
    std::ofstream(*t.panes[1].worktreePath + "/notes.txt") << "work";
    // The untracked notes.txt is enough to make the second worktree count as dirty. Paths and tab
    // id are copied because t refers into the state that the close is about to change.
    std::string dirty = *t.panes[1].worktreePath, clean = *t.panes[0].worktreePath, tabID = t.id;
    a->choice = MainPanelController::CloseChoice::cancel;
    a->panel->requestTabClose(tabID);
    EXPECT_EQ(a->closePrompts, std::vector<int>{4});
    EXPECT_EQ(tab(*a).id, tabID);
    a->choice = MainPanelController::CloseChoice::cleanUp;
    a->panel->requestTabClose(tabID);
    ASSERT_TRUE(settle(*a->panel));
    EXPECT_NE(tab(*a).id, tabID);
    EXPECT_FALSE(fs::exists(clean));
    EXPECT_TRUE(fs::exists(dirty));
    // Keeping the dirty worktree on disk does not keep its session open: records close and
    // checkpoints go for all four panes, including the one whose folder stays.
    EXPECT_EQ(a->closedRecords.size(), 4u);
    EXPECT_EQ(a->checkpointsDeleted.size(), 4u);

    // Outside a git repository the comparison tab opens empty.
    auto b = area(stateWith(0, testing::makeTempDir("nogit").string()));
    // A blank task leaves nothing to name the tab after, so the name falls back to "compare:
    // task".
    b->panel->requestComparisonLaunch({five, " ", "c2"});
    ASSERT_TRUE(settle(*b->panel));
    EXPECT_EQ(tab(*b).name, "compare: task");
    EXPECT_TRUE(tab(*b).panes.empty());
}

// The close button, the key binding and every other road close a pane the same way.
TEST_F(PaneAreaOperationsTest, EveryWayOfClosingAPaneRunsTheOneCloseProcedure) {
    std::string repo = makeRepo("close");
    auto a = area(stateWith(0, repo));
    a->panel->requestTaskLaunch({defaultLaunchProfile(K::claude), "one", true, std::nullopt, "", "r1"});
    ASSERT_TRUE(settle(*a->panel));
    std::string id = tab(*a).panes.at(0).id, worktree = *tab(*a).panes.at(0).worktreePath;
    // The memory task is tracked under the pane's id, which is how closing that pane can drop it
    // from the list.
    a->panel->updateTrackedMemoryTask(PaneMemoryTask{"task-1", "one", repo, std::nullopt, "claude", "one"}, id);
    // Without a host for the pane beforehand, the check for zero hosts at the end would hold even
    // if closing released nothing.
    a->window->hosts().host(QString::fromStdString(id));

    a->panel->performKeyBindingAction(KeyBindingAction::closePane);
    ASSERT_TRUE(settle(*a->panel));
    EXPECT_TRUE(tab(*a).panes.empty());
    EXPECT_EQ(a->closedRecords, std::vector<std::string>{id});
    EXPECT_EQ(a->checkpointsDeleted, std::vector<std::string>{id});
    EXPECT_TRUE(a->panel->trackedMemoryTasks().empty());
    EXPECT_FALSE(fs::exists(worktree));  // clean: removed, branch kept
    EXPECT_NE(git({"branch", "--list", "kestrune/*"}, repo), "");
    // Polled rather than read once, since a host may go away on a later turn of the event loop
    // than the one that empties the tab.
    EXPECT_TRUE(pumpUntil([&] { return a->window->hosts().count() == 0; }));

    // A terminal pane has no checkpoints to delete; its record still closes.
    WorkspaceState s = stateWith(2, repo);
    auto b = area(s);
    std::string t0 = tab(*b).panes[0].id;
    b->panel->closePane(QString::fromStdString(t0));
    EXPECT_EQ(b->closedRecords, std::vector<std::string>{t0});
    EXPECT_TRUE(b->checkpointsDeleted.empty());
    EXPECT_EQ(tab(*b).panes.size(), 1u);
}

// The three agents end up in three different states: the winner has a new file to merge, one loser
// has an uncommitted file, and the other has a clean folder but a commit that main lacks. Both
// losers must survive the merge.
TEST_F(PaneAreaOperationsTest, AcceptingAWinnerMergesItAndKeepsLosersThatHoldWork) {
    std::string repo = makeRepo("win");
    auto a = area(stateWith(0, repo));
    std::vector<AgentLaunchProfile> three{profile("alpha", K::claude), profile("beta", K::claude), profile("gamma", K::claude)};
    a->panel->requestComparisonLaunch({three, "add a greeting", "c1"});
    ASSERT_TRUE(settle(*a->panel));
    // A copy, unlike the references used elsewhere: accepting the winner removes this tab, and its
    // id and pane data are still read afterwards.
    const WorkspaceTab t = tab(*a);
    ASSERT_EQ(t.panes.size(), 3u);
    // Each record repeats its pane's id, worktree and comparison group, which ties the sessions to
    // one comparison. The service below captures the list by value, so it does not depend on this
    // local.
    std::vector<AgentSessionRecord> records;
    for (const auto& p : t.panes) {
        AgentSessionRecord r;
        r.id = p.id;
        r.cwd = *p.worktreePath;
        r.worktreePath = p.worktreePath;
        r.comparisonGroupID = p.comparisonGroupID;
        records.push_back(r);
    }
    a->panel->services.sessionRecords = [records] { return records; };
    std::string winner = *t.panes[0].worktreePath, dirty = *t.panes[1].worktreePath, committed = *t.panes[2].worktreePath;
    std::ofstream(winner + "/greeting.txt") << "hello from alpha\n";
    std::ofstream(dirty + "/scratch.txt") << "unsaved\n";
    std::ofstream(committed + "/kept.txt") << "beta's work\n";
    git({"add", "kept.txt"}, committed);
    // The identity is passed on the command line, so this commit works on a machine with no git
    // user configured.
    git({"-c", "user.email=t@example.invalid", "-c", "user.name=T", "commit", "-q", "-m", "gamma work"}, committed);
    std::string committedBranch = unicode::trimmed(git({"rev-parse", "--abbrev-ref", "HEAD"}, committed));

    std::vector<std::tuple<std::string, std::string, int, int, int>> asked;
    // The int parameters dirty and committed hide the path strings of the same names outside; here
    // they are counts of losers. Answering true lets the merge go ahead.
    a->panel->services.confirmAccept = [&](const std::string& w, const std::string& base, int losers, int dirty,
                                           int committed) {
        asked.emplace_back(w, base, losers, dirty, committed);
        return answered(true);
    };
    // The panel runs the merge's git commands itself, so the identity has to be in the
    // repository's configuration before acceptWinner is called. A linked worktree normally shares
    // that configuration with the main checkout.
    git({"config", "user.email", "t@example.invalid"}, winner);
    git({"config", "user.name", "T"}, winner);
    a->panel->acceptWinner(QString::fromStdString(t.panes[0].id));
    ASSERT_TRUE(settle(*a->panel));
    ASSERT_EQ(asked.size(), 1u);
    // A loser with commits of its own is not one with uncommitted changes, and the texts say so.
    EXPECT_EQ(asked[0], std::make_tuple(std::string("alpha"), std::string("main"), 2, 1, 1));
    // The number to delete is the losers less those kept: 2 - 1 - 1 = 0 here, and 3 - 1 - 0 = 2 in
    // the next check. A paragraph whose count is zero is left out, so the second text does not
    // mention commits.
    EXPECT_EQ(ComparisonAcceptance::informativeText("alpha", "main", 2, 1, 1),
              "Merge alpha's changes into main, then delete 0 other worktree(s) + branch(es).\n\n"
              "1 worktree(s) have uncommitted changes and will be kept (not deleted).\n\n"
              "1 worktree(s) have commits not in main and will be kept (not deleted).");
    EXPECT_EQ(ComparisonAcceptance::informativeText("alpha", "main", 3, 1, 0),
              "Merge alpha's changes into main, then delete 2 other worktree(s) + branch(es).\n\n"
              "1 worktree(s) have uncommitted changes and will be kept (not deleted).");
    // The winner's file was never committed by the test. The accept commits it, with the task as
    // the subject, and the result is read from the main checkout.
    EXPECT_EQ(unicode::trimmed(git({"log", "-1", "--format=%s"}, repo)), "compare: add a greeting");
    EXPECT_TRUE(fs::exists(repo + "/greeting.txt"));
    EXPECT_FALSE(fs::exists(winner));
    EXPECT_TRUE(fs::exists(dirty));
    EXPECT_TRUE(fs::exists(committed));
    // The folder alone would not be enough: the loser's commit also needs its branch to remain.
    EXPECT_NE(git({"branch", "--list", committedBranch}, repo), "");
    EXPECT_NE(tab(*a).id, t.id);  // the comparison tab is gone
    EXPECT_EQ(a->panel->alertTitle(), "Kept 2 worktree(s) with uncommitted changes or commits of their own");
    // The kept paths are listed one to a line in pane order, whatever the reason for keeping them.
    EXPECT_EQ(a->panel->alertMessage().toStdString(), dirty + "\n" + committed);
}

// Follows the diff pane through its cycle: opened from an agent, closed by the same call, opened
// again, and finally closed together with the agent.
TEST_F(PaneAreaOperationsTest, DiffReviewsOpenBesideTheirAgentAndCloseWithIt) {
    std::string repo = makeRepo("diff");
    auto a = area(stateWith(0, repo));
    a->panel->requestTaskLaunch({defaultLaunchProfile(K::claude), "review me", true, std::nullopt, "", "r1"});
    ASSERT_TRUE(settle(*a->panel));
    // Copied because opening the diff pane adds to the list this element lives in, which could
    // leave a reference dangling.
    AgentPane agent = tab(*a).panes.at(0);
    a->panel->openDiffPane(QString::fromStdString(agent.id));
    ASSERT_EQ(tab(*a).panes.size(), 2u);
    AgentPane diff = tab(*a).panes.at(1);
    EXPECT_EQ(diff.kind, K::diff);
    EXPECT_EQ(diff.worktreePath, agent.worktreePath);
    // The diff pane leads back to its agent through the source pane id and the worktree path they
    // share.
    EXPECT_EQ(a->panel->reviewTarget(diff.sourcePaneID, *diff.worktreePath)->id, agent.id);
    a->panel->openDiffPane(QString::fromStdString(agent.id));  // the second time closes it
    EXPECT_EQ(tab(*a).panes.size(), 1u);
    a->panel->openDiffPane(QString::fromStdString(agent.id));
    // An agent that is not running takes no text; a merge closes the agent with its diff pane.
    EXPECT_EQ(a->panel->sendPromptToAgent("fix it", *agent.worktreePath), ReviewPrompt::Delivery::notRunning);
    // The diff pane's id is read from the tab again, because the earlier copy describes the pane
    // that the second call closed.
    a->panel->closeDiffAndAgent(*agent.worktreePath, tab(*a).panes.at(1).id);
    ASSERT_TRUE(settle(*a->panel));
    EXPECT_TRUE(tab(*a).panes.empty());
    EXPECT_EQ(a->closedRecords.size(), 3u);  // the toggled diff pane, the agent and its diff pane
    // The agent's checkpoints outlive a merge or discard: they stay for a later restore.
    EXPECT_TRUE(a->checkpointsDeleted.empty());
}

// The merge closes the diff pane and its agent, so the window says that it went through.
TEST_F(PaneAreaOperationsTest, AMergeBackThatGoesThroughIsAnnounced) {
    std::string repo = makeRepo("merged");
    auto a = area(stateWith(0, repo));
    a->panel->requestTaskLaunch({defaultLaunchProfile(K::claude), "merge me", true, std::nullopt, "", "m1"});
    ASSERT_TRUE(settle(*a->panel));
    AgentPane agent = tab(*a).panes.at(0);
    ASSERT_TRUE(agent.worktreePath);
    testing::writeFile(fs::path(*agent.worktreePath) / "merged.txt", "work\n");
    a->panel->openDiffPane(QString::fromStdString(agent.id));
    ASSERT_EQ(tab(*a).panes.size(), 2u);
    // The pane id leads to the slot's parts and from there to the controller. The pointer does not
    // own it, and a merge that goes through closes the pane, so the controller is not used after
    // performMerge() below.
    DiffPaneController* diff = a->panel->paneSlots()->parts(QString::fromStdString(tab(*a).panes.at(1).id))->diff();
    ASSERT_TRUE(diff);
    diff->appear();  // what its view does when it shows
    // appear() starts loading, and the branch is filled in later. It is copied once known, because
    // the expected message needs it after the pane has closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return diff->branch().has_value(); }, 10000));
    const std::string branch = *diff->branch();
    // merged.txt is still uncommitted in the agent's worktree, so the message is set before the
    // merge starts.
    diff->mergeBack().commitMessage = "merge the agent's work";
    diff->performMerge();
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->panel->alertVisible(); }, 20000));
    EXPECT_EQ(a->panel->alertTitle(), "Merged back");
    EXPECT_EQ(a->panel->alertMessage().toStdString(), "Merged " + branch + " into " + fs::path(repo).filename().string() + ".");
    // The panes get a wait of their own, since the alert may show before they have finished
    // closing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tab(*a).panes.empty(); }, 10000));
    EXPECT_TRUE(fs::exists(fs::path(repo) / "merged.txt"));
}

TEST_F(PaneAreaOperationsTest, KeyBindingsMatchChordsAndSwallowWhatTheyUse) {
    auto a = area(stateWith(1));
    a->panel->keyBindings.profile = KeyBindingProfile::tmux;
    std::vector<std::string> launched;
    QWindow window;
    // Bindings and profiles are handed over as functions returning the panel's current values, so
    // the changes made further down, the added profile and the switch to native, take effect
    // without a new monitor.
    KeyBindingEventMonitor monitor(&window, {[&] { return a->panel->keyBindings; }, [&] { return a->panel->launchProfiles; },
                                             [&](KeyBindingAction act) { a->panel->performKeyBindingAction(act); },
                                             [&](const AgentLaunchProfile& p) { launched.push_back(p.id); },
                                             [&](int i) { a->window->change([&](WorkspaceState& s) { s.selectWorkspace(i); }); }});
    using M = KeyBindingModifiers;
    auto stroke = [](const char* key, int64_t mods = 0) { return KeyBindingStroke::make(key, M{mods}); };
    using O = KeyBindingEventMonitor::Outcome;
    EXPECT_EQ(monitor.handle(stroke("b", M::control)), O::swallowed);
    EXPECT_EQ(monitor.pendingStrokes().size(), 1u);
    EXPECT_EQ(monitor.handle(stroke("%")), O::swallowed);  // ctrl+b %: split right
    EXPECT_EQ(tab(*a).panes.size(), 2u);
    EXPECT_EQ(monitor.handle(stroke("b", M::control)), O::swallowed);
    // While a chord is pending, a stroke that completes nothing is still swallowed and clears the
    // chord. The same "z" with nothing pending is passed on two lines below.
    EXPECT_EQ(monitor.handle(stroke("z")), O::swallowed);  // breaks the chord, does nothing
    EXPECT_TRUE(monitor.pendingStrokes().empty());
    EXPECT_EQ(monitor.handle(stroke("z")), O::passed);
    EXPECT_EQ(monitor.handle(stroke("b", M::control)), O::swallowed);
    // The workspace key counts from one and the list from zero, so "2" stands for entry 1. With a
    // single workspace there is no such entry, and the selection check is skipped.
    std::string second = a->window->state().spaces.size() > 1 ? a->window->state().orderedSpaces()[1].id : "";
    EXPECT_EQ(monitor.handle(stroke("2", M::control | M::option)), O::swallowed);  // Ctrl+Alt+2 (workspace 2) drops the chord
    EXPECT_TRUE(monitor.pendingStrokes().empty());
    if (!second.empty()) {
        EXPECT_EQ(a->window->state().selectedSpaceID, second);
    }

    // A profile whose shortcut is an action's wins over the action.
    AgentLaunchProfile p = profile("mine", K::codex);
    p.shortcut = "ctrl+b c";
    a->panel->launchProfiles.push_back(p);
    monitor.handle(stroke("b", M::control));
    EXPECT_EQ(monitor.handle(stroke("c")), O::swallowed);
    EXPECT_EQ(launched, std::vector<std::string>{"mine"});

    // Key presses of the window reach the monitor before any item.
    a->panel->keyBindings.profile = KeyBindingProfile::native;
    size_t before = tab(*a).panes.size();
    // Sent as a window event instead of through handle(), so this also covers the monitor's hook
    // into the window. keyClick sends a press and a release, yet only one pane may be added.
    QTest::keyClick(&window, Qt::Key_D, Qt::MetaModifier | Qt::AltModifier);  // cmd+opt+d: split down
    EXPECT_EQ(tab(*a).panes.size(), before + 1);
}

// The chords GNOME and KDE take first never reach the window: their bindings answer to the Linux
// chords instead, and the desktop's own chords do nothing here.
TEST_F(PaneAreaOperationsTest, DesktopHeldBindingsAnswerToTheirLinuxChords) {
    std::vector<KeyBindingAction> done;
    std::vector<int> selected;
    std::vector<std::string> launched;
    AgentLaunchProfile mine = profile("mine", K::codex);
    mine.shortcut = "cmd+n";
    QWindow window;
    // Default preferences and a single profile with the shortcut cmd+n. The callbacks only note
    // what they were given, so no window state is involved.
    KeyBindingEventMonitor monitor(&window, {[] { return KeyBindingPreferences{}; }, [&] { return std::vector{mine}; },
                                             [&](KeyBindingAction act) { done.push_back(act); },
                                             [&](const AgentLaunchProfile& p) { launched.push_back(p.id); },
                                             [&](int i) { selected.push_back(i); }});
    // A key press and the exact calls expected from it. Three empty lists mean that the chord must
    // do nothing. Ctrl+Alt+3 expects index 2, while Alt+3 and Meta+3 expect no call; the profile's
    // cmd+n likewise answers to Ctrl+Shift+N and not to Meta+N.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<KeyBindingAction> actions;
        std::vector<int> workspaces;
        std::vector<std::string> profiles;
    } cases[] = {
        {Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, {KeyBindingAction::openWorkspace}, {}, {}},
        {Qt::Key_3, Qt::ControlModifier | Qt::AltModifier, {}, {2}, {}},
        {Qt::Key_3, Qt::AltModifier, {}, {}, {}},
        {Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, {KeyBindingAction::newTab}, {}, {}},
        {Qt::Key_T, Qt::MetaModifier, {}, {}, {}},
        {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, {}, {}, {"mine"}},
        {Qt::Key_O, Qt::MetaModifier, {}, {}, {}},
        {Qt::Key_3, Qt::MetaModifier, {}, {}, {}},
        {Qt::Key_N, Qt::MetaModifier, {}, {}, {}},
    };
    for (const auto& c : cases) {
        // The lists are shared by the cases, so they are emptied first; otherwise a call noted in
        // one case would fail the next. All three are compared, which also catches a chord that
        // sets off a second, unexpected callback.
        done.clear(), selected.clear(), launched.clear();
        QTest::keyClick(&window, c.key, c.modifiers);
        const std::string name = QKeySequence(QKeyCombination(c.modifiers, c.key)).toString().toStdString();
        EXPECT_EQ(done, c.actions) << name;
        EXPECT_EQ(selected, c.workspaces) << name;
        EXPECT_EQ(launched, c.profiles) << name;
    }
}

}  // namespace
}  // namespace kestrune
