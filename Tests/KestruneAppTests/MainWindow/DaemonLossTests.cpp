/*
 * Checks what a window does when the terminal daemon goes away, with a real daemon process and
 * real shells. Processes are spawned through the daemon's client first, then a window is opened on
 * a state that refers to them, and only when DaemonWatch follows the daemon's pid is it ended. A
 * killed daemon must lead to a banner, ended panes and a new daemon; a requested shutdown must
 * lead to none of these. Since the supervisor and the watch are shared by the whole process, the
 * tests compare pids to tell one daemon from the next.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QQuickView>
#include <QTest>
#include <csignal>

#include "../Panes/PanesTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "Panes/DaemonWatch.h"
#include "Panes/PaneHostStore.h"
#include "ShowContent.h"
#include "Support/UserDefaults.h"
#include "Workspace/WorkspaceStateStorage.h"

namespace kestrune {
namespace {

using testing::findVisibleItem;
using testing::pumpUntil;
using K = AgentPane::Kind;
using Status = TerminalHost::Status;

class DaemonLossTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        UserDefaults::standard().remove(WorkspaceStateStorage::defaultsKey);
    }
    // Starts the pane's process straight through the daemon, with no window involved. The printed
    // ready line gives a test something to wait for on the screen, and exec turns the shell into
    // the sleep, so one process stands for the pane and outlasts the test's steps.
    void spawn(const std::string& paneID) {
        PTYSpawnParams params;
        params.paneID = paneID;
        params.executable = "/bin/sh";
        params.args = {"-c", "echo ready-" + paneID + "; exec sleep 60"};
        params.env = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
        params.initialRows = 24;
        params.initialCols = 80;
        ASSERT_TRUE(PTYDaemonSupervisor::shared().client()->call<PTYDaemonMethod::spawn>(params));
    }
    // Gives an empty string when no banner is visible, so the tests use emptiness to mean that
    // nothing is reported.
    static std::string bannerText(QQuickView& view) {
        auto* banner = findVisibleItem(view.rootObject(), "DaemonStoppedBanner");
        auto* message = banner ? findVisibleItem(banner, "BannerMessage") : nullptr;
        return message ? message->property("text").toString().toStdString() : std::string();
    }
    ThemeModel theme{ThemeModel::Values{}, false};
};

// A zero count of shells is left out and a count of one takes the singular, but with both at zero
// the text still says "0 agents", so the sentence keeps a subject.
TEST(DaemonStoppedBanner, CountsAgentsAndShellsApart) {
    struct Case {
        int agents, shells;
        bool restartFailed;
        const char* text;
    } cases[] = {
        {5, 5, false, "The terminal daemon stopped; 5 agents and 5 shells ended"},
        {1, 0, false, "The terminal daemon stopped; 1 agent ended"},
        {0, 1, false, "The terminal daemon stopped; 1 shell ended"},
        {0, 0, true, "The terminal daemon stopped; 0 agents ended. No new daemon could be started, so new panes cannot start"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentViewController::daemonStoppedMessage(c.agents, c.shells, c.restartFailed).toStdString(), c.text);
}

// A daemon killed under the window: the window says so at once, every pane shows its process
// ended, a new daemon starts, and no pane gets a fresh process unasked, also one in a tab that
// is opened only afterwards.
TEST_F(DaemonLossTest, AKilledDaemonIsReportedItsPanesEndAndNothingStartsUnasked) {
    auto& supervisor = PTYDaemonSupervisor::shared();
    ASSERT_TRUE(supervisor.ensureRunning());
    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("daemon-loss").string());
    std::string shown = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Shown"));
    std::string laterTab = s.addTab("Later");
    std::string later = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Later"));
    // Each new tab becomes the selected one and receives the panes added next. Going back to the
    // first tab leaves "Later" unopened until the click further down.
    s.selectTab(s.selectedSpace()->tabs.front().id);
    // Panes with no process that still hold a status: the stop ends none of them.
    s.addTab("Stale");
    std::vector<std::string> stale;
    for (int i = 0; i < 3; ++i) stale.push_back(s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Stale")));
    s.selectTab(s.selectedSpace()->tabs.front().id);
    spawn(shown);
    spawn(later);
    // Restored from the daemon, as the store prepares a saved state at launch.
    WorkspaceState restored = s.preparedForRestore({shown, later}, {});
    // Set after the restore step, so that the status stays in place without a process behind it.
    // If status alone were counted, the banner would say 2 + 3 = 5 shells instead of 2.
    for (auto& space : restored.spaces)
        for (auto& tab : space.tabs)
            for (auto& pane : tab.panes)
                if (std::find(stale.begin(), stale.end(), pane.id) != stale.end()) pane.status = AgentPane::Status::done;

    WindowModel window(theme, restored, true, false);
    auto view = testing::showContent(window);
    window.content()->configureOnAppear();
    TerminalHost* host = nullptr;
    // Waiting for the ready line proves that the pane took over the process spawned above, as the
    // test has typed nothing into it.
    ASSERT_TRUE(pumpUntil([&] {
        host = window.hosts().existingHost(QString::fromStdString(shown));
        return host && host->status().isRunning() && host->readScreen(24).find("ready-" + shown) != std::string::npos;
    }));
    EXPECT_EQ(window.hosts().existingHost(QString::fromStdString(later)), nullptr);  // its tab was never shown
    auto before = supervisor.client()->hello();
    ASSERT_TRUE(before);
    // A kill before the watch has this pid might go unnoticed, and the test would then fail for
    // the wrong reason.
    ASSERT_TRUE(pumpUntil([&] { return DaemonWatch::shared().watchedPID() == before->daemonPID; }));
    EXPECT_TRUE(bannerText(*view).empty());

    // SIGKILL cannot be caught, so the daemon gets no chance to announce its end.
    ASSERT_EQ(::kill(before->daemonPID, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return !bannerText(*view).empty(); }, std::chrono::seconds(3)));
    // Both spawned shells count, although only the shown one has a host.
    EXPECT_EQ(bannerText(*view), "The terminal daemon stopped; 2 shells ended");
    // No exit code is known, because the daemon that would have reported it is gone.
    EXPECT_EQ(host->status(), Status::exited(std::nullopt));
    // The end is recorded in the window's state as well as in hosts, which is how it reaches the
    // pane that has no host yet.
    for (const auto& id : {shown, later}) {
        EXPECT_EQ(window.state().findPane(id)->status, AgentPane::Status::idle) << id;
        EXPECT_FALSE(window.state().findPane(id)->adoptsProcess) << id;
    }
    // The new daemon runs, and is watched in turn.
    std::optional<PTYHelloResult> after;
    // hello() may fail while the new daemon comes up, so this polls until one answers under
    // another pid and the watch has moved to it.
    ASSERT_TRUE(pumpUntil([&] {
        after = supervisor.client()->hello().has_value() ? std::optional(*supervisor.client()->hello()) : std::nullopt;
        return after && after->daemonPID != before->daemonPID &&
               DaemonWatch::shared().watchedPID() == after->daemonPID;
    }));
    // The button must stay away here, since the new daemon started without help.
    EXPECT_EQ(findVisibleItem(view->rootObject(), "RestartStoppedDaemonButton"), nullptr);

    // The other tab, opened with the mouse: its pane shows it ended, and nothing starts in it.
    testing::click(*view, findVisibleItem(view->rootObject(), QString::fromStdString("TabHitTarget_" + laterTab)));
    ASSERT_TRUE(pumpUntil([&] { return window.state().selectedTab()->id == laterTab; }));
    // That nothing starts cannot be waited for as an event, so an unwanted process gets 800 ms to
    // appear.
    testing::spin(800);
    TerminalHost* laterHost = window.hosts().existingHost(QString::fromStdString(later));
    ASSERT_NE(laterHost, nullptr);
    EXPECT_EQ(laterHost->status(), Status::exited(std::nullopt));
    EXPECT_NE(findVisibleItem(view->rootObject(), "RestartExitedTerminal"), nullptr);
    // Asks the daemon itself, which would also reveal a process that no pane shows.
    auto now = supervisor.client()->hello();
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->panes.empty()) << now->panes.size() << " panes got a fresh process";

    testing::click(*view, findVisibleItem(view->rootObject(), "DismissDaemonStoppedButton"));
    EXPECT_TRUE(pumpUntil([&] { return bannerText(*view).empty(); }));
}

// A shutdown the application asks for is no loss: nothing is reported and nothing restarts.
TEST_F(DaemonLossTest, AShutdownAskedForIsNeitherReportedNorFollowedByANewDaemon) {
    auto& supervisor = PTYDaemonSupervisor::shared();
    ASSERT_TRUE(supervisor.ensureRunning());
    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("daemon-shutdown").string());
    WindowModel window(theme, s, true, false);
    auto view = testing::showContent(window);
    window.content()->configureOnAppear();
    auto before = supervisor.client()->hello();
    ASSERT_TRUE(before);
    // Without this wait, the later check that the watch has ended could pass before it had begun.
    ASSERT_TRUE(pumpUntil([&] { return DaemonWatch::shared().watchedPID() == before->daemonPID; }));
    supervisor.stopAllAndShutdown();
    ASSERT_TRUE(pumpUntil([&] { return !DaemonWatch::shared().watching(); }));
    // Leaves time for a late banner or a new daemon, either of which would fail the checks below.
    testing::spin(500);
    EXPECT_TRUE(bannerText(*view).empty());
    EXPECT_FALSE(supervisor.client()->hello());
}

}  // namespace
}  // namespace kestrune
