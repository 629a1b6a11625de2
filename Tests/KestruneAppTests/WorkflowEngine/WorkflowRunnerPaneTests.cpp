// The runner end to end: fake agents (scripts named like the agent programs, first on PATH) in
// real panes through the real daemon, driven by the window's pane driver.
#include <QQuickView>

#include "../Shell/QuickTestItems.h"
#include "Orchestration/RunHistoryStore.h"
#include "Panes/ScreenStatusInference.h"
#include "Review/MergeGate.h"
#include "Shell/AppDelegate.h"
#include "Shell/SidebarBinding.h"
#include "Sidebar/RightSidebarController.h"
#include "Sidebar/RunsPanelController.h"
#include "WorkflowRunnerPaneFixture.h"

namespace kestrune {
namespace {

TEST_F(WorkflowRunnerPaneTest, AGatedLoopingBoardRunsEndToEndInRealPanes) {
    // Replies come from the agents' own transcripts; their screens say something else.
    ::setenv("FAKE_TRANSCRIPT", "1", 1);
    openApplication();
    const WorkspaceSpace& before = window->state().spaces.front();
    const std::string userTab = before.selectedTabID;
    const size_t tabsBefore = before.tabs.size();
    WorkflowBoard board = gatedLoopBoard();
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded)) << describe(board.id, id);
    auto run = stored(board.id, id);
    ASSERT_TRUE(run);
    // c's gate failed once: the loop ran b and c again, in their own panes.
    EXPECT_EQ(turns(), (std::vector<std::string>{"a", "b", "c", "b", "c"}));
    ASSERT_TRUE(run->loopRounds);
    EXPECT_EQ(run->loopRounds->at("loop"), 1);
    auto c = run->nodeRun("c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->output.value_or("").find("reply 5 for c"), 0u) << *c->output;
    EXPECT_TRUE(c->paneID);
    // The second round's b was told to revise, with c's first reply as the feedback.
    std::string revise = testing::readFile(agentLog / "brief-4");
    EXPECT_NE(revise.find("## Revise your own work"), std::string::npos);
    EXPECT_NE(revise.find("reply 3 for c"), std::string::npos);
    // The action holds the last round's output.
    std::string written = testing::readFile(project / "notes/result.md");
    EXPECT_NE(written.find("# Result"), std::string::npos);
    EXPECT_NE(written.find("reply 5 for c"), std::string::npos);
    // Each node had one pane, named for it, for all its turns, all in the run's one tab; the
    // user's tab stayed in front, and no brief became a recent task of the folder.
    const WorkspaceSpace& after = window->state().spaces.front();
    EXPECT_EQ(after.selectedTabID, userTab);
    ASSERT_EQ(after.tabs.size(), tabsBefore + 1);
    std::multiset<std::string> names;
    for (const auto& pane : after.tabs.back().panes)
        if (pane.kind == AgentPane::Kind::claude) names.insert(pane.name.value_or(""));
    EXPECT_EQ(names, (std::multiset<std::string>{"a", "b", "c"}));
    EXPECT_EQ(after.tabs.back().name, "a");
    for (const auto& record : SessionRegistry::shared().recentSessions(project.string(), 20))
        EXPECT_FALSE(record.title) << *record.title;
    EXPECT_FALSE(runner->activeRun(board.id));
}

// A node's brief names the memory tools only while a memory server answers, and then its agent
// is given that server for the launch; neither node is given the automation server.
TEST_F(WorkflowRunnerPaneTest, NodeBriefsNameTheMemoryToolsOnlyWhenTheAgentGetsThem) {
    MemoryServerConfig::resetReachabilityCache();
    openApplication();
    WorkflowBoard board;
    board.id = "board-memory";
    board.name = "Memory";
    board.nodes = {agent("a"), agent("b")};
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}};
    store->save(board, project.string());
    auto argumentsOf = [&](const std::string& runID, const std::string& node) {
        auto run = stored(board.id, runID);
        auto n = run ? run->nodeRun(node) : std::nullopt;
        return n && n->paneID ? testing::readFile(agentLog / ("args-" + *n->paneID)) : std::string("no pane");
    };

    std::string plain = runner->start(board, project.string(), "manual");
    ASSERT_TRUE(waitForState(board.id, plain, WorkflowRunState::succeeded)) << describe(board.id, plain);
    for (const char* brief : {"brief-1", "brief-2"}) {
        std::string text = testing::readFile(agentLog / brief);
        EXPECT_NE(text.find("do "), std::string::npos) << text;
        EXPECT_EQ(text.find("memory_"), std::string::npos) << text;
    }
    EXPECT_EQ(argumentsOf(plain, "b").find("--mcp-config"), std::string::npos) << argumentsOf(plain, "b");

    QTcpServer memory;
    ASSERT_TRUE(memory.listen(QHostAddress::LocalHost));
    testing::writeFile(MemoryServerConfig::defaultURL(),
                       encodeJSON(Json{{"port", memory.serverPort()}, {"token", "token-0123456789abcdef"}, {"dbPath", "/tmp/m.db"}}));
    MemoryServerConfig::resetReachabilityCache();
    std::string shared = runner->start(board, project.string(), "manual");
    ASSERT_TRUE(waitForState(board.id, shared, WorkflowRunState::succeeded)) << describe(board.id, shared);
    std::string brief = testing::readFile(agentLog / "brief-3");
    EXPECT_NE(brief.find("## Shared memory\nBefore other work, call memory_bootstrap"), std::string::npos) << brief;
    std::string args = argumentsOf(shared, "a");
    auto flag = args.find("--mcp-config=");
    ASSERT_NE(flag, std::string::npos) << args;
    std::string document = testing::readFile(args.substr(flag + 13, args.find('\n', flag) - flag - 13));
    // The memory server through the local bridge, and no automation server beside it.
    auto servers = parseJSON(document);
    ASSERT_TRUE(servers && servers->contains("mcpServers")) << document;
    EXPECT_EQ((*servers)["mcpServers"]["memory"].value("args", Json::array()),
              Json::array({"--memory", MemoryServerConfig::defaultURL().string()})) << document;
    EXPECT_FALSE((*servers)["mcpServers"].contains("kestrune")) << document;
    EXPECT_EQ(document.find("token-0123456789abcdef"), std::string::npos) << document;
    std::filesystem::remove(MemoryServerConfig::defaultURL());
    MemoryServerConfig::resetReachabilityCache();
}

// A memory server that comes up mid-run reaches the agents launched after it; one that was
// launched before it and takes another turn is not told of tools it was never given.
TEST_F(WorkflowRunnerPaneTest, ALaterTurnOfALivePaneNamesOnlyTheMemoryToolsItsLaunchGave) {
    MemoryServerConfig::resetReachabilityCache();
    const auto release = agentLog / "release-b";
    ::setenv("FAKE_SLOW_NODE", "b", 1);
    ::setenv("FAKE_RELEASE", release.c_str(), 1);
    openApplication();
    WorkflowBoard board = gatedLoopBoard();
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_TRUE(testing::pumpUntil([&] { return turns().size() == 2; }, std::chrono::seconds(60)));

    QTcpServer memory;
    ASSERT_TRUE(memory.listen(QHostAddress::LocalHost));
    testing::writeFile(MemoryServerConfig::defaultURL(),
                       encodeJSON(Json{{"port", memory.serverPort()}, {"token", "token-0123456789abcdef"}, {"dbPath", "/tmp/m.db"}}));
    MemoryServerConfig::resetReachabilityCache();
    testing::writeFile(release, "");
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded)) << describe(board.id, id);
    ASSERT_EQ(turns(), (std::vector<std::string>{"a", "b", "c", "b", "c"}));
    auto run = stored(board.id, id);
    auto argumentsOf = [&](const std::string& node) {
        auto n = run->nodeRun(node);
        return n && n->paneID ? testing::readFile(agentLog / ("args-" + *n->paneID)) : std::string("no pane");
    };
    // b's pane was launched without the server, c's with it; each kept its pane for the loop.
    EXPECT_EQ(argumentsOf("b").find("--mcp-config"), std::string::npos) << argumentsOf("b");
    EXPECT_NE(argumentsOf("c").find("--mcp-config="), std::string::npos) << argumentsOf("c");
    for (auto [brief, named] : {std::pair{"brief-2", false}, {"brief-3", true}, {"brief-4", false}, {"brief-5", true}}) {
        std::string text = testing::readFile(agentLog / brief);
        EXPECT_EQ(text.find("## Shared memory") != std::string::npos, named) << brief << ":\n" << text;
    }
    std::filesystem::remove(MemoryServerConfig::defaultURL());
    MemoryServerConfig::resetReachabilityCache();
}

TEST_F(WorkflowRunnerPaneTest, ARunCutOffByAQuitIsPausedAtLaunchAndResumesWithoutRedoingWork) {
    ::setenv("FAKE_SLOW_NODE", "b", 1);
    ::setenv("FAKE_SLOW_SECONDS", "4", 1);
    openApplication();
    WorkflowBoard board = gatedLoopBoard();
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(testing::pumpUntil([&] { return turns().size() == 2; }, std::chrono::seconds(60)));
    // The application quits while b works.
    quitApplication();
    auto cut = stored(board.id, id);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->state, WorkflowRunState::running);

    ::unsetenv("FAKE_SLOW_NODE");
    openApplication();
    runner->markInterruptedRuns({project.string()});
    auto paused = stored(board.id, id);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->state, WorkflowRunState::paused);
    EXPECT_EQ(paused->pausedNodeID, "b");
    EXPECT_EQ(paused->pauseReason, WorkflowRun::PauseReason::nodeFailed);
    // A paused run holds its board.
    EXPECT_TRUE(runner->start(board, project.string(), "manual").empty());

    runner->resume(id, project.string());
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded));
    auto run = stored(board.id, id);
    // a is not asked again; b starts over; the gate and the loop then go on as before.
    EXPECT_EQ(turns(), (std::vector<std::string>{"a", "b", "b", "c", "b", "c"}));
    EXPECT_EQ(run->nodeRun("a")->startedAt, cut->nodeRun("a")->startedAt);
    EXPECT_EQ(run->baseRef, cut->baseRef);
}

// The application quits while b works and starts again: b's agent, alive in the daemon all the
// while, is the run's again. Its turn is not asked again; when it ends the run goes on from it.
TEST_F(WorkflowRunnerPaneTest, ARunTakesBackItsWorkingAgentAfterARestartAndGoesOnFromItsTurn) {
    const auto release = agentLog / "release-b";
    ::setenv("FAKE_SLOW_NODE", "b", 1);
    ::setenv("FAKE_RELEASE", release.c_str(), 1);
    openApplication();
    WorkflowBoard board = gatedLoopBoard();
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(testing::pumpUntil([&] { return turns().size() == 2; }, std::chrono::seconds(60)));
    std::string bPane = runner->activeRun(board.id)->nodeRun("b")->paneID.value_or("");
    ASSERT_FALSE(bPane.empty());
    quitApplication();
    ASSERT_EQ(stored(board.id, id)->state, WorkflowRunState::running);

    restoreFromDaemon();
    openApplication();
    runner->markInterruptedRuns({project.string()});
    // Still running, held by its board, b's one record still under way in its own pane.
    auto taken = stored(board.id, id);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->state, WorkflowRunState::running) << describe(board.id, id);
    EXPECT_FALSE(taken->pauseReason);
    ASSERT_TRUE(runner->activeRun(board.id));
    EXPECT_TRUE(runner->start(board, project.string(), "manual").empty());
    EXPECT_EQ(std::count_if(taken->nodeRuns.begin(), taken->nodeRuns.end(), [](const auto& r) { return r.nodeID == "b"; }), 1);
    EXPECT_EQ(taken->nodeRun("b")->paneID, bPane);
    TerminalHost* host = window->hosts().existingHost(QString::fromStdString(bPane));
    ASSERT_TRUE(testing::pumpUntil([&] { return host->status().isRunning(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(host->adoptedProcess());

    testing::writeFile(release, "");
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded)) << describe(board.id, id);
    // b's first turn was the one it was at; the gate and the loop went on as before, in the
    // nodes' own panes of the run's one tab.
    EXPECT_EQ(turns(), (std::vector<std::string>{"a", "b", "c", "b", "c"}));
    std::string brief = testing::readFile(agentLog / "brief-3");
    EXPECT_NE(brief.find("reply 2 for b"), std::string::npos) << brief;
    EXPECT_EQ(agentNames(), (std::multiset<std::string>{"a", "b", "c"}));
    EXPECT_EQ(stored(board.id, id)->nodeRun("b")->paneID, bPane);
}

// b's agent ended while the application was away: the run pauses at b, and a Retry's new agent
// takes the ended pane's place in the run's tab instead of piling up beside it.
TEST_F(WorkflowRunnerPaneTest, ARunWhoseAgentEndedMeanwhilePausesAndItsRetryReplacesTheEndedPane) {
    const auto release = agentLog / "release-b";
    ::setenv("FAKE_SLOW_NODE", "b", 1);
    ::setenv("FAKE_RELEASE", release.c_str(), 1);
    openApplication();
    WorkflowBoard board = gatedLoopBoard();
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_TRUE(testing::pumpUntil([&] { return turns().size() == 2; }, std::chrono::seconds(60)));
    std::string bPane = runner->activeRun(board.id)->nodeRun("b")->paneID.value_or("");
    driver->endProcess(bPane);
    // Asked to end, b takes no more turns, though its process has yet to go.
    EXPECT_FALSE(driver->isAlive(bPane));
    TerminalHost* host = window->hosts().existingHost(QString::fromStdString(bPane));
    // Gone before the quit, as the daemon tells: a stop asked for is no end yet.
    ASSERT_TRUE(testing::pumpUntil([&] { return host->status().kind == TerminalHost::Status::Kind::exited; },
                                   std::chrono::seconds(30))) << host->status().describe();
    quitApplication();

    testing::writeFile(release, "");
    restoreFromDaemon();
    openApplication();
    runner->markInterruptedRuns({project.string()});
    auto paused = stored(board.id, id);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->state, WorkflowRunState::paused);
    EXPECT_EQ(paused->pausedNodeID, "b");

    runner->retryNode(id, project.string());
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded)) << describe(board.id, id);
    EXPECT_EQ(turns(), (std::vector<std::string>{"a", "b", "b", "c", "b", "c"}));
    EXPECT_EQ(agentNames(), (std::multiset<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(driver->hasPane(bPane));
}

// A run paused at b (its turn ran past the limit, its agent still there) when the application
// quits; after the start, a Retry's turn goes to b's pane. It used to start another b beside it,
// and the Runs tab listed the first as a run of its own.
TEST_F(WorkflowRunnerPaneTest, ARetryAfterARestartGoesOnInTheNodesOwnPaneAndTheRunsTabListsItOnce) {
    const auto release = agentLog / "release-b";
    ::setenv("FAKE_SLOW_NODE", "b", 1);
    ::setenv("FAKE_RELEASE", release.c_str(), 1);
    openApplication();
    runner->turnLimits.idleBudget = std::chrono::seconds(10);
    WorkflowBoard board;
    board.id = "board-retry";
    board.name = "Retry";
    board.nodes = {agent("a"), agent("b")};
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}};
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::paused)) << describe(board.id, id);
    ASSERT_EQ(stored(board.id, id)->pausedNodeID, "b");
    const std::string bPane = stored(board.id, id)->nodeRun("b")->paneID.value_or("");
    ASSERT_FALSE(bPane.empty());
    quitApplication();

    testing::writeFile(release, "");
    restoreFromDaemon();
    openApplication();
    runner->markInterruptedRuns({project.string()});
    runner->retryNode(id, project.string());
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded)) << describe(board.id, id);
    EXPECT_EQ(turns(), (std::vector<std::string>{"a", "b", "b"}));
    EXPECT_EQ(agentNames(), (std::multiset<std::string>{"a", "b"}));
    // b's agent, not shown since the start, is taken back in its own pane.
    EXPECT_EQ(stored(board.id, id)->nodeRun("b")->paneID, bPane);

    // The Runs tab as the sidebar shows it: the run with both agents, no pane of it apart.
    bindSidebarWindow();
    UserDefaults::standard().setString(RightSidebarController::tabKey, "runs");
    QQuickView sidebar;
    sidebar.setInitialProperties({{"windowModel", QVariant::fromValue(static_cast<QObject*>(window.get()))}});
    sidebar.setResizeMode(QQuickView::SizeRootObjectToView);
    sidebar.resize(360, 640);
    sidebar.setSource(QUrl("qrc:/Kestrune/Sidebar/RightSidebarView.qml"));
    ASSERT_EQ(sidebar.status(), QQuickView::Ready) << sidebar.errors().value(0).toString().toStdString();
    sidebar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    QQuickItem* panel = nullptr;
    ASSERT_TRUE(testing::pumpUntil([&] { return (panel = testing::findVisibleItem(sidebar.contentItem(), "RunsPanelView")) != nullptr; }));
    auto* runs = panel->property("controller").value<RunsPanelController*>();
    ASSERT_NE(runs, nullptr);
    RunHistoryStore history(testing::makeTempDir("history"));
    runs->services.history = &history;
    runs->services.dispositionStore = std::make_shared<RunDispositionStore>(testing::makeTempDir("dispositions"));
    runs->appeared();
    QQuickItem* row = nullptr;
    ASSERT_TRUE(testing::pumpUntil([&] { return (row = testing::findVisibleItem(sidebar.contentItem(), QString::fromStdString("RunRow_" + id))) != nullptr; }));
    for (const auto* pane : agentPanes())
        EXPECT_EQ(testing::findVisibleItem(sidebar.contentItem(), QString::fromStdString("RunRow_" + pane->id)), nullptr)
            << pane->name.value_or("") << " listed as a run of its own";
    std::vector<std::string> listed;
    for (const auto& r : runs->rows())
        if (r.toMap()["kind"] == "run") listed.push_back(r.toMap()["id"].toString().toStdString());
    EXPECT_EQ(listed, std::vector<std::string>{id});
    UserDefaults::standard().remove(RightSidebarController::tabKey);
}

// After a plain quit with b's agent still there (its run paused at b), a Retry at the next start
// takes that agent back, whether its pane was shown since the start or not, and whether its
// earlier turn ended while the application was away or goes on past the Retry: its turn goes to
// the same process, after the earlier one, and its brief, typed once the pane reads the
// program's screen, arrives once and whole. It used to end b's agent and start a fresh one in
// its pane; then, with the earlier turn still at work, to take that turn's end and reply for the
// retried one's.
struct TakeBackCase {
    bool shown;
    bool earlierTurnEndsAfterTheRetry;
};
void PrintTo(const TakeBackCase& c, std::ostream* out) {
    *out << (c.shown ? "shown" : "not shown") << (c.earlierTurnEndsAfterTheRetry ? ", still at work" : ", ended");
}
class WorkflowRunnerTakeBackTest : public WorkflowRunnerPaneTest, public ::testing::WithParamInterface<TakeBackCase> {};

TEST_P(WorkflowRunnerTakeBackTest, ARetryAfterAStartGoesOnWithTheNodesLiveAgent) {
    const bool shown = GetParam().shown;
    const bool late = GetParam().earlierTurnEndsAfterTheRetry;
    testing::LogCapture logs;
    const auto release = agentLog / "release-b";
    ::setenv("FAKE_SLOW_NODE", "b", 1);
    ::setenv("FAKE_RELEASE", release.c_str(), 1);
    // Typed while the earlier turn works, the brief would reach b only after the wait of a
    // turn's end, and that end would be taken for the retried turn's.
    if (late) ::setenv("FAKE_PAUSE_AFTER_SLOW", "3", 1);
    openApplication();
    runner->turnLimits.idleBudget = std::chrono::seconds(10);
    WorkflowBoard board;
    board.id = "board-take-back";
    board.name = "TakeBack";
    board.nodes = {agent("a"), agent("b")};
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}};
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::paused)) << describe(board.id, id);
    const std::string bPane = stored(board.id, id)->nodeRun("b")->paneID.value_or("");
    ASSERT_FALSE(bPane.empty());
    auto daemonPID = [&]() -> int64_t {
        auto hello = PTYDaemonSupervisor::shared().client()->hello();
        if (hello)
            for (const auto& pane : hello->panes)
                if (pane.paneID == bPane) return pane.pid;
        return 0;
    };
    const int64_t pid = daemonPID();
    ASSERT_GT(pid, 0);
    quitApplication();

    auto ended = [&] { return testing::readFile(agentLog / "ended"); };
    if (!late) {
        testing::writeFile(release, "");
        ASSERT_TRUE(testing::waitUntil([&] { return ended().find("2\n") != std::string::npos; })) << ended();
    }
    restoreFromDaemon();
    openApplication();
    if (shown) {
        // Shown as its tab opens: its host reached, its screen being replayed.
        const auto& space = window->state().spaces.front();
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes)
                if (pane.id == bPane) {
                    ASSERT_NE(window->hosts().reach(space, pane), nullptr);
                }
    } else {
        ASSERT_EQ(window->hosts().existingHost(QString::fromStdString(bPane)), nullptr);
    }
    runner->markInterruptedRuns({project.string()});
    runner->retryNode(id, project.string());
    if (late) {
        // b's earlier turn ends once the retried one has either typed its brief (the terminal
        // shows it) or is waiting for that turn's end.
        ASSERT_TRUE(testing::pumpUntil([&] {
            TerminalHost* host = window->hosts().existingHost(QString::fromStdString(bPane));
            return !logs.matching("WorkflowRunner: pane " + bPane + " is at an earlier turn").empty() ||
                   (host && host->readScreen(40).find("do b") != std::string::npos);
        }, std::chrono::seconds(30))) << describe(board.id, id);
        testing::writeFile(release, "");
    }
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded)) << describe(board.id, id);
    // The retried turn's reply is its own, not the earlier turn's.
    EXPECT_EQ(stored(board.id, id)->nodeRun("b")->output, "reply 3 for b") << describe(board.id, id);
    EXPECT_EQ(turns(), (std::vector<std::string>{"a", "b", "b"}));
    EXPECT_EQ(agentNames(), (std::multiset<std::string>{"a", "b"}));
    EXPECT_EQ(stored(board.id, id)->nodeRun("b")->paneID, bPane);
    EXPECT_EQ(daemonPID(), pid) << "b's agent was not the one that went on";
    // The brief typed into it is the brief its launch was given, whole, with nothing before it.
    auto unpasted = [](std::string text) {
        for (const std::string mark : {"\x1b[200~", "\x1b[201~"})
            for (size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, mark.size());
        return text;
    };
    const std::string first = testing::readFile(agentLog / "brief-2"), again = unpasted(testing::readFile(agentLog / "brief-3"));
    EXPECT_NE(first.find("do b"), std::string::npos) << first;
    EXPECT_EQ(again, first);
}

INSTANTIATE_TEST_SUITE_P(ShownOrNot, WorkflowRunnerTakeBackTest,
                         ::testing::Values(TakeBackCase{true, false}, TakeBackCase{false, false}, TakeBackCase{true, true},
                                           TakeBackCase{false, true}),
                         [](const auto& info) {
                             return std::string(info.param.shown ? "Shown" : "NotShown") +
                                    (info.param.earlierTurnEndsAfterTheRetry ? "StillAtWork" : "");
                         });

TEST_F(WorkflowRunnerPaneTest, AStageBoardTypesLaterTurnsIntoTheSamePane) {
    openApplication();
    WorkflowBoard board;
    board.id = "board-stages";
    board.name = "Stages";
    board.nodes = {agent("a"), agent("b")};
    board.stages = {WorkflowStage("s1", WorkflowStageKind::debate, std::string("Talk"), {"a", "b"}, {}, "", 0, 0)};
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded));
    auto run = stored(board.id, id);
    // Two positions, then two final answers typed into the panes of the first turns.
    EXPECT_EQ(turns().size(), 4u);
    EXPECT_EQ(run->stageRuns.at(0).paneIDs.size(), 2u);
    std::string finalBrief = testing::readFile(agentLog / "brief-3");
    EXPECT_NE(finalBrief.find("## Other positions"), std::string::npos);
    EXPECT_NE(finalBrief.find("reply 2 for"), std::string::npos);
}

// A loop's later rounds type the brief of several lines into the node's live claude as one turn.
// Typed key by key, its first line break submitted the role line alone: a turn without the task's
// words, which stopped at an approval question and paused the run. A loop of N rounds then ends
// the run as succeeded.
TEST_F(WorkflowRealClaudeTest, ALoopRoundTypesABriefOfSeveralLinesAsOneTurn) {
    // A prompt without the task's QUICK asks for an approval.
    service.setDefaultTurn(Turn::approve);
    openApplication();
    WorkflowBoard board;
    board.id = "board-tui";
    board.name = "Tui";
    board.task = "QUICK tidy the readme";
    board.nodes = {agent("a"), agent("b")};
    for (auto& n : board.nodes) n.agent->systemPrompt = "You are a builder.";
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}, {"ba", "b", "a", WorkflowLinkKind::revise}};
    WorkflowLoop loop;
    loop.id = "loop";
    loop.linkID = "ba";
    loop.maxRounds = 2;
    loop.until = WorkflowLoop::Stop::rounds();
    board.loops = {loop};
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded, std::chrono::seconds(600))) << describe(board.id, id);
    EXPECT_EQ(stored(board.id, id)->loopRounds->at("loop"), 2);  // two rounds after the first pass
    // Each brief reached claude whole, its role line and its task in one prompt.
    const auto sent = prompts();
    EXPECT_EQ(sent.size(), 6u);
    for (const auto& prompt : sent) {
        EXPECT_NE(prompt.find("You are a builder."), std::string::npos) << prompt;
        EXPECT_NE(prompt.find("QUICK tidy the readme"), std::string::npos) << prompt;
    }
    EXPECT_EQ(service.countOf(Turn::approve), 0u);
}

TEST_F(WorkflowRunnerPaneTest, AnAgentStillWorkingAtTheTimeLimitPausesTheRunWithAReason) {
    ::setenv("FAKE_SLOW_NODE", "a", 1);
    ::setenv("FAKE_SLOW_SECONDS", "10", 1);
    openApplication();
    runner->turnLimits.idleBudget = std::chrono::seconds(2);
    WorkflowBoard board = gatedLoopBoard();
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::paused));
    auto run = stored(board.id, id);
    EXPECT_EQ(run->pausedNodeID, "a");
    EXPECT_EQ(run->pauseReason, WorkflowRun::PauseReason::nodeFailed);
    EXPECT_NE(run->stageRuns.at(0).summary.find("agent still working after 2 s"), std::string::npos)
        << run->stageRuns.at(0).summary;
    EXPECT_EQ(run->nodeRun("a")->state, WorkflowRunState::failed);
}

// The runner reads the window's status for each pane: a node is done when its agent's turn
// ends, and hands on the finished turn's reply.
TEST_F(WorkflowRunnerPaneTest, ANodeFinishesWhenItsAgentsTurnEndsAndHandsOnThatTurnsReply) {
    ::setenv("FAKE_SLOW_NODE", "a", 1);
    ::setenv("FAKE_SLOW_SECONDS", "3", 1);
    openApplication();
    WorkflowBoard board;
    board.id = "board-chain";
    board.name = "Chain";
    board.nodes = {agent("a"), agent("b")};
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}};
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_FALSE(id.empty());
    // While a works, its node is running, with its pane already on record, and b waits.
    ASSERT_TRUE(testing::pumpUntil([&] { return turns().size() == 1; }, std::chrono::seconds(30)));
    auto working = runner->activeRun(board.id);
    ASSERT_TRUE(working);
    auto a = working->nodeRun("a");
    ASSERT_TRUE(a && a->paneID);
    EXPECT_EQ(a->state, WorkflowRunState::running);
    EXPECT_EQ(driver->paneStatus(*a->paneID).value_or(""), "running");
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded)) << describe(board.id, id);
    EXPECT_EQ(turns(), (std::vector<std::string>{"a", "b"}));
    std::string brief = testing::readFile(agentLog / "brief-2");
    EXPECT_NE(brief.find("reply 1 for a"), std::string::npos) << brief;
}

TEST_F(WorkflowRunnerPaneTest, CancellingARunEndsItAtOnceAndStopsItsAgent) {
    ::setenv("FAKE_SLOW_NODE", "a", 1);
    ::setenv("FAKE_SLOW_SECONDS", "120", 1);
    openApplication();
    WorkflowBoard board;
    board.id = "board-cancel";
    board.name = "Cancel";
    board.nodes = {agent("a"), agent("b")};
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}};
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_TRUE(testing::pumpUntil([&] { return turns().size() == 1; }, std::chrono::seconds(30)));
    std::string pane = runner->activeRun(board.id)->nodeRun("a")->paneID.value_or("");
    runner->cancel(id, project.string());
    // Well before a's turn would end.
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::cancelled, std::chrono::seconds(60))) << describe(board.id, id);
    EXPECT_FALSE(runner->activeRun(board.id));
    ASSERT_TRUE(testing::pumpUntil(
        [&] {
            TerminalHost* host = window->hosts().existingHost(QString::fromStdString(pane));
            return !host || !host->status().isRunning();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(turns(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(stored(board.id, id)->state, WorkflowRunState::cancelled);
}

// A run cancelled while its agent worked, then Quit and Stop All Agents: at the next start the
// node's pane reads stopped, whatever its program's hook last wrote, nothing works in the
// checkout, and the next Run starts and goes to its end in the board's panes.
TEST_F(WorkflowRunnerPaneTest, ANodeCancelledBeforeQuitAndStopAllReadsStoppedAndTheNextRunStarts) {
    ::setenv("FAKE_SLOW_NODE", "a", 1);
    ::setenv("FAKE_SLOW_SECONDS", "120", 1);
    launchesProcesses = true;
    openApplication();
    WorkflowBoard board;
    board.id = "board-cancel-quit";
    board.name = "CancelQuit";
    board.nodes = {agent("a"), agent("b")};
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}};
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_TRUE(testing::pumpUntil([&] { return turns().size() == 1; }, std::chrono::seconds(30)));
    const std::string pane = runner->activeRun(board.id)->nodeRun("a")->paneID.value_or("");
    ASSERT_FALSE(pane.empty());
    runner->cancel(id, project.string());
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::cancelled)) << describe(board.id, id);
    TerminalHost* host = window->hosts().existingHost(QString::fromStdString(pane));
    ASSERT_TRUE(host);
    ASSERT_TRUE(testing::pumpUntil([&] { return host->status().kind == TerminalHost::Status::Kind::exited; },
                                   std::chrono::seconds(60))) << host->status().describe();

    AppDelegate delegate;
    delegate.windowModel = [this] { return window.get(); };
    bool stopped = false;
    delegate.stopAllAgentsAndDaemon = [&stopped] {
        PTYDaemonSupervisor::shared().stopAllAndShutdown();
        stopped = true;
    };
    delegate.quitAndStopAllAgents();
    ASSERT_TRUE(testing::pumpUntil([&] { return stopped; }, std::chrono::seconds(60)));
    std::map<std::string, AgentPane::Status> saved;
    for (const auto* p : agentPanes()) saved[p->id] = p->status;
    quitApplication();
    // What its hook wrote as the turn began, read by the next start: a word of a program no
    // longer there.
    AgentStatusCenter::shared().stop();
    testing::writeFile(AgentStatusCenter::shared().statusDirectory / pane,
                       "running " + AgentStatusCenter::shared().statusToken(pane));

    // The next start, with the statuses it saved.
    ::unsetenv("FAKE_SLOW_NODE");
    auto panes = WorkspaceStore::daemonPanes(10);
    EXPECT_TRUE(panes.live.empty());
    state = state.preparedForRestore(panes.live, saved, panes.exitCodes);
    openApplication();
    runner->markInterruptedRuns({project.string()});
    ASSERT_TRUE(testing::pumpUntil([&] { return !std::filesystem::exists(AgentStatusCenter::shared().statusDirectory / pane); }))
        << "the hook's word was not read";
    const AgentPane* node = window->state().findPane(pane);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->process.life, AgentPane::Process::Life::stopped);
    EXPECT_EQ(node->status, AgentPane::Status::idle);
    EXPECT_EQ(window->hosts().statusWord(*node, std::nullopt), "stopped");
    EXPECT_TRUE(window->hosts().readsStopped(*node, std::nullopt));
    EXPECT_TRUE(MergeGate::requireIdleCheckout(window->state().spaces.front()));

    std::string message;
    auto token = WorkflowNotificationCenter::shared().addObserver(workflowPreflightFailed, [&](const WorkflowNotification& n) {
        if (n.userInfo.is_object() && n.userInfo.contains("message")) message = n.userInfo["message"].get<std::string>();
    });
    std::string again = runner->start(board, project.string(), "manual");
    WorkflowNotificationCenter::shared().removeObserver(token);
    ASSERT_FALSE(again.empty()) << message;
    ASSERT_TRUE(waitForState(board.id, again, WorkflowRunState::succeeded)) << describe(board.id, again);
    EXPECT_EQ(turns(), (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_EQ(agentNames(), (std::multiset<std::string>{"a", "b"}));
}

// A board's later runs go on in its one tab and its nodes' own panes; what a run started ends
// with it.
TEST_F(WorkflowRunnerPaneTest, RepeatedRunsReuseTheBoardsTabAndEndTheirAgents) {
    openApplication();
    const size_t tabsBefore = window->state().spaces.front().tabs.size();
    WorkflowBoard board;
    board.id = "board-again";
    board.name = "Again";
    board.nodes = {agent("a"), agent("b")};
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}};
    store->save(board, project.string());
    auto agentPanes = [&] {
        std::vector<const AgentPane*> out;
        for (const auto& tab : window->state().spaces.front().tabs)
            for (const auto& pane : tab.panes)
                if (pane.kind == AgentPane::Kind::claude) out.push_back(&pane);
        return out;
    };
    auto alive = [&] {
        int n = 0;
        for (const auto* pane : agentPanes())
            if (TerminalHost* host = window->hosts().existingHost(QString::fromStdString(pane->id)); host && host->status().isRunning()) ++n;
        return n;
    };
    for (int round = 0; round < 2; ++round) {
        std::string id = runner->start(board, project.string(), "manual");
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded)) << describe(board.id, id);
        ASSERT_TRUE(testing::pumpUntil([&] { return alive() == 0; }, std::chrono::seconds(60))) << alive() << " still running";
        const WorkspaceSpace& space = window->state().spaces.front();
        EXPECT_EQ(space.tabs.size(), tabsBefore + 1);
        std::multiset<std::string> names;
        for (const auto* pane : agentPanes()) names.insert(pane->name.value_or(""));
        EXPECT_EQ(names, (std::multiset<std::string>{"a", "b"})) << "run " << round + 1;
    }
    EXPECT_EQ(turns().size(), 4u);
}

// What the sidebar shows while runs go on: the real claude in the run's panes, the
// acknowledgement kept as the sidebar keeps it, every roster row ever built, every desktop
// notification posted with the application in the background, and every status each pane took.
class WorkflowRunAttentionTest : public WorkflowRealClaudeTest {
protected:
    void SetUp() override {
        WorkflowRealClaudeTest::SetUp();
        if (!set_) return;
        AttentionAcks::shared().setPaneIDs({});
        savedHooks = BlockedNotifier::hooks();
        BlockedNotifier::hooks().isApplicationActive = [] { return false; };
        BlockedNotifier::hooks().speakAgentDone = [] { return true; };
        BlockedNotifier::hooks().post = [this](const std::string& title, const std::string&, const QVariantMap& info,
                                               std::function<void(uint32_t)>) {
            notices.push_back({info.value("paneID").toString().toStdString(), title});
        };
        openApplication();
        auto record = [this] {
            for (const auto& item : roster()) rows.insert({item.paneID, item.status});
        };
        QObject::connect(window.get(), &WindowModel::stateChanged, &context, [this, record] {
            AttentionAcks::shared().setPaneIDs(AttentionRoster::syncedAcknowledgement(window->state(), AttentionAcks::shared().paneIDs()));
            record();
        });
        QObject::connect(&AttentionAcks::shared(), &AttentionAcks::runPaneIDsChanged, &context, record);
        QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied, &context,
                         [this](const QString& pane, const QString&, const QString& to) {
                             statuses[pane.toStdString()].insert(to.toStdString());
                         });
    }
    void TearDown() override {
        if (set_) BlockedNotifier::hooks() = savedHooks;
        WorkflowRealClaudeTest::TearDown();
    }
    std::vector<RosterItem> roster() {
        return AttentionRoster::items(window->state(), MergeConfirmations{}, AttentionAcks::shared().paneIDs(), CheckoutDrift{},
                                      AttentionAcks::shared().runPaneIDs());
    }
    WorkflowBoard chain(const std::string& id, const std::string& taskA, const std::string& taskB) {
        WorkflowBoard board;
        board.id = id;
        board.name = id;
        board.nodes = {agent("a"), agent("b")};
        board.nodes[0].agent->task = taskA;
        board.nodes[1].agent->task = taskB;
        for (auto& n : board.nodes) n.agent->systemPrompt = "You are a builder.";
        board.links = {{"ab", "a", "b", WorkflowLinkKind::then}};
        store->save(board, project.string());
        return board;
    }
    std::string paneOf(const std::string& boardID, const std::string& runID, const std::string& node) {
        auto run = stored(boardID, runID);
        auto n = run ? run->nodeRun(node) : std::nullopt;
        return n && n->paneID ? *n->paneID : std::string();
    }

    QObject context;
    BlockedNotifier::Hooks savedHooks;
    std::set<std::pair<std::string, AgentPane::Status>> rows;
    std::vector<std::pair<std::string, std::string>> notices;  // pane, title
    std::map<std::string, std::set<std::string>> statuses;
};

// The user asked a run's agents nothing: their finished turns, during the run and after it
// stopped them, never reach the roster or the desktop; the run's own result is in the Runs tab.
TEST_F(WorkflowRunAttentionTest, ARunsFinishedTurnsRaiseNoAttention) {
    WorkflowBoard board = chain("board-quiet", "QUICK tidy the readme", "QUICK tidy the notes");
    for (int round = 0; round < 2; ++round) {
        std::string id = runner->start(board, project.string(), "manual");
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded, std::chrono::seconds(300))) << describe(board.id, id);
        std::set<std::string> panes{paneOf(board.id, id, "a"), paneOf(board.id, id, "b")};
        ASSERT_TRUE(testing::pumpUntil(
            [&] {
                for (const auto& pane : panes)
                    if (TerminalHost* host = window->hosts().existingHost(QString::fromStdString(pane));
                        host && host->status().isRunning())
                        return false;
                return true;
            },
            std::chrono::seconds(60)));
        for (const auto& pane : panes) {
            // Each agent did finish its turn in the window's eyes, so the roster had cause to list it.
            EXPECT_TRUE(statuses[pane].count("done")) << "run " << round + 1;
            for (const auto& [listed, status] : rows) EXPECT_NE(listed, pane) << wireName(status) << ", run " << round + 1;
            for (const auto& [noticed, title] : notices) EXPECT_NE(noticed, pane) << title;
            EXPECT_FALSE(AttentionAcks::shared().isRunPane(pane));
        }
        EXPECT_TRUE(roster().empty());
    }
}

class WorkflowRunQuestionTest : public WorkflowRunAttentionTest {
protected:
    WorkflowRunQuestionTest() { standIn_ = true; }
};

// An agent that stops at an approval question asks the user: the run waits at its node (no
// failure, no pause), the roster shows it blocked and the desktop says so once, while the node
// that finished before it stays quiet.
TEST_F(WorkflowRunQuestionTest, AnAgentAskingAQuestionHoldsTheRunAndStaysInTheRoster) {
    WorkflowBoard board = chain("board-ask", "tidy the readme", "ASK before tidying the notes");
    std::string id = runner->start(board, project.string(), "manual");
    std::string b;
    auto blockedInRoster = [&] {
        b = paneOf(board.id, id, "b");
        if (b.empty()) return false;
        for (const auto& item : roster())
            if (item.paneID == b && item.status == AgentPane::Status::blocked) return true;
        return false;
    };
    ASSERT_TRUE(testing::pumpUntil(blockedInRoster, std::chrono::seconds(300))) << describe(board.id, id);
    std::string a = paneOf(board.id, id, "a");
    std::vector<std::pair<std::string, AgentPane::Status>> shown;
    for (const auto& item : roster()) shown.push_back({item.paneID, item.status});
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, AgentPane::Status>>{{b, AgentPane::Status::blocked}}));
    // Past the settle pause that once ended the node's turn.
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing::pumpUntil([&] {
        return std::chrono::steady_clock::now() - since > runner->turnLimits.settle * 3;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(stored(board.id, id)->state, WorkflowRunState::running) << describe(board.id, id);
    EXPECT_EQ(stored(board.id, id)->nodeRun("b")->state, WorkflowRunState::running);
    EXPECT_TRUE(driver->isAlive(b));
    EXPECT_TRUE(statuses[a].count("done"));
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(), [&](const auto& n) { return n.first == b; }), 1);
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(), [&](const auto& n) { return n.first == a; }), 0);
    runner->cancel(id, project.string());
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::cancelled));
}

class WorkflowBypassWarningTest : public WorkflowRunAttentionTest {
protected:
    WorkflowBypassWarningTest() { firstRun_.bypassAccepted = false; }
};

// claude's first start with its bypass flag shows its "Bypass Permissions mode" warning: the run
// waits on it as on any question (the pane blocked, in the roster), and once it is accepted the
// turn claude does is the node's own: the run goes on, each task sent once.
TEST_F(WorkflowBypassWarningTest, ARunWaitsOnClaudesBypassWarningAndGoesOnOnceItIsAccepted) {
    // No hook tells the warning: the screen does, as in the application.
    ScreenStatusInference::shared().start();
    WorkflowBoard board = chain("board-bypass", "QUICK tidy the readme", "QUICK tidy the notes");
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_FALSE(id.empty());
    std::string a;
    ASSERT_TRUE(testing::pumpUntil([&] {
        a = paneOf(board.id, id, "a");
        if (a.empty()) return false;
        for (const auto& item : roster())
            if (item.paneID == a && item.status == AgentPane::Status::blocked) return true;
        return false;
    }, std::chrono::seconds(180))) << describe(board.id, id) << "\nscreen:\n" << driver->readScreen(a, 40).value_or("(none)")
                                      << "\nstatus " << driver->paneStatus(a).value_or("(none)");
    auto screen = [&] { return driver->readScreen(a, 40).value_or(""); };
    ASSERT_TRUE(testing::pumpUntil([&] { return screen().find("Yes, I accept") != std::string::npos; },
                                   std::chrono::seconds(60))) << screen();
    // Past the settle pause that once failed the node.
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(testing::pumpUntil([&] { return std::chrono::steady_clock::now() - since > runner->turnLimits.settle * 4; },
                                   std::chrono::seconds(60)));
    EXPECT_EQ(stored(board.id, id)->state, WorkflowRunState::running) << describe(board.id, id);
    EXPECT_TRUE(prompts().empty());
    // The user picks "Yes, I accept" in the pane.
    TerminalHost* host = window->hosts().existingHost(QString::fromStdString(a));
    ASSERT_TRUE(host);
    for (int attempt = 0; attempt < 10 && screen().find("Yes, I accept") != std::string::npos; ++attempt) {
        host->sendText("\x1b[B", false);
        testing::pumpUntil([&] { return screen().find("❯ Yes, I accept") != std::string::npos; }, std::chrono::seconds(2));
        if (screen().find("❯ Yes, I accept") == std::string::npos) continue;
        host->sendText("\r", false);
        testing::pumpUntil([&] { return screen().find("Yes, I accept") == std::string::npos; }, std::chrono::seconds(3));
    }
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::succeeded, std::chrono::seconds(300))) << describe(board.id, id);
    // a's brief went once (b's, which may quote a's work, aside), and b's once.
    size_t readme = 0, notes = 0;
    for (const auto& prompt : prompts()) {
        const bool forB = prompt.find("tidy the notes") != std::string::npos;
        readme += !forB && prompt.find("tidy the readme") != std::string::npos;
        notes += forB;
    }
    EXPECT_EQ(readme, 1u);
    EXPECT_EQ(notes, 1u);
}

TEST_F(WorkflowRunnerPaneTest, ARunIsRefusedWhileAnotherAgentWorksInTheCheckout) {
    AgentLaunchProfile profile = AgentLaunchProfile::defaultProfiles().at(2);  // claude
    WorkspaceState::ProfilePaneOptions options;
    options.name = "Busy Bee";
    std::string busy = state.addAgentPane(profile, options);
    state.updateAgentPaneStatus(busy, AgentPane::Status::running);
    openApplication();
    WorkflowBoard board;
    board.id = "board-busy";
    board.name = "Busy";
    board.nodes = {agent("a"), agent("b")};
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}};
    store->save(board, project.string());
    std::string message;
    auto token = WorkflowNotificationCenter::shared().addObserver(workflowPreflightFailed, [&](const WorkflowNotification& n) {
        if (n.userInfo.is_object() && n.userInfo.contains("message")) message = n.userInfo["message"].get<std::string>();
    });
    EXPECT_TRUE(runner->start(board, project.string(), "manual").empty());
    WorkflowNotificationCenter::shared().removeObserver(token);
    EXPECT_NE(message.find("Busy Bee is working in the main checkout"), std::string::npos) << message;
    EXPECT_TRUE(store->runs(board.id, project.string()).empty());
    EXPECT_TRUE(turns().empty());
}

}  // namespace
}  // namespace kestrune
