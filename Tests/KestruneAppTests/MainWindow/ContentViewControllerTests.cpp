/*
 * Tests a window's content controller through a WindowModel, with the badge, folder chooser,
 * version check, janitor and daemon restart swapped for lambdas that record calls or return
 * prepared answers. The fixture clears the saved defaults, builds windows that launch nothing and
 * owns the variables some of those lambdas use, so such a window must not outlive it. Tests drive
 * the window by change(), direct calls or AppCommands signals. They then check state at once, or
 * poll with pumpUntil where the result comes through the event loop, as branch names and status
 * saves do. The last test loads the real view and clicks its banner and dialog.
 */
#include <gtest/gtest.h>

#include "../Platform/AnsweredTask.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include "../Shell/ShellTestApp.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "Git/GitProcess.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/AgentStatusHandler.h"
#include "Memory/MemoryServerConfig.h"
#include "MemoryGraph/JanitorRunner.h"
#include "Platform/AppCommands.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"
#include "Workspace/WorkspaceStateStorage.h"
#include "../Shell/QuickTestItems.h"
#include "ShowContent.h"

namespace kestrune {
namespace {

using testing::showContent;

using testing::click;

using S = AgentPane::Status;
using K = AgentPane::Kind;

// A git repository whose checked-out branch is `branch`.
std::string repository(const std::string& branch) {
    auto folder = testing::makeTempDir("repo");
    // Each command runs inside the new folder. A failing one marks the test as failed but does not
    // stop it, so a later branch mismatch may only be a consequence.
    auto git = [&](std::vector<std::string> args) { EXPECT_TRUE(GitProcess::run(args, folder.string())); };
    // Naming the branch here makes the result independent of the default branch set in the
    // machine's git configuration.
    git({"init", "-q", "-b", branch});
    // The identity is passed on the command line so that the commit works where git has no user
    // configured. The folder holds no files, hence --allow-empty; the commit is what makes the
    // branch really exist instead of being just a name in HEAD.
    git({"-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-q", "--allow-empty", "-m", "first"});
    return folder.string();
}

// Two local workspaces (the second in a git repository, unread), and a remote one.
WorkspaceState threeWorkspaces(const std::string& repo) {
    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("plain").string());
    s.addWorkspace(repo);
    s.addRemoteWorkspace("host-1", "/srv/app", "build box");
    // The tests address these workspaces by index, so the order of the adds above matters: 0 is
    // the plain folder, 1 the repository, 2 the remote one.
    s.spaces[1].unreadSince = dates::now();
    // Selection is put on the first workspace whatever the adds left selected, so that choosing
    // the repository later is a real change of selection.
    s.selectedSpaceID = s.spaces[0].id;
    return s;
}

class ContentViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::shellApp();
        // The defaults are shared by the tests of this process: state saved by one would otherwise
        // be found by the next, for instance by the check that a non-persisting window saved
        // nothing.
        UserDefaults::standard().remove(WorkspaceStateStorage::defaultsKey);
        UserDefaults::standard().remove("Kestrune.rightSidebarCollapsed");
        UserDefaults::standard().remove("Kestrune.rightSidebarWidth");
    }
    // A window that launches nothing; the controller's outside world recorded.
    std::unique_ptr<WindowModel> window(WorkspaceState state, bool persists = false) {
        auto w = std::make_unique<WindowModel>(theme, std::move(state), false, persists);
        auto& c = *w->content();
        // Records the label, not the number, so a count of zero appears in the list as an empty
        // string. The lambda holds the fixture's this pointer.
        c.services.setBadge = [this](int n) { badges.push_back(ContentViewController::badgeLabel(n)); };
        // Reads the member at the time of the call, so a test can flip it after the window is
        // built.
        c.services.blockedByVersionMismatch = [this] { return blocked; };
        return w;
    }
    static bool branchIs(WindowModel& w, const QString& branch) {
        // The branch is polled because it need not be there when the selection returns; the result
        // is false if it does not turn up before pumpUntil gives up.
        return testing::pumpUntil([&] { return w.property("currentBranch").toString() == branch; });
    }
    ThemeModel theme{ThemeModel::Values{}, false};
    std::vector<QString> badges;
    bool blocked = false;
};

TEST_F(ContentViewControllerTest, TheBadgeCountsBlockedPanesAndSelectionMarksReadAndReadsTheBranch) {
    std::string repo = repository("feature-x");
    auto w = window(threeWorkspaces(repo));
    auto& c = *w->content();
    c.configureOnAppear();
    EXPECT_EQ(badges, std::vector<QString>{""});

    // Two blocked panes in different workspaces, then both answered.
    std::string a, b;
    // A new pane goes to the selected workspace, so the selection moves to the second one for the
    // codex pane and back again. Nothing is blocked yet, and the badge list gains no entry from
    // this change.
    w->change([&](WorkspaceState& s) {
        a = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::nullopt);
        s.selectWorkspace(1);
        b = s.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::nullopt);
        s.selectWorkspace(0);
    });
    // Both panes are blocked within one change, so the badge goes straight from empty to 2 with no
    // 1 between.
    w->change([&](WorkspaceState& s) {
        s.updateAgentPaneStatus(a, S::blocked);
        s.updateAgentPaneStatus(b, S::blocked);
    });
    w->change([&](WorkspaceState& s) { s.updateAgentPaneStatus(a, S::running); });
    w->change([&](WorkspaceState& s) { s.updateAgentPaneStatus(b, S::idle); });
    // Traced: empty on appearing, 2 when both block, 1 when the first runs again, empty when the
    // second goes idle.
    EXPECT_EQ(badges, (std::vector<QString>{"", "2", "1", ""}));

    // Selecting the unread repository workspace clears its mark and shows its branch.
    ASSERT_TRUE(w->state().spaces[1].unreadSince);
    w->selectWorkspace(QString::fromStdString(w->state().spaces[1].id));
    EXPECT_FALSE(w->state().spaces[1].unreadSince);
    EXPECT_TRUE(branchIs(*w, "feature-x"));
    // A remote workspace has no local branch.
    w->selectWorkspace(QString::fromStdString(w->state().spaces[2].id));
    // The property held feature-x a moment ago, so waiting for an empty string shows that the old
    // branch was cleared.
    EXPECT_TRUE(branchIs(*w, ""));
}

TEST_F(ContentViewControllerTest, OnlyAPersistingWindowSavesAndItSavesEveryChange) {
    {
        auto fixture = window(WorkspaceState::preview(), false);
        fixture->addTab("scratch");
        fixture->selectWorkspace(QString::fromStdString(fixture->state().spaces[1].id));
        EXPECT_FALSE(WorkspaceStore::hasSavedState(UserDefaults::standard()));
    }
    auto w = window(WorkspaceState::preview(), true);
    // Repeated so that later changes are seen to be saved too, not just the first. The whole state
    // is compared after each one.
    for (int i = 0; i < 3; ++i) {
        w->addTab(QString("tab %1").arg(i));
        QCoreApplication::processEvents();  // saved once the turn of the event loop ends
        auto saved = WorkspaceStateStorage::load(UserDefaults::standard());
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, w->state());
    }
}

TEST_F(ContentViewControllerTest, ABurstOfReportedStatusesIsSavedAtMostOnceASecondAndTheLastOneKept) {
    WorkspaceState s = WorkspaceState::preview();
    std::string id = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Worker"));
    auto w = window(s, true);
    // Lets work queued by building the window run before the observer starts counting.
    QCoreApplication::processEvents();
    int writes = 0;
    auto& defaults = UserDefaults::standard();
    // Counts writes of the statuses key alone. The lambda refers to a local variable, so the
    // observer has to be removed before this test returns.
    const size_t token = defaults.addObserver([&](const std::string& key) {
        if (key == WorkspaceStore::statusesKey) ++writes;
    });
    QElapsedTimer clock;
    clock.start();
    // As agents report: one word at a time, each in a turn of the event loop of its own.
    for (int i = 0; i < 40; ++i) {
        // Odd turns report done and even ones running; the last, i = 39, is odd, so done is the
        // word that must survive.
        w->statusHandler().handle(id, i % 2 ? AgentPane::Status::done : AgentPane::Status::running);
        QCoreApplication::processEvents();
    }
    auto saved = [&] {
        // The count check comes first because at() throws for a pane that has no saved status yet.
        auto last = WorkspaceStore::lastStatuses(defaults).statuses;
        return last.count(id) && last.at(id) == AgentPane::Status::done;
    };
    EXPECT_TRUE(testing::pumpUntil(saved));
    // Whole seconds, rounded down, taken after the final status was found saved.
    const qint64 seconds = clock.elapsed() / 1000;
    defaults.removeObserver(token);
    EXPECT_GE(writes, 1);
    // One write at the start plus one per full second: after 1,400 ms seconds is 1 and two writes
    // are allowed, after 900 ms just one.
    EXPECT_LE(writes, 1 + seconds) << "over " << clock.elapsed() << " ms";
    // What automation reads off the GUI thread ends at the last word too.
    auto published = [&]() -> std::optional<AgentPane::Status> {
        // Loads the published snapshot afresh on each poll. With no snapshot the loop runs over an
        // empty list and the result is nullopt, which never equals done.
        auto state = w->publishedState()->load();
        for (const auto& space : state ? state->spaces : std::vector<WorkspaceSpace>{})
            for (const auto& tab : space.tabs)
                if (const AgentPane* pane = tab.pane(id)) return pane->status;
        return std::nullopt;
    };
    EXPECT_TRUE(testing::pumpUntil([&] { return published() == AgentPane::Status::done; }));
}

TEST_F(ContentViewControllerTest, PaneLooksOnlyInTheSelectedWorkspace) {
    auto w = window(threeWorkspaces(repository("main")));
    std::string here, there;
    w->change([&](WorkspaceState& s) {
        here = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Reviewer"));
        s.selectWorkspace(1);
        there = s.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::nullopt);
        s.selectWorkspace(0);
    });
    auto& c = *w->content();
    ASSERT_TRUE(c.pane(here));
    EXPECT_EQ(c.paneName(QString::fromStdString(here)), "Reviewer");
    EXPECT_EQ(c.paneSymbol(QString::fromStdString(here)).toStdString(), std::string(symbolName(K::claude)));
    // The pane exists, but in a workspace that is not selected, so the lookup finds nothing and
    // name and symbol fall back to their placeholders.
    EXPECT_FALSE(c.pane(there));
    EXPECT_EQ(c.paneName(QString::fromStdString(there)), "pane");
    EXPECT_EQ(c.paneSymbol(QString::fromStdString(there)), "square.dashed");
}

TEST_F(ContentViewControllerTest, AddWorkspaceAsksForAFolderAndCancelChangesNothing) {
    std::string repo = repository("topic");
    auto w = window(WorkspaceState::preview());
    auto& c = *w->content();
    // Empty stands for a cancelled chooser. The stub below captures this by reference, so
    // assigning a folder changes what the next call answers.
    std::optional<std::string> answer;
    int asked = 0;
    c.services.chooseFolder = [&] { return ++asked, testing::answered(answer); };
    WorkspaceState before = w->state();
    c.addWorkspace();
    EXPECT_EQ(w->state(), before);
    answer = repo;
    c.addWorkspace();
    c.addWorkspace();  // the same folder again: selected, not added twice
    // Three questions for three calls: cancelled, added, and the repeat, which asks again yet
    // leaves the number of workspaces one higher than before.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(w->state().spaces.size(), before.spaces.size() + 1);
    ASSERT_NE(w->state().selectedSpace(), nullptr);
    EXPECT_EQ(w->state().selectedSpace()->path, repo);
    EXPECT_TRUE(branchIs(*w, "topic"));
}

TEST_F(ContentViewControllerTest, WindowCommands) {
    auto w = window(WorkspaceState::preview());
    auto& commands = AppCommands::shared();

    // The palette: a prefill, then none; a new task keeps an open palette's prefill.
    Q_EMIT commands.openPalette("fix the build");
    EXPECT_TRUE(w->property("showPalette").toBool());
    EXPECT_EQ(w->property("palettePrefill").toString(), "fix the build");
    Q_EMIT commands.newTask();
    EXPECT_EQ(w->property("palettePrefill").toString(), "fix the build");
    Q_EMIT commands.openPalette(QString());
    EXPECT_EQ(w->property("palettePrefill").toString(), "");

    // The right sidebar starts collapsed; two toggles return to it, the default following.
    EXPECT_TRUE(w->rightSidebarCollapsed());
    EXPECT_EQ(w->rightSidebarWidth(), 320);
    Q_EMIT commands.toggleRightSidebar();
    EXPECT_FALSE(w->rightSidebarCollapsed());
    // Compared with false and not merely negated: a missing value would not equal false, so this
    // shows that the choice was really written.
    EXPECT_EQ(UserDefaults::standard().boolean("Kestrune.rightSidebarCollapsed"), false);
    Q_EMIT commands.toggleRightSidebar();
    EXPECT_EQ(UserDefaults::standard().boolean("Kestrune.rightSidebarCollapsed"), true);

    // Hermes: a terminal pane running the command in the selected tab.
    size_t panes = w->state().selectedTab()->panes.size();
    Q_EMIT commands.connectHermes("ssh box hermes");
    ASSERT_EQ(w->state().selectedTab()->panes.size(), panes + 1);
    EXPECT_EQ(w->state().selectedTab()->panes.back().kind, K::terminal);
    EXPECT_EQ(w->state().selectedTab()->panes.back().command, "ssh box hermes");
    Q_EMIT commands.addHermes();
    EXPECT_TRUE(w->property("showAddHermesSheet").toBool());

    // Workflows twice: the same pane, no second tab.
    Q_EMIT commands.openWorkflows();
    // Counted after the first opening, so the second has to leave both the tab count and the
    // focused pane as they are.
    size_t tabs = w->state().selectedSpace()->tabs.size();
    auto focused = w->state().selectedTab()->selectedPaneID;
    Q_EMIT commands.openWorkflows();
    EXPECT_EQ(w->state().selectedSpace()->tabs.size(), tabs);
    EXPECT_EQ(w->state().selectedTab()->selectedPaneID, focused);

    // Jumps: a pane that is gone changes nothing; the next blocked pane is focused across workspaces.
    std::string elsewhere;
    w->change([&](WorkspaceState& s) {
        s.selectWorkspace(2);
        elsewhere = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::nullopt);
        s.updateAgentPaneStatus(elsewhere, S::blocked);
        s.selectWorkspace(0);
    });
    // The whole state is kept, so an empty id and an unknown one are shown to alter neither
    // selection nor focus nor anything else in it.
    WorkspaceState before = w->state();
    Q_EMIT commands.jumpToPane(QString());
    Q_EMIT commands.jumpToPane("closed-pane");
    EXPECT_EQ(w->state(), before);
    Q_EMIT commands.jumpToBlocked();
    EXPECT_EQ(w->state().selectedSpaceID, w->state().spaces[2].id);
    EXPECT_EQ(w->state().selectedTab()->selectedPaneID, elsewhere);

    // The banner follows the supervisor's flag both ways.
    blocked = true;
    Q_EMIT commands.daemonVersionMismatchChanged();
    EXPECT_TRUE(w->content()->showsDaemonBanner());
    blocked = false;
    Q_EMIT commands.daemonVersionMismatchChanged();
    EXPECT_FALSE(w->content()->showsDaemonBanner());
}

TEST_F(ContentViewControllerTest, TheJanitorIsDueADayAfterItsLastRun) {
    Date now = dates::now();
    using std::chrono::seconds;
    // The fields stand in the order of janitorDue's arguments. A day is 86,400 seconds: 86,399 is
    // one short and not due, exactly 86,400 is. The last four rows have no previous run, which
    // alone would be due, and switch off one condition each.
    struct Case {
        bool launches, automation, enabled, reachable;
        std::optional<Date> last;
        bool due;
    } cases[] = {
        {true, true, true, true, std::nullopt, true},
        {true, true, true, true, now - seconds(86399), false},
        {true, true, true, true, now - seconds(86400), true},
        {true, true, true, true, now + seconds(60), false},  // a last run in the future
        {false, true, true, true, std::nullopt, false},
        {true, false, true, true, std::nullopt, false},
        {true, true, false, true, std::nullopt, false},
        {true, true, true, false, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentViewController::janitorDue(c.launches, c.automation, c.enabled, c.reachable, c.last, now), c.due)
            << c.launches << c.automation << c.enabled << c.reachable;

    // A window that launches nothing never starts it, on appearing or on the hourly tick.
    UserDefaults::standard().setBool("Kestrune.memoryJanitorEnabled", true);
    auto w = window(WorkspaceState::preview());
    int runs = 0;
    // The janitor is enabled above and its server reported reachable here, so neither can be why
    // the run count stays at zero.
    w->content()->services.memoryServerReachable = [](Date) { return true; };
    w->content()->services.runJanitor = [&](Date) { ++runs; };
    w->content()->configureOnAppear();
    w->content()->runJanitorIfDue();
    EXPECT_EQ(runs, 0);
    // In milliseconds, so one hour. The timer ticks even in a window that launches nothing; the
    // check made on the tick is what holds the run back.
    EXPECT_EQ(w->content()->janitorTimer().interval(), 3600 * 1000);
    EXPECT_TRUE(w->content()->janitorTimer().isActive());
    UserDefaults::standard().remove("Kestrune.memoryJanitorEnabled");
}

// One run at a time; its start counts as the day's run, also when it fails.
TEST_F(ContentViewControllerTest, TheJanitorRunnerStartsOneRunAtATime) {
    JanitorRunner runner;
    // Keeps the completion callbacks instead of calling them, so a run stays in progress until the
    // test ends it with a result of its choice.
    std::vector<std::function<void(bool)>> started;
    std::filesystem::path logged;
    auto spawn = [&](const std::string&, const std::filesystem::path& log, std::function<void(bool)> done) {
        logged = log;
        started.push_back(std::move(done));
    };
    Date first = dates::now();
    runner.run(first, spawn);
    runner.run(first + std::chrono::seconds(5), spawn);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(runner.status(), JanitorRunner::Status::running);
    // Still the first time, not five seconds later: the refused second call leaves the recorded
    // run alone.
    EXPECT_EQ(runner.lastRun(), first);
    EXPECT_EQ(UserDefaults::standard().date("Kestrune.lastJanitorRun").has_value(), true);
    // The log goes to the state folder, not among the data; an instance with a root of its own
    // (as every test has) keeps it in that root, beside the memory server's.
    EXPECT_EQ(logged, std::filesystem::path(std::getenv("KESTRUNE_ROOT")) / "janitor.log");
    {
        // Copied into a string because the pointer from getenv may no longer be valid once the
        // variable is unset; the copy is used to put it back.
        const std::string root = std::getenv("KESTRUNE_ROOT");
        ::unsetenv("KESTRUNE_ROOT");
        EXPECT_EQ(JanitorRunner::logURL(), std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "Kestrune" / "janitor.log");
        ::setenv("KESTRUNE_ROOT", root.c_str(), 1);
    }
    started[0](false);
    EXPECT_EQ(runner.status(), JanitorRunner::Status::failed);
    // A failed run does not block the next one, and run() itself does not apply the one-day rule:
    // nine seconds after the first start it spawns again.
    runner.run(first + std::chrono::seconds(9), spawn);
    ASSERT_EQ(started.size(), 2u);
    started[1](true);
    EXPECT_EQ(runner.status(), JanitorRunner::Status::idle);

    // The real spawn: a login shell whose output lands in the log, failing on a non-zero exit.
    auto log = testing::makeTempDir("janitor") / "janitor.log";
    // Empty until the callback comes, which tells a run that has not finished from one that
    // finished and failed.
    std::optional<bool> succeeded;
    JanitorRunner::processSpawn("echo tidied; exit 1", log, [&](bool ok) { succeeded = ok; });
    ASSERT_TRUE(testing::pumpUntil([&] { return succeeded.has_value(); }));
    EXPECT_FALSE(*succeeded);
    EXPECT_NE(testing::readFile(log).find("tidied"), std::string::npos);
    // SetUp does not clear this key, so the test removes it itself; otherwise the recorded run
    // would stay for later tests.
    UserDefaults::standard().remove("Kestrune.lastJanitorRun");
}

// Depth-first search for a visible item of that name, or null. It follows QObject children and
// visual child items, since an item may be shown under a parent that does not own it. A hidden
// match does not end the search, so a visible item of the same name elsewhere is still found.
QQuickItem* findShownItem(QObject* root, const QString& name) {
    if (root->objectName() == name) {
        if (auto* item = qobject_cast<QQuickItem*>(root); item && item->isVisible()) return item;
    }
    for (auto* child : root->children())
        if (auto* found = findShownItem(child, name)) return found;
    if (auto* item = qobject_cast<QQuickItem*>(root))
        for (auto* child : item->childItems())
            if (auto* found = findShownItem(child, name)) return found;
    return nullptr;
}

// The banner asks before it stops anything, and stays with an error when no daemon answers.
TEST_F(ContentViewControllerTest, TheBannerConfirmsTheRestartAndKeepsAnErrorWhenNoDaemonAnswers) {
    blocked = true;
    ThemeSingleton::setApplicationModel(&theme);  // the views' colours follow the window's theme
    auto w = window(WorkspaceState::preview());
    w->setProperty("daemonVersionBlocked", true);
    int restarts = 0;
    DaemonRestart::Outcome outcome{false, std::string(DaemonRestart::noDaemonAnswers)};
    // Captures the outcome by reference, so the assignment further down decides what the second
    // restart reports.
    w->content()->services.restartDaemon = [&] { return ++restarts, outcome; };
    auto view = showContent(*w);
    auto* banner = findShownItem(view->rootObject(), "DaemonVersionBanner");
    ASSERT_NE(banner, nullptr);
    EXPECT_GT(banner->height(), 10);
    auto* message = findShownItem(banner, "BannerMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->property("text").toString(),
              "Agents from an older Kestrune version are running — stop them to upgrade");
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view->grabWindow().save(QString(dir) + "/daemon-banner.png");

    // The button opens the confirmation; cancelling stops nothing.
    click(*view, findShownItem(banner, "RestartDaemonButton"));
    QQuickItem* cancel = nullptr;
    // The predicate also stores the item it finds, so the pointer is set once the wait succeeds.
    ASSERT_TRUE(testing::pumpUntil([&] { return (cancel = findShownItem(view->rootObject(), "RestartDaemonCancel")); }));
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view->grabWindow().save(QString(dir) + "/daemon-confirm.png");
    click(*view, cancel);
    // Waits for the dialog to go, so that the next search for its buttons cannot find this one on
    // its way out.
    ASSERT_TRUE(testing::pumpUntil([&] { return !findShownItem(view->rootObject(), "RestartDaemonCancel"); }));
    EXPECT_EQ(restarts, 0);

    click(*view, findShownItem(banner, "RestartDaemonButton"));
    QQuickItem* confirm = nullptr;
    ASSERT_TRUE(testing::pumpUntil([&] { return (confirm = findShownItem(view->rootObject(), "RestartDaemonConfirm")); }));
    click(*view, confirm);
    // Both conditions are needed: the count rises as the service is called, while
    // restartingDaemon() tells when the controller has dealt with the outcome.
    ASSERT_TRUE(testing::pumpUntil([&] { return restarts == 1 && !w->content()->restartingDaemon(); }));
    EXPECT_FALSE(w->property("daemonVersionBlocked").toBool());
    // The version flag is already down here, so it is the error that keeps the banner up.
    EXPECT_TRUE(w->content()->showsDaemonBanner());
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(message->property("text").toString(), DaemonRestart::noDaemonAnswers);

    // A restart after which a daemon answers takes the banner away.
    outcome = {false, std::nullopt};
    w->content()->stopAllAndRestartDaemon();
    ASSERT_TRUE(testing::pumpUntil([&] { return restarts == 2 && !w->content()->restartingDaemon(); }));
    // With neither the flag nor an error left the controller drops the banner at once; the item in
    // the view follows and is waited for.
    EXPECT_FALSE(w->content()->showsDaemonBanner());
    ASSERT_TRUE(testing::pumpUntil([&] { return !banner->isVisible(); }));
    // The singleton was given a pointer to the fixture's theme, which is destroyed with the
    // fixture, so it is taken back here.
    ThemeSingleton::setApplicationModel(nullptr);
}

}  // namespace
}  // namespace kestrune
