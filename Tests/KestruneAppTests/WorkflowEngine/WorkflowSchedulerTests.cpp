/*
 * Drives the cron scheduler with an in-memory store and runner and with a clock passed in by the
 * test, so most cases call tickForTesting with a chosen moment and never wait. A tick takes the
 * projects, reads their boards from the registered store and hands a due node's board to the
 * registered runner; lastFired and the state file then show what was remembered. The services are
 * process-wide, so a ServicesScope must be in place before the first tick and outlive the
 * scheduler. The loop test is the exception: it uses start and stop and has to pump the event loop
 * for the ticks to arrive.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>

#include "../Shell/ShellTestApp.h"
#include "TestSupport.h"
#include "Workflow/WorkflowPlanner.h"
#include "Workflow/WorkflowServices.h"
#include "WorkflowEngine/WorkflowScheduler.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Serves boards from a map that a test may replace between ticks, which stands for the user
// editing a board. The counters are atomic because boards() also notes calls that come from a
// thread other than the GUI one.
class FakeStore : public WorkflowStoreAPI {
public:
    std::map<std::string, std::vector<WorkflowBoard>> byProject;
    std::atomic<int> boardCalls{0};
    // Once set it stays set, so a single call from the wrong thread is still seen when the test
    // checks at the end.
    std::atomic<bool> offMainThread{false};

    std::vector<WorkflowBoard> boards(const std::string& project) override {
        ++boardCalls;
        // The application object is dereferenced here, so it has to exist before any tick; the
        // ticking tests call shellApp() first for that.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMainThread = true;
        auto it = byProject.find(project);
        // An unknown project yields no boards, and find() leaves the map as it was, where
        // operator[] would add an entry.
        return it == byProject.end() ? std::vector<WorkflowBoard>{} : it->second;
    }
    void save(const WorkflowBoard&, const std::string&) override {}
    void deleteBoard(const std::string&, const std::string&) override {}
    void appendRun(const WorkflowRun&, const std::string&) override {}
    void updateRun(const WorkflowRun&, const std::string&) override {}
    std::vector<WorkflowRun> runs(const std::string&, const std::string&) override { return {}; }
};

// Holds copies, so a test can change the stored board afterwards and still compare what was handed
// over at the time.
struct StartCall {
    WorkflowBoard board;
    std::string project;
    std::string trigger;
};

class FakeRunner : public WorkflowRunnerAPI {
public:
    std::vector<StartCall> starts;
    // A board absent from this map has no run in progress, which is the state every test begins
    // in.
    std::map<std::string, WorkflowRunState> active;  // board id -> state of its run in progress
    std::string answer = "run-1";

    std::string start(const WorkflowBoard& board, const std::string& project, const std::string& trigger) override {
        // Recorded before the answer is given, so starts counts attempts: a refused start is in
        // the list as well.
        starts.push_back({board, project, trigger});
        return answer;
    }
    void cancel(const std::string&, const std::string&) override {}
    std::optional<WorkflowRun> activeRun(const std::string& boardID) override {
        auto it = active.find(boardID);
        if (it == active.end()) return std::nullopt;
        WorkflowRun run;
        run.id = "active";
        run.boardID = boardID;
        run.state = it->second;
        return run;
    }
};

// Registers the fakes and puts back whatever was registered before.
class ServicesScope {
public:
    // The initializer list saves the old services before the body overwrites them. Either argument
    // may be null, which is how a test runs without a store or a runner.
    ServicesScope(std::shared_ptr<WorkflowStoreAPI> store, std::shared_ptr<WorkflowRunnerAPI> runner)
        : savedStore_(WorkflowServices::shared().store), savedRunner_(WorkflowServices::shared().runner) {
        WorkflowServices::shared().store = std::move(store);
        WorkflowServices::shared().runner = std::move(runner);
    }
    // Runs on an early return from a failed ASSERT too, so one failing test does not leave its
    // fakes registered for the next.
    ~ServicesScope() {
        WorkflowServices::shared().store = savedStore_;
        WorkflowServices::shared().runner = savedRunner_;
    }

private:
    std::shared_ptr<WorkflowStoreAPI> savedStore_;
    std::shared_ptr<WorkflowRunnerAPI> savedRunner_;
};

// The id given here is the key under which a firing is remembered, so two nodes with the same id
// share one cooldown.
WorkflowNode cronNode(std::string id, int64_t hour, int64_t minute, bool enabled = true) {
    WorkflowNode n;
    n.id = std::move(id);
    n.kind = WorkflowNodeKind::cron;
    n.cron = WorkflowCron{hour, minute, enabled};
    return n;
}

WorkflowNode agentNode(std::string id) {
    WorkflowNode n;
    n.id = std::move(id);
    n.kind = WorkflowNodeKind::agent;
    n.agent = WorkflowAgentConfig{};
    return n;
}

WorkflowLink link(std::string from, std::string to) {
    WorkflowLink l;
    // The id is built before the two names are moved from; moving them first would leave it
    // without dependable text.
    l.id = from + "->" + to;
    l.fromID = std::move(from);
    l.toID = std::move(to);
    return l;
}

// A cron node at 09:30 that sets off agent a1; agent a2 stands apart.
WorkflowBoard nightlyBoard(std::string id = "b1", std::string cronID = "c1") {
    WorkflowBoard b;
    b.id = std::move(id);
    b.name = "Nightly";
    b.nodes = {cronNode(cronID, 9, 30), agentNode("a1"), agentNode("a2")};
    b.links = {link(cronID, "a1")};
    return b;
}

// Reads the moment as UTC, so the results do not depend on the zone of the machine. Only hour and
// minute are returned: 09:30:20 and 09:30:50 both give {9, 30}, so both match a node set for
// 09:30.
const WorkflowScheduling::Calendar utc = [](Date d) {
    std::time_t t = system_clock::to_time_t(d);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return std::pair<int, int>{tm.tm_hour, tm.tm_min};
};

// A moment on one fixed day: at(9, 30, 20) is 2026-03-02T09:30:20Z. Tests reach other days by
// adding or taking away hours(24).
Date at(int hour, int minute, int second) {
    return sys_days(2026y / March / 2) + hours(hour) + minutes(minute) + seconds(second);
}

WorkflowScheduler::ProjectsProvider projects(std::vector<std::string> paths) {
    // Captures the list by value, because the returned function is called after this one has ended
    // and its parameter is gone.
    return [paths] { return paths; };
}

// The file sits one folder below the temporary directory, which lets a test block saving by
// putting a plain file in that folder's place.
fs::path stateFileIn(const fs::path& root) { return root / "workflows" / "scheduler-state.json"; }

// Follows one node through time with a single state file: too early, due, repeated, after a
// relaunch, moved to another minute and due again the next day. The steps build on each other,
// since each depends on the firing recorded at 09:30:20.
TEST(WorkflowScheduler, FiresOnceWithinTheCooldownAndRemembersAcrossRestarts) {
    testing::shellApp();
    auto store = std::make_shared<FakeStore>();
    auto runner = std::make_shared<FakeRunner>();
    store->byProject["/p"] = {nightlyBoard()};
    ServicesScope scope(store, runner);
    testing::LogCapture logs;
    auto url = stateFileIn(testing::makeTempDir("sched"));

    {
        WorkflowScheduler scheduler(url);
        EXPECT_EQ(scheduler.cooldown(), seconds(600));
        // Ten seconds early is still minute 29, so nothing is due; the match is on the minute, not
        // on nearness.
        scheduler.tickForTesting(projects({"/p"}), at(9, 29, 50), utc);
        EXPECT_TRUE(runner->starts.empty());
        EXPECT_FALSE(fs::exists(url));  // nothing fired, nothing written

        scheduler.tickForTesting(projects({"/p"}), at(9, 30, 20), utc);
        ASSERT_EQ(runner->starts.size(), 1u);
        EXPECT_EQ(runner->starts[0].trigger, "cron");
        EXPECT_EQ(runner->starts[0].project, "/p");
        // The runner gets only what the cron node sets off: of the three nodes on the board one is
        // left, the agent a1.
        EXPECT_EQ(runner->starts[0].board, *WorkflowPlanner::triggeredSubgraph("c1", nightlyBoard()));
        EXPECT_EQ(runner->starts[0].board.nodes.size(), 1u);
        EXPECT_EQ(logs.matching("WorkflowScheduler: fired"),
                  std::vector<std::string>{"WorkflowScheduler: fired cron node c1 on board b1"});
        // The whole text is compared, so indentation, the final newline and the time format are
        // part of what is kept stable.
        EXPECT_EQ(testing::readFile(url), "{\n  \"lastFired\": {\n    \"c1\": \"2026-03-02T09:30:20Z\"\n  }\n}\n");

        // The minute still matches here; it is the firing 30 seconds earlier that holds the node
        // back.
        scheduler.tickForTesting(projects({"/p"}), at(9, 30, 50), utc);
        EXPECT_EQ(runner->starts.size(), 1u);
    }

    // Relaunched within the same minute: the file holds the firing.
    WorkflowScheduler relaunched(url);
    // Checked before any tick, so the entry can only have come from reading the file in the
    // constructor.
    EXPECT_EQ(relaunched.lastFired(), (std::map<std::string, Date>{{"c1", at(9, 30, 20)}}));
    relaunched.tickForTesting(projects({"/p"}), at(9, 30, 55), utc);
    EXPECT_EQ(runner->starts.size(), 1u);

    // Moved to 09:35 after firing at 09:30: 300 seconds is within the cooldown.
    auto moved = nightlyBoard();
    moved.nodes[0].cron->minute = 35;
    store->byProject["/p"] = {moved};
    // Minute 35 matches the moved node, so the cooldown alone stops it. The recorded moment is
    // 09:30:20, which makes 280 seconds gone by out of the 600 needed.
    relaunched.tickForTesting(projects({"/p"}), at(9, 35, 0), utc);
    EXPECT_EQ(runner->starts.size(), 1u);

    // Next day at 09:30 it fires again.
    store->byProject["/p"] = {nightlyBoard()};
    // The board with minute 30 has to be back in the store first. By now 86,380 seconds have
    // passed since the recorded firing, far beyond the cooldown.
    relaunched.tickForTesting(projects({"/p"}), at(9, 30, 0) + hours(24), utc);
    EXPECT_EQ(runner->starts.size(), 2u);
}

// Puts several boards before one tick to show which nodes are due, which board is handed to the
// runner and how a shared node id or a repeated project is treated.
TEST(WorkflowScheduler, WhatFiresAndWhatStarts) {
    testing::shellApp();
    auto store = std::make_shared<FakeStore>();
    auto runner = std::make_shared<FakeRunner>();
    ServicesScope scope(store, runner);
    auto url = stateFileIn(testing::makeTempDir("sched"));

    WorkflowBoard lone;  // its cron node sets nothing off: the whole board runs
    lone.id = "b-lone";
    lone.nodes = {cronNode("c-lone", 9, 30), agentNode("x")};
    WorkflowBoard off;  // disabled, and a node at another minute
    off.id = "b-off";
    off.nodes = {cronNode("c-off", 9, 30, false), cronNode("c-later", 9, 31)};
    // The last two boards carry a cron node with the same id, so firing it for b1 also uses it up
    // for b2.
    store->byProject["/p"] = {lone, off, nightlyBoard("b1", "shared"), nightlyBoard("b2", "shared")};

    WorkflowScheduler scheduler(url);
    // Naming /p twice makes its boards come up twice in one tick, and /elsewhere has none in the
    // store; neither adds a start.
    scheduler.tickForTesting(projects({"/p", "/p", "/elsewhere"}), at(9, 30, 0), utc);
    ASSERT_EQ(runner->starts.size(), 2u);  // the second scan and the second board find "shared" fired
    EXPECT_EQ(runner->starts[0].board, lone);
    EXPECT_EQ(runner->starts[1].board.id, "b1");
    auto fired = scheduler.lastFired();
    EXPECT_EQ(fired.size(), 2u);
    // With the size of 2 above, this also proves that c-off and c-later left no record.
    EXPECT_TRUE(fired.count("c-lone") && fired.count("shared"));

    // A firing recorded in the future (clock set back) holds until 600 seconds past it.
    WorkflowScheduler setBack(url);
    store->byProject["/p"] = {lone};
    // The record says 2 March 09:30 and the clock now says 1 March 09:30. The time gone by is
    // minus 86,400 seconds, which is under 600, so the node is held back although its minute
    // matches.
    setBack.tickForTesting(projects({"/p"}), at(9, 30, 0) - hours(24), utc);
    EXPECT_EQ(runner->starts.size(), 2u);
}

TEST(WorkflowScheduler, ARefusedStartIsLoggedAndNotRecordedAsFired) {
    testing::shellApp();
    auto store = std::make_shared<FakeStore>();
    auto runner = std::make_shared<FakeRunner>();
    store->byProject["/p"] = {nightlyBoard()};
    ServicesScope scope(store, runner);
    auto url = stateFileIn(testing::makeTempDir("sched"));
    testing::LogCapture logs;
    // With this answer the scheduler takes the start as refused. Recording it as fired would begin
    // the cooldown and lose the retry in the second tick.
    runner->answer = "";
    WorkflowScheduler scheduler(url);
    scheduler.tickForTesting(projects({"/p"}), at(9, 30, 0), utc);
    scheduler.tickForTesting(projects({"/p"}), at(9, 30, 30), utc);
    EXPECT_EQ(runner->starts.size(), 2u);  // the next tick of the minute tries again
    EXPECT_TRUE(scheduler.lastFired().empty());
    EXPECT_FALSE(std::filesystem::exists(url));
    EXPECT_EQ(logs.matching("WorkflowScheduler: start refused for cron node ").size(), 2u);
    EXPECT_TRUE(logs.matching("WorkflowScheduler: fired").empty());
}

TEST(WorkflowScheduler, ABoardWithARunInProgressIsSkippedAndNotRecorded) {
    testing::shellApp();
    auto store = std::make_shared<FakeStore>();
    auto runner = std::make_shared<FakeRunner>();
    store->byProject["/p"] = {nightlyBoard()};
    ServicesScope scope(store, runner);
    auto url = stateFileIn(testing::makeTempDir("sched"));
    WorkflowScheduler scheduler(url);

    // The same moment can be used for both states because a skipped board leaves no record, so no
    // cooldown carries over from one round to the next.
    for (auto state : {WorkflowRunState::pending, WorkflowRunState::running}) {
        runner->active["b1"] = state;
        scheduler.tickForTesting(projects({"/p"}), at(9, 30, 0), utc);
        EXPECT_TRUE(runner->starts.empty());
        EXPECT_TRUE(scheduler.lastFired().empty());
        EXPECT_FALSE(fs::exists(url));
    }
    // A paused run does not hold the scheduler back; the runner decides.
    runner->active["b1"] = WorkflowRunState::paused;
    // Still within minute 30, so the node skipped at 09:30:00 gets its firing later in the same
    // minute once the run no longer blocks it.
    scheduler.tickForTesting(projects({"/p"}), at(9, 30, 30), utc);
    EXPECT_EQ(runner->starts.size(), 1u);
    EXPECT_EQ(scheduler.lastFired().count("c1"), 1u);
}

TEST(WorkflowScheduler, WithoutRunnerRecordsAndLogsWithoutStoreDoesNothing) {
    testing::shellApp();
    auto store = std::make_shared<FakeStore>();
    store->byProject["/p"] = {nightlyBoard()};
    auto url = stateFileIn(testing::makeTempDir("sched"));
    testing::LogCapture logs;
    {
        // The inner block ends before the next scope is made, so that one saves the services from
        // before the test and not these nulls.
        ServicesScope scope(nullptr, nullptr);
        WorkflowScheduler scheduler(url);
        scheduler.tickForTesting(projects({"/p"}), at(9, 30, 0), utc);
        EXPECT_TRUE(scheduler.lastFired().empty());
        EXPECT_FALSE(fs::exists(url));
    }
    ServicesScope scope(store, nullptr);
    WorkflowScheduler scheduler(url);
    scheduler.tickForTesting(projects({"/p"}), at(9, 30, 0), utc);
    // With no runner there is nobody to refuse, so the firing counts and its cooldown begins even
    // though no run was started.
    EXPECT_EQ(scheduler.lastFired(), (std::map<std::string, Date>{{"c1", at(9, 30, 0)}}));
    // The log capture covers both halves of the test, so a count of one also shows that the half
    // without a store logged no firing.
    EXPECT_EQ(logs.matching("WorkflowScheduler: fired").size(), 1u);
    EXPECT_EQ(WorkflowScheduler::loadState(url).lastFired, scheduler.lastFired());
}

// The file is taken whole or not at all: whatever cannot be read as expected gives an empty map,
// never a partial one. No tick happens, so neither the application nor the services are needed.
TEST(WorkflowScheduler, StateFileReadingRule) {
    auto dir = testing::makeTempDir("state");
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        std::map<std::string, Date> expected;
    };
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, {}},
        {"invalid JSON", "{\"lastFired\": {", {}},
        {"not an object", "[]", {}},
        {"missing key", "{\"fired\": {\"c1\": \"2026-03-02T09:30:00Z\"}}", {}},
        {"fraction of a second", "{\"lastFired\": {\"c1\": \"2026-03-02T09:30:00.500Z\"}}", {}},
        {"zone offset", "{\"lastFired\": {\"c1\": \"2026-03-02T10:30:00+01:00\"}}", {}},
        {"number", "{\"lastFired\": {\"c1\": 794741400}}", {}},
        {"one bad entry spoils all",
         "{\"lastFired\": {\"c1\": \"2026-03-02T09:30:00Z\", \"c2\": \"yesterday\"}}", {}},
        {"other keys ignored", "{\"version\": 3, \"lastFired\": {\"c1\": \"2026-03-02T09:30:00Z\"}}",
         {{"c1", at(9, 30, 0)}}},
        {"empty map", "{\"lastFired\": {}}", {}},
    };
    for (const auto& c : cases) {
        // Each case has its own file name, so the missing file case does not find text left by
        // another one.
        auto url = dir / (std::string(c.name) + ".json");
        if (c.text) testing::writeFile(url, *c.text);
        EXPECT_EQ(WorkflowScheduler(url).lastFired(), c.expected) << c.name;
    }

    // Written sorted, in whole seconds, and read back the same.
    WorkflowScheduler::StateFile state{{{"zeta", at(7, 0, 0) + milliseconds(750)}, {"alpha", at(8, 15, 1)}}};
    // 07:00:00.750 is written as 07:00:00Z. The fraction must be dropped, because the reading rule
    // above rejects a time that has one.
    EXPECT_EQ(WorkflowScheduler::encodeState(state),
              "{\n  \"lastFired\": {\n    \"alpha\": \"2026-03-02T08:15:01Z\",\n    \"zeta\": \"2026-03-02T07:00:00Z\"\n  }\n}\n");
    auto decoded = WorkflowScheduler::decodeState(WorkflowScheduler::encodeState(state));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->lastFired.at("alpha"), at(8, 15, 1));
    EXPECT_EQ(decoded->lastFired.at("zeta"), at(7, 0, 0));
}

TEST(WorkflowScheduler, AFailedSaveIsLoggedAndKeepsTheMap) {
    testing::shellApp();
    auto store = std::make_shared<FakeStore>();
    auto runner = std::make_shared<FakeRunner>();
    store->byProject["/p"] = {nightlyBoard()};
    ServicesScope scope(store, runner);
    auto dir = testing::makeTempDir("sched");
    // A plain file already has the name of the folder, so the folder cannot be made and the save
    // must fail.
    testing::writeFile(dir / "workflows", "a file where the folder should be");
    testing::LogCapture logs;
    WorkflowScheduler scheduler(stateFileIn(dir));
    scheduler.tickForTesting(projects({"/p"}), at(9, 30, 0), utc);
    EXPECT_EQ(runner->starts.size(), 1u);
    // The record in memory survives the failed save, so the cooldown still holds for as long as
    // this scheduler lives.
    EXPECT_EQ(scheduler.lastFired().count("c1"), 1u);
    EXPECT_EQ(logs.matching("WorkflowScheduler: failed to persist state: ").size(), 1u);
}

// Runs the real loop on the real clock. The provider is called off the GUI thread and the store on
// it, so the test has to pump events for a tick to reach the store.
TEST(WorkflowScheduler, TheLoopTicksAtOnceOnTheGUIThreadAndEndsWhenStopped) {
    testing::shellApp();
    auto store = std::make_shared<FakeStore>();
    ServicesScope scope(store, std::make_shared<FakeRunner>());
    auto url = stateFileIn(testing::makeTempDir("sched"));
    // Loops are counted for the whole process, so the test compares with the number found at the
    // start and not with zero.
    const int before = WorkflowScheduler::liveLoopsForTesting();
    std::atomic<int> provided{0};
    std::atomic<bool> providedOffMain{false};
    // Captures the counters by reference, so they are declared outside the block that holds the
    // scheduler, and the last wait lets the loop end before they go away.
    auto provider = [&] {
        ++provided;
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) providedOffMain = true;
        return std::vector<std::string>{"/p"};
    };

    {
        WorkflowScheduler scheduler(url);
        EXPECT_FALSE(scheduler.isRunning());
        scheduler.start(provider);
        EXPECT_TRUE(scheduler.isRunning());
        ASSERT_TRUE(testing::pumpUntil([&] { return store->boardCalls.load() >= 1; }));
        EXPECT_TRUE(providedOffMain.load());
        EXPECT_FALSE(store->offMainThread.load());

        // A second start replaces the first loop.
        scheduler.start(provider);
        ASSERT_TRUE(testing::pumpUntil([&] { return store->boardCalls.load() >= 2; }));
        // The replaced loop ends in its own time, so the count may be two for a moment before it
        // settles at one.
        ASSERT_TRUE(testing::pumpUntil([&] { return WorkflowScheduler::liveLoopsForTesting() == before + 1; },
                                       seconds(5)));

        scheduler.stop();
        EXPECT_FALSE(scheduler.isRunning());
        ASSERT_TRUE(testing::pumpUntil([&] { return WorkflowScheduler::liveLoopsForTesting() == before; }, seconds(5)));
        // Two starts gave one call each. The waits for the store before each next step make this
        // exact, since no loop is replaced or stopped before its first tick.
        EXPECT_EQ(provided.load(), 2);

        // A stopped scheduler can be started again; this third loop is left running on purpose for
        // the destructor to end.
        scheduler.start(provider);
        ASSERT_TRUE(testing::pumpUntil([&] { return store->boardCalls.load() >= 3; }));
    }
    // Destruction ends the loop too.
    ASSERT_TRUE(testing::pumpUntil([&] { return WorkflowScheduler::liveLoopsForTesting() == before; }, seconds(5)));
}

TEST(WorkflowScheduler, LocalProjectsAreTheLocalWorkspacesWithAPath) {
    WorkspaceState state;
    state.spaces = {
        WorkspaceSpace::make("w1", "One", "", WorkspaceSpace::Tint::blue, "/src/one"),
        WorkspaceSpace::make("w2", "Remote", "", WorkspaceSpace::Tint::red, "/srv/two", "host-1"),
        WorkspaceSpace::make("w3", "Scratch", "", WorkspaceSpace::Tint::green),
        WorkspaceSpace::make("w4", "Four", "", WorkspaceSpace::Tint::cyan, "/src/four"),
    };
    // The remote workspace is left out although it has a path, and the scratch one because it has
    // none; the others keep their order.
    EXPECT_EQ(WorkflowScheduler::localProjects(state), (std::vector<std::string>{"/src/one", "/src/four"}));
    EXPECT_TRUE(WorkflowScheduler::localProjects(WorkspaceState{}).empty());
}

}  // namespace
}  // namespace kestrune
