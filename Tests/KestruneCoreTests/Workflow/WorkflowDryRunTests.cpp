/*
 * Tests two views of a board made without running it: the dry-run plan, with its waves, costs and
 * warnings, and the compiler that turns stages into links. Boards are built with the shared
 * helpers and then adjusted field by field. The plan gets its prices from a callback, so the
 * amounts here are fixed by the test. The compiler returns a new board with notes, or a refusal
 * along with the board it was given, and linkList() reduces the links to short strings whose order
 * matters.
 */
#include <gtest/gtest.h>

#include "Workflow/WorkflowDryRun.h"
#include "Workflow/WorkflowStageCompiler.h"
#include "WorkflowTestBoards.h"

using namespace kestrune;
using namespace kestrune::testboards;

namespace {
Cost dollars(double d) {
    Cost c;
    c.dollars = d;
    c.pricedTokens = 10;
    return c;
}

// The label is left empty, so texts that name a stage use the name of its kind, such as "Review"
// or "Debate", unless a test sets one.
WorkflowStage stage(std::string id, WorkflowStageKind kind, std::vector<std::string> agents,
                    std::vector<std::string> contexts = {}, std::string instructions = "") {
    return WorkflowStage(std::move(id), kind, std::nullopt, std::move(agents), std::move(contexts),
                         std::move(instructions), 0, 0);
}

// Writes a link as from>to:kind and leaves out its id, so links can be compared by what they
// connect.
std::vector<std::string> linkList(const WorkflowBoard& b) {
    std::vector<std::string> out;
    for (const auto& l : b.links)
        out.push_back(l.fromID + ">" + l.toID + ":" + std::string(workflowLinkKindNames().name(l.kind)));
    return out;
}
}  // namespace

TEST(WorkflowDryRun, LinkFlowTextWithLoopsGatesAndWarnings) {
    auto builder = agent("B");
    builder.agent->persona = "Builder";
    builder.agent->profileID = "codex";
    // A blank model is shown as "default". In the same way the builder's task is trimmed, and the
    // reviewer's whitespace-only task yields no task line.
    builder.agent->model = "  ";
    builder.agent->task = "Build it ";
    builder.agent->gates = std::vector<WorkflowGate>{WorkflowGate::commandGate("make test", true),
                                                    WorkflowGate::fileExists("out.txt")};
    auto reviewer = agent("R");
    reviewer.agent->persona = "Reviewer";
    reviewer.agent->model = "opus";
    reviewer.agent->task = "\n";
    // The self-grading warning depends on the program name without its directory:
    // /usr/local/bin/claude matches the reviewer's claude profile, while claude-grader is another
    // program and gives no warning.
    reviewer.agent->gates = std::vector<WorkflowGate>{WorkflowGate::score("/usr/local/bin/claude -p grade", 7),
                                                     WorkflowGate::score("claude-grader", 1)};
    auto shipper = agent("S");
    shipper.agent->persona = "Shipper";
    shipper.agent->profileID = "kimi";
    auto off = agent("Off", 0, false);
    off.agent->persona = "Sleeper";
    auto loose = agent("Loose");
    loose.agent->persona = "Loner";
    auto b = board({context("Spec", "Spec", "docs/spec.md"), builder, reviewer, shipper, off, loose},
                   {edge("Spec", "B"), edge("B", "R"), edge("R", "B"), edge("R", "S")});
    b.name = "Nightly";
    b.task = "Ship";
    // Only the first loop changes the cost: its cap of 3 runs Builder and Reviewer three times. A
    // cap of 1 adds no round, and the last loop names a link that is not on the board.
    b.loops = {WorkflowLoop{"L", "R->B", 3, WorkflowLoop::Stop::rounds()},
               WorkflowLoop{"L1", "R->B", 1, WorkflowLoop::Stop::rounds()},
               WorkflowLoop{"Lx", "missing", 5, WorkflowLoop::Stop::rounds()}};
    // One cent below the worst case of $8.00, so the ceiling warning appears although the plain
    // estimate of $4.00 is well under it.
    b.costCeiling = 7.99;

    std::vector<std::string> estimated;
    auto plan = WorkflowDryRun::plan(b, "/work/p", [&](const WorkflowAgentConfig& a) -> std::optional<Cost> {
        estimated.push_back(a.persona);
        if (a.profileID == "kimi") return dollars(2);
        if (a.profileID == "claude") return dollars(1);
        return dollars(1);
    });
    // The estimator is asked once for each agent that would run, in wave order. The disabled agent
    // and the unconnected one are not priced.
    EXPECT_EQ(estimated, (std::vector<std::string>{"Builder", "Reviewer", "Shipper"}));
    // One pass costs 1 + 1 + 2 = 4. In the worst case the two looped agents run three times and
    // the shipper once: 3 * (1 + 1) + 2 = 8.
    EXPECT_EQ(plan.estimatedCost.dollars, 4);
    ASSERT_TRUE(plan.worstCaseCost);
    EXPECT_EQ(plan.worstCaseCost->dollars, 8);
    // The link from Reviewer back to Builder belongs to a loop, so it does not hold Builder back
    // and the plan still sorts into three waves.
    EXPECT_EQ(plan.text(),
              "Dry run \u00b7 Nightly\n/work/p\n\n"
              "Wave 1\n"
              "  \u2022 Builder \u2014 codex \u00b7 default   ~$1.00\n"
              "      task: Build it\n"
              "      context: Spec \u2014 docs/spec.md\n"
              "      gate: command \u00b7 expects exit 0\n"
              "        $ make test\n"
              "        in /work/p\n"
              "      gate: fileExists \u00b7 out.txt\n"
              "\n"
              "Wave 2\n"
              "  \u2022 Reviewer \u2014 claude \u00b7 opus   ~$1.00\n"
              "      gate: score \u00b7 needs at least 7\n"
              "        $ /usr/local/bin/claude -p grade\n"
              "        in /work/p\n"
              "      gate: score \u00b7 needs at least 1\n"
              "        $ claude-grader\n"
              "        in /work/p\n"
              "\n"
              "Wave 3\n"
              "  \u2022 Shipper \u2014 kimi \u00b7 default   ~$2.00\n"
              "\n"
              "Estimated cost: ~$4.00 \u00b7 3 of 3 agents priced\n"
              "If every loop runs to its cap: ~$8.00\n"
              "! Sleeper is off \u2014 it will not run\n"
              "! Loner is not wired into the plan \u2014 it will not run\n"
              "! Reviewer's score gate runs `claude` \u2014 the same agent that produced the work would be grading it\n"
              "! loops could spend ~$8.00, over the $7.99 ceiling \u2014 the run would pause mid-loop");

    b.costCeiling = 8;
    auto atCeiling = WorkflowDryRun::plan(b, "/w", [](const WorkflowAgentConfig&) { return std::optional<Cost>(dollars(1)); });
    // With each agent at $1 the worst case is 3 + 3 + 1 = $7, so an $8 ceiling brings no warning.
    for (const auto& w : atCeiling.warnings) EXPECT_EQ(w.find("ceiling"), std::string::npos) << w;
}

TEST(WorkflowDryRun, StageBoardsPricingAndEmptyPlans) {
    auto b = board({agent("A", 0, false), agent("X"), agent("Y")});
    b.stages = {stage("S1", WorkflowStageKind::review, {"A"})};
    auto none = WorkflowDryRun::plan(b, "/w", [](const WorkflowAgentConfig&) { return std::optional<Cost>(); });
    EXPECT_TRUE(none.waves.empty()) << "a stage of only disabled agents is not ordered";
    EXPECT_NE(none.text().find("Nothing would run.\nEstimated cost: ~$0.00 \u00b7 0 of 0 agents priced"), std::string::npos);
    EXPECT_EQ(none.warnings.front(), "nothing would run \u2014 connect the agents, or put them in a stage");

    // The disabled agent and the unknown id are dropped from the stage, leaving X and Y in one
    // wave.
    b.stages = {stage("S1", WorkflowStageKind::review, {"A", "X", "ghost", "Y"}, {}, "")};
    auto staged = WorkflowDryRun::plan(b, "/w", [](const WorkflowAgentConfig& a) -> std::optional<Cost> {
        if (a.persona == "P-X") return Cost{};  // priced, but no dollars
        return std::nullopt;
    });
    ASSERT_EQ(staged.waves.size(), 1u);
    EXPECT_EQ(staged.waves[0].label, "Review");
    ASSERT_EQ(staged.waves[0].nodes.size(), 2u);
    EXPECT_EQ(staged.unpricedProfiles, (std::vector<std::string>{"claude"}));
    auto text = staged.text();
    // X has a cost record without dollars: its own line says the cost is unknown, yet it counts as
    // priced in the total, and Y alone puts claude on the list without history.
    EXPECT_NE(text.find("Wave 1 \u00b7 Review\n  \u2022 P-X \u2014 claude \u00b7 default   cost unknown"), std::string::npos);
    EXPECT_NE(text.find("~$0.00 \u00b7 1 of 2 agents priced"), std::string::npos) << text;
    EXPECT_NE(text.find("No cost history yet for: claude"), std::string::npos);

    b.stages = {stage("S1", WorkflowStageKind::review, {"X"})};
    auto single = WorkflowDryRun::plan(b, "/w", [](const WorkflowAgentConfig&) { return std::optional<Cost>(dollars(0.001)); });
    // An amount above zero but under a cent is shown as "<$0.01", not rounded to zero, and one
    // agent takes the singular.
    EXPECT_NE(single.text().find("<$0.01 \u00b7 1 of 1 agent priced"), std::string::npos) << single.text();
}

TEST(WorkflowStageCompiler, ConvertsStagesIntoLinks) {
    auto withTask = [](std::string id, std::string task) {
        auto n = agent(std::move(id));
        n.agent->task = std::move(task);
        return n;
    };
    auto b = board({agent("A", 0, true, true), withTask("B", "  polish  "), agent("C"), agent("P"), agent("R1"), agent("R2"),
                    agent("D1"), agent("D2"), agent("Off", 0, false), context("Ctx")},
                   {edge("Ctx", "P"), edge("A", "B", WorkflowLinkKind::delegate)});
    b.groups = {WorkflowGroup{"g", "G", 1, 0, 0, 1, 1}};
    b.loops = {WorkflowLoop{"L", "x", 2, WorkflowLoop::Stop::rounds()}};
    auto s1 = stage("s1", WorkflowStageKind::delegate, {"A", "B", "C"}, {}, " Be brief ");
    s1.label = "Plan";
    // The only agent here is disabled, so the stage yields neither links nor a note, and s1 is
    // joined directly to s3.
    auto skipped = stage("s2", WorkflowStageKind::review, {"Off"});
    // "nope" matches no node and is passed over without a refusal.
    auto s3 = stage("s3", WorkflowStageKind::review, {"P", "R1", "R2"}, {"Ctx", "nope"});
    auto s4 = stage("s4", WorkflowStageKind::debate, {"D1", "D2"});
    s1.x = 1;
    b.stages = {s1, skipped, s3, s4};
    b.nodes[0].agent->runPriority = -3;
    b.nodes[3].agent->runPriority = -1;

    auto out = WorkflowStageCompiler::compile(b);
    ASSERT_FALSE(out.refusal);
    EXPECT_TRUE(out.board.stages.empty());
    EXPECT_EQ(out.board.nodes.size(), b.nodes.size());
    EXPECT_EQ(out.board.groups, b.groups);
    EXPECT_EQ(out.board.loops, b.loops);
    // The board's own two links stay first. Ctx>P is not added again, while A>B:delegate stands
    // once from the board and once from the stage. Between stages, the delegate stage hands on
    // from B and C but not from its lead A, whereas all three review agents link to both debaters:
    // 2 * 3 and 3 * 2 links.
    EXPECT_EQ(linkList(out.board),
              (std::vector<std::string>{"Ctx>P:then", "A>B:delegate", "A>B:delegate", "A>C:delegate",
                                        "Ctx>R1:then", "Ctx>R2:then", "P>R1:review", "P>R2:review", "B>P:then",
                                        "B>R1:then", "B>R2:then", "C>P:then", "C>R1:then", "C>R2:then",
                                        "P>D1:then", "P>D2:then", "R1>D1:then", "R1>D2:then", "R2>D1:then",
                                        "R2>D2:then"}));
    // The role sentence comes first, then a blank line and the trimmed stage instructions. B gets
    // no role sentence: the instructions are put before its own trimmed task.
    EXPECT_EQ(out.board.node("A")->agent->task,
              "You are the lead. Produce a clear delegated task brief for the next agent.\n\nBe brief");
    EXPECT_EQ(out.board.node("B")->agent->task, "Be brief\n\npolish");
    // This stage has no instructions, so the role sentence stands alone with no trailing blank
    // line.
    EXPECT_EQ(out.board.node("P")->agent->task, "You are the producer. Produce the work product for this stage.");
    EXPECT_EQ(out.board.node("R1")->agent->task,
              "Review the work you receive. Give a clear verdict (ACCEPT / REWORK) and concrete feedback.");
    EXPECT_EQ(out.board.node("D2")->agent->task, "Write your independent position on this. Be concise and specific.");
    // Notes follow stage order and end with the one about the pills. They tell the user where the
    // converted board will behave differently, such as a third delegate agent that now runs and a
    // second debate round that does not.
    EXPECT_EQ(out.notes, (std::vector<std::string>{
                             "\"Plan\" instructions move onto each of its agents' tasks.",
                             "\"Plan\" has 3 agents; a delegate stage only ever ran the first two. All of them will run now.",
                             "\"Debate\" is a debate: its agents each ran twice, the second time seeing each other's "
                             "positions. Converted, they run once and in parallel \u2014 the second round is lost.",
                             "The stage pills are removed; the agents keep their positions and connections become the plan."}));
}

TEST(WorkflowStageCompiler, RefusesWhatWouldRunNothing) {
    auto plain = board({agent("A")});
    auto unchanged = WorkflowStageCompiler::compile(plain);
    // A board without stages comes back as it was, with neither notes nor a refusal.
    EXPECT_EQ(unchanged.board, plain);
    EXPECT_TRUE(unchanged.notes.empty());
    EXPECT_FALSE(unchanged.refusal);

    // B in no stage and A's stage giving no link: the converted board would order nothing.
    auto lone = board({agent("A"), agent("B"), context("Ctx")});
    lone.stages = {stage("s", WorkflowStageKind::delegate, {"A"})};
    auto refused = WorkflowStageCompiler::compile(lone);
    ASSERT_TRUE(refused.refusal);
    EXPECT_EQ(refused.refusal->rfind("This board's agents have nothing wired to them", 0), 0u);
    // A refusal changes nothing: the stages are still there and no notes describe a conversion
    // that did not happen.
    EXPECT_EQ(refused.board, lone);
    EXPECT_TRUE(refused.notes.empty());

    // One context node is enough to turn the refusal around, because Ctx>A gives the board a link
    // to order by. B is still unconnected, and that alone does not cause a refusal.
    lone.stages[0].contextNodeIDs = {"Ctx"};
    auto converted = WorkflowStageCompiler::compile(lone);
    ASSERT_FALSE(converted.refusal);
    EXPECT_EQ(linkList(converted.board), (std::vector<std::string>{"Ctx>A:then"}));
    EXPECT_EQ(converted.board.node("A")->agent->task,
              "You are the lead. Produce a clear delegated task brief for the next agent.");
}
