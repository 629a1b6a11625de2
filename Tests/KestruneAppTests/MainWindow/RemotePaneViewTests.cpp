// A remote workspace's terminal pane in the window, over a real sshd on 127.0.0.1: what it shows
// while its tunnel is down and after it is back, and when its host cannot be reached; and the
// real codex on the host, whose status its screen and reports give as a local one's.
#include "RemotePaneViewTest.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using testing::RemotePaneViewTest;
using P = SSHTunnel::Phase;

// Disconnected from Settings, the pane says so; connected again, it shows its screen, and the
// program in it is asked to redraw (its replay may hold only the last of what it drew).
TEST_F(RemotePaneViewTest, ADisconnectedPaneSaysSoAndShowsItsScreenAgainOnConnect) {
    host = server->host("rview");
    ASSERT_NO_FATAL_FAILURE(install());
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(pumpUntil([&] { return paneHost()->status().isRunning() && shows("#"); }, std::chrono::seconds(60))) << screen();
    // A program that says when it is asked to redraw.
    type("sh -c 'trap \"echo redrawn-\\$((6*7))\" WINCH; echo before-$((1+1)); while :; do sleep 0.2; done'");
    ASSERT_TRUE(pumpUntil([&] { return shows("\nbefore-2"); }, std::chrono::seconds(30))) << screen();
    ASSERT_FALSE(shows("\nredrawn-42"));

    tunnel().disconnect();
    EXPECT_TRUE(pumpUntil([&] { return cardText("ReconnectingTerminalTitle") == "Disconnected"; }, std::chrono::seconds(30)))
        << cardText("ReconnectingTerminalTitle").toStdString() << "\n" << screen();
    EXPECT_FALSE(cardText("ReconnectingTerminalDetail").isEmpty());
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view->grabWindow().save(QString(dir) + "/remote-disconnected.png");

    tunnel().connect();
    EXPECT_TRUE(pumpUntil([&] { return cardText("ReconnectingTerminalTitle").isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(pumpUntil([&] { return shows("\nbefore-2"); }, std::chrono::seconds(30))) << screen();
    EXPECT_TRUE(pumpUntil([&] { return shows("\nredrawn-42"); }, std::chrono::seconds(30))) << screen();
    EXPECT_TRUE(paneHost()->status().isRunning());
}

// Its host refuses the connection: the pane waits for it and says why; given up, it says it was
// not started and why, in the terminal and on the card, and offers to try again.
TEST_F(RemotePaneViewTest, APaneOfAnUnreachableHostSaysWhy) {
    host = server->host("rdown");
    host.port = 1;  // nothing listens there
    ASSERT_NO_FATAL_FAILURE(open());
    tunnel().backoffScale = 0.05;
    ASSERT_TRUE(pumpUntil([&] { return cardText("ReconnectingTerminalDetail").contains("Connection refused"); },
                          std::chrono::seconds(60)))
        << cardText("ReconnectingTerminalTitle").toStdString() << " / " << screen();
    EXPECT_EQ(cardText("ReconnectingTerminalTitle").toStdString(), "Waiting for test sshd\u2026");
    EXPECT_FALSE(visible("ExitedTerminalState")) << "nothing was tried and failed";
    ASSERT_NO_FATAL_FAILURE(press("StopReconnectingTerminal"));
    ASSERT_TRUE(pumpUntil([&] { return !cardText("ExitedTerminalTitle").isEmpty(); }, std::chrono::seconds(30)))
        << paneHost()->status().describe() << "\n" << screen();
    EXPECT_EQ(cardText("ExitedTerminalTitle").toStdString(), "terminal was not started");
    const std::string message = cardText("ExitedTerminalMessage").toStdString();
    EXPECT_EQ(message.rfind("Kestrune could not reach test sshd: ", 0), 0u) << message;
    EXPECT_NE(message.find("Connection refused"), std::string::npos) << message;
    EXPECT_TRUE(shows("Kestrune could not reach test sshd")) << screen();
    EXPECT_EQ(cardText("RestartExitedTerminal"), "Try Again");
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view->grabWindow().save(QString(dir) + "/remote-unreachable.png");
    // Trying again waits for the host again.
    ASSERT_NO_FATAL_FAILURE(press("RestartExitedTerminal"));
    EXPECT_TRUE(pumpUntil([&] { return cardText("ReconnectingTerminalTitle") == "Waiting for test sshd\u2026"; }));
    EXPECT_FALSE(visible("ExitedTerminalState"));
}

// The application starts while the host hangs, with a shell the last run left running there:
// the pane waits for the host (nothing started, no Start offered, its status not known, the
// workspace row marked down) and comes back by itself with its screen and the same process.
TEST_F(RemotePaneViewTest, APaneRestoredWhileItsHostIsDownComesBackByItself) {
    host = server->host("rrestart");
    ASSERT_NO_FATAL_FAILURE(install());
    WorkspaceState state = saved();
    const qint64 pid = spawnAsEarlierRun(paneID, "stty -echo; echo from-the-earlier-run; exec cat");
    ASSERT_NE(pid, 0);
    server->hang(true);
    ASSERT_NO_FATAL_FAILURE(openState(state));
    tunnel().backoffScale = 0.05;
    ASSERT_TRUE(pumpUntil([&] { return cardText("ReconnectingTerminalTitle") == "Waiting for test sshd\u2026"; },
                          std::chrono::seconds(30)))
        << cardText("ReconnectingTerminalTitle").toStdString();
    EXPECT_FALSE(visible("StartStopButton")) << "its shell may still run on the host";
    EXPECT_EQ(badge(), "unknown") << "its status is not known";
    ASSERT_TRUE(pumpUntil([&] { return visible("SpaceRowHostDown"); }, std::chrono::seconds(60)))
        << tunnel().state().describe();
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view->grabWindow().save(QString(dir) + "/remote-restart-down.png");
    EXPECT_EQ(paneHost()->status(), TerminalHost::Status::idle());
    EXPECT_FALSE(visible("ExitedTerminalState"));
    // The command line does not guess either.
    AppActions::shared().bind(*window);
    AutomationServer::shared().start();
    EXPECT_EQ(testing::commandLine({"status", "Remote pane"}), "host down \u2014 status unknown");
    EXPECT_NE(testing::commandLine({"list"}).find("host down \u2014 status unknown"), std::string::npos)
        << testing::commandLine({"list"});

    server->hang(false);
    ASSERT_TRUE(pumpUntil([&] { return paneHost()->status().isRunning() && shows("from-the-earlier-run"); },
                          std::chrono::seconds(90)))
        << paneHost()->status().describe() << "\n" << screen() << "\n" << tunnel().state().describe();
    auto hello = tunnel().client()->hello();
    ASSERT_TRUE(hello);
    for (const auto& p : hello->panes) {
        if (p.paneID == paneID) {
            EXPECT_EQ(p.pid, pid) << "the same shell, not a new one";
        }
    }
    EXPECT_TRUE(pumpUntil([&] { return cardText("ReconnectingTerminalTitle").isEmpty() && !visible("SpaceRowHostDown"); }));
    EXPECT_NE(badge(), "unknown");
    EXPECT_EQ(testing::commandLine({"status", "Remote pane"}), "idle");
    EXPECT_TRUE(visible("StartStopButton"));
    EXPECT_FALSE(shows("could not reach")) << screen();
    type("typed-after");
    EXPECT_TRUE(pumpUntil([&] { return shows("typed-after"); }, std::chrono::seconds(20))) << screen();
}

// A pane restored from an earlier run, its host down: the pane says it waits for the host, and
// why, instead of staying blank.
TEST_F(RemotePaneViewTest, AnAgentPaneOfAnUnreachableHostSaysItWaitsForIt) {
    host = server->host("rdown2");
    host.port = 1;
    // Its session from the last run: not offered for a resume, as it may still run on the host.
    auto& services = AgentPaneServices::shared();
    auto savedRecord = services.sessionRecord;
    services.sessionRecord = [](const std::string& id) {
        AgentSessionRecord r;
        r.id = id;
        r.sessionID = "still-on-the-host";
        return std::optional<AgentSessionRecord>(r);
    };
    struct Restore {
        std::function<std::optional<AgentSessionRecord>(const std::string&)> record;
        ~Restore() { AgentPaneServices::shared().sessionRecord = record; }
    } restore{savedRecord};
    ASSERT_NO_FATAL_FAILURE(open(AgentPane::Kind::claude));
    tunnel().backoffScale = 0.05;
    ASSERT_TRUE(pumpUntil([&] { return cardText("ReconnectingTerminalDetail").contains("Connection refused"); },
                          std::chrono::seconds(60)))
        << cardText("ReconnectingTerminalTitle").toStdString() << " / " << cardText("ReconnectingTerminalDetail").toStdString();
    EXPECT_EQ(cardText("ReconnectingTerminalTitle").toStdString(), "Waiting for test sshd\u2026");
    EXPECT_EQ(testing::findVisibleItem(view->contentItem(), "StopReconnectingTerminal"), nullptr);
    EXPECT_EQ(paneHost()->status(), TerminalHost::Status::idle());
    EXPECT_FALSE(visible("ResumeBanner"));
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view->grabWindow().save(QString(dir) + "/remote-waiting.png");
}

// The real codex on the host, talking to the tests' model service: at each approval menu of a
// turn the pane reads blocked, as a local one does, and running once the menu is answered until
// the turn ends, also when the host's word of a question comes only after its answer (a busy host
// is slow to run the hook that writes it).
TEST_F(RemotePaneViewTest, ARemoteCodexAtItsApprovalMenuIsBlockedUntilAnswered) {
    KESTRUNE_REQUIRE_AGENT(testing::RealAgent::codex);
    testing::LoopbackModelService service;
    host = server->host("rcodex");
    ASSERT_NO_FATAL_FAILURE(install());
    const std::string folder = "/root/project";
    seedRemoteCodex(service, folder);
    ASSERT_NO_FATAL_FAILURE(openState(saved(AgentPane::Kind::codex, folder)));
    std::vector<std::string> applied;
    QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                     [&](const QString& pane, const QString&, const QString& to) {
                         if (pane.toStdString() == paneID) applied.push_back(to.toStdString());
                     });
    ASSERT_TRUE(pumpUntil([&] { return shows("? for shortcuts"); }, std::chrono::seconds(120))) << screen();

    // A thread's first turn first: its title side turn reports a turn's end of its own.
    ASSERT_NO_FATAL_FAILURE(submitToCodex(service, "QUICK first"));
    ASSERT_TRUE(pumpUntil([&] { return service.countOf(testing::LoopbackModelService::Turn::quick) == 1; }, std::chrono::seconds(60)))
        << screen();
    ASSERT_TRUE(pumpUntil([&] { return status() == AgentPane::Status::done; }, std::chrono::seconds(60)))
        << wireName(status()) << "\n" << screen();

    ASSERT_NO_FATAL_FAILURE(submitToCodex(service, "please APPROVE TWICE HOLD"));
    ASSERT_TRUE(pumpUntil([&] { return shows("$ touch approved-1"); }, std::chrono::seconds(60))) << screen();
    EXPECT_TRUE(pumpUntil([&] { return status() == AgentPane::Status::blocked; }, std::chrono::seconds(30)))
        << wireName(status()) << "\n" << screen();

    // Answered, it asks again: a new question, blocked again.
    applied.clear();
    paneHost()->terminalView()->forceActiveFocus();
    QTest::keyClick(view.get(), 'y');
    ASSERT_TRUE(pumpUntil([&] { return shows("$ touch approved-2"); }, std::chrono::seconds(60))) << screen();
    EXPECT_TRUE(pumpUntil([&] { return status() == AgentPane::Status::blocked; }, std::chrono::seconds(30)))
        << wireName(status()) << "\n" << screen();
    EXPECT_TRUE(std::filesystem::exists(server->home() / "project" / "approved-1"));

    const size_t requests = service.requestCount();
    QTest::keyClick(view.get(), 'y');
    // The command ran and codex waits for the model's answer, its menu gone.
    ASSERT_TRUE(pumpUntil([&] { return service.requestCount() > requests; }, std::chrono::seconds(60))) << screen();
    EXPECT_TRUE(std::filesystem::exists(server->home() / "project" / "approved-2"));
    EXPECT_EQ(status(), AgentPane::Status::running);
    // The question's word, late: the host's daemon takes it (and deletes its file) and tells it
    // before the turn's end, which follows it on the same stream.
    const auto word = server->home() / ".kestrune/status" / paneID;
    testing::writeFile(word, "blocked " + AgentStatusCenter::shared().statusToken(paneID));
    ASSERT_TRUE(pumpUntil([&] { return !std::filesystem::exists(word); }, std::chrono::seconds(30)));
    service.releaseHeld();
    ASSERT_TRUE(pumpUntil([&] { return status() == AgentPane::Status::done; }, std::chrono::seconds(60)))
        << wireName(status()) << "\n" << screen();
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "blocked", "running", "done"}));
}

// A codex on the host and one on this machine, each at its approval menu: both are in the
// attention list while the user looks at neither, whichever was looked at when it asked; the
// remote one answered from its row, the local one that still waits stays listed.
TEST_F(RemotePaneViewTest, RemoteAndLocalCodexWaitingAreListedUntilEachIsAnswered) {
    KESTRUNE_REQUIRE_AGENT(testing::RealAgent::codex);
    using S = AgentPane::Status;
    testing::LoopbackModelService service;
    host = server->host("rboth");
    ASSERT_NO_FATAL_FAILURE(install());
    const std::string folder = "/root/project";
    seedRemoteCodex(service, folder);
    // This machine's user, as the real-agent tests seed it.
    const std::filesystem::path local = testing::makeTempDir("local-project");
    testing::realAgents::seedHome(paths::home(), service, {local});
    testing::realAgents::useOffline(service);
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    struct Restore {
        std::string path;
        ~Restore() {
            testing::realAgents::stopLeftovers(paths::home());
            testing::setLoginPATH(path);
        }
    } restore{savedPath};
    testing::writeFile(paths::home() / ".bashrc", "");
    testing::realAgents::putOnPath();
    ::setenv("SHELL", "/bin/bash", 1);
    ASSERT_TRUE(AgentStatusArtifacts::provision(AppPaths::instanceRoot(), AgentVerbosity::quiet()));

    WorkspaceState state = saved(AgentPane::Kind::codex, folder);
    const std::string remoteID = paneID, remoteSpace = state.selectedSpaceID;
    state.addWorkspace(local.string());
    const std::string localSpace = state.selectedSpaceID;
    const std::string shellID = state.addAgentPane(AgentPane::Kind::terminal, false, std::nullopt, std::nullopt, std::string("Shell"));
    WorkspaceState::ProfilePaneOptions options;
    options.autoStart = true;
    options.name = std::string("Local codex");
    const std::string localID = state.addAgentPane(defaultLaunchProfile(AgentPane::Kind::codex), options);
    state.selectedSpaceID = remoteSpace;
    ASSERT_NO_FATAL_FAILURE(openState(state));

    // Each codex asked while the user looked at it: a finished turn first, then the question.
    const auto ask = [&](const std::string& id) {
        paneID = id;
        ASSERT_TRUE(pumpUntil([&] { return paneHost() && testing::readyScreen(screen(), testing::RealAgent::codex); },
                              std::chrono::seconds(120)))
            << screen();
        const size_t quick = service.countOf(testing::LoopbackModelService::Turn::quick);
        ASSERT_NO_FATAL_FAILURE(submitToCodex(service, "QUICK first"));
        ASSERT_TRUE(pumpUntil([&] { return service.countOf(testing::LoopbackModelService::Turn::quick) > quick; },
                              std::chrono::seconds(60)))
            << screen();
        ASSERT_TRUE(pumpUntil([&] { return status() == S::done; }, std::chrono::seconds(60))) << wireName(status()) << "\n" << screen();
        ASSERT_NO_FATAL_FAILURE(submitToCodex(service, "please APPROVE"));
        ASSERT_TRUE(pumpUntil([&] { return shows("Would you like to run the following command?"); }, std::chrono::seconds(60)))
            << screen();
        ASSERT_TRUE(pumpUntil([&] { return status() == S::blocked; }, std::chrono::seconds(30))) << wireName(status()) << "\n" << screen();
    };
    ASSERT_NO_FATAL_FAILURE(ask(remoteID));
    EXPECT_FALSE(rosterStatus(remoteID)) << "the pane looked at has no row";
    window->change([&](WorkspaceState& s) { s.selectedSpaceID = localSpace; });
    EXPECT_TRUE(pumpUntil([&] { return rosterStatus(remoteID) == "blocked"; })) << "the remote codex waits unlisted";
    ASSERT_NO_FATAL_FAILURE(ask(localID));
    window->change([&](WorkspaceState& s) { s.selectAgentPane(shellID); });
    EXPECT_TRUE(pumpUntil([&] { return rosterStatus(remoteID) == "blocked" && rosterStatus(localID) == "blocked"; }))
        << rosterStatus(remoteID).value_or("(no row)") << " / " << rosterStatus(localID).value_or("(no row)");
    QQuickItem* bell = testing::findItem(view->rootObject(), "BlockedBellCount");
    EXPECT_TRUE(bell && bell->property("text").toString() == "2");

    // The remote one's row takes the user to it; its answer leaves the local one waiting, listed.
    QQuickItem* row = testing::findItem(view->rootObject(), QString::fromStdString("AttentionRosterRow:" + remoteID));
    ASSERT_NE(row, nullptr);
    testing::click(view.get(), row);
    ASSERT_TRUE(pumpUntil([&] { return window->state().selectedSpaceID == remoteSpace; }));
    paneID = remoteID;
    EXPECT_TRUE(pumpUntil([&] { return !rosterStatus(remoteID); }));
    paneHost()->terminalView()->forceActiveFocus();
    QTest::keyClick(view.get(), 'y');
    ASSERT_TRUE(pumpUntil([&] { return status() == S::done; }, std::chrono::seconds(60))) << wireName(status()) << "\n" << screen();
    EXPECT_TRUE(std::filesystem::exists(server->home() / "project" / "approved-1"));
    EXPECT_EQ(statusOf(localID), S::blocked);
    EXPECT_TRUE(pumpUntil([&] { return rosterStatus(localID) == "blocked"; })) << "the local codex still waits, unlisted";
    EXPECT_FALSE(std::filesystem::exists(local / "approved-1")) << "nothing answered the local one";
}

// A new start over a live daemon on the host: each agent the last run knew reads what it was
// then, not running because its process runs, until its host tells a word of it; one the last
// run did not know is taken to be at work, and a shell to be at rest.
TEST_F(RemotePaneViewTest, RemotePanesReattachedAfterARestartReadWhatTheyWere) {
    using S = AgentPane::Status;
    host = server->host("rsaved");
    ASSERT_NO_FATAL_FAILURE(install());
    WorkspaceState state;
    state.addRemoteWorkspace(host.id, "/root", host.label);
    std::vector<std::string> ids;
    for (const char* name : {"was idle", "was blocked", "not known"})
        ids.push_back(state.addAgentPane(AgentPane::Kind::claude, false, std::nullopt, std::nullopt, std::string(name)));
    ids.push_back(state.addAgentPane(AgentPane::Kind::terminal, false, std::nullopt, std::nullopt, std::string("a shell")));
    {
        SSHTunnelManager earlier(testing::makeTempDir("earlier-run"));
        earlier.makeSpec = server->makeSpec();
        SSHTunnel* t = earlier.tunnel(host);
        t->connect();
        ASSERT_TRUE(pumpUntil([&] { return t->state().phase == P::connected; }, std::chrono::seconds(30)));
        for (const auto& id : ids) {
            auto spawned = t->client()->call<PTYDaemonMethod::spawn>(
                PTYSpawnParams{id, "/bin/sh", {"-c", "exec cat"}, {{"TERM", "xterm-256color"}}, 24, 80});
            ASSERT_TRUE(spawned && spawned->ok);
        }
        t->disconnect();
    }
    // What the last run saved of them.
    UserDefaults::standard().set(WorkspaceStore::statusesKey,
                                 Json{{ids[0], {{"status", "idle"}}}, {ids[1], {{"status", "blocked"}}}});
    ASSERT_TRUE(RemoteHostsStore::save({host}, UserDefaults::standard()));
    window = std::make_unique<WindowModel>(theme, state, true, true);
    std::map<std::string, std::vector<std::string>> applied;
    QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                     [&](const QString& pane, const QString&, const QString& to) { applied[pane.toStdString()].push_back(to.toStdString()); });
    view = testing::showContent(*window, {1200, 700}, true);
    window->content()->configureOnAppear();
    AppActions::shared().bind(*window);
    AutomationServer::shared().start();

    // The host answered which of them run: one call for all of them.
    ASSERT_TRUE(pumpUntil([&] { return statusOf(ids[1]) == S::blocked && statusOf(ids[2]) == S::running; }, std::chrono::seconds(90)))
        << wireName(statusOf(ids[1])) << " " << wireName(statusOf(ids[2]));
    EXPECT_EQ(statusOf(ids[0]), S::idle);
    EXPECT_EQ(statusOf(ids[3]), S::idle);
    EXPECT_EQ(testing::commandLine({"status", "was idle"}), "idle");
    EXPECT_EQ(testing::commandLine({"status", "was blocked"}), "blocked");
    EXPECT_TRUE(pumpUntil([&] { return rosterStatus(ids[1]) == "blocked"; }));

    // Its host's word, written by the agent's hook: it stands.
    testing::writeFile(server->home() / ".kestrune/status" / ids[0], "done " + AgentStatusCenter::shared().statusToken(ids[0]));
    EXPECT_TRUE(pumpUntil([&] { return statusOf(ids[0]) == S::done; }, std::chrono::seconds(30))) << wireName(statusOf(ids[0]));
    EXPECT_EQ(applied[ids[0]], std::vector<std::string>{"done"});
    EXPECT_TRUE(applied[ids[1]].empty());
    UserDefaults::standard().remove(WorkspaceStore::statusesKey);
}

// "Quit and Stop All Agents" with a reached host: the host's daemon ends, and with it every pane
// on it, the one shown and one whose tab was not opened since the start; nothing is left to tell.
// The unseen one ends only when killed, as a program slow to stop does: the quit is over only
// once the host's daemon is gone, so that the next start finds none about to go.
TEST_F(RemotePaneViewTest, QuitAndStopAllStopsTheRemoteDaemonWithEveryPaneOnIt) {
    host = server->host("rquit");
    ASSERT_NO_FATAL_FAILURE(install());
    WorkspaceState state = saved();
    state.addTab("Later");
    const std::string unseen = state.addAgentPane(AgentPane::Kind::claude, false, std::nullopt, std::nullopt, std::string("Unseen"));
    state.selectTab(state.selectedSpace()->tabs.front().id);
    ASSERT_NO_FATAL_FAILURE(openState(state));
    ASSERT_TRUE(pumpUntil([&] { return paneHost()->status().isRunning() && shows("#"); }, std::chrono::seconds(60))) << screen();
    auto spawned = tunnel().client()->call<PTYDaemonMethod::spawn>(
        PTYSpawnParams{unseen, "/bin/sh", {"-c", "trap '' TERM; exec sleep 300"}, {{"TERM", "xterm-256color"}}, 24, 80});
    ASSERT_TRUE(spawned && spawned->ok);
    auto hello = tunnel().client()->hello();
    ASSERT_TRUE(hello);
    std::vector<int32_t> pids{hello->daemonPID};
    for (const auto& p : hello->panes) pids.push_back(p.pid);
    ASSERT_EQ(pids.size(), 3u);

    AppDelegate delegate;
    bool stopped = false;
    std::optional<QString> told;
    delegate.stopAllAgentsAndDaemon = [&stopped] {
        PTYDaemonSupervisor::shared().stopAllAndShutdown();
        stopped = true;
    };
    delegate.windowModel = [this] { return window.get(); };
    delegate.tellBeforeQuit = [&told](QString, QString text) -> QCoro::Task<> {
        told = text;
        co_return;
    };
    delegate.quitAndStopAllAgents();
    ASSERT_TRUE(pumpUntil([&] { return stopped; }, std::chrono::seconds(60)));
    auto after = tunnel().client()->hello();
    EXPECT_FALSE(after) << "the host's daemon still answers, listing " << after->panes.size() << " panes";
    // On the host, each of them ends (a zombie waits only to be reaped).
    std::string check = "for p in";
    for (int32_t pid : pids) check += " " + std::to_string(pid);
    check += "; do s=$(cut -d' ' -f3 /proc/$p/stat 2>/dev/null); [ -n \"$s\" ] && [ \"$s\" != Z ] && echo $p; done; echo checked";
    std::string alive;
    EXPECT_TRUE(pumpUntil([&] { return (alive = server->remote(check)) == "checked\n"; }, std::chrono::seconds(20))) << alive;
    // Its answer was in before the local stop began, so the window has heard it by now.
    EXPECT_FALSE(told) << told->toStdString();
}

// Its host cannot be reached: "Quit and Stop All Agents" says so, and which of its panes are left.
TEST_F(RemotePaneViewTest, QuitAndStopAllSaysWhatItCouldNotStopOnAnUnreachableHost) {
    host = server->host("rquitdown");
    host.port = 1;  // nothing listens there
    ASSERT_NO_FATAL_FAILURE(open(AgentPane::Kind::claude));
    AppDelegate delegate;
    std::optional<QString> told;
    delegate.stopAllAgentsAndDaemon = [] {};
    delegate.remoteStopWait = std::chrono::seconds(5);
    delegate.windowModel = [this] { return window.get(); };
    delegate.tellBeforeQuit = [&told](QString, QString text) -> QCoro::Task<> {
        told = text;
        co_return;
    };
    delegate.quitAndStopAllAgents();
    ASSERT_TRUE(pumpUntil([&] { return told.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(told->toStdString(), "test sshd could not be reached, so its daemon and Remote pane keep running there.");
}

// Its host hangs when the application starts: the agent's dot in the workspace row is a ring, the
// row's count says its status is not known and its roster row says the host is down instead of
// its last word; once the host answers, each takes the agent's status again.
TEST_F(RemotePaneViewTest, AnAgentOnAHostNotReachedReadsUnknownInTheSidebarUntilTheHeal) {
    host = server->host("rsidebar");
    ASSERT_NO_FATAL_FAILURE(install());
    WorkspaceState state = saved(AgentPane::Kind::claude);
    // Its turn ended before the restart, unread; the tab looked at is another one.
    state.updateAgentPaneStatus(paneID, AgentPane::Status::done);
    state.addTab("Other");
    server->hang(true);
    ASSERT_NO_FATAL_FAILURE(openWindow(state));
    tunnel().backoffScale = 0.05;
    const std::string hostDown = "Host down \u2014 status unknown";
    ASSERT_TRUE(pumpUntil([&] {
        return visible("SpaceRowHostDown") && visible("SpaceRowUnknownDot") &&
               rosterValue(paneID, "AttentionRosterStatus", "status") == "unknown";
    }, std::chrono::seconds(60)))
        << tunnel().state().describe() << " / " << rosterValue(paneID, "AttentionRosterStatus", "status").toStdString();
    EXPECT_EQ(cardText("SpaceRowCount").toStdString(), "1 agent, status unknown");
    EXPECT_EQ(rosterValue(paneID, "AttentionRosterDigest", "text").toStdString(), hostDown);
    QQuickItem* dots = testing::findVisibleItem(view->contentItem(), "SpaceRowDots");
    ASSERT_TRUE(dots);
    EXPECT_TRUE(testing::findVisibleItem(dots, "SpaceRowUnknownDot")->property("hollow").toBool());
    EXPECT_EQ(testing::findVisibleItem(dots, "StatusDot"), nullptr) << "no dot of a status it only remembers";
    // The pane's tab pill says as little: a ring, and why in its help.
    std::string tabID;
    for (const WorkspaceSpace* space : window->state().spacesInOrder())
        for (const auto& tab : space->tabs)
            for (const auto& pane : tab.panes)
                if (pane.id == paneID) tabID = tab.id;
    auto pill = [&](const char* property) {
        QQuickItem* found = testing::findVisibleItem(view->contentItem(), QString::fromStdString("TabPill_" + tabID));
        return found ? found->property(property).toString().toStdString() : std::string("(no pill)");
    };
    EXPECT_EQ(pill("status"), "unknown");
    EXPECT_NE(pill("help").find("host down \u2014 status unknown"), std::string::npos) << pill("help");
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view->grabWindow().save(QString(dir) + "/remote-sidebar-down.png");

    server->hang(false);
    EXPECT_TRUE(pumpUntil([&] {
        return !visible("SpaceRowUnknownDot") && rosterValue(paneID, "AttentionRosterStatus", "status") == "done";
    }, std::chrono::seconds(90)))
        << tunnel().state().describe() << " / " << rosterValue(paneID, "AttentionRosterStatus", "status").toStdString();
    EXPECT_EQ(cardText("SpaceRowCount").toStdString(), "1 agent");
    EXPECT_EQ(pill("status"), "done");
    EXPECT_NE(rosterValue(paneID, "AttentionRosterDigest", "text").toStdString(), hostDown);
    EXPECT_TRUE(testing::findVisibleItem(view->contentItem(), "SpaceRowDots") &&
                testing::findVisibleItem(testing::findVisibleItem(view->contentItem(), "SpaceRowDots"), "StatusDot"));

    // The user disconnects: nothing failed, and every place says what happened.
    AppActions::shared().bind(*window);
    AutomationServer::shared().start();
    tunnel().disconnect();
    const std::string disconnected = "Disconnected \u2014 status unknown";
    EXPECT_TRUE(pumpUntil([&] {
        return rosterValue(paneID, "AttentionRosterStatus", "status") == "unknown" &&
               rosterValue(paneID, "AttentionRosterDigest", "text").toStdString() == disconnected;
    }, std::chrono::seconds(30)))
        << rosterValue(paneID, "AttentionRosterStatus", "status").toStdString() << " / "
        << rosterValue(paneID, "AttentionRosterDigest", "text").toStdString();
    EXPECT_EQ(pill("status"), "unknown");
    EXPECT_NE(pill("help").find("disconnected \u2014 status unknown"), std::string::npos) << pill("help");
    EXPECT_EQ(testing::commandLine({"status", QString::fromStdString(paneID)}), "disconnected \u2014 status unknown");
}

// A working agent closed while its host is down: the close asks as for one at work, the pane
// leaves the window at once, and its process, still running on the host meanwhile, ends there
// once the host answers again, also when the application was started again in between.
TEST_F(RemotePaneViewTest, AnAgentClosedWhileItsHostIsDownEndsThereOnceItIsBack) {
    host = server->host("rclose");
    ASSERT_NO_FATAL_FAILURE(install());
    WorkspaceState state = saved(AgentPane::Kind::claude);
    const int32_t pid = spawnAsEarlierRun(paneID, "echo still-here; exec sleep 600");
    ASSERT_NE(pid, 0);
    ASSERT_NO_FATAL_FAILURE(openState(state));
    ASSERT_TRUE(pumpUntil([&] { return paneHost()->status().isRunning() && shows("still-here"); }, std::chrono::seconds(90)))
        << paneHost()->status().describe() << "\n" << screen();

    // The network drops: the tunnel's ssh is killed, and the host takes no new connection.
    server->refuseConnections(true);
    ::kill(pid_t(tunnel().processID()), SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return !paneHost()->hostReached(); }, std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(press("ClosePaneButton"));
    std::string asked;
    ASSERT_TRUE(testing::answerDialog(*window, *view, "Close Pane", &asked));
    EXPECT_EQ(asked, "Close \u201cRemote pane\u201d? / Remote pane\u2019s host cannot be reached, so it may still be working "
                     "there. Closing the pane stops it once the host answers again.");
    ASSERT_TRUE(pumpUntil([&] { return window->state().findPane(paneID) == nullptr && paneHost() == nullptr; }));
    EXPECT_TRUE(aliveOnHost(pid)) << "nothing can have reached the host";

    // The application starts again, and with it the tunnel: what it ends is only what was kept.
    const WorkspaceState after = window->state();
    view.reset();
    window.reset();
    EXPECT_TRUE(aliveOnHost(pid));
    tunnel().backoffScale = 0.05;
    ASSERT_NO_FATAL_FAILURE(openWindow(after));
    EXPECT_EQ(RemotePaneCloses::shared().pending(host.id), std::vector<std::string>{paneID});
    EXPECT_TRUE(aliveOnHost(pid));

    // The host answers again: the process ends there, and nothing is left to send.
    server->refuseConnections(false);
    EXPECT_TRUE(pumpUntil([&] { return !aliveOnHost(pid); }, std::chrono::seconds(60)));
    EXPECT_TRUE(pumpUntil([&] { return RemotePaneCloses::shared().empty(); }));
    EXPECT_FALSE(UserDefaults::standard().has(RemotePaneCloses::defaultsKey));
    auto hello = tunnel().client()->hello();
    ASSERT_TRUE(hello);
    for (const auto& p : hello->panes) EXPECT_NE(p.paneID, paneID);
}

// An agent at work when the application last ran (stopped since by "Quit and Stop All Agents" on
// the host, or ended there), while its host's daemon runs on: once the host answers, the pane
// reads idle, not running, everywhere a status shows, and its session is offered again.
TEST_F(RemotePaneViewTest, ARestoredAgentWhoseProcessIsGoneFromItsHostDoesNotReadRunning) {
    host = server->host("rgone");
    ASSERT_NO_FATAL_FAILURE(install());
    WorkspaceState state = saved(AgentPane::Kind::claude);
    state.updateAgentPaneStatus(paneID, AgentPane::Status::running);
    // Another agent of the host, still at work there: it is not taken for ended.
    const std::string working = state.addAgentPane(AgentPane::Kind::claude, false, std::nullopt, std::nullopt, std::string("Still working"));
    state.updateAgentPaneStatus(working, AgentPane::Status::blocked);
    ASSERT_NE(spawnAsEarlierRun(paneID, "exit 0"), 0);
    ASSERT_NE(spawnAsEarlierRun(working, "exec sleep 600"), 0);
    ASSERT_NO_FATAL_FAILURE(openState(state));
    AppActions::shared().bind(*window);
    AutomationServer::shared().start();
    // The pane reads what its start kept of it at once; what its host says comes once it answers.
    EXPECT_TRUE(pumpUntil([&] { return tunnel().state().phase == SSHTunnel::Phase::connected && status() != AgentPane::Status::running; },
                          std::chrono::seconds(60)))
        << tunnel().state().describe();
    // At rest: idle, or done as its program's end is told.
    EXPECT_TRUE(status() == AgentPane::Status::idle || status() == AgentPane::Status::done) << wireName(status());
    // Its program ended there by itself, so scripts read that it exited, once the host's list
    // of its processes has come.
    std::string told;
    EXPECT_TRUE(pumpUntil([&] {
        told = testing::commandLine({"status", "Remote pane"});
        return told == "exited" || told == PaneHostStore::stoppedWord;
    }, std::chrono::seconds(30))) << told;
    EXPECT_NE(badge(), "running");
    EXPECT_NE(window->state().findPane(working)->status, AgentPane::Status::idle);
}

// The real claude on the host, its turn under way when the network drops (the tunnel's ssh is
// killed): the pane's status is not known while the host is not reached, the turn ends on the
// host meanwhile, and once the host answers again the pane reads what claude did there: done,
// not running, with the same process.
TEST_F(RemotePaneViewTest, ARemoteClaudeReadsWhatItDidOnItsHostOnceTheNetworkHeals) {
    KESTRUNE_REQUIRE_AGENT(testing::RealAgent::claude);
    testing::LoopbackModelService service;
    host = server->host("rclaude");
    ASSERT_NO_FATAL_FAILURE(install());
    const std::string folder = "/root/project";
    // Its hooks also log where the host keeps them: how this side learns that a turn ended there.
    ASSERT_NO_FATAL_FAILURE(seedRemoteClaude(service, folder, std::filesystem::path("/root/hooks.log")));
    const auto stops = [&] { return testing::realAgents::hooksRun(server->home() / "hooks.log", "Stop"); };
    ASSERT_NO_FATAL_FAILURE(openState(saved(AgentPane::Kind::claude, folder, true)));
    ASSERT_TRUE(pumpUntil([&] { return shows("? for shortcuts"); }, std::chrono::seconds(120))) << screen();
    auto submit = [&](const QString& text) { submitToClaude(service, text); };
    ASSERT_NO_FATAL_FAILURE(submit("QUICK first"));
    ASSERT_TRUE(pumpUntil([&] { return status() == AgentPane::Status::done; }, std::chrono::seconds(90)))
        << wireName(status()) << "\n" << screen();
    auto before = tunnel().client()->hello();
    ASSERT_TRUE(before);
    int32_t pid = 0;
    for (const auto& p : before->panes)
        if (p.paneID == paneID) pid = p.pid;
    ASSERT_NE(pid, 0);

    const int stopsBefore = stops();
    service.setSlowAnswer(std::chrono::seconds(8));
    ASSERT_NO_FATAL_FAILURE(submit("SLOW second"));
    ASSERT_TRUE(pumpUntil([&] { return status() == AgentPane::Status::running; }, std::chrono::seconds(60)))
        << wireName(status()) << "\n" << screen();
    // The network drops, and stays down until the turn has ended on the host.
    server->refuseConnections(true);
    ::kill(pid_t(tunnel().processID()), SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return !paneHost()->hostReached(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(pumpUntil([&] { return badge() == "unknown"; })) << badge().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return stops() == stopsBefore + 1; }, std::chrono::seconds(60))) << stops();
    EXPECT_EQ(badge(), "unknown") << "still not known";

    tunnel().backoffScale = 0.05;
    server->refuseConnections(false);
    EXPECT_TRUE(pumpUntil([&] { return paneHost()->hostReached() && status() == AgentPane::Status::done && badge() == "done"; },
                          std::chrono::seconds(60)))
        << tunnel().state().describe() << " / " << badge().toStdString() << " / " << wireName(status());
    EXPECT_TRUE(pumpUntil([&] { return shows("? for shortcuts") && shows("SLOW second"); }, std::chrono::seconds(30))) << screen();
    auto after = tunnel().client()->hello();
    ASSERT_TRUE(after);
    for (const auto& p : after->panes)
        if (p.paneID == paneID) {
            EXPECT_EQ(p.pid, pid) << "the same claude";
            EXPECT_TRUE(p.running);
        }
}

}  // namespace
}  // namespace kestrune
