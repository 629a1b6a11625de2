// What a run records and leaves behind is what its agents did: the real claude through the
// runner, its panes in the window and the run's record in the store.
#include "Support/LoginEnvironment.h"
#include "Support/Paths.h"
#include "WorkflowRunnerPaneFixture.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

class WorkflowRunOutcomeTest : public WorkflowRealClaudeTest {
protected:
    WorkflowBoard chain(const std::string& id) {
        WorkflowBoard board;
        board.id = id;
        board.name = id;
        board.nodes = {agent("a"), agent("b")};
        for (auto& n : board.nodes) n.agent->task = "QUICK tidy the readme";
        board.links = {{"ab", "a", "b", WorkflowLinkKind::then}};
        store->save(board, project.string());
        return board;
    }
    std::string refusalOf(const std::function<std::string()>& start) {
        std::string message;
        auto token = WorkflowNotificationCenter::shared().addObserver(workflowPreflightFailed, [&](const WorkflowNotification& n) {
            if (n.userInfo.is_object() && n.userInfo.contains("message")) message = n.userInfo["message"].get<std::string>();
        });
        std::string id = start();
        WorkflowNotificationCenter::shared().removeObserver(token);
        return id.empty() ? message : "started " + id;
    }
    // Until the run leaves running, however it ends.
    std::optional<WorkflowRun> settled(const std::string& boardID, const std::string& id,
                                       std::chrono::seconds timeout = std::chrono::seconds(300)) {
        testing::pumpUntil(
            [&] {
                auto r = stored(boardID, id);
                return r && r->state != WorkflowRunState::running && r->state != WorkflowRunState::pending;
            },
            timeout);
        return stored(boardID, id);
    }
    bool anyRunning() const {
        for (const auto* pane : agentPanes())
            if (pane->status == AgentPane::Status::running || pane->status == AgentPane::Status::blocked) return true;
        return false;
    }
};

// A new run's tab holds what it runs: the ended panes of the board's earlier run close as it
// starts, before their nodes' turns come.
TEST_F(WorkflowRunnerPaneTest, ANewRunsTabHoldsNoEndedPanesOfEarlierRuns) {
    openApplication();
    WorkflowBoard board;
    board.id = "board-stale";
    board.name = "Stale";
    board.nodes = {agent("a"), agent("b")};
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}};
    store->save(board, project.string());
    std::string first = runner->start(board, project.string(), "manual");
    ASSERT_TRUE(waitForState(board.id, first, WorkflowRunState::succeeded)) << describe(board.id, first);
    ASSERT_EQ(agentNames(), (std::multiset<std::string>{"a", "b"}));
    const std::string oldB = stored(board.id, first)->nodeRun("b")->paneID.value_or("");

    const auto release = agentLog / "release-a";
    ::setenv("FAKE_SLOW_NODE", "a", 1);
    ::setenv("FAKE_RELEASE", release.c_str(), 1);
    std::string second = runner->start(board, project.string(), "manual");
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(testing::pumpUntil([&] { return turns().size() == 3; }, std::chrono::seconds(60)));
    // a works in its new pane; b's ended pane of the first run is gone, its record kept.
    EXPECT_EQ(agentNames(), (std::multiset<std::string>{"a"}));
    EXPECT_FALSE(driver->hasPane(oldB));
    EXPECT_EQ(stored(board.id, first)->nodeRun("b")->paneID, oldB);
    testing::writeFile(release, "");
    ASSERT_TRUE(waitForState(board.id, second, WorkflowRunState::succeeded)) << describe(board.id, second);
    EXPECT_EQ(agentNames(), (std::multiset<std::string>{"a", "b"}));
    EXPECT_EQ(window->state().spaces.front().tabs.back().panes.size(), 2u);
}

// Run as root, claude refuses to skip its permission prompts: a run that would start it so says
// why before it starts, and nothing is launched.
TEST_F(WorkflowRunOutcomeTest, ARunWhoseAgentsCannotStartAsRootSaysSoBeforeItStarts) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the root user";
    ::unsetenv("IS_SANDBOX");
    // Nor does the login shell that starts the agents set it.
    LoginEnvironment::shared().reset(LoginEnvironment::shared().shell());
    openApplication();
    WorkflowBoard board = chain("board-root");
    std::string refusal = refusalOf([&] { return runner->start(board, project.string(), "manual"); });
    EXPECT_NE(refusal.find("root"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("a"), std::string::npos) << refusal;
    EXPECT_TRUE(store->runs(board.id, project.string()).empty());
    EXPECT_TRUE(agentPanes().empty());
    EXPECT_TRUE(prompts().empty());
}

// IS_SANDBOX=1 set where the agents get it, in the login shell's ~/.profile, not in the
// application's own environment: the run starts and its agents do their turns; a value claude
// does not take ("yes") is refused as no value is.
TEST_F(WorkflowRunOutcomeTest, TheRootCheckReadsIsSandboxWhereTheAgentsGetIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the root user";
    ::unsetenv("IS_SANDBOX");
    // Beside what the login files already hold (the search path that finds the agents).
    const auto profile = paths::home() / ".profile";
    const std::string kept = testing::readFile(profile);
    testing::writeFile(profile, kept + "IS_SANDBOX=yes\nexport IS_SANDBOX\n");
    LoginEnvironment::shared().reset(LoginEnvironment::shared().shell());
    openApplication();
    WorkflowBoard refused = chain("board-sandbox-yes");
    EXPECT_NE(refusalOf([&] { return runner->start(refused, project.string(), "manual"); }).find("IS_SANDBOX=1"),
              std::string::npos);
    testing::writeFile(profile, kept + "IS_SANDBOX=1\nexport IS_SANDBOX\n");
    LoginEnvironment::shared().reset(LoginEnvironment::shared().shell());
    WorkflowBoard board = chain("board-sandbox");
    std::string started = refusalOf([&] { return runner->start(board, project.string(), "manual"); });
    ASSERT_EQ(started.rfind("started ", 0), 0u) << started;
    const std::string id = started.substr(8);
    auto run = settled(board.id, id);
    EXPECT_TRUE(run && run->state == WorkflowRunState::succeeded) << describe(board.id, id);
    testing::writeFile(profile, kept);
    LoginEnvironment::shared().reset(LoginEnvironment::shared().shell());
}

// A node whose agent ends at its start fails at once with the program's own words, hands
// nothing on, and leaves no pane that reads as working.
TEST_F(WorkflowRunOutcomeTest, ANodeWhoseAgentExitsAtStartFailsWithTheProgramsWords) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the root user";
    openApplication();
    WorkflowBoard board = chain("board-exit");
    // The check before the start passes; the agents' environment then lacks the variable that
    // lets claude run as root, as a profile's own wrapper could drop it.
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_FALSE(id.empty());
    ::unsetenv("IS_SANDBOX");
    auto run = settled(board.id, id);
    ASSERT_TRUE(run && run->state == WorkflowRunState::paused) << describe(board.id, id);
    EXPECT_EQ(run->pausedNodeID, "a");
    EXPECT_EQ(run->pauseReason, WorkflowRun::PauseReason::nodeFailed);
    auto a = run->nodeRun("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->state, WorkflowRunState::failed);
    EXPECT_FALSE(a->output);
    EXPECT_FALSE(run->nodeRun("b"));
    const std::string& why = run->stageRuns.at(0).summary;
    EXPECT_NE(why.find("cannot be used with root/sudo privileges"), std::string::npos) << why;
    EXPECT_NE(why.find("status 1"), std::string::npos) << why;
    // Only a's program ran, and it asked the model nothing.
    EXPECT_EQ(agentPanes().size(), 1u);
    EXPECT_TRUE(prompts().empty());
    // Its pane reads ended, not working: the checkout is free and nothing asks to be stopped.
    ASSERT_TRUE(testing::pumpUntil([&] { return !anyRunning(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(driver->busyInCheckout(project.string()).empty());
}

// A node whose turn ends in an API error fails with that error as its reason, not the lines its
// pane's footer shows last.
TEST_F(WorkflowRunOutcomeTest, ANodeWhoseTurnFailsGivesTheProgramsError) {
    openApplication();
    WorkflowBoard board = chain("board-fail");
    board.nodes[0].agent->task = "this will FAIL";
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_FALSE(id.empty());
    auto run = settled(board.id, id);
    ASSERT_TRUE(run && run->state == WorkflowRunState::paused) << describe(board.id, id);
    EXPECT_EQ(run->pausedNodeID, "a");
    EXPECT_EQ(run->pauseReason, WorkflowRun::PauseReason::nodeFailed);
    auto a = run->nodeRun("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->state, WorkflowRunState::failed);
    const std::string& why = run->stageRuns.at(0).summary;
    EXPECT_NE(why.find("API Error: 500"), std::string::npos) << why;
    EXPECT_EQ(why.find("for shortcuts"), std::string::npos) << why;
    EXPECT_FALSE(run->nodeRun("b"));
}

// A board of one agent runs that agent on its task; agents without links are told apart before
// any run starts, not recorded as a failed run.
TEST_F(WorkflowRunOutcomeTest, ABoardOfOneAgentRunsItAndUnlinkedAgentsAreToldBeforeTheStart) {
    openApplication();
    WorkflowBoard two = chain("board-unlinked");
    two.links.clear();
    store->save(two, project.string());
    std::string refusal = refusalOf([&] { return runner->start(two, project.string(), "manual"); });
    EXPECT_NE(refusal.find("not linked"), std::string::npos) << refusal;
    EXPECT_EQ(refusal.find("failed"), std::string::npos) << refusal;
    EXPECT_TRUE(store->runs(two.id, project.string()).empty());

    WorkflowBoard one = chain("board-one");
    one.nodes.pop_back();
    one.links.clear();
    store->save(one, project.string());
    std::string id = runner->start(one, project.string(), "manual");
    ASSERT_FALSE(id.empty());
    auto run = settled(one.id, id);
    ASSERT_TRUE(run && run->state == WorkflowRunState::succeeded) << describe(one.id, id);
    // The agent worked on the node's task, and its reply is the node's output.
    const auto sent = prompts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent.front().find("QUICK tidy the readme"), std::string::npos) << sent.front();
    auto a = run->nodeRun("a");
    ASSERT_TRUE(a && a->output);
    EXPECT_NE(a->output->find("Done: the quick answer."), std::string::npos) << *a->output;
}

// The application quits while a node's claude works on its turn (its answer held by the model
// service), the daemon keeps it, and the application starts again: the run takes the node back
// and it ends on its real turn end, with its reply handed on. Quit right after the launch, or
// once the turn's request is in flight.
TEST_F(WorkflowRunOutcomeTest, ANodeWorkingAcrossARestartEndsOnItsRealTurnEnd) {
    for (bool inFlight : {true, false}) {
        SCOPED_TRACE(inFlight ? "quit with the turn in flight" : "quit right after the launch");
        WorkflowBoard board = chain(inFlight ? "board-held" : "board-launched");
        board.nodes.front().agent->task = "HOLD tidy the readme";
        store->save(board, project.string());
        service.holdAnswers();
        openApplication();
        std::string id = runner->start(board, project.string(), "manual");
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(testing::pumpUntil([&] {
            auto r = stored(board.id, id);
            auto a = r ? r->nodeRun("a") : std::nullopt;
            return a && a->paneID;
        }, std::chrono::seconds(60))) << describe(board.id, id);
        if (inFlight) {
            ASSERT_TRUE(testing::pumpUntil([&] {
                for (const auto& p : prompts())
                    if (p.find("HOLD tidy the readme") != std::string::npos) return true;
                return false;
            }, std::chrono::seconds(120))) << describe(board.id, id);
        }
        const std::string held = stored(board.id, id)->nodeRun("a")->paneID.value_or("");
        quitApplication();
        ASSERT_EQ(stored(board.id, id)->state, WorkflowRunState::running);

        // The next start reads what the application saved as it quit: the panes and their
        // statuses, the live ones adopting their processes.
        WorkspaceStore::save(state, UserDefaults::standard(), &AgentStatusCenter::shared().hookCoveredPanes());
        state = WorkspaceStore::load(UserDefaults::standard(), 10);
        openApplication();
        runner->markInterruptedRuns({project.string()});
        auto taken = stored(board.id, id);
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->state, WorkflowRunState::running) << describe(board.id, id);
        EXPECT_EQ(taken->nodeRun("a")->paneID, held);
        // The held answer goes out only once the run has its node back.
        ASSERT_TRUE(testing::pumpUntil([&] {
            for (const auto& p : prompts())
                if (p.find("HOLD tidy the readme") != std::string::npos) return true;
            return false;
        }, std::chrono::seconds(120))) << describe(board.id, id);
        service.releaseHeld();
        auto run = settled(board.id, id);
        ASSERT_TRUE(run && run->state == WorkflowRunState::succeeded) << describe(board.id, id);
        auto a = run->nodeRun("a");
        ASSERT_TRUE(a && a->output) << describe(board.id, id);
        EXPECT_NE(a->output->find("Done: the quick answer."), std::string::npos) << *a->output;
        // b worked on what a said.
        bool handed = false;
        for (const auto& p : prompts())
            if (p.find("QUICK tidy the readme") != std::string::npos && p.find("Done: the quick answer.") != std::string::npos)
                handed = true;
        EXPECT_TRUE(handed) << describe(board.id, id);
        quitApplication();
    }
}

// The application quits while a node's launch still waits for the memory server to open its
// task (a server that takes its time), so its claude was never started; the next start runs the
// node's turn, and the run ends on its real reply.
TEST_F(WorkflowRunOutcomeTest, ANodeWhoseLaunchAQuitCutOffRunsAtTheNextStart) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    testing::writeFile(MemoryServerConfig::defaultURL(),
                       encodeJSON(Json{{"port", silent.serverPort()}, {"token", "token-0123456789abcdef"}, {"dbPath", "/tmp/m.db"}}));
    MemoryServerConfig::resetReachabilityCache();
    WorkflowBoard board = chain("board-cut");
    openApplication();
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(testing::pumpUntil([&] {
        auto r = stored(board.id, id);
        auto a = r ? r->nodeRun("a") : std::nullopt;
        return a && a->paneID;
    }, std::chrono::seconds(60))) << describe(board.id, id);
    const std::string cutPane = stored(board.id, id)->nodeRun("a")->paneID.value_or("");
    quitApplication();
    ASSERT_EQ(stored(board.id, id)->state, WorkflowRunState::running);
    // Its claude never ran: nothing reached the model, and the daemon runs no such pane.
    EXPECT_TRUE(prompts().empty());
    EXPECT_FALSE(WorkspaceStore::daemonPanes(10).live.count(cutPane));
    std::filesystem::remove(MemoryServerConfig::defaultURL());
    MemoryServerConfig::resetReachabilityCache();

    WorkspaceStore::save(state, UserDefaults::standard(), &AgentStatusCenter::shared().hookCoveredPanes());
    state = WorkspaceStore::load(UserDefaults::standard(), 10);
    openApplication();
    runner->markInterruptedRuns({project.string()});
    auto run = settled(board.id, id);
    ASSERT_TRUE(run && run->state == WorkflowRunState::succeeded) << describe(board.id, id);
    auto a = run->nodeRun("a");
    ASSERT_TRUE(a && a->output) << describe(board.id, id);
    EXPECT_NE(a->output->find("Done: the quick answer."), std::string::npos) << *a->output;
    // One record for a, the turn that ran; its empty pane gave way to the one that ran it.
    EXPECT_EQ(std::count_if(run->nodeRuns.begin(), run->nodeRuns.end(), [](const auto& r) { return r.nodeID == "a"; }), 1)
        << describe(board.id, id);
    EXPECT_NE(a->paneID, cutPane);
    EXPECT_FALSE(driver->hasPane(cutPane));
    EXPECT_EQ(agentNames(), (std::multiset<std::string>{"a", "b"}));
    EXPECT_EQ(prompts().size(), 2u);
}

}  // namespace
}  // namespace kestrune
