// Remote panes at the next start, over a real sshd on 127.0.0.1: one whose program runs on is
// taken back at its view's size; one "Quit and Stop All Agents" stopped shows the stopped card a
// local pane shows, and its Resume starts the real claude again on the host in its own
// conversation; what that stop kept is read off the GUI thread.
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "RemotePaneViewTest.h"
#include "Panes/EndedScreenStore.h"
#include "Panes/HostRequestQueue.h"
#include "Support/AtomicFile.h"
#include "Panes/SessionRegistry.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using testing::RemotePaneViewTest;
using Turn = testing::LoopbackModelService::Turn;

// The pane on the host: its process id, 0 while none runs there for it.
int32_t runningOnHost(SSHTunnel& tunnel, const std::string& paneID) {
    auto hello = tunnel.client()->hello();
    if (hello)
        for (const auto& p : hello->panes)
            if (p.paneID == paneID && p.running) return p.pid;
    return 0;
}

// A program the last run left on the host at 80 by 24, in a window far larger: once taken back,
// the process there is told its pane's size, whether the pane is shown at the start or only
// later, a shell or an agent whose turn had ended (taken back when its host says it runs).
TEST_F(RemotePaneViewTest, APaneTakenBackAfterAStartGivesItsProcessTheViewsSize) {
    host = server->host("rsize");
    ASSERT_NO_FATAL_FAILURE(install());
    struct Case {
        const char* name;
        AgentPane::Kind kind;
        bool shownAtStart;
    };
    for (const Case c : {Case{"a shell shown at the start", AgentPane::Kind::terminal, true},
                         Case{"a shell in a tab shown later", AgentPane::Kind::terminal, false},
                         Case{"an agent that was done, shown at the start", AgentPane::Kind::claude, true}}) {
        SCOPED_TRACE(c.name);
        const bool shownAtStart = c.shownAtStart;
        WorkspaceState state;
        state.addRemoteWorkspace(host.id, "/root", host.label);
        if (!shownAtStart) state.addAgentPane(AgentPane::Kind::terminal, false, std::nullopt, std::nullopt, std::string("Front"));
        const std::string tab = shownAtStart ? state.selectedSpace()->tabs.front().id : state.addTab("Later");
        paneID = state.addAgentPane(c.kind, false, std::nullopt, std::nullopt, std::string("Sized"));
        if (!shownAtStart) state.selectTab(state.selectedSpace()->tabs.front().id);
        // What the last run saved of it.
        if (c.kind != AgentPane::Kind::terminal) UserDefaults::standard().set(WorkspaceStore::statusesKey, Json{{paneID, {{"status", "done"}}}});
        // Writes the size it has at its start and at every change of it.
        const std::string file = "/root/size-" + paneID;
        ASSERT_NE(spawnAsEarlierRun(paneID, "trap 'stty size > " + file + "' WINCH; stty size > " + file +
                                                "; while :; do sleep 1 & wait; done"),
                  0);
        ASSERT_TRUE(pumpUntil([&] { return server->remote("cat " + file + " 2>/dev/null") == "24 80\n"; }, std::chrono::seconds(20)));
        // As the app opens it, with what its last run saved.
        ASSERT_TRUE(RemoteHostsStore::save({host}, UserDefaults::standard()));
        window = std::make_unique<WindowModel>(theme, state, true, true);
        view = testing::showContent(*window, {1200, 700}, true);
        window->content()->configureOnAppear();
        // A start connects afresh; the tunnel here was disconnected with the last window.
        if (tunnel().state().phase == SSHTunnel::Phase::idle) tunnel().connect();
        if (!shownAtStart) {
            ASSERT_TRUE(pumpUntil([&] { return tunnel().state().phase == SSHTunnel::Phase::connected; }, std::chrono::seconds(60)));
            window->change([&](WorkspaceState& s) { s.selectTab(tab); });
        }
        ASSERT_TRUE(pumpUntil([&] { return paneHost() && paneHost()->status().isRunning(); }, std::chrono::seconds(60)));
        PaneTerminalView* terminal = paneHost()->terminalView();
        std::string seen;
        QSize grid;
        EXPECT_TRUE(pumpUntil([&] {
            grid = terminal->itemGrid();
            seen = server->remote("cat " + file);
            return terminal->window() && grid.width() > 80 && grid.height() > 24 && seen == std::to_string(grid.height()) + " " + std::to_string(grid.width()) + "\n";
        }, std::chrono::seconds(30))) << "the process has " << seen << " for a view of " << grid.height() << " " << grid.width();
        EXPECT_EQ(terminal->columns(), grid.width());
        EXPECT_EQ(terminal->rows(), grid.height());
        view.reset();
        window.reset();
        SSHTunnelManager::shared().disconnectAll();
        UserDefaults::standard().remove(WorkspaceStore::statusesKey);
    }
}

TEST_F(RemotePaneViewTest, AnAgentQuitAndStopAllStoppedShowsItsCardAndResumesItsOwnSessionOnItsHost) {
    KESTRUNE_REQUIRE_AGENT(testing::RealAgent::claude);
    testing::LoopbackModelService service;
    host = server->host("rresume");
    ASSERT_NO_FATAL_FAILURE(install());
    const std::string folder = "/root/project";
    ASSERT_NO_FATAL_FAILURE(seedRemoteClaude(service, folder));
    ASSERT_NO_FATAL_FAILURE(openState(saved(AgentPane::Kind::claude, folder, true)));
    ASSERT_TRUE(pumpUntil([&] { return shows("? for shortcuts"); }, std::chrono::seconds(120))) << screen();
    ASSERT_NO_FATAL_FAILURE(submitToClaude(service, "QUICK from the host"));
    ASSERT_TRUE(pumpUntil([&] { return status() == AgentPane::Status::done; }, std::chrono::seconds(90)))
        << wireName(status()) << "\n" << screen();
    // The session claude names for this pane, from its hooks on the host.
    std::optional<std::string> session;
    ASSERT_TRUE(pumpUntil([&] {
        auto record = SessionRegistry::shared().record(paneID);
        session = record ? record->sessionID : std::nullopt;
        return session.has_value();
    }, std::chrono::seconds(30)));
    const int32_t first = runningOnHost(tunnel(), paneID);
    ASSERT_NE(first, 0);

    AppDelegate delegate;
    bool stopped = false;
    delegate.stopAllAgentsAndDaemon = [&stopped] {
        PTYDaemonSupervisor::shared().stopAllAndShutdown();
        stopped = true;
    };
    delegate.windowModel = [this] { return window.get(); };
    delegate.tellBeforeQuit = [](QString, QString) -> QCoro::Task<> { co_return; };
    delegate.quitAndStopAllAgents();
    ASSERT_TRUE(pumpUntil([&] { return stopped; }, std::chrono::seconds(60)));
    ASSERT_TRUE(pumpUntil([&] { return !server->runs(first); }, std::chrono::seconds(20))) << "claude runs on";
    // The application ends; the next start restores what it saved.
    const WorkspaceState last = window->state();
    view.reset();
    window.reset();
    SSHTunnelManager::shared().disconnectAll();
    const size_t asked = service.requestCount();

    ASSERT_NO_FATAL_FAILURE(openState(last.preparedForRestore({}, {}, {})));
    if (tunnel().state().phase == SSHTunnel::Phase::idle) tunnel().connect();  // a start connects afresh
    AppActions::shared().bind(*window);
    AutomationServer::shared().start();
    QQuickItem* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (card = testing::findVisibleItem(view->contentItem(), "RestartExitedTerminal")) != nullptr; },
                          std::chrono::seconds(90)))
        << tunnel().state().describe() << "\n" << screen();
    EXPECT_EQ(cardText("ExitedTerminalTitle").toStdString(), "claude was stopped when Kestrune quit");
    EXPECT_EQ(cardText("ExitedTerminalMessage").toStdString(), "Quit and Stop All Agents ended it; what it showed then was not kept.");
    EXPECT_EQ(card->property("text").toString(), QString("Resume claude"));
    EXPECT_TRUE(visible("ResumeButton"));
    EXPECT_EQ(testing::commandLine({"status", "Remote claude"}), PaneHostStore::stoppedWord);
    EXPECT_EQ(runningOnHost(tunnel(), paneID), 0) << "nothing was started unasked";
    EXPECT_EQ(service.requestCount(), asked);
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view->grabWindow().save(QString(dir) + "/remote-stopped-with-app.png");

    testing::click(view.get(), card);
    int32_t again = 0;
    ASSERT_TRUE(pumpUntil([&] { return (again = runningOnHost(tunnel(), paneID)) != 0; }, std::chrono::seconds(60))) << screen();
    // Started on the host by the pane's own session.
    const std::string commandLine = server->remote("tr '\\0' ' ' < /proc/" + std::to_string(again) + "/cmdline; echo");
    EXPECT_NE(commandLine.find("--resume " + *session), std::string::npos) << commandLine;
    ASSERT_TRUE(pumpUntil([&] { return shows("? for shortcuts"); }, std::chrono::seconds(120))) << screen();
    EXPECT_FALSE(visible("ExitedTerminalState"));
    ASSERT_NO_FATAL_FAILURE(submitToClaude(service, "QUICK after the start"));
    std::optional<testing::LoopbackModelService::Request> resumed;
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& r : service.requests())
            if (r.turn == Turn::quick && r.prompt.find("QUICK after the start") != std::string::npos) resumed = r;
        return resumed.has_value();
    }, std::chrono::seconds(90))) << screen();
    const std::string body = resumed->body.dump();
    const size_t earlier = body.find("QUICK from the host");
    EXPECT_NE(earlier, std::string::npos) << "a new conversation: " << body.substr(0, 2000);
    EXPECT_EQ(body.find("QUICK from the host", earlier + 1), std::string::npos) << "the earlier prompt twice";
    EXPECT_FALSE(EndedScreenStore::load(EndedScreenStore::defaultFolder(), paneID)) << "still kept as stopped";
}

// Whether Quit and Stop All Agents stopped a remote pane is in its kept file, which may be a
// screen of megabytes: read on the request pool. While it is held there the window answers, and
// a pane adopted on its host meanwhile keeps running once the read arrives; the pane not shown,
// whose host nothing asks, then reads stopped.
TEST_F(RemotePaneViewTest, AStopKeptForARemotePaneIsReadOffTheGUIThreadAndNeverOverOneThatRuns) {
    host = server->host("rkept");
    ASSERT_NO_FATAL_FAILURE(install());
    WorkspaceState state = saved(AgentPane::Kind::claude);
    state.addTab("Later");
    const std::string away = state.addAgentPane(AgentPane::Kind::claude, false, std::nullopt, std::nullopt, std::string("Away"));
    state.selectTab(state.selectedSpace()->tabs.front().id);
    ASSERT_NE(spawnAsEarlierRun(paneID, "echo still-here; exec sleep 600"), 0);
    // Kept by a Quit and Stop All Agents whose stop never reached the shown pane's host.
    Json rows = Json::array();
    for (int i = 0; i < 1000; ++i) rows.push_back("row-" + std::to_string(i) + "-" + std::string(1990, 'x'));
    const std::string planted =
        Json{{"version", 1}, {"exitCode", nullptr}, {"stoppedWithApp", true}, {"rows", 24}, {"cols", 80}, {"lines", rows}}.dump();
    ASSERT_GT(planted.size(), size_t(2000000));
    for (const auto& id : {paneID, away}) {
        auto file = *EndedScreenStore::fileOf(EndedScreenStore::defaultFolder(), id);
        files::createDirectories(file.parent_path(), 0700);
        testing::writeFile(file, planted);
    }
    const QThread* gui = QThread::currentThread();
    std::mutex mutex;
    std::condition_variable wake;
    bool held = false, released = false;
    std::vector<bool> onGUIThread;
    EndedScreenStore::loadWatcher() = [&](const std::string& id) {
        std::unique_lock lock(mutex);
        if (id != paneID && id != away) return;
        onGUIThread.push_back(QThread::currentThread() == gui);
        held = true;
        // Bounded only so that a read on the GUI thread fails the test instead of hanging it.
        wake.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    };
    struct Unwatch {
        ~Unwatch() { EndedScreenStore::loadWatcher() = nullptr; }
    } unwatch;

    ASSERT_NO_FATAL_FAILURE(openState(state));
    AppActions::shared().bind(*window);
    AutomationServer::shared().start();
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(mutex);
        return held;
    }, std::chrono::seconds(30)));
    // Held on the pool: the window goes on, and its host's answer takes the shown pane back.
    ASSERT_TRUE(pumpUntil([&] { return paneHost()->status().isRunning() && shows("still-here"); }, std::chrono::seconds(90)))
        << paneHost()->status().describe() << "\n" << screen();
    EXPECT_EQ(window->state().findPane(away)->process.life, AgentPane::Process::Life::unknown) << "read before it was released";
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    wake.notify_all();
    EXPECT_TRUE(pumpUntil([&] { return window->state().findPane(away)->process.life == AgentPane::Process::Life::stopped; }));
    EXPECT_EQ(testing::commandLine({"status", "Away"}), PaneHostStore::stoppedWord);
    // The late read is not drawn over the pane that runs.
    ASSERT_TRUE(HostRequestQueue::requestPool().waitForDone(30000));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(paneHost()->status().isRunning());
    EXPECT_EQ(window->state().findPane(paneID)->process.life, AgentPane::Process::Life::running);
    EXPECT_NE(testing::commandLine({"status", "Remote pane"}), PaneHostStore::stoppedWord);
    std::lock_guard lock(mutex);
    EXPECT_FALSE(onGUIThread.empty());
    EXPECT_EQ(std::count(onGUIThread.begin(), onGUIThread.end(), true), 0);
}

}  // namespace
}  // namespace kestrune
