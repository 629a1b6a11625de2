// The runner's flows against a scripted pane driver: how a turn ends, what is launched and typed,
// and the refusals and precedences of a run.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "../Shell/ShellTestApp.h"
#include "Memory/MemoryServerConfig.h"
#include "ScriptedMemoryServer.h"
#include "TestSupport.h"
#include "Workflow/WorkflowStore.h"
#include "WorkflowEngine/WorkflowPaneDriver.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune {
namespace {

// Answers status reads from a script per pane (the last word repeats) and records what the
// runner asked for.
class ScriptedPanes : public WorkflowPaneDriver {
public:
    // The words each new turn reads. A pane gets its own copy when it is launched or typed into,
    // so a change here reaches later turns only.
    std::vector<std::string> statusScript{"running", "done"};
    std::optional<std::string> screen = std::string("the reply");
    std::vector<LaunchRequest> launches;
    std::vector<std::pair<std::string, std::string>> typed;
    std::map<std::string, std::deque<std::string>> pending;
    // Counts reads over all panes, which lets a test wait until the runner has polled a given
    // number of times.
    int statusReads = 0;

    bool isBound() const override { return true; }
    std::optional<std::string> workspaceID(const std::string&) const override { return std::string("space"); }
    // The request is recorded before the id is built from the count, so ids start at "pane-1" and
    // launches[0] belongs to that pane.
    Result<Launched, WorkflowPaneError> launch(const LaunchRequest& request) override {
        launches.push_back(request);
        std::string id = "pane-" + std::to_string(launches.size());
        pending[id] = {statusScript.begin(), statusScript.end()};
        return Launched{id, "tab"};
    }
    // Typing begins a new turn, so the script is loaded again. Without that the pane would still
    // repeat the last word of its previous turn, such as "done", and the typed turn would read as
    // over at once.
    Result<void, WorkflowPaneError> sendText(const std::string& paneID, const std::string& text, bool) override {
        typed.emplace_back(paneID, text);
        pending[paneID] = {statusScript.begin(), statusScript.end()};
        return {};
    }
    // Takes words off the front until one is left, then keeps returning that one. With {"running",
    // "done"} the first read gives "running" and each later read gives "done". A pane that was not
    // launched or typed into has an empty queue and reads "idle".
    Result<std::string, WorkflowPaneError> paneStatus(const std::string& paneID) override {
        ++statusReads;
        auto& queue = pending[paneID];
        if (queue.size() > 1) {
            std::string word = queue.front();
            queue.pop_front();
            return word;
        }
        return queue.empty() ? std::string("idle") : queue.front();
    }
    // With no reply to offer here, the text in screen is what the tests expect as a node's output.
    std::optional<std::string> lastAgentReply(const std::string&) override { return std::nullopt; }
    std::optional<std::string> readScreen(const std::string&, int) override { return screen; }
};

WorkflowNode customAgent(const std::string& id) {
    WorkflowNode node;
    node.id = id;
    WorkflowAgentConfig config;
    config.profileID = "custom-profile";  // needs no program on PATH
    config.persona = id;
    config.task = "do " + id;
    node.agent = config;
    return node;
}

// Runs a real runner and a real store over scripted panes. The board id is fixed as "board", which
// stored() and the activeRun() checks depend on, so a test that builds its own board has to use
// the same id.
class WorkflowRunnerFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::shellApp();
        store = std::make_shared<WorkflowStore>(testing::makeTempDir("wf"));
        // The runner is constructed with the panes alone, so the store is also set in the shared
        // services. A test that swaps the store must replace both, or it would read from a
        // different one than it published.
        WorkflowServices::shared().store = store;
        project = testing::makeTempDir("proj").string();
        panes = std::make_shared<ScriptedPanes>();
        runner = std::make_shared<WorkflowRunner>(panes);
        // Limits this short let a turn that stays at "running" run out of time quickly. A test
        // with a longer script has to raise them before it starts the run.
        runner->turnLimits = {std::chrono::milliseconds(300), std::chrono::milliseconds(10), std::chrono::milliseconds(300),
                              std::chrono::milliseconds(10), std::chrono::milliseconds(10)};
    }
    void TearDown() override { WorkflowServices::shared().store.reset(); }

    // Links each agent to the one before it and saves the board: {"a", "b"} gives one link, l1,
    // from a to b. A later call saves under the same board id again.
    WorkflowBoard chain(std::vector<std::string> ids) {
        WorkflowBoard board;
        board.id = "board";
        board.name = "Board";
        for (const auto& id : ids) board.nodes.push_back(customAgent(id));
        for (size_t i = 1; i < ids.size(); ++i) board.links.push_back({"l" + std::to_string(i), ids[i - 1], ids[i], WorkflowLinkKind::then});
        store->save(board, project);
        return board;
    }
    // Reads the store afresh on each call, so a test that waits for progress must call it again
    // rather than keep an earlier copy.
    std::optional<WorkflowRun> stored(const std::string& id) {
        for (const auto& r : store->runs("board", project))
            if (r.id == id) return r;
        return std::nullopt;
    }
    // Paused counts as settled, as do succeeded and cancelled, so callers check the state
    // afterwards. A run that has no record yet keeps the wait going.
    bool settled(const std::string& id) {
        return testing::pumpUntil([&] {
            auto r = stored(id);
            return r && r->state != WorkflowRunState::running && r->state != WorkflowRunState::pending;
        });
    }

    std::shared_ptr<WorkflowStore> store;
    std::string project;
    std::shared_ptr<ScriptedPanes> panes;
    std::shared_ptr<WorkflowRunner> runner;
};

TEST_F(WorkflowRunnerFlowTest, HowATurnEndsDecidesTheRun) {
    struct Case {
        // Copied into the panes before the start, because a launch takes its script from there.
        std::vector<std::string> statuses;
        std::optional<std::string> screen;
        WorkflowRunState state;
        std::string summaryPart;
    };
    // The lone "running" repeats for good, so that turn can end only through the time limits. The
    // last case finishes normally, but its screen holds nothing except whitespace, which counts as
    // no reply.
    std::vector<Case> cases = {
        {{"running", "done"}, "the reply", WorkflowRunState::succeeded, ""},
        // A question answered: the turn the agent goes on with is the node's own.
        {{"running", "blocked", "blocked", "running", "done"}, "the reply", WorkflowRunState::succeeded, ""},
        {{"running", "failed"}, "boom", WorkflowRunState::paused, "the agent's turn failed"},
        {{"running"}, "still going", WorkflowRunState::paused, "agent still working after"},
        {{"running", "done"}, std::string(" \n "), WorkflowRunState::paused, "(no reply captured)"},
    };
    for (const auto& c : cases) {
        // Every case uses the same board id, so a fresh store keeps the paused run of one case out
        // of the records of the next. The runner and the panes carry over.
        store = std::make_shared<WorkflowStore>(testing::makeTempDir("wf"));
        WorkflowServices::shared().store = store;
        panes->statusScript = c.statuses;
        panes->screen = c.screen;
        std::string id = runner->start(chain({"a", "b"}), project, "manual");
        ASSERT_TRUE(settled(id));
        auto run = stored(id);
        EXPECT_EQ(run->state, c.state) << c.summaryPart;
        if (c.state == WorkflowRunState::paused) {
            EXPECT_EQ(run->pausedNodeID, "a");
            EXPECT_EQ(run->pauseReason, WorkflowRun::PauseReason::nodeFailed);
            EXPECT_NE(run->stageRuns.at(0).summary.find(c.summaryPart), std::string::npos) << run->stageRuns.at(0).summary;
            EXPECT_EQ(run->nodeRun("a")->state, WorkflowRunState::failed);
        } else {
            // Output on b shows that the run went past a, as b comes second in the chain.
            EXPECT_EQ(run->nodeRun("b")->output, "the reply");
        }
    }
}

// A question the user has not answered yet holds the run at its node, however long it stands:
// no failure, no pause, nothing sent twice; a cancel ends it.
TEST_F(WorkflowRunnerFlowTest, AStandingQuestionHoldsTheRunAtItsNode) {
    // "blocked" is the last word and so repeats: this turn has no end of its own.
    panes->statusScript = {"running", "blocked"};
    std::string id = runner->start(chain({"a", "b"}), project, "manual");
    // Read as blocked many times over, past the fixture's idle budget.
    const auto budget = runner->turnLimits.idleBudget + runner->turnLimits.settle;
    const auto since = std::chrono::steady_clock::now();
    // Both conditions are needed. Time alone could pass on a slow machine with hardly a read made,
    // and twenty reads alone could fit inside the budget.
    ASSERT_TRUE(testing::pumpUntil([&] {
        return panes->statusReads >= 20 && std::chrono::steady_clock::now() - since > budget * 2;
    }, std::chrono::seconds(120)));
    auto run = stored(id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->state, WorkflowRunState::running);
    EXPECT_EQ(run->nodeRun("a")->state, WorkflowRunState::running);
    EXPECT_EQ(panes->launches.size(), 1u);
    EXPECT_TRUE(panes->typed.empty());
    // The script never leaves "blocked", so the cancel is what lets the run settle.
    runner->cancel(id, project);
    ASSERT_TRUE(settled(id));
    EXPECT_EQ(stored(id)->state, WorkflowRunState::cancelled);
}

TEST_F(WorkflowRunnerFlowTest, FirstTurnsLaunchLaterTurnsType) {
    WorkflowBoard board;
    board.id = "board";
    board.nodes = {customAgent("a"), customAgent("b")};
    board.nodes[0].agent->effort = "high";
    // The spaces around the name must be gone by the launch, which is expected to carry "m1".
    board.nodes[1].agent->model = "  m1  ";
    // The order of work comes from this stage, not from links, and each agent gets two turns in
    // it: the first launches its pane, the second is typed into that same pane.
    board.stages = {WorkflowStage("s", WorkflowStageKind::debate, std::string("S"), {"a", "b"}, {}, "", 0, 0)};
    store->save(board, project);
    std::string id = runner->start(board, project, "manual");
    ASSERT_TRUE(settled(id));
    EXPECT_EQ(stored(id)->state, WorkflowRunState::succeeded);
    ASSERT_EQ(panes->launches.size(), 2u);
    // An effort level travels as effort, never as the model.
    EXPECT_FALSE(panes->launches[0].model);
    EXPECT_EQ(panes->launches[0].effort, "high");
    EXPECT_EQ(panes->launches[1].model, "m1");
    EXPECT_TRUE(panes->launches[0].autonomy);
    EXPECT_EQ(panes->launches[0].spaceID, "space");
    // The final answers are typed into the panes of the positions.
    ASSERT_EQ(panes->typed.size(), 2u);
    EXPECT_EQ(panes->typed[0].first, "pane-1");
    EXPECT_NE(panes->typed[0].second.find("## Other positions"), std::string::npos);
}

TEST_F(WorkflowRunnerFlowTest, OneRunningRunPerBoard) {
    // Twenty reads of "running" before "done" keep the first run alive while the second start is
    // tried.
    panes->statusScript = std::vector<std::string>(20, "running");
    panes->statusScript.push_back("done");
    // Raised so that the long script is not cut short as an agent that is still working.
    runner->turnLimits.idleBudget = std::chrono::seconds(5);
    std::string first = runner->start(chain({"a", "b"}), project, "manual");
    ASSERT_TRUE(testing::pumpUntil([&] { return runner->activeRun("board").has_value(); }));
    std::optional<std::string> refusedBy;
    // Registered before the second start and removed right after it, so the refusal has to be
    // posted while start() runs. The handler writes to a local, which must outlive the
    // registration.
    auto token = WorkflowNotificationCenter::shared().addObserver(
        workflowRunActionFailed, [&](const WorkflowNotification& n) { refusedBy = n.object; });
    EXPECT_EQ(runner->start(chain({"a", "b"}), project, "manual"), "");
    WorkflowNotificationCenter::shared().removeObserver(token);
    // The refusal names the run already in progress, not the one that was turned down.
    EXPECT_EQ(refusedBy, first);
    ASSERT_TRUE(settled(first));
}

// Agents without links have no order: the start says so, and no run is recorded as failed.
TEST_F(WorkflowRunnerFlowTest, ABoardOfUnlinkedAgentsIsRefusedBeforeItStarts) {
    WorkflowBoard board;
    board.id = "board";
    board.name = "Loose";
    board.nodes = {customAgent("a"), customAgent("b")};
    store->save(board, project);
    std::string message;
    auto token = WorkflowNotificationCenter::shared().addObserver(workflowPreflightFailed, [&](const WorkflowNotification& n) {
        if (n.userInfo.is_object() && n.userInfo.contains("message")) message = n.userInfo["message"].get<std::string>();
    });
    EXPECT_EQ(runner->start(board, project, "manual"), "");
    WorkflowNotificationCenter::shared().removeObserver(token);
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(message.rfind("Board 'Loose' was not started: its agents are not linked", 0), 0u) << message;
    EXPECT_TRUE(store->runs(board.id, project).empty());
    EXPECT_TRUE(panes->launches.empty());
}

TEST_F(WorkflowRunnerFlowTest, ACancelWinsOverALateGateFailure) {
    WorkflowBoard board = chain({"a", "b"});
    // The gate takes a second and then fails, which leaves time to cancel while it is still
    // running. The board is changed after chain() saved it, hence the second save.
    board.nodes[0].agent->gates = std::vector<WorkflowGate>{WorkflowGate::commandGate("sleep 1; false", true)};
    store->save(board, project);
    std::string id = runner->start(board, project, "manual");
    // Cancel once a's turn is over and its gate runs.
    ASSERT_TRUE(testing::pumpUntil([&] {
        auto r = stored(id);
        return r && r->nodeRun("a") && r->nodeRun("a")->state == WorkflowRunState::succeeded;
    }));
    runner->cancel(id, project);
    ASSERT_TRUE(settled(id));
    auto run = stored(id);
    EXPECT_EQ(run->state, WorkflowRunState::cancelled);
    // A pause reason here would mean that the gate's failure had been applied over the cancel.
    EXPECT_FALSE(run->pauseReason);
    EXPECT_FALSE(runner->activeRun("board"));
    EXPECT_EQ(panes->launches.size(), 1u);
}

// The board editor cancels a deleted board's live run and then deletes the board with its runs;
// the cancellation, which lands later, must not put the run back.
TEST_F(WorkflowRunnerFlowTest, CancellingTheRunOfADeletedBoardLeavesNoRunBehind) {
    // The failed turn leaves the run paused, so the cancel below acts on a run that is waiting
    // rather than working.
    panes->statusScript = {"running", "failed"};
    std::string id = runner->start(chain({"a", "b"}), project, "manual");
    ASSERT_TRUE(settled(id));
    ASSERT_EQ(stored(id)->state, WorkflowRunState::paused);
    runner->cancel(id, project);
    store->deleteBoard("board", project);
    ASSERT_TRUE(testing::pumpUntil([&] { return !runner->activeRun("board"); }));
    // Gives a late write time to land. Without this wait the checks below could pass before the
    // cancellation tried to save the run.
    testing::spin(100);
    EXPECT_TRUE(store->runs("board", project).empty());
    EXPECT_TRUE(store->boards(project).empty());
}

TEST_F(WorkflowRunnerFlowTest, ASucceededRunIsSummarisedIntoTheMemoryServer) {
    testing::ScriptedMemoryServer server;
    // Replies are listed in request order: the first answers "initialize", the second the call
    // that stores the summary. The second is an event stream whose text field is itself JSON, and
    // the id inside it, m-9, is what the run must record.
    server.replies = {{200, "{}"}, {201, "event: message\ndata: {\"result\":{\"content\":[{\"text\":\"{\\\"id\\\":\\\"m-9\\\"}\"}]}}\n\n"}};
    auto config = testing::makeTempDir("mem") / "memory-server.json";
    testing::writeFile(config, "{\"port\":" + std::to_string(server.port()) +
                                   ",\"token\":\"0123456789abcdef0123\",\"dbPath\":\"/tmp/x.db\"}");
    // Drops any cached result of an earlier reachability check, so that this server is probed
    // anew.
    MemoryServerConfig::resetReachabilityCache();
    runner->memoryConfigURL = config;
    std::string id = runner->start(chain({"a", "b"}), project, "cron");
    // Waits for the recorded ids rather than for a final state, since they depend on the server's
    // reply.
    ASSERT_TRUE(testing::pumpUntil([&] {
        auto r = stored(id);
        return r && !r->memoryIDs.empty();
    }));
    EXPECT_EQ(stored(id)->memoryIDs, std::vector<std::string>{"m-9"});
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_NE(server.requests[0].find("\"method\":\"initialize\""), std::string::npos);
    EXPECT_NE(server.requests[1].find("\"type\":\"run\""), std::string::npos);
    EXPECT_NE(server.requests[1].find("Workflow run: Board"), std::string::npos);
    EXPECT_NE(server.requests[1].find("Trigger: cron"), std::string::npos);
}

}  // namespace
}  // namespace kestrune
