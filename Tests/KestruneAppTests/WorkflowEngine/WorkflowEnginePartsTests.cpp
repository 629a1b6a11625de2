// The engine's parts without panes: briefs, gates, actions, loops, memory replies, readiness,
// context loading and the indexer, the pane driver's command line and interrupted runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <filesystem>

#include "../Shell/ShellTestApp.h"
#include "ScriptedMemoryServer.h"
#include "Memory/MemoryServerConfig.h"
#include "Support/AtomicFile.h"
#include "TestSupport.h"
#include "Workflow/WorkflowStore.h"
#include "WorkflowEngine/StageBoardConversion.h"
#include "Shell/WindowPaneDriver.h"
#include "WorkflowEngine/WorkflowContextIndexer.h"
#include "WorkflowEngine/WorkflowGateRunner.h"
#include "WorkflowEngine/WorkflowMemoryExchange.h"
#include "WorkflowEngine/WorkflowProviderReadiness.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using R = WorkflowRunner;

// An empty task leaves the optional unset, which differs from a blank task such as " \n ": that
// one is set, and the brief has to ignore it by itself.
WorkflowAgentConfig agentConfig(std::string task = "", std::string role = "") {
    WorkflowAgentConfig a;
    a.profileID = "claude";
    a.persona = "P";
    a.systemPrompt = std::move(role);
    if (!task.empty()) a.task = task;
    return a;
}

// Covers what composeLinkBrief() puts in and leaves out: blank input, the cap on upstream results,
// and which closing the agent gets.
TEST(WorkflowLinkBrief, SectionsClosingAndCaps) {
    // Nothing given: the memory section and the starting closing about context sources.
    std::string empty = R::composeLinkBrief(agentConfig(" \n "), "/p q", "  ", {}, {}, std::nullopt);
    // Comparing the whole text shows that a blank task and a blank board task leave no heading
    // behind.
    EXPECT_EQ(empty, R::sharedMemorySection("/p q") +
                         "\n\n## Your turn\nYou are a starting agent in a linked workflow. Work from the context sources "
                         "above and produce output your downstream agents can build on.");
    EXPECT_NE(empty.find("project \"/p q\" and"), std::string::npos);

    // One result exactly at the cap of 4000 characters and one just above it: A has to come
    // through whole, B is cut to 4000 and marked with an ellipsis.
    std::string exact(4000, 'x'), over(4001, 'y');
    std::string brief = R::composeLinkBrief(agentConfig("mine", "role"), "/p", "board task", {},
                                            {{"A", exact, WorkflowLinkKind::then}, {"B", over, WorkflowLinkKind::review}},
                                            std::nullopt);
    // rfind() from position 0 is a starts-with test. The role comes first, then the board's task,
    // then the shared memory section.
    EXPECT_EQ(brief.rfind("role\n\n## Task\nboard task\n\n## Shared memory", 0), 0u);
    EXPECT_NE(brief.find("## Your task\nmine"), std::string::npos);
    // A result over a then link is pasted as it is, while one over a review link opens with its
    // own heading.
    EXPECT_NE(brief.find("### From A\n" + exact + "\n\n### From B\n## Review this work"), std::string::npos);
    EXPECT_NE(brief.find(std::string(4000, 'y') + "\u2026"), std::string::npos);
    // Together with the line above this pins the cut: 4000 characters are there, the 4001st is
    // not.
    EXPECT_EQ(brief.find(std::string(4001, 'y')), std::string::npos);
    EXPECT_EQ(brief.find("## Your turn"), std::string::npos);  // a framed result says what to do

    // With only a then link nothing frames the result, so the closing section is back, now worded
    // for an agent that has upstream results.
    std::string then = R::composeLinkBrief(agentConfig("t"), "/p", "", {}, {{"A", "out", WorkflowLinkKind::then}}, std::nullopt);
    EXPECT_TRUE(then.ends_with("## Your turn\nBuild on the upstream results above per your role and the task above."));
}

TEST(WorkflowStageBrief, OrderOfSections) {
    WorkflowStage stage("s", WorkflowStageKind::review, std::string("Check"), {}, {}, "  look closely ", 0, 0);
    WorkflowContract contract;
    contract.acceptanceCriteria = {"works"};
    std::string brief = R::composeBrief(agentConfig("own", "sys"), stage, {}, "/p", std::string(5000, 'r'),
                                        std::string("extra words"), contract);
    std::vector<std::string> order = {"sys", "## Contract", "## Stage: Check (review)", "look closely", "## Your task\nown",
                                      "## Shared memory", "## Previous stage result\n", "extra words"};
    // Each search begins where the last piece was found, so a piece that stands too early in the
    // brief is not found and the test names it.
    size_t at = 0;
    for (const auto& piece : order) {
        size_t found = brief.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece;
        at = found;
    }
    // The previous stage's result has the same cap as an upstream result: 5000 characters become
    // 4000 and an ellipsis.
    EXPECT_NE(brief.find(std::string(4000, 'r') + "\u2026"), std::string::npos);
    // Without a previous result, no such section.
    EXPECT_EQ(R::composeBrief(agentConfig(), stage, {}, "/p", " ", std::nullopt, std::nullopt).find("Previous stage"),
              std::string::npos);
}

TEST(WorkflowContextFiles, OnlyRegularFilesUpToTheCap) {
    auto dir = testing::makeTempDir("ctx");
    testing::writeFile(dir / "small.txt", "hello");
    // A file above the cap is cut, not refused: 300,000 bytes come back as the first 200,000.
    testing::writeFile(dir / "big.txt", std::string(300'000, 'z'));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(R::readContextFile((dir / "small.txt").string()), "hello");
    EXPECT_EQ(R::readContextFile((dir / "big.txt").string())->size(), 200'000u);
    EXPECT_FALSE(R::readContextFile((dir / "pipe").string()));  // would block a reader for ever
    // A folder and a missing path give no value at all, which a caller can tell apart from an
    // empty file.
    EXPECT_FALSE(R::readContextFile(dir.string()));
    EXPECT_FALSE(R::readContextFile((dir / "none").string()));
}

TEST(WorkflowGateRunner, OutcomesOfGateLists) {
    auto dir = testing::makeTempDir("gates");
    fs::create_directories(dir / "sub");
    using G = WorkflowGate;
    // Without a failurePrefix the failure text is not looked at; the score is compared in every
    // case, so std::nullopt there means that none may be reported.
    struct Case {
        std::vector<G> gates;
        bool passed;
        std::optional<std::string> failurePrefix;
        std::optional<int64_t> score;
    };
    // An empty list passes, and a folder satisfies fileExists. The command gate with false expects
    // a failing command, so "true" with exit 0 fails it. A score is reported when it decides the
    // outcome, as 3 against 5 or 9 against 5, but not when another gate fails: "echo 7" meets its
    // 5, yet the missing file leaves no score.
    std::vector<Case> cases = {
        {{}, true, std::nullopt, std::nullopt},
        {{G::fileExists("sub")}, true, std::nullopt, std::nullopt},
        {{G::fileExists("missing")}, false, "fileExists: missing missing", std::nullopt},
        {{G::commandGate("true", false)}, false, "command failed (exit 0)", std::nullopt},
        {{G::score("echo 7", 5), G::score("echo none", 1)}, false, "score: echo none printed no readable score", std::nullopt},
        {{G::score("echo 7", 5), G::fileExists("missing")}, false, "fileExists: missing", std::nullopt},
        {{G::score("echo 3", 5)}, false, "score 3 is below the required 5", 3},
        {{G::score("echo 9", 5)}, true, std::nullopt, 9},
        {{G::outputMatches("(")}, false, "outputMatches: invalid regex (", std::nullopt},
    };
    for (const auto& c : cases) {
        auto out = WorkflowGateRunner::check(c.gates, dir.string(), "agent says hi", "", std::chrono::seconds(20));
        EXPECT_EQ(out.passed, c.passed);
        if (c.failurePrefix) {
            EXPECT_EQ(out.failure.value_or("").rfind(*c.failurePrefix, 0), 0u) << out.failure.value_or("-");
        }
        EXPECT_EQ(out.score, c.score) << out.failure.value_or("-");
    }
    auto timedOut = WorkflowGateRunner::check({G::commandGate("sleep 5", true)}, dir.string(), "", "",
                                              std::chrono::duration<double>(0.9));
    // The limit is printed in whole seconds and cut, not rounded, so 0.9 appears as 0s.
    EXPECT_EQ(timedOut.failure, "command timed out after 0s: sleep 5");
    // Without a base commit a diff gate fails before anything runs.
    auto noBase = R::gateOutcome({G::diffTouchesOnly({"**"})}, dir.string(), "", std::nullopt);
    EXPECT_EQ(noBase.failure, std::string(R::noBaseRefFailure));
}

TEST(WorkflowActions, WritesAreContainedInTheProject) {
    auto project = testing::makeTempDir("actions");
    auto outside = testing::makeTempDir("outside");
    // "link/x.md" looks like a path inside the project but leads out of it, so checking the text
    // of the path is not enough; links have to be resolved too.
    fs::create_symlink(outside, project / "link");
    // Builds the smallest board with something to write: agent u feeds the action node over a then
    // link, and the action writes u's output to the given path.
    auto board = [](std::string path) {
        WorkflowBoard b;
        WorkflowNode up;
        up.id = "u";
        up.agent = agentConfig();
        up.agent->persona = "Planner";
        WorkflowNode act;
        act.id = "act";
        act.kind = WorkflowNodeKind::action;
        act.action = WorkflowActionConfig{std::move(path), std::string("Summary")};
        b.nodes = {up, act};
        b.links = {{"l", "u", "act", WorkflowLinkKind::then}};
        return b;
    };
    // A leading "..", an inner one, an absolute path and a symlink. "notes/../x.md" would still
    // end up in the project and is refused all the same, so a ".." component is enough for a
    // refusal.
    for (std::string bad : {"../x.md", "notes/../x.md", "/tmp/x.md", "link/x.md"}) {
        auto failure = R::writeActions(board(bad), project.string(), {{"u", "plan"}});
        ASSERT_TRUE(failure) << bad;
        EXPECT_EQ(failure->reason, "action: refusing to write outside the project: " + bad);
    }
    // The refusal has to come before anything is created, not after.
    EXPECT_TRUE(fs::is_empty(outside));
    // No value means no failure. Dots inside a name are not a ".." component, and the notes
    // folder, which does not exist yet, is made on the way.
    EXPECT_FALSE(R::writeActions(board("notes/x..md"), project.string(), {{"u", "plan"}}));
    EXPECT_EQ(testing::readFile(project / "notes/x..md"), "# Summary\n\n## Planner\n\nplan\n");
    // Without output from u the file is written again with its heading only; the earlier plan does
    // not stay in it.
    EXPECT_FALSE(R::writeActions(board("notes/x..md"), project.string(), {}));
    EXPECT_EQ(testing::readFile(project / "notes/x..md"), "# Summary\n\n");
}

TEST(WorkflowLoops, DecisionsAndAwaiting) {
    WorkflowBoard board;
    board.nodes = {};
    for (const char* id : {"a", "b"}) {
        WorkflowNode n;
        n.id = id;
        n.agent = agentConfig();
        board.nodes.push_back(n);
    }
    // The forward link ab and the revise link ba form the cycle. The loop is attached to ba, the
    // link that sends work back.
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}, {"ba", "b", "a", WorkflowLinkKind::revise}};
    WorkflowLoop loop;
    loop.id = "L";
    loop.linkID = "ba";
    loop.maxRounds = 2;
    loop.until = WorkflowLoop::Stop::score("b", 80);
    board.loops = {loop};
    WorkflowRun run;
    run.beginNodeRun("b", dates::now());
    run.endNodeRun("b", false, std::string("x"), std::nullopt, dates::now());
    // One point below the required 80 with no round used yet, so the loop asks for another round.
    run.setScore("b", 79);
    auto decision = R::loopDecision(run, board);
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->kind, R::LoopDecision::Kind::anotherRound);
    EXPECT_FALSE(decision->span.empty());
    EXPECT_TRUE(R::loopAwaiting("b", run, board));
    // Both of the two allowed rounds are used and the score is still 79: the loop is exhausted and
    // b is no longer awaiting it.
    run.loopRounds = std::map<std::string, int64_t>{{"L", 2}};
    EXPECT_EQ(R::loopDecision(run, board)->kind, R::LoopDecision::Kind::exhausted);
    EXPECT_FALSE(R::loopAwaiting("b", run, board));
    // The threshold is inclusive. A score of 80 ends the loop without a decision, even though its
    // rounds are used up.
    run.setScore("b", 80);
    EXPECT_FALSE(R::loopDecision(run, board));
    // A loop that only counts rounds has no score to wait for, so b is not awaiting it even with
    // no rounds recorded.
    board.loops[0].until = WorkflowLoop::Stop::rounds();
    run.loopRounds.reset();
    EXPECT_FALSE(R::loopAwaiting("b", run, board));
    // A loop of N rounds runs them and is done: no pause for rounds "used without passing".
    for (int64_t used : {0, 1}) {
        run.loopRounds = std::map<std::string, int64_t>{{"L", used}};
        ASSERT_TRUE(R::loopDecision(run, board)) << used;
        EXPECT_EQ(R::loopDecision(run, board)->kind, R::LoopDecision::Kind::anotherRound) << used;
    }
    // The same count gave exhausted under the score rule above; here it gives no decision, so the
    // run can go on.
    run.loopRounds = std::map<std::string, int64_t>{{"L", 2}};
    EXPECT_FALSE(R::loopDecision(run, board));
}

TEST(WorkflowMemoryReplies, TheRunnerAndTheIndexerReadIDs) {
    // The text field holds a JSON document as a string, so the ID only appears after parsing
    // twice.
    std::string content = R"({"result":{"content":[{"type":"text","text":"{\"id\":\"m-1\"}"}]}})";
    // The two parsers accept different replies, so each case names what either one should find.
    struct Case {
        std::string reply;
        std::optional<std::string> runner, indexer;
    };
    // Both read the ID from the content text, plain or as an event stream. Only the runner takes
    // an ID directly under result, or from a later data line when an earlier one is complete JSON
    // by itself. Only the indexer reads JSON that is split over two data lines. A number is not
    // accepted as an ID by either.
    std::vector<Case> cases = {
        {content, "m-1", "m-1"},
        {"event: message\ndata: " + content + "\n\n", "m-1", "m-1"},
        {R"({"result":{"id":"m-2"}})", "m-2", std::nullopt},
        {"data: {\"result\":{}}\ndata: " + content + "\n", "m-1", std::nullopt},
        {R"({"result":{"content":[{"text":"data: x"}]}})", std::nullopt, std::nullopt},
        {"data: {\"result\":{\"content\":[{\"text\":\n  data: \"{\\\"id\\\":\\\"m-3\\\"}\"}]}}\n", std::nullopt, "m-3"},
        {R"({"result":{"id":5}})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R::parseMemoryID(c.reply), c.runner) << c.reply;
        EXPECT_EQ(WorkflowMemoryExchange::parseChunkMemoryID(c.reply), c.indexer) << c.reply;
    }
    WorkflowBoard board;
    board.id = "B";
    board.name = "Board";
    WorkflowRun run;
    run.id = "R";
    run.trigger = "cron";
    run.state = WorkflowRunState::succeeded;
    // With no stage runs the body still ends in the heading and its line break.
    EXPECT_EQ(R::runMemoryBody(run, board), "Board: Board (B)\nRun: R\nTrigger: cron\nState: succeeded\nStages:\n");
    WorkflowStageRun stage;
    // The board has no stage with this ID, so the ID itself stands where the stage would be named.
    stage.stageID = "gone";
    stage.state = WorkflowRunState::failed;
    run.stageRuns = {stage};
    EXPECT_TRUE(R::runMemoryBody(run, board).ends_with("Stages:\n- gone: failed"));
}

TEST(WorkflowProviderReadiness, PathFromTheLoginShell) {
    // The PATH is picked by its content, not its position: here it follows a greeting, in the next
    // case it comes before other output and a "\r" is dropped. A single word is taken as it is,
    // and blank output gives the fallback.
    EXPECT_EQ(WorkflowProviderReadiness::pathFromShellOutput("Welcome!\n/usr/bin:/bin\n", "F"), "/usr/bin:/bin");
    EXPECT_EQ(WorkflowProviderReadiness::pathFromShellOutput("/a:/b\r\nbye\n", "F"), "/a:/b");
    EXPECT_EQ(WorkflowProviderReadiness::pathFromShellOutput("word", "F"), "word");
    EXPECT_EQ(WorkflowProviderReadiness::pathFromShellOutput(" \n\t", "F"), "F");

    // A shell that never answers is ended after 5 s; its fallback is cached.
    auto dir = testing::makeTempDir("shell");
    testing::writeFile(dir / "hang", "#!/bin/sh\nsleep 60\n", true);
    WorkflowProviderReadiness::setShellForTesting((dir / "hang").string());
    // The login PATH is cached, so a new shell has no effect until the cache is reset.
    WorkflowProviderReadiness::resetForTesting();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WorkflowProviderReadiness::loginPATH(), WorkflowProviderReadiness::fallbackPATH());
    // Eight seconds leave room above the limit of 5, while waiting for the script's sleep would
    // take 60.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));

    // Programs are looked for on that PATH; empty entries are not the current folder.
    auto bin = testing::makeTempDir("bin");
    testing::writeFile(bin / "codex", "#!/bin/sh\n", true);
    // The script prints the folder followed by "::", a PATH with one real entry and two empty
    // ones.
    testing::writeFile(dir / "answer", "#!/bin/sh\necho '" + bin.string() + "::'\n", true);
    WorkflowProviderReadiness::setShellForTesting((dir / "answer").string());
    WorkflowProviderReadiness::resetForTesting();
    EXPECT_TRUE(WorkflowProviderReadiness::isProviderReady("codex"));
    EXPECT_FALSE(WorkflowProviderReadiness::isProviderReady("claude"));
    // Neither hermes nor my-custom has a program in that folder, and both still count as ready;
    // codex and claude are judged by whether their program is found.
    EXPECT_TRUE(WorkflowProviderReadiness::isProviderReady("hermes"));
    EXPECT_TRUE(WorkflowProviderReadiness::isProviderReady("my-custom"));
    // Shell and cache belong to the whole process, so they are put back for the tests that follow.
    WorkflowProviderReadiness::setShellForTesting(std::nullopt);
    WorkflowProviderReadiness::resetForTesting();
}

TEST(WindowPaneDriver, ModelAndEffortOnTheCommandLine) {
    auto profile = [](AgentPane::Kind kind) { return defaultLaunchProfile(kind); };
    WorkflowPaneDriver::LaunchRequest request;
    request.autonomy = false;
    request.effort = "high";
    // Effort goes only to codex, as its reasoning setting; never as a model.
    auto claude = WindowPaneDriver::launchCommand(profile(AgentPane::Kind::claude), request);
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->find("high"), std::string::npos) << *claude;
    auto codex = WindowPaneDriver::launchCommand(profile(AgentPane::Kind::codex), request);
    EXPECT_NE(codex->find("model_reasoning_effort=\"high\""), std::string::npos) << *codex;
    EXPECT_EQ(codex->find("-m high"), std::string::npos);
    // A value like this has to be dropped as a whole: it would end up in a command line, where ";"
    // starts a second command.
    request.effort = "high; rm -rf /";
    EXPECT_EQ(WindowPaneDriver::launchCommand(profile(AgentPane::Kind::codex), request)->find("rm"), std::string::npos);
    // Effort is cleared so that the error below can only come from the model.
    request.effort.reset();
    request.model = "some-model";
    auto hermes = WindowPaneDriver::launchCommand(profile(AgentPane::Kind::hermes), request);
    // A model that the agent cannot be given is an error with a message for the caller, not
    // something left out silently.
    ASSERT_FALSE(hermes);
    EXPECT_EQ(hermes.error().message, "hermes agents have no model flag \u2014 omit 'model'");
}

TEST(WorkflowInterruptedRuns, ARunningRunBecomesPausedAtItsNode) {
    WorkflowRun run;
    run.state = WorkflowRunState::running;
    // One stage is finished, one is under way and one has not begun, so each should be treated
    // differently.
    WorkflowStageRun done, working, later;
    done.state = WorkflowRunState::succeeded;
    done.nodeIDs = {"a"};
    working.state = WorkflowRunState::running;
    working.nodeIDs = {"b"};
    later.nodeIDs = {"c"};
    run.stageRuns = {done, working, later};
    run.beginNodeRun("a", dates::now());
    run.endNodeRun("a", false, std::string("x"), std::nullopt, dates::now());
    // b is begun but never ended, as when the program stops in the middle of a node.
    run.beginNodeRun("b", dates::now());
    auto paused = R::interrupted(run, dates::now());
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->state, WorkflowRunState::paused);
    // The run pauses at the node that was under way, and that node and its stage become failed.
    // Finished work keeps its result and the later stage stays pending.
    EXPECT_EQ(paused->pausedNodeID, "b");
    EXPECT_EQ(paused->pauseReason, WorkflowRun::PauseReason::nodeFailed);
    EXPECT_EQ(paused->nodeRun("b")->state, WorkflowRunState::failed);
    EXPECT_EQ(paused->nodeRun("a")->state, WorkflowRunState::succeeded);
    EXPECT_EQ(paused->stageRuns[1].state, WorkflowRunState::failed);
    EXPECT_EQ(paused->stageRuns[2].state, WorkflowRunState::pending);
    // A paused run has not ended, so it gets no end time.
    EXPECT_FALSE(paused->endedAt);
    // Only a running run is changed; for one that is already paused there is no value, so its own
    // pause reason is not replaced.
    run.state = WorkflowRunState::paused;
    EXPECT_FALSE(R::interrupted(run, dates::now()));
}

// Board and project are taken by value because the coroutine may still need them after the
// caller's expression is over. The indexer is a plain pointer and has to outlive the task; the
// shared flag tells the waiting test that it is finished.
QCoro::Task<> awaitIndexing(WorkflowContextIndexer* indexer, WorkflowBoard board, std::string project,
                            std::shared_ptr<bool> done) {
    auto inner = indexer->run("ctx", std::move(board), std::move(project));
    co_await inner;
    *done = true;
}

// The store lies in a temporary folder and is placed in the shared services, where the indexer
// reaches it. Tests save a board, run the indexer on it, and then read the progress back from the
// store.
class WorkflowIndexerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::shellApp();
        store = std::make_shared<WorkflowStore>(testing::makeTempDir("wf"));
        WorkflowServices::shared().store = store;
        project = testing::makeTempDir("proj");
        configURL = testing::makeTempDir("mem") / "memory-server.json";
        MemoryServerConfig::resetReachabilityCache();
    }
    void TearDown() override { WorkflowServices::shared().store.reset(); }

    // The board starts with a fraction of 0.25 and the memory "old", so a test can tell progress
    // that was kept from progress that was replaced. It is saved before it is returned, because
    // the results are read from the store.
    WorkflowBoard boardWith(const std::string& source, double fraction = 0.25) {
        WorkflowBoard board;
        board.id = "B";
        WorkflowNode node;
        node.id = "ctx";
        node.kind = WorkflowNodeKind::context;
        node.context = WorkflowContextSource{"Doc", source, fraction, {"old"}};
        board.nodes = {node};
        store->save(board, project.string());
        return board;
    }
    // Reads the stored board rather than the one handed to the indexer, which would not show what
    // was saved.
    WorkflowContextSource storedSource() { return *store->boards(project.string()).at(0).nodes.at(0).context; }
    void writeConfig(int port) {
        testing::writeFile(configURL, "{\"port\":" + std::to_string(port) +
                                          ",\"token\":\"0123456789abcdef0123\",\"dbPath\":\"/tmp/x.db\"}");
    }
    void runIndexer(WorkflowContextIndexer& indexer, const WorkflowBoard& board) {
        // The pump turns the event loop, which the indexer's requests and a ScriptedMemoryServer
        // in the same process both depend on.
        auto done = std::make_shared<bool>(false);
        auto task = awaitIndexing(&indexer, board, project.string(), done);
        ASSERT_TRUE(testing::pumpUntil([&] { return *done; }, std::chrono::seconds(30)));
    }

    std::shared_ptr<WorkflowStore> store;
    fs::path project, configURL;
};

TEST_F(WorkflowIndexerTest, ChunksAreStoredUntilOneFails) {
    // This length gives three chunks, as the title "[1/3]" below confirms.
    testing::writeFile(project / "doc.txt", std::string(4001, 'q'));
    testing::ScriptedMemoryServer server;
    std::string ok = R"({"result":{"content":[{"text":"{\"id\":\"k1\"}"}]}})";
    std::string ok2 = R"({"result":{"content":[{"text":"{\"id\":\"k2\"}"}]}})";
    // The third reply is a failure, so two of three chunks are stored.
    server.replies = {{200, ok}, {200, ok2}, {500, ""}};
    writeConfig(server.port());
    WorkflowContextIndexer indexer;
    indexer.memoryConfigURL = configURL;
    testing::LogCapture logs;
    // A relative path is a file of the project.
    runIndexer(indexer, boardWith("doc.txt"));
    auto source = storedSource();
    // Two stored chunks of three give 2/3, and the new IDs take the place of "old" instead of
    // being added to it.
    EXPECT_NEAR(source.indexedFraction, 2.0 / 3.0, 1e-9);
    EXPECT_EQ(source.memoryIDs, (std::vector<std::string>{"k1", "k2"}));
    // Three requests for three chunks: the one that failed is not sent again.
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_NE(server.requests[0].find("\"title\":\"Doc [1/3]\""), std::string::npos);
    EXPECT_NE(server.requests[0].find("\"type\":\"knowledge\""), std::string::npos);
    EXPECT_EQ(logs.matching("WorkflowContextIndexer: memory_store failed for chunk 3/3").size(), 1u);
}

TEST_F(WorkflowIndexerTest, NothingStoredKeepsThePreviousProgress) {
    testing::writeFile(project / "doc.txt", "some text");
    WorkflowContextIndexer indexer;
    indexer.memoryConfigURL = configURL;  // no configuration file: no memory server
    testing::LogCapture logs;
    runIndexer(indexer, boardWith("doc.txt"));
    // Unchanged from what boardWith() saved: a run that stored nothing must not reset the fraction
    // or forget the earlier memories.
    EXPECT_EQ(storedSource().indexedFraction, 0.25);
    EXPECT_EQ(storedSource().memoryIDs, std::vector<std::string>{"old"});
    EXPECT_EQ(logs.matching("WorkflowContextIndexer: memory server unreachable; finishing without store").size(), 1u);

    // A source that is not a regular file is not read.
    ASSERT_EQ(::mkfifo((project / "fifo").c_str(), 0600), 0);
    // boardWith() saves a fresh board, so the check below is about this run alone. Opening a pipe
    // without a writer would block the indexer, so it has to be turned away before it is read.
    runIndexer(indexer, boardWith("fifo"));
    EXPECT_EQ(storedSource().indexedFraction, 0.25);
    EXPECT_EQ(logs.matching("WorkflowContextIndexer: cannot read " + (project / "fifo").string() + ": not a regular file").size(),
              1u);
}

TEST(WorkflowContextLoading, PagesToText) {
    // "&amp;lt;" becomes "&lt;" and then "<", so text that was escaped twice is fully decoded.
    // Script and style blocks go with their contents, upper or lower case, and runs of blanks,
    // line breaks and "&NBSP;" shrink to one space.
    EXPECT_EQ(WorkflowContextIndexer::stripHTML("<p>a&amp;lt;b</p><script>x</script> <STYLE>y</STYLE>&NBSP;c\n d"), "a<b c d");
    // The description is found although content stands before name in the tag. Tags inside the
    // title are removed, and a blank line separates the two parts.
    EXPECT_EQ(WorkflowContextIndexer::youtubeSummary(
                  "<title>Hi <b>there</b></title><meta content=\"Two\n words\" name=\"description\">"),
              "Hi there\n\nTwo words");
    EXPECT_EQ(WorkflowContextIndexer::youtubeSummary("<p>none</p>"), "");
    EXPECT_TRUE(WorkflowContextIndexer::isYouTubeURL("https://m.youtube.com/watch?v=1"));
    EXPECT_TRUE(WorkflowContextIndexer::isYouTubeURL("https://youtu.be/x"));
    // The host ends in the same letters, so a plain suffix test would accept it; the match has to
    // begin at a dot or at the start of the host.
    EXPECT_FALSE(WorkflowContextIndexer::isYouTubeURL("https://notyoutube.com/"));
    // The same limit of 200,000 that readContextFile() applies to files.
    EXPECT_EQ(WorkflowContextIndexer::capped(std::string(200'001, 'a')).size(), 200'000u);
}

TEST(StageBoardConversion, MessagesAndStatuses) {
    auto project = testing::makeTempDir("conv").string();
    WorkflowStore store;
    WorkflowBoard board;
    board.id = "B";
    board.name = "Staged";
    for (const char* id : {"a", "b"}) {
        WorkflowNode n;
        n.id = id;
        n.agent = agentConfig("t");
        board.nodes.push_back(n);
    }
    // One stage holding both agents is the form that the conversion has to remove.
    board.stages = {WorkflowStage("s", WorkflowStageKind::delegate, std::string("S"), {"a", "b"}, {}, "", 0, 0)};
    store.save(board, project);
    char* outText = nullptr;
    size_t outSize = 0;
    // open_memstream() sets the pointer and size when the stream is flushed or closed, so the
    // texts are read only after fclose(). The buffers then belong to the test, which frees them.
    std::FILE* out = open_memstream(&outText, &outSize);
    char* errText = nullptr;
    size_t errSize = 0;
    std::FILE* err = open_memstream(&errText, &errSize);
    // An unknown board name is reported as exit status 1 with a message on err, a conversion as 0
    // with a message on out.
    EXPECT_EQ(StageBoardConversion::run(project, "Nope", out, err), 1);
    EXPECT_EQ(StageBoardConversion::run(project, "Staged", out, err), 0);
    std::fclose(out);
    std::fclose(err);
    // Comparing the whole text also shows that the successful run wrote nothing to err.
    EXPECT_EQ(std::string(errText), "convert-stage-board: no board named \"Nope\" in " + project + "\n");
    EXPECT_NE(std::string(outText).find("converted: "), std::string::npos);
    // A new store has to load the board again, so this checks what the conversion saved and not
    // what the first store may still hold.
    EXPECT_TRUE(WorkflowStore().boards(project).at(0).stages.empty());
    std::free(outText);
    std::free(errText);
}

}  // namespace
}  // namespace kestrune
