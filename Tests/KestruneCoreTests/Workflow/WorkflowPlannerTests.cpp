/*
 * Checks how a board becomes an order of work: waves from links, ordered stages, the span of a
 * loop, roots without a task and the part that a trigger starts. Nothing is run; results are
 * mostly compared as lists of ids, so their order is part of each expectation. The board helpers
 * name a link after its ends, such as "A->B", and loops refer to links by that id.
 */
#include <gtest/gtest.h>

#include "Workflow/WorkflowPlanner.h"
#include "WorkflowTestBoards.h"

using namespace kestrune;
using namespace kestrune::testboards;
using Waves = std::vector<std::vector<std::string>>;

namespace {
// Reduces each wave to its ids. Agents within a wave are compared in order as well, by priority
// and then by id.
Waves waveIDs(const WorkflowBoard& b, const std::set<std::string>& completed = {}) {
    Waves out;
    for (const auto& w : WorkflowPlanner::linkWaves(b, completed)) out.push_back(ids(w));
    return out;
}

// The link id is not checked against a board, so the same helper also builds loops that point at
// nothing.
WorkflowLoop loopOn(const std::string& linkID, int64_t rounds = 3) {
    return WorkflowLoop{"loop-" + linkID, linkID, rounds, WorkflowLoop::Stop::rounds()};
}
}  // namespace

TEST(WorkflowPlanner, LinkWaves) {
    struct Case {
        const char* name;
        WorkflowBoard board;
        std::set<std::string> completed;
        Waves expected;
    };
    // The links equal those of the undeclared cycle. Declaring B->A as the loop's link stops it
    // from holding A back, so A and B run one after the other instead of together.
    auto withLoop = board({agent("A"), agent("B")}, {edge("A", "B"), edge("B", "A")});
    withLoop.loops = {loopOn("B->A")};
    // Agents stuck in an undeclared cycle can never become ready, so they go out together in one
    // wave. Context nodes and disabled agents hold nobody back: with B disabled, A and C share a
    // wave. Unlinked agents give no waves, except when a single enabled agent is all there is.
    std::vector<Case> cases = {
        {"chain", board({agent("A"), agent("B"), agent("C")}, {edge("A", "B"), edge("B", "C")}), {}, {{"A"}, {"B"}, {"C"}}},
        {"chain resumed", board({agent("A"), agent("B"), agent("C")}, {edge("A", "B"), edge("B", "C")}), {"A"}, {{"B"}, {"C"}}},
        {"fed by context, priority then id",
         board({context("X"), agent("B", 1), agent("A", 1), agent("C", 0)}, {edge("X", "B"), edge("X", "A"), edge("X", "C")}),
         {}, {{"C", "A", "B"}}},
        {"undeclared cycle", board({agent("A"), agent("B")}, {edge("A", "B"), edge("B", "A")}), {}, {{"A", "B"}}},
        {"declared loop", withLoop, {}, {{"A"}, {"B"}}},
        {"cycle after a start", board({agent("X"), agent("A"), agent("B")}, {edge("X", "A"), edge("A", "B"), edge("B", "A")}),
         {}, {{"X"}, {"A", "B"}}},
        {"self link counts as linked", board({agent("A")}, {edge("A", "A")}), {}, {{"A"}}},
        {"doubled link", board({agent("A"), agent("B")}, {edge("A", "B"), WorkflowLink{"L2", "A", "B", WorkflowLinkKind::then}}),
         {}, {{"A"}, {"B"}}},
        {"disabled middle", board({agent("A"), agent("B", 0, false), agent("C")}, {edge("A", "B"), edge("B", "C")}), {},
         {{"A", "C"}}},
        {"all completed", board({agent("A"), agent("B")}, {edge("A", "B")}), {"A", "B"}, {}},
        {"no links", board({agent("A"), agent("B")}), {}, {}},
        {"the only agent", board({agent("A")}), {}, {{"A"}}},
        {"the only agent, done", board({agent("A")}), {"A"}, {}},
        {"the only enabled agent", board({agent("A"), agent("B", 0, false)}), {}, {{"A"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(waveIDs(c.board, c.completed), c.expected) << c.name;
}

TEST(WorkflowPlanner, StagesAndParticipants) {
    auto b = board({agent("A", 5), agent("B", 0), agent("L", 9, true, true), agent("D", 0, false), agent("G2", 1),
                    agent("G5", 1), agent("E1", 3), agent("E2", 3)});
    // Nodes 4 and 5 are G2 and G5. Their groups are listed in the opposite order to their position
    // values 2 and 5, so list order cannot produce the expected result.
    b.nodes[4].groupID = "g2";
    b.nodes[5].groupID = "g5";
    b.groups = {WorkflowGroup{"g5", "five", 5, 0, 0, 1, 1}, WorkflowGroup{"g2", "two", 2, 0, 0, 1, 1}};
    auto stage = [](std::string id, std::vector<std::string> agents) {
        return WorkflowStage(std::move(id), WorkflowStageKind::delegate, std::nullopt, std::move(agents), {}, "", 0, 0);
    };
    // The stage s-off has one disabled and one unknown agent, so nobody is left and it vanishes
    // from the order.
    b.stages = {stage("s-mixed", {"A", "B", "L"}), stage("s-off", {"D", "missing"}), stage("s-five", {"G5"}),
                stage("s-two", {"G2"}), stage("s-spread", {"G2", "G5"}), stage("s-tie-b", {"E2"}), stage("s-tie-a", {"E1"})};

    std::vector<std::string> order;
    for (const auto& s : WorkflowPlanner::orderedStages(b)) order.push_back(s.id);
    // Stages within a single group come first, by group position, even though s-mixed contains a
    // priority of 0. The rest follow by their lowest priority, 0, 1, 3 and 3, with ties settled by
    // id. As s-spread covers two groups, it is placed with the rest.
    EXPECT_EQ(order, (std::vector<std::string>{"s-two", "s-five", "s-mixed", "s-spread", "s-tie-a", "s-tie-b"}));
    // The lead comes first despite priority 9; the others follow by priority.
    EXPECT_EQ(ids(WorkflowPlanner::stageParticipants(b.stages[0], b)), (std::vector<std::string>{"L", "B", "A"}));
}

TEST(WorkflowPlanner, UpstreamAndLoopSpan) {
    // B, M and R form the circle. Side hangs off B without leading back, R links to itself, and M
    // reaches R by two links.
    auto b = board({agent("B"), agent("R"), agent("M"), agent("Side")},
                   {edge("B", "M"), edge("M", "R"), edge("R", "B"), edge("B", "Side"), edge("R", "R"),
                    WorkflowLink{"again", "M", "R", WorkflowLinkKind::then}});
    b.loops = {loopOn("R->B")};
    // The span holds what lies between the loop link's target B and its source R, so Side is left
    // out. The ids come in board order, not in the order of the path B, M, R.
    EXPECT_EQ(WorkflowPlanner::loopSpan(b.loops[0], b), (std::vector<std::string>{"B", "R", "M"}));
    EXPECT_TRUE(WorkflowPlanner::loopSpan(loopOn("nope"), b).empty());
    // One entry for each link, so M appears twice; the link from R to itself is ignored.
    EXPECT_EQ(WorkflowPlanner::upstreamIDs("R", b), (std::vector<std::string>{"M", "M"}));
}

TEST(WorkflowPlanner, TasklessRoots) {
    auto root = [](const std::string& id, std::string prompt, std::optional<std::string> task = std::nullopt) {
        auto n = agent(id);
        n.agent->systemPrompt = std::move(prompt);
        n.agent->task = std::move(task);
        return n;
    };
    // A preset prompt with just a line break added still counts as untouched. Own has a task, Hand
    // has its own words and Fed receives context, so none of these is reported.
    auto b = board({root("Preset", std::string(WorkflowRoleTemplates::builder) + "\n"), root("Empty", ""),
                    root("Own", WorkflowRoleTemplates::lead, "do it"), root("Hand", "my own words"),
                    root("Fed", WorkflowRoleTemplates::reviewer), context("C"), agent("Next")},
                   {edge("Preset", "Next"), edge("Empty", "Next"), edge("Own", "Next"), edge("Hand", "Next"),
                    edge("C", "Fed"), edge("Fed", "Next")});
    // Sorted by id, as Preset comes first on the board.
    EXPECT_EQ(WorkflowPlanner::tasklessRootIDs(b), (std::vector<std::string>{"Empty", "Preset"}));
    b.task = "   ";
    EXPECT_EQ(WorkflowPlanner::tasklessRootIDs(b).size(), 2u);
    b.task = "ship it";
    EXPECT_TRUE(WorkflowPlanner::tasklessRootIDs(b).empty());
    // Cleared again, so that the stage alone can explain the empty result. It lists only Empty,
    // yet Preset is no longer reported either.
    b.task = "";
    b.stages = {WorkflowStage("S", WorkflowStageKind::review, std::nullopt, {"Empty"}, {}, "", 0, 0)};
    EXPECT_TRUE(WorkflowPlanner::tasklessRootIDs(b).empty());
}

TEST(WorkflowPlanner, TriggeredSubgraph) {
    // Two ways lead out of T: one through agents to an action, the other through a context node to
    // Far.
    auto b = board({cron("T", 9, 0), agent("A"), agent("B"), action("Out"), context("Ctx"), agent("Far"), context("Via")},
                   {edge("T", "A"), edge("A", "B"), edge("B", "Out"), edge("Ctx", "A"), edge("T", "Via"), edge("Via", "Far")});
    b.loops = {loopOn("gone")};
    auto sub = WorkflowPlanner::triggeredSubgraph("T", b);
    ASSERT_TRUE(sub);
    // The trigger and the action are left out. Ctx is pulled in because it feeds A, but the walk
    // does not pass through Via, so Far is not reached.
    EXPECT_EQ(ids(sub->nodes), (std::vector<std::string>{"A", "B", "Ctx"}));
    ASSERT_EQ(sub->links.size(), 2u);
    EXPECT_EQ(sub->links[0].id, "A->B");
    EXPECT_EQ(sub->links[1].id, "Ctx->A");
    // Loops are carried over unfiltered, even one whose link does not exist.
    EXPECT_EQ(sub->loops, b.loops);
    EXPECT_FALSE(WorkflowPlanner::triggeredSubgraph("unknown", b));
    // When no agent can be reached, the result is empty rather than a board without nodes.
    auto throughContext = board({cron("T", 9, 0), context("Via"), agent("Far")}, {edge("T", "Via"), edge("Via", "Far")});
    EXPECT_FALSE(WorkflowPlanner::triggeredSubgraph("T", throughContext));
}
