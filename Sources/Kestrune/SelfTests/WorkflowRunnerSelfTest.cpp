/*
 * Runs a table of scenarios against the workflow runner, with agent turns faked, and stops at the
 * first one that fails. A scenario builds a Fixture, which puts an in-memory store into the shared
 * services and hooks fake turns and scores into a fresh runner. It then starts a small board,
 * turns the Qt event loop until the stored run reaches the wanted state, and checks that stored
 * record. Unmet expectations travel as exceptions up to run(), which prints them and turns them
 * into the exit status. The waits need a running Qt application, and run() has to put the earlier
 * store back, because the fixtures replace it.
 */
#include "SelfTests/WorkflowRunnerSelfTest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "SelfTests/SelfTestSupport.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"
#include "Support/Subprocess.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowPlanner.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune::WorkflowRunnerSelfTest {

namespace {

// Thrown when a scenario's expectation is not met. Broken set-up, such as a git command that
// fails, throws a plain std::runtime_error instead; run() catches both as std::exception, so
// either one ends the self-test.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Keeps boards and runs in vectors so that scenarios write nothing to a real workflow store. The
// project argument is ignored throughout, so one store serves one project at a time. Scenarios
// read and even fill the vectors directly, which is why they are public.
class MemoryStore : public WorkflowStoreAPI {
public:
    std::vector<WorkflowBoard> storedBoards;
    std::vector<WorkflowRun> storedRuns;

    std::vector<WorkflowBoard> boards(const std::string&) override { return storedBoards; }
    // Replaces the board that has the same id in place, or appends it, so an id occurs once
    // however often a board is saved.
    void save(const WorkflowBoard& board, const std::string&) override {
        for (auto& b : storedBoards)
            if (b.id == board.id) {
                b = board;
                return;
            }
        storedBoards.push_back(board);
    }
    // Removes the board alone; its runs stay in storedRuns.
    void deleteBoard(const std::string& id, const std::string&) override {
        std::erase_if(storedBoards, [&](const WorkflowBoard& b) { return b.id == id; });
    }
    void appendRun(const WorkflowRun& run, const std::string&) override { storedRuns.push_back(run); }
    // Replaces the stored run with the same id and falls back to appending, so an update for a run
    // that was never appended is kept, not lost.
    void updateRun(const WorkflowRun& run, const std::string&) override {
        for (auto& r : storedRuns)
            if (r.id == run.id) {
                r = run;
                return;
            }
        storedRuns.push_back(run);
    }
    std::vector<WorkflowRun> runs(const std::string& boardID, const std::string&) override {
        std::vector<WorkflowRun> out;
        for (const auto& r : storedRuns)
            if (r.boardID == boardID) out.push_back(r);
        return out;
    }
};

// Takes the vector by value so that sorting leaves the caller's list as it was. Sorting {"b", "a"}
// gives ["a", "b"]; an empty list gives []. Sort where order means nothing, and leave it off where
// the order of turns or probes is part of the evidence.
std::string quotedList(std::vector<std::string> items, bool sort) {
    if (sort) std::sort(items.begin(), items.end());
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

std::string numberList(const std::vector<int64_t>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + std::to_string(items[i]);
    return out + "]";
}

std::string word(WorkflowRunState s) { return std::string(workflowRunStateNames().name(s)); }
// An absent reason prints as nil, so a message can be built without first testing whether the run
// is paused at all.
std::string reasonText(const std::optional<WorkflowRun::PauseReason>& r) {
    return r ? std::string(workflowPauseReasonNames().name(*r)) : "nil";
}

// Runs a nested event loop for the given time, so timers and queued callbacks get their turn while
// a scenario waits. A plain sleep would block the thread and hold back the work being waited for.
// The delay is cut to whole milliseconds: 0.01 becomes 10.
void turnLoop(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Turns the main loop in 0.01 s slices until the condition holds or the time is up; the last
// evaluation decides.
bool waitFor(double seconds, const std::function<bool()>& condition) {
    // The steady clock keeps the deadline right even if the system time is changed during a wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        turnLoop(0.01);
    }
    // One more look after the deadline catches a condition that came true during the last slice.
    return condition();
}

bool everyAgentInstalled(const std::string&) { return true; }

// Holds what one scenario needs: a store, a runner wired to fakes, and the knobs and logs of those
// fakes. Scenarios set failing and scores to steer the run, and read briefs and probeLog to see
// which nodes really worked.
struct Fixture {
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    std::shared_ptr<WorkflowRunner> runner = std::make_shared<WorkflowRunner>();
    std::string project = paths::temporaryDirectory().string() + "/";
    // Maps a node id to the last prompt it was given, so a later turn overwrites an earlier one.
    // Scenarios clear it before a resume or skip; any key found afterwards proves that the node
    // ran again.
    std::map<std::string, std::string> briefs;
    // Nodes whose fake turn returns an error. The set is read at the time of each turn, so
    // changing it between a pause and a resume changes how the next attempt ends.
    std::set<std::string> failing;
    // Scores handed out in order for scoredNodeID. The last one is never removed: {50, 90} yields
    // 50, 90, 90 and so on, and {10} yields 10 for as long as it is asked.
    std::vector<int64_t> scores;
    std::string scoredNodeID = "b";
    std::vector<std::string> probeLog;
    // Life token for the callbacks below, which hold it weakly. It is the last member, so it is
    // destroyed first and the weak pointers expire before the maps and the runner go. Keep it last
    // when adding members.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // Puts this fixture's store into the shared services in place of whatever was there. The
    // destructor does not undo this; run() restores the original store after the scenarios.
    Fixture() {
        WorkflowServices::shared().store = store;
        // The scenarios fake every agent turn: no agent program needs to be installed.
        runner->providerResolver = everyAgentInstalled;
        std::weak_ptr<bool> weak = alive;
        Fixture* self = this;
        runner->gateProbe = [weak, self](const std::string& nodeID) -> std::optional<int64_t> {
            // The expiry test has to come first, because self points to a dead fixture once the
            // token is gone. The empty test guards front() just below. With no scores set, or for
            // another node, the probe gives no score.
            if (weak.expired() || nodeID != self->scoredNodeID || self->scores.empty()) return std::nullopt;
            int64_t score = self->scores.front();
            // Drops the score just used unless it is the last, so a loop that runs on keeps
            // getting an answer.
            if (self->scores.size() > 1) self->scores.erase(self->scores.begin());
            self->probeLog.push_back(nodeID + "=" + std::to_string(score));
            return score;
        };
        runner->fakeAgentTurn = [weak, self](const std::string& nodeID, const WorkflowAgentConfig&,
                                             const std::string& prompt) -> WorkflowRunner::TurnResult {
            // A turn that arrives after the fixture is gone returns an empty output without
            // touching self.
            if (weak.expired()) return std::string();
            // The prompt is recorded before the failure test, so a node that fails still shows up
            // in briefs as having run.
            self->briefs[nodeID] = prompt;
            if (self->failing.count(nodeID)) return unexpected("node " + nodeID + " said no");
            return "output-" + nodeID;
        };
    }
    ~Fixture() { *alive = false; }
    // The callbacks capture this, so a copy would leave them pointing at the original fixture.
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // Returns a copy of the run as the store holds it now. The copy does not follow later updates,
    // so scenarios fetch it again after a resume, retry or skip.
    std::optional<WorkflowRun> stored(const std::string& id) const {
        for (const auto& r : store->storedRuns)
            if (r.id == id) return r;
        return std::nullopt;
    }
    std::string state(const std::string& id) const {
        auto r = stored(id);
        return r ? word(r->state) : "nil";
    }
    // False for a run that is not stored, so a lost run never counts as having reached a state.
    bool stateIs(const std::string& id, WorkflowRunState s) const {
        auto r = stored(id);
        return r && r->state == s;
    }
    // Waits up to 20 seconds for a pause at one given node and throws if it does not come. The
    // node matters as much as the state: a run that was paused at b and has just been resumed may
    // still read as paused, and only the wait for c tells the new pause from the old one.
    void waitForPause(const std::string& id, const std::string& node) const {
        bool ok = waitFor(20, [&] {
            auto r = stored(id);
            return r && r->state == WorkflowRunState::paused && r->pausedNodeID == node;
        });
        if (ok) return;
        auto r = stored(id);
        std::string at = r && r->pausedNodeID ? *r->pausedNodeID : "nil";
        throw Failure("run never paused at " + node + " (state " + state(id) + ", paused at " + at + ")");
    }
    // Returns false on timeout instead of throwing. Callers that ignore the result check the state
    // again right after, so that their message can include describe().
    bool waitForState(const std::string& id, WorkflowRunState s, double seconds = 20) const {
        return waitFor(seconds, [&] { return stateIs(id, s); });
    }
    // Turns the loop for the whole time, with no early way out. It serves checks that something
    // does not happen, where a run that started wrongly needs time to show itself.
    void settle(double seconds) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) turnLoop(0.01);
    }
    std::vector<std::string> briefKeys() const {
        std::vector<std::string> keys;
        for (const auto& [k, v] : briefs) keys.push_back(k);
        return keys;
    }
    // Builds a one-line account of a run for failure messages. It copes with a run that is
    // missing, since check() has its message built even when the condition holds.
    std::string describe(const std::string& id, const std::string& label) const {
        auto r = stored(id);
        std::string rounds = "[";
        std::vector<std::string> runs;
        if (r) {
            if (r->loopRounds) {
                bool first = true;
                for (const auto& [k, v] : *r->loopRounds) {
                    rounds += (first ? "\"" : ", \"") + k + "\": " + std::to_string(v);
                    first = false;
                }
            }
            // One entry for each node record: id, state and score joined by colons, with a dash
            // where there is no score. A node b that scored 90 ends in :90.
            for (const auto& n : r->nodeRuns)
                runs.push_back(n.nodeID + ":" + word(n.state) + ":" + (n.score ? std::to_string(*n.score) : "-"));
        }
        // An empty map prints as [:], which keeps it apart from an empty list; one entry prints as
        // ["loop": 2].
        rounds += rounds == "[" ? ":]" : "]";
        return label + " \u2014 state " + state(id) + ", reason " + reasonText(r ? r->pauseReason : std::nullopt) +
               ", rounds " + rounds + ", runs " + quotedList(runs, false) + ", probes " + quotedList(probeLog, false);
    }
};

// Throws when the condition is false. The message is an ordinary argument and is therefore built
// on success too, so anything it dereferences must already be known to exist. That is why
// scenarios check has_value() on a run in a separate call before naming its fields.
void check(bool condition, const std::string& message) {
    if (!condition) throw Failure(message);
}

// Makes an agent node whose persona and task come from its id, so node a is told to "do a". Gates
// are left out unless a scenario passes them.
WorkflowNode agentNode(const std::string& id, std::optional<std::vector<WorkflowGate>> gates = std::nullopt) {
    WorkflowNode node;
    node.id = id;
    node.kind = WorkflowNodeKind::agent;
    WorkflowAgentConfig agent;
    agent.profileID = "claude";
    agent.persona = id;
    agent.rolePreset = WorkflowRolePreset::builder;
    agent.task = "do " + id;
    agent.runPriority = 1;
    agent.gates = std::move(gates);
    node.agent = agent;
    return node;
}

// The default id is evaluated on each call, so links get distinct ids. Pass a fixed id where
// something else on the board has to refer to the link, as loopBoard does.
WorkflowLink link(const std::string& from, const std::string& to, WorkflowLinkKind kind = WorkflowLinkKind::then,
                  std::string id = uuid::make()) {
    return {std::move(id), from, to, kind};
}

WorkflowBoard baseBoard(const std::string& id, const std::string& name) {
    WorkflowBoard board;
    board.id = id;
    board.name = name;
    board.createdAt = board.updatedAt = dates::now();
    return board;
}

// Three agents in a row, a to b to c. The board id is the same in each scenario that uses it; they
// do not get in each other's way because a fixture starts with an empty store.
WorkflowBoard chainBoard() {
    WorkflowBoard board = baseBoard("board-selftest", "RunnerSelfTest");
    board.nodes = {agentNode("a"), agentNode("b"), agentNode("c")};
    board.links = {link("a", "b"), link("b", "c")};
    return board;
}

// Two stages and no links: a and b delegate, then c and d review. Gates passed in go on d, so a
// gate that fails does so in the second stage, after the first has finished.
WorkflowBoard stageBoard(std::optional<std::vector<WorkflowGate>> gates = std::nullopt) {
    WorkflowBoard board = baseBoard("board-stages", "StageSelfTest");
    board.nodes = {agentNode("a"), agentNode("b"), agentNode("c"), agentNode("d", std::move(gates))};
    board.stages = {WorkflowStage("s1", WorkflowStageKind::delegate, std::nullopt, {"a", "b"}, {}, "", 0, 0),
                    WorkflowStage("s2", WorkflowStageKind::review, std::nullopt, {"c", "d"}, {}, "", 0, 0)};
    return board;
}

// Node a hands on to b, and a revise link leads from b back to a. The loop is to end once b scores
// atLeast or more; maxRounds limits the extra rounds after the first pass, so 2 allows three
// passes in all.
WorkflowBoard loopBoard(int64_t maxRounds, int64_t atLeast) {
    WorkflowBoard board = baseBoard("board-loop", "LoopSelfTest");
    board.nodes = {agentNode("a"), agentNode("b")};
    board.links = {link("a", "b", WorkflowLinkKind::then, "ab"), link("b", "a", WorkflowLinkKind::revise, "ba")};
    WorkflowLoop loop;
    loop.id = "loop";
    // Must match the id of the revise link above, which is why that link gets a fixed id.
    loop.linkID = "ba";
    loop.maxRounds = maxRounds;
    loop.until = WorkflowLoop::Stop::score("b", atLeast);
    board.loops = {loop};
    return board;
}

// Saves the board before starting, because resume, skip and retry are later given only the run id
// and the project. Returns the run id from start(), which is empty when the runner refuses.
std::string startOn(Fixture& f, const WorkflowBoard& board, const std::string& trigger = "selftest") {
    f.store->save(board, f.project);
    return f.runner->start(board, f.project, trigger);
}

// Counts the records for a node in nodeRuns. A failed attempt followed by a successful resume
// makes two, while earlier rounds of a loop are kept elsewhere and do not count.
int64_t countRecords(const WorkflowRun& run, const std::string& node) {
    return std::count_if(run.nodeRuns.begin(), run.nodeRuns.end(), [&](const WorkflowNodeRun& n) { return n.nodeID == node; });
}

bool succeededNode(const WorkflowRun& run, const std::string& node) {
    auto r = run.nodeRun(node);
    return r && r->state == WorkflowRunState::succeeded;
}

// True when the node succeeded with an output that is present but empty, which is the mark of a
// skipped node. A missing output is not enough, since it would not tell a skip from a node with no
// result.
bool doneWithNothing(const std::optional<WorkflowRun>& run, const std::string& node) {
    if (!run) return false;
    auto r = run->nodeRun(node);
    return r && r->state == WorkflowRunState::succeeded && r->output && r->output->empty();
}

// Runs git in the folder and returns its output, throwing if it cannot be launched or exits with
// an error. Standard error is merged in so that the exception carries git's own message.
std::string git(const std::vector<std::string>& args, const std::string& folder) {
    SubprocessOptions options;
    options.executable = paths::git();
    options.arguments = args;
    options.workingDirectory = folder;
    options.mergeStandardError = true;
    auto result = runSubprocess(options);
    if (!result) throw std::runtime_error(result.error().message);
    if (!result->succeeded()) throw std::runtime_error(unicode::trimmed(result->standardOutput));
    return result->standardOutput;
}

// MARK: - Resume

void pauseThenResumeReplaysCompletedWork() {
    Fixture f;
    // The middle node fails, so a has finished work to preserve and c must stay untouched.
    f.failing = {"b"};
    std::string id = startOn(f, chainBoard());
    f.waitForPause(id, "b");
    auto run = f.stored(id);
    check(run.has_value(), "paused run vanished");
    check(run->pauseReason == WorkflowRun::PauseReason::nodeFailed,
          "pause reason " + reasonText(run->pauseReason) + ", expected nodeFailed");
    check(!run->endedAt, "a paused run must not set endedAt");
    auto a = run->nodeRun("a");
    check(a && a->state == WorkflowRunState::succeeded && a->output == "output-a", "node a's completed work was lost on pause");
    check(!run->nodeRun("c"), "node c ran despite its upstream failing");
    // Kept from before the resume. If a ran again its start time would change, even if its output
    // came out the same.
    auto startedA = a->startedAt;
    f.failing.clear();
    f.briefs.clear();
    f.runner->resume(id, f.project);
    if (!f.waitForState(id, WorkflowRunState::succeeded)) throw Failure("resumed run never succeeded (state " + f.state(id) + ")");
    run = f.stored(id);
    check(run.has_value(), "resumed run vanished");
    check(!f.briefs.count("a"), "node a was re-executed on resume");
    check(countRecords(*run, "a") == 1, "node a picked up a second execution record on resume");
    check(run->nodeRun("a")->startedAt == startedA, "node a's startedAt changed \u2014 it ran again");
    check(run->nodeRun("a")->output == "output-a", "node a's stored output did not survive the resume");
    // Since a did not run again, its output can reach b's new prompt only from the stored record.
    check(f.briefs.count("b") && f.briefs["b"].find("output-a") != std::string::npos,
          "b's replayed brief did not carry a's stored output");
    check(succeededNode(*run, "b") && succeededNode(*run, "c"), "the rest of the board did not run on resume");
    check(!run->pauseReason && !run->pausedNodeID && run->endedAt, "a succeeded run still carries its pause");
}

void resumeKeepsACronScopedRunScoped() {
    Fixture f;
    WorkflowBoard board = baseBoard("board-cron", "CronScoped");
    WorkflowNode cron;
    cron.id = "cron";
    cron.kind = WorkflowNodeKind::cron;
    cron.cron = WorkflowCron{2, 0, true};
    // Nodes d and e form a separate chain that the cron node does not reach, so they must not run
    // in this scenario.
    board.nodes = {cron, agentNode("a"), agentNode("b"), agentNode("c"), agentNode("d"), agentNode("e")};
    board.links = {link("cron", "a"), link("a", "b"), link("b", "c"), link("d", "e")};
    // The store gets the whole board while only the slice is started. resume() is handed just the
    // run id, so if it took its scope from the stored board, d and e would turn up in briefs.
    f.store->save(board, f.project);
    auto slice = WorkflowPlanner::triggeredSubgraph("cron", board);
    check(slice.has_value(), "the cron slice came back empty");
    f.failing = {"b"};
    std::string id = f.runner->start(*slice, f.project, "cron");
    f.waitForPause(id, "b");
    f.failing.clear();
    f.briefs.clear();
    f.runner->resume(id, f.project);
    if (!f.waitForState(id, WorkflowRunState::succeeded))
        throw Failure("the scoped run never finished (state " + f.state(id) + ")");
    if (f.briefs.count("d") || f.briefs.count("e"))
        throw Failure("resume widened a cron-scoped run to the whole board (ran " + quotedList(f.briefKeys(), true) + ")");
    auto run = f.stored(id);
    check(run && succeededNode(*run, "c"), "the scoped run did not finish its own nodes");
}

void twoConsecutiveResumesStayCorrect() {
    Fixture f;
    f.failing = {"b"};
    std::string id = startOn(f, chainBoard());
    f.waitForPause(id, "b");
    std::optional<Date> startedA;
    if (auto r = f.stored(id))
        if (auto a = r->nodeRun("a")) startedA = a->startedAt;
    // Now b can pass and c fails, which moves the pause forward by one node and makes room for a
    // second resume.
    f.failing = {"c"};
    f.briefs.clear();
    f.runner->resume(id, f.project);
    f.waitForPause(id, "c");
    check(!f.briefs.count("a"), "a re-executed on the first resume");
    auto run = f.stored(id);
    check(run && succeededNode(*run, "b"), "b did not succeed on the first resume");
    f.failing.clear();
    f.briefs.clear();
    f.runner->resume(id, f.project);
    if (!f.waitForState(id, WorkflowRunState::succeeded))
        throw Failure("the twice-resumed run never succeeded (state " + f.state(id) + ")");
    check(!f.briefs.count("a") && !f.briefs.count("b"), "the second resume re-executed " + quotedList(f.briefKeys(), true));
    run = f.stored(id);
    check(run.has_value(), "run vanished");
    check(run->nodeRun("a") && run->nodeRun("a")->startedAt == startedA, "node a's startedAt changed across two resumes");
    check(countRecords(*run, "a") == 1, "node a picked up a second execution record");
    int64_t bRecords = countRecords(*run, "b");
    // One record for the failed attempt and one for the success on the first resume. The second
    // resume must add none.
    check(bRecords == 2, "node b has " + std::to_string(bRecords) + " execution records, expected 2 (failed, then succeeded)");
    for (const char* node : {"a", "b", "c"}) check(succeededNode(*run, node), std::string("node ") + node + " did not end succeeded");
    int succeededRows = 0;
    std::string rows;
    // Three nodes in a row make three waves, so three succeeded rows are expected over all the
    // passes together. Only succeeded rows count, so a failed row left by an earlier attempt does
    // no harm, but a pass that overwrote another's row would bring the number below three.
    for (const auto& s : run->stageRuns) {
        if (s.state == WorkflowRunState::succeeded) ++succeededRows;
        rows += (rows.empty() ? "" : " ") + s.stageID + "=" + word(s.state);
    }
    check(succeededRows == 3, "wave rows collided across resumes: " + rows);
}

// MARK: - Skip

void skipCarriesTheRunPastTheFailedNode() {
    Fixture f;
    f.failing = {"b"};
    std::string id = startOn(f, chainBoard());
    f.waitForPause(id, "b");
    f.briefs.clear();
    // b is still in the failing set, so the run can get past it only if its turn is not asked for
    // at all.
    f.runner->skipNode(id, f.project);
    if (!f.waitForState(id, WorkflowRunState::succeeded))
        throw Failure("skipNode did not carry the run to done (state " + f.state(id) + ")");
    auto run = f.stored(id);
    check(run.has_value(), "skipped run vanished");
    check(!f.briefs.count("b"), "the skipped node ran anyway");
    auto b = run->nodeRun("b");
    check(b && b->output && b->output->empty(), "a skipped node must hand nothing downstream");
    check(succeededNode(*run, "c"), "downstream did not run past the skipped node");
}

void skipWorksOnANodeThatNeverStarted() {
    Fixture f;
    WorkflowBoard board = chainBoard();
    f.store->save(board, f.project);
    // The run is built by hand and put straight into the store, so the runner has not started it.
    // It is paused at b with no record for b, as a pause on budget leaves it: a is done and two
    // waves are pending.
    WorkflowRun run;
    run.id = uuid::make();
    run.boardID = board.id;
    run.trigger = "cron";
    run.startedAt = dates::now();
    auto row = [](const std::string& wave, WorkflowRunState state, const std::string& node) {
        WorkflowStageRun s;
        s.id = uuid::make();
        s.stageID = wave;
        s.state = state;
        s.nodeIDs = {node};
        return s;
    };
    run.stageRuns = {row("wave-1", WorkflowRunState::succeeded, "a"), row("wave-2", WorkflowRunState::pending, "b"),
                     row("wave-3", WorkflowRunState::pending, "c")};
    Date now = dates::now();
    run.beginNodeRun("a", now);
    // Closes a's record with an output, so that a counts as completed work and is not due to run.
    run.endNodeRun("a", false, std::string("output-a"), std::nullopt, now);
    run.state = WorkflowRunState::paused;
    run.pausedNodeID = "b";
    run.pauseReason = WorkflowRun::PauseReason::budgetExceeded;
    f.store->storedRuns.push_back(run);
    f.runner->skipNode(run.id, f.project);
    if (!f.waitForState(run.id, WorkflowRunState::succeeded))
        throw Failure("skipping a never-started node left the run at " + f.state(run.id));
    auto after = f.stored(run.id);
    check(after.has_value(), "run vanished");
    check(!f.briefs.count("b"), "the skipped node ran anyway");
    check(doneWithNothing(after, "b"), "a skipped never-started node did not become done-with-nothing");
    check(succeededNode(*after, "c"), "downstream did not run past the skipped node");
}

void gateFailurePausesAndSkipResumes() {
    Fixture f;
    WorkflowBoard board = baseBoard("board-gate", "GateSelfTest");
    // The command false exits with an error each time, so b's gate fails although its agent turn
    // succeeds.
    board.nodes = {agentNode("a"), agentNode("b", std::vector<WorkflowGate>{WorkflowGate::commandGate("false", true)}),
                   agentNode("c")};
    board.links = {link("a", "b"), link("b", "c")};
    std::string id = startOn(f, board);
    f.waitForPause(id, "b");
    auto run = f.stored(id);
    check(run.has_value(), "paused run vanished");
    check(run->pauseReason == WorkflowRun::PauseReason::gateFailed,
          "pause reason " + reasonText(run->pauseReason) + ", expected gateFailed");
    check(run->pausedNodeID == "b", "paused at " + run->pausedNodeID.value_or("nil") + ", expected b");
    check(!run->endedAt, "a paused run must not set endedAt");
    auto a = run->nodeRun("a");
    check(a && a->state == WorkflowRunState::succeeded && a->output == "output-a",
          "node a's completed work was lost on gate pause");
    auto b = run->nodeRun("b");
    check(b && b->state == WorkflowRunState::failed && b->gateFailure && !b->gateFailure->empty(),
          "gateFailure text missing on the paused node (state " + (b ? word(b->state) : "nil") + ", gateFailure " +
              (b && b->gateFailure ? *b->gateFailure : "nil") + ")");
    check(!run->nodeRun("c"), "node c ran despite its upstream gate failing");
    // The gate judges finished work, so the agent must have had its turn before the pause. This
    // separates a gate pause from a budget pause, which comes before the turn.
    check(f.briefs.count("b"), "node b's agent never ran before the gate checked");
    f.briefs.clear();
    f.runner->skipNode(id, f.project);
    if (!f.waitForState(id, WorkflowRunState::succeeded))
        throw Failure("skip after gate failure left the run at " + f.state(id));
    run = f.stored(id);
    check(run.has_value(), "run vanished after skip");
    check(!f.briefs.count("b"), "the gate-failed node re-ran on skip");
    b = run->nodeRun("b");
    check(b && b->output && b->output->empty(), "a skipped gate-failed node must hand nothing downstream");
    check(succeededNode(*run, "c"), "downstream did not run past the skipped gate-failed node");
    check(run->nodeRun("a") && run->nodeRun("a")->output == "output-a",
          "node a's output did not survive skip-after-gate-failure");
    // The skip turns the failed record into a succeeded one, so the old failure text has to go as
    // well. Using b here is sound because the check above has established that the record exists.
    check(!b->gateFailure, "skip left a stale gateFailure on a succeeded node: " + b->gateFailure.value_or(""));
}

void costCeilingPausesAndSkipEscapes() {
    Fixture f;
    WorkflowBoard board = chainBoard();
    board.costCeiling = 1.0;
    // Reports a spend of 2.0 against a ceiling of 1.0 from the start, so the run must pause before
    // its first node.
    f.runner->spendProbe = [](const std::vector<std::string>&) { return 2.0; };
    std::string id = startOn(f, board);
    f.waitForPause(id, "a");
    auto run = f.stored(id);
    check(run.has_value(), "budget-paused run vanished");
    check(run->pauseReason == WorkflowRun::PauseReason::budgetExceeded,
          "pause reason " + reasonText(run->pauseReason) + ", expected budgetExceeded");
    check(!run->endedAt, "a budget pause must not set endedAt");
    check(!run->nodeRun("a"), "budget pause ran node a (record present) instead of stopping first");
    check(f.briefs.empty(), "budget pause still asked agents to work: " + quotedList(f.briefKeys(), true));
    const std::vector<std::string> order{"a", "b", "c"};
    for (size_t i = 0; i < order.size(); ++i) {
        f.briefs.clear();
        f.runner->skipNode(id, f.project);
        // Skipping a node does not lower the spend, so the next node runs into the ceiling again:
        // skipping a pauses at b, skipping b pauses at c, and skipping c ends the run.
        if (i + 1 < order.size()) f.waitForPause(id, order[i + 1]);
        else if (!f.waitForState(id, WorkflowRunState::succeeded))
            throw Failure("final skip left the run at " + f.state(id));
        check(f.briefs.empty(), "skip of " + order[i] + " still ran an agent: " + quotedList(f.briefKeys(), true));
    }
    check(f.stateIs(id, WorkflowRunState::succeeded), "three budget skips did not finish the run (state " + f.state(id) + ")");
    for (const auto& node : order) check(doneWithNothing(f.stored(id), node), "skipped " + node + " is not done-with-nothing");
}

// MARK: - Hold and cancel

void aPausedRunHoldsItsBoard() {
    Fixture f;
    f.failing = {"b"};
    WorkflowBoard board = chainBoard();
    std::string id = startOn(f, board, "cron");
    f.waitForPause(id, "b");
    // A paused run must still count as the board's active run, because that is what keeps another
    // start off the board.
    auto active = f.runner->activeRun(board.id);
    check(active && active->id == id,
          "activeRun does not report the paused run, so every \"is a run already going?\" guard passes");
    f.briefs.clear();
    std::string second = f.runner->start(board, f.project, "cron");
    // Gives a second run, had one begun, time to store a record or ask an agent before the checks
    // below look for either.
    f.settle(0.5);
    check(second.empty(), "a second run started on a paused board");
    check(f.store->storedRuns.size() == 1, std::to_string(f.store->storedRuns.size()) + " runs on a board that has a paused one");
    check(f.briefs.empty(), "the refused run executed " + quotedList(f.briefKeys(), false));
}

void aPausedRunCanBeCancelled() {
    Fixture f;
    f.failing = {"b"};
    WorkflowBoard board = chainBoard();
    std::string id = startOn(f, board);
    f.waitForPause(id, "b");
    f.runner->cancel(id, f.project);
    if (!f.waitForState(id, WorkflowRunState::cancelled))
        throw Failure("a paused run could not be cancelled (state " + f.state(id) + ")");
    // Cancelling is final, so this resume must change nothing. The settle after it leaves time for
    // a wrong restart to show.
    f.runner->resume(id, f.project);
    f.settle(0.5);
    check(f.stateIs(id, WorkflowRunState::cancelled), "a cancelled run was resumed (state " + f.state(id) + ")");
    f.failing.clear();
    std::string next = f.runner->start(board, f.project, "selftest");
    check(!next.empty() && f.waitForState(next, WorkflowRunState::succeeded),
          "the board stayed held after its paused run was cancelled");
}

void aRunPausedBeforeARestartCanBeCancelled() {
    Fixture f;
    f.failing = {"b"};
    WorkflowBoard board = chainBoard();
    std::string id = startOn(f, board);
    f.waitForPause(id, "b");
    // A second runner on the same shared store stands for the program after a restart. It did not
    // start the run, so it has to cancel it from the stored record.
    auto restarted = std::make_shared<WorkflowRunner>();
    restarted->providerResolver = everyAgentInstalled;
    restarted->cancel(id, f.project);
    if (!f.waitForState(id, WorkflowRunState::cancelled))
        throw Failure("a run paused before a restart could not be cancelled (state " + f.state(id) + ")");
    f.failing.clear();
    check(!restarted->start(board, f.project, "selftest").empty(), "the board was still held after cancelling the paused run");
    // Let the started run settle before its runner goes.
    f.settle(0.2);
}

// MARK: - Diff gate across a restart

void restartThenRetryKeepsDiffGateHonest() {
    namespace fs = std::filesystem;
    fs::path repo = paths::temporaryDirectory() / ("kestrune-gate-base-" + uuid::make());
    // Removes the scratch repository on each way out, including a thrown Failure. The error_code
    // form keeps the destructor from throwing. It is declared before the fixture, so the folder
    // outlasts the runner that works in it.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{repo};
    fs::create_directories(repo / "allowed");
    std::string dir = repo.string();
    git({"init", "-q", "-b", "main"}, dir);
    // Git refuses to commit without an identity, so one is set in this repository alone and the
    // scenario does not depend on the machine's own settings.
    git({"config", "user.email", "selftest@kestrune.invalid"}, dir);
    git({"config", "user.name", "selftest"}, dir);
    if (!files::writeAtomically(repo / "seed.txt", "seed\n") || !files::writeAtomically(repo / "allowed/keep.txt", "ok\n"))
        throw std::runtime_error("cannot write the scratch repository");
    git({"add", "."}, dir);
    git({"commit", "-q", "-m", "init"}, dir);
    // The commit before the run. It is the base against which the gate must judge the changes,
    // both now and after the restart.
    std::string tip = unicode::trimmed(git({"rev-parse", "HEAD"}, dir));

    Fixture f;
    f.runner->fakeAgentTurn = [dir](const std::string& nodeID, const WorkflowAgentConfig&,
                                    const std::string&) -> WorkflowRunner::TurnResult {
        if (nodeID == "b") {
            if (!files::writeAtomically(std::filesystem::path(dir) / "stray.txt", "stray\n"))
                return unexpected(std::string("cannot write stray.txt"));
            try {
                git({"add", "stray.txt"}, dir);
                git({"commit", "-q", "-m", "stray"}, dir);
            } catch (const std::exception& e) {
                // A git error becomes a failed turn instead of an exception passing through the
                // runner. The pause reason would then differ from gateFailed, and the check below
                // would say so.
                return unexpected(std::string(e.what()));
            }
        }
        return "output-" + nodeID;
    };
    WorkflowBoard board = baseBoard("board-diff-gate", "DiffGateSelfTest");
    board.nodes = {agentNode("a"), agentNode("b", std::vector<WorkflowGate>{WorkflowGate::diffTouchesOnly({"allowed/**"})}),
                   agentNode("c")};
    board.links = {link("a", "b"), link("b", "c")};
    // startOn would use the temporary folder as the project; here the project has to be the
    // scratch repository, so the board is saved and started by hand.
    f.store->save(board, dir);
    std::string id = f.runner->start(board, dir, "selftest");
    f.waitForPause(id, "b");
    auto run = f.stored(id);
    check(run.has_value(), "diff-gate paused run vanished");
    check(run->pauseReason == WorkflowRun::PauseReason::gateFailed, "expected gateFailed, got " + reasonText(run->pauseReason));
    check(run->baseRef == tip, "run.baseRef " + run->baseRef.value_or("nil") + " != pre-run tip " + tip);
    auto b = run->nodeRun("b");
    std::string gateFailure = b && b->gateFailure ? *b->gateFailure : "nil";
    check(gateFailure.find("stray") != std::string::npos, "gateFailure missing stray path: " + gateFailure);
    std::string head = unicode::trimmed(git({"rev-parse", "HEAD"}, dir));
    // The rest depends on HEAD having moved. A runner that took the current HEAD as its base after
    // the restart would see no difference and let stray.txt through; with HEAD still at the tip,
    // both bases would give the same answer.
    check(head != tip, "agent did not advance HEAD; restart probe would be vacuous");

    auto restarted = std::make_shared<WorkflowRunner>();
    restarted->providerResolver = everyAgentInstalled;
    // Shared with the callback by value, so the list lives as long as the runner that may still
    // write to it.
    auto turns = std::make_shared<std::vector<std::string>>();
    restarted->fakeAgentTurn = [turns](const std::string& nodeID, const WorkflowAgentConfig&,
                                       const std::string&) -> WorkflowRunner::TurnResult {
        turns->push_back(nodeID);
        return "retry-" + nodeID;
    };
    restarted->retryNode(id, dir);
    // The run is already stored as paused when the retry is requested, so the state alone would
    // end this wait at once. Asking for a recorded turn as well makes sure that the retry has
    // really begun.
    bool finished = waitFor(20, [&] {
        auto r = f.stored(id);
        return !turns->empty() && r &&
               (r->state == WorkflowRunState::paused || r->state == WorkflowRunState::succeeded ||
                r->state == WorkflowRunState::failed);
    });
    run = f.stored(id);
    if (!finished || !run)
        throw Failure("after restart, retry never finished a turn (state " + f.state(id) + ", turns " +
                      quotedList(*turns, false) + ", reason " + reasonText(run ? run->pauseReason : std::nullopt) + ")");
    // Only the paused node is to be retried: a is done, and c must not start while b's gate still
    // fails.
    check(*turns == std::vector<std::string>{"b"}, "retry ran " + quotedList(*turns, false) + ", expected only [\"b\"]");
    // The retried turn changes no files, so success here can only mean that the gate lost sight of
    // the earlier commit. The other outcome that must be told apart is the expected one, a new
    // pause at b; whatever is left falls through to the last throw.
    if (run->state == WorkflowRunState::succeeded)
        throw Failure("restart FAIL-OPEN: retry passed diffTouchesOnly after restart and the run SUCCEEDED with stray.txt "
                      "still present=" +
                      std::string(fs::exists(repo / "stray.txt") ? "true" : "false") + "; turns " + quotedList(*turns, false) +
                      "; baseRef=" + run->baseRef.value_or("nil") + " head=" + head);
    if (run->state == WorkflowRunState::paused && run->pausedNodeID == "b" &&
        run->pauseReason == WorkflowRun::PauseReason::gateFailed) {
        // The base must still be the commit from before the first turn. A base moved to the new
        // HEAD would hide the stray file.
        check(run->baseRef == tip, "baseRef changed across restart: " + run->baseRef.value_or("nil"));
        auto retried = run->nodeRun("b");
        check(retried && retried->state == WorkflowRunState::failed, "retried gate did not leave b failed");
        check(fs::exists(repo / "stray.txt"), "stray.txt disappeared \u2014 probe no longer proves the gate");
        return;
    }
    throw Failure("after a real retry expected pause@b/gateFailed, got " + f.state(id) + "/" +
                  run->pausedNodeID.value_or("nil") + "/" + reasonText(run->pauseReason));
}

// MARK: - Review edge and stage boards

void aReviewEdgeFramesTheBrief() {
    Fixture f;
    WorkflowBoard board = chainBoard();
    board.links = {link("a", "b"), link("b", "c", WorkflowLinkKind::review)};
    startOn(f, board);
    // Waits for c's prompt and not for the end of the run, since the prompts are all this scenario
    // reads. The run may still be going when the fixture is destroyed; the life token covers turns
    // that come after that.
    waitFor(20, [&] { return f.briefs.count("c") > 0; });
    check(f.briefs.count("c"), "c never ran (briefs " + quotedList(f.briefKeys(), true) + ")");
    check(f.briefs["c"].find("Review this work") != std::string::npos, "a review edge did not frame c's brief");
    // The plain link from a to b serves as the counterexample: without it, a runner that framed
    // all prompts as reviews would pass.
    check(f.briefs.count("b") && f.briefs["b"].find("Review this work") == std::string::npos,
          "a plain edge wrongly framed b's brief as a review");
    check(f.briefs["c"].find("output-b") != std::string::npos, "the review brief lost the upstream output");
}

void aStageBoardHonoursItsGates() {
    Fixture f;
    // The gate sits on d in the second stage, so the first stage finishes and the run must then
    // stop instead of succeeding.
    std::string id = startOn(f, stageBoard(std::vector<WorkflowGate>{WorkflowGate::commandGate("false", true)}));
    f.waitForState(id, WorkflowRunState::paused);
    check(f.stateIs(id, WorkflowRunState::paused), f.describe(id, "a stage gate did not stop the run"));
    auto run = f.stored(id);
    check(run && run->pauseReason == WorkflowRun::PauseReason::gateFailed, f.describe(id, "expected gateFailed on a stage board"));
    check(f.briefs.count("a"), "the first stage never ran");
}

void aStageBoardPausesRatherThanFailing() {
    Fixture f;
    // c is in the second stage, so by the time it fails the first stage has a succeeded row that
    // the pause must keep.
    f.failing = {"c"};
    std::string id = startOn(f, stageBoard());
    f.waitForState(id, WorkflowRunState::paused);
    check(f.stateIs(id, WorkflowRunState::paused), f.describe(id, "a failed stage did not pause"));
    check(!f.stateIs(id, WorkflowRunState::failed), "a failed stage still fails the whole run");
    auto run = f.stored(id);
    bool kept = run && std::any_of(run->stageRuns.begin(), run->stageRuns.end(),
                                   [](const WorkflowStageRun& s) { return s.state == WorkflowRunState::succeeded; });
    check(kept, "the completed stage's work was discarded");
}

void aStageBoardHonoursTheCeiling() {
    Fixture f;
    WorkflowBoard board = stageBoard();
    board.costCeiling = 1.0;
    f.runner->spendProbe = [](const std::vector<std::string>&) { return 5.0; };
    std::string id = startOn(f, board);
    f.waitForState(id, WorkflowRunState::paused);
    check(f.stateIs(id, WorkflowRunState::paused), f.describe(id, "a stage board ignored its ceiling"));
    auto run = f.stored(id);
    check(run && run->pauseReason == WorkflowRun::PauseReason::budgetExceeded, f.describe(id, "expected budgetExceeded"));
    check(f.briefs.empty(), "the ceiling did not stop it BEFORE spending");
}

// MARK: - Loops

int64_t roundsOf(const Fixture& f, const std::string& id) {
    auto run = f.stored(id);
    if (!run || !run->loopRounds) return -1;
    auto it = run->loopRounds->find("loop");
    return it == run->loopRounds->end() ? -1 : it->second;
}

void aLoopStopsWhenSatisfied() {
    Fixture f;
    // The first pass scores 50, below the 80 that is asked for, so a revises once; the second
    // scores 90 and the loop ends. That makes one extra round and two probes, b=50 and b=90.
    f.scores = {50, 90};
    std::string id = startOn(f, loopBoard(5, 80));
    f.waitForState(id, WorkflowRunState::succeeded);
    check(f.stateIs(id, WorkflowRunState::succeeded), f.describe(id, "converging loop did not finish"));
    check(roundsOf(f, id) == 1, f.describe(id, "expected exactly 1 extra round"));
    check(f.probeLog == std::vector<std::string>{"b=50", "b=90"}, f.describe(id, "the rubric did not run twice"));
    auto b = f.stored(id)->nodeRun("b");
    check(b && b->score == 90, f.describe(id, "the winning score was not recorded"));
}

void aLoopStopsAtMaxRounds() {
    Fixture f;
    // A single score repeats for ever, so b stays at 10 and never reaches 80. After the first pass
    // and two extra rounds the run must pause as exhausted, with its finished work still on
    // record.
    f.scores = {10};
    std::string id = startOn(f, loopBoard(2, 80));
    f.waitForState(id, WorkflowRunState::paused);
    check(f.stateIs(id, WorkflowRunState::paused), f.describe(id, "a non-converging loop did not stop"));
    auto run = f.stored(id);
    check(run && run->pauseReason == WorkflowRun::PauseReason::loopExhausted, f.describe(id, "expected loopExhausted"));
    check(roundsOf(f, id) == 2, f.describe(id, "expected exactly maxRounds rounds"));
    check(std::any_of(run->nodeRuns.begin(), run->nodeRuns.end(),
                      [](const WorkflowNodeRun& n) { return n.state == WorkflowRunState::succeeded; }),
          f.describe(id, "a stopped loop discarded its work"));
}

void reviseSeesItsOwnPreviousOutput() {
    Fixture f;
    // No scores are set, so the probe gives none and the loop runs until its two rounds are used
    // up. Since briefs keeps the latest prompt, a's entry then comes from a revise round and not
    // from its first turn.
    std::string id = startOn(f, loopBoard(2, 999));
    f.waitForState(id, WorkflowRunState::paused);
    check(f.stateIs(id, WorkflowRunState::paused), "the loop never stopped (state " + f.state(id) + ")");
    check(f.briefs["a"].find("Revise your own work") != std::string::npos, "round 2 did not frame a's brief as a revision");
    check(f.briefs["a"].find("output-b") != std::string::npos, "the revise brief lost the feedback it was given");
}

void aLoopCannotEscapeTheCostCeiling() {
    Fixture f;
    // Fifty rounds and a target of 999 leave the ceiling as the expected reason to stop. The check
    // on budgetExceeded then shows that the loop's own limit did not get there first.
    WorkflowBoard board = loopBoard(50, 999);
    board.costCeiling = 1.0;
    f.runner->spendProbe = [](const std::vector<std::string>&) { return 5.0; };
    std::string id = startOn(f, board);
    f.waitForState(id, WorkflowRunState::paused);
    check(f.stateIs(id, WorkflowRunState::paused), "a loop over the ceiling did not pause");
    auto run = f.stored(id);
    check(run && run->pauseReason == WorkflowRun::PauseReason::budgetExceeded,
          "expected the CEILING to stop it, got " + reasonText(run ? run->pauseReason : std::nullopt));
}

void aFailingGateAdvancesTheLoop() {
    namespace fs = std::filesystem;
    std::string tmp = paths::temporaryDirectory().string() + "/";
    std::string counter = tmp + "krn-rubric-" + uuid::make();
    std::string script = tmp + "krn-rubric-" + uuid::make() + ".sh";
    // The script keeps its count in a file because each call is a new process. A missing file
    // reads as 0, so the first call writes 1 and prints 50, and later calls print 90.
    std::string text = "#!/bin/bash\nN=$(( $(cat " + counter + " 2>/dev/null || echo 0) + 1 )); echo $N > " + counter +
                       "\nif [ \"$N\" -ge 2 ]; then echo 90; else echo 50; fi";
    if (auto ok = files::writeAtomically(script, text); !ok) throw std::runtime_error(ok.error().message);
    if (::chmod(script.c_str(), 0755) != 0) throw std::runtime_error("cannot make the score script executable");
    // Deletes the script and its counter on the way out, also when a check throws. Removing a
    // counter that was never written is not an error.
    struct Cleanup {
        std::string a, b;
        ~Cleanup() {
            std::error_code ec;
            fs::remove(a, ec);
            fs::remove(b, ec);
        }
    } cleanup{script, counter};
    Fixture f;
    WorkflowBoard board = loopBoard(3, 80);
    // Gives b a real score gate with the same bar of 80 as the loop. The first result, 50, fails
    // the gate, and that failure must lead to another round instead of pausing the run.
    for (auto& n : board.nodes)
        if (n.id == "b" && n.agent) n.agent->gates = std::vector<WorkflowGate>{WorkflowGate::score(script, 80)};
    // With no scores the fixture's probe stays out of the way, so the score can come only from the
    // script.
    f.scores.clear();
    std::string id = startOn(f, board);
    f.waitForState(id, WorkflowRunState::succeeded, 30);
    check(f.stateIs(id, WorkflowRunState::succeeded), f.describe(id, "a failing gate did not advance the loop"));
    check(roundsOf(f, id) == 1, f.describe(id, "expected exactly one extra round"));
}

void everyLoopRoundLeavesARecord() {
    Fixture f;
    // 40 and 60 miss the bar of 80 and 90 clears it, so both nodes go through three passes and two
    // of them are extra rounds.
    f.scores = {40, 60, 90};
    std::string id = startOn(f, loopBoard(5, 80));
    f.waitForState(id, WorkflowRunState::succeeded, 30);
    check(f.stateIs(id, WorkflowRunState::succeeded), f.describe(id, "the loop never converged"));
    auto run = f.stored(id);
    check(run.has_value(), "run vanished");
    auto attemptsA = run->attempts("a");
    check(attemptsA.size() == 3,
          f.describe(id, "expected 3 recorded attempts for 'a', got " + std::to_string(attemptsA.size())));
    std::vector<int64_t> numbers;
    for (const auto& t : attemptsA) numbers.push_back(t.attemptNumber());
    check(numbers == std::vector<int64_t>{1, 2, 3}, f.describe(id, "attempts misnumbered: " + numberList(numbers)));
    // Attempts without a score are left out here, so a round that lost its score shows up as a
    // shorter list and fails the comparison.
    std::vector<int64_t> scores;
    for (const auto& t : run->attempts("b"))
        if (t.score) scores.push_back(*t.score);
    check(scores == std::vector<int64_t>{40, 60, 90},
          f.describe(id, "expected scores [40, 60, 90], got " + numberList(scores)));
    // attempts() includes the earlier rounds, while nodeRuns keeps just the current record for a
    // node. Code that counts or reads nodeRuns relies on this split.
    check(countRecords(*run, "a") == 1, f.describe(id, "archived rounds leaked back into nodeRuns"));
}

}  // namespace

// Runs the scenarios in table order and returns 0 if they all pass, or 1 at the first failure
// without running the rest. The application must exist before the first scenario, because the
// waits run Qt event loops.
int32_t run() {
    SelfTestSupport::ensureApplication();
    // Remembered here because each fixture puts its own store into the shared services. Both ways
    // out put it back, and by then the scenario's fixture has been destroyed.
    auto previous = WorkflowServices::shared().store;
    const std::vector<std::pair<const char*, void (*)()>> scenarios = {
        {"pause keeps completed work and resume replays it", pauseThenResumeReplaysCompletedWork},
        {"skip clears the pause", skipCarriesTheRunPastTheFailedNode},
        {"a paused run holds its board", aPausedRunHoldsItsBoard},
        {"a paused run can be cancelled", aPausedRunCanBeCancelled},
        {"a run paused BEFORE a restart can be cancelled", aRunPausedBeforeARestartCanBeCancelled},
        {"resume stays inside a cron-scoped run", resumeKeepsACronScopedRunScoped},
        {"skip works on a node that never started", skipWorksOnANodeThatNeverStarted},
        {"two consecutive resumes", twoConsecutiveResumesStayCorrect},
        {"gate failure pauses and skip resumes", gateFailurePausesAndSkipResumes},
        {"cost ceiling pauses before the first node", costCeilingPausesAndSkipEscapes},
        {"restart then retry keeps diffTouchesOnly honest", restartThenRetryKeepsDiffGateHonest},
        {"a review edge frames the brief as a review", aReviewEdgeFramesTheBrief},
        {"a loop stops when its score clears", aLoopStopsWhenSatisfied},
        {"a loop that never converges stops at maxRounds", aLoopStopsAtMaxRounds},
        {"revise sees its own previous output", reviseSeesItsOwnPreviousOutput},
        {"a loop cannot escape the cost ceiling", aLoopCannotEscapeTheCostCeiling},
        {"a FAILING real gate advances the loop", aFailingGateAdvancesTheLoop},
        {"every loop round leaves a record", everyLoopRoundLeavesARecord},
        {"a STAGE board honours its gates", aStageBoardHonoursItsGates},
        {"a STAGE board keeps earned work when a stage fails", aStageBoardPausesRatherThanFailing},
        {"a STAGE board honours the cost ceiling", aStageBoardHonoursTheCeiling},
    };
    for (const auto& [label, scenario] : scenarios) {
        // A failed check leaves the scenario as an exception, so its fixture and scratch files are
        // cleaned up before the message is printed with the scenario's label.
        try {
            scenario();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "workflow-runner self-test failed [%s]: %s\n", label, e.what());
            std::fflush(stderr);
            WorkflowServices::shared().store = previous;
            return 1;
        }
    }
    std::printf("workflow-runner self-test passed (%zu scenarios)\n", scenarios.size());
    std::fflush(stdout);
    WorkflowServices::shared().store = previous;
    return 0;
}

}  // namespace kestrune::WorkflowRunnerSelfTest
