// A node's turn begins only when its agent takes the brief: the real daemon and runner, with an
// agent that stops taking turns, opened as its node starts or typed into later.
#include "WorkflowRunnerPaneFixture.h"

namespace kestrune {
namespace {

struct DeafCase {
    const char* name;
    // The board: a chain a -> b launches b's pane on its brief; a debate types each agent's
    // final answer into the pane of its first.
    bool typed;
    // The turn from which the agent takes none.
    const char* deafFrom;
    const char* node;       // the node whose turn never begins
    const char* brief;      // words of the brief that reached it
};

void PrintTo(const DeafCase& c, std::ostream* os) { *os << c.name; }

class WorkflowRunnerStartTest : public WorkflowRunnerPaneTest, public ::testing::WithParamInterface<DeafCase> {};

// The window reads the pane at work the moment the brief is typed; its agent never says so. The
// node fails once the start grace is out, saying why, with no reply of an earlier turn handed on
// and the run paused there. It used to wait the turn's whole budget with the window's guess, or
// hand on what the pane held from before.
TEST_P(WorkflowRunnerStartTest, ANodeWhoseAgentNeverStartsItsTurnFailsAndSaysSo) {
    const DeafCase& c = GetParam();
    ::setenv("FAKE_DEAF_TURN", c.deafFrom, 1);
    // As the application runs: each pane's process followed and its screen read.
    launchesProcesses = true;
    openApplication();
    runner->turnLimits.startGrace = std::chrono::seconds(10);
    runner->turnLimits.idleBudget = std::chrono::seconds(600);
    WorkflowBoard board;
    board.id = std::string("board-deaf-") + c.name;
    board.name = "Deaf";
    board.nodes = {agent("a"), agent("b")};
    if (c.typed)
        board.stages = {WorkflowStage("s1", WorkflowStageKind::debate, std::string("Talk"), {"a", "b"}, {}, "", 0, 0)};
    else
        board.links = {{"ab", "a", "b", WorkflowLinkKind::then}};
    store->save(board, project.string());
    std::string id = runner->start(board, project.string(), "manual");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(waitForState(board.id, id, WorkflowRunState::paused, std::chrono::seconds(120))) << describe(board.id, id);
    // The brief reached the agent, which took no turn of it.
    ASSERT_TRUE(testing::pumpUntil([&] { return testing::readFile(agentLog / "deaf").find(c.brief) != std::string::npos; }))
        << testing::readFile(agentLog / "deaf");
    auto run = stored(board.id, id);
    EXPECT_EQ(run->pauseReason, WorkflowRun::PauseReason::nodeFailed);
    const auto& stage = run->stageRuns.back();
    EXPECT_EQ(stage.state, WorkflowRunState::failed);
    // What the board's card shows.
    EXPECT_NE(stage.summary.find("the agent did not start its turn within 10 s"), std::string::npos) << stage.summary;
    auto node = run->nodeRun(c.node);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->state, WorkflowRunState::failed);
    EXPECT_FALSE(node->output) << *node->output;
    EXPECT_TRUE(node->paneID);
    EXPECT_EQ(std::stoi(c.deafFrom) - 1, static_cast<int>(turns().size()));
}

INSTANTIATE_TEST_SUITE_P(LaunchedOrTyped, WorkflowRunnerStartTest,
                         ::testing::Values(DeafCase{"Launched", false, "2", "b", "do b"},
                                           DeafCase{"Typed", true, "3", "a", "## Other positions"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune
