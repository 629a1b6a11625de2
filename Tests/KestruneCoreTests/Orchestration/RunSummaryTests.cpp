/*
 * Checks how runs are summarised, sorted, set aside and kept in history. Panes, tabs, spaces and
 * workflow runs are built in memory and turned into RunSummary values, whose state, cost, members
 * and order are then compared. Dispositions decide which summaries stay live, and the two stores
 * write JSON files into fresh temporary directories. Several store checks depend on earlier steps
 * in the same test, because each call works on the file the previous one left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Orchestration/RunDispositions.h"
#include "Orchestration/RunHistoryStore.h"
#include "Orchestration/RunStoreFiles.h"
#include "Orchestration/RunSummary.h"
#include "TestSupport.h"

using namespace kestrune;
using State = RunSummary::State;
using Status = AgentPane::Status;
namespace fs = std::filesystem;

namespace {

// Times are offsets in seconds from one fixed instant, so no result depends on the clock.
Date at(int s) { return dates::fromUnixSeconds(1700000000 + s); }

// The source is the id of another pane; following these links is how an orchestration finds its
// members.
AgentPane pane(const std::string& id, AgentPane::Kind kind, Status status, std::optional<std::string> source = std::nullopt,
               bool orchestrator = false) {
    AgentPane p;
    p.id = id;
    p.kind = kind;
    p.status = status;
    p.sourcePaneID = std::move(source);
    p.isOrchestrator = orchestrator;
    return p;
}

// The priced token count is fixed at 5, which is where the 5 in the expected history record comes
// from.
RunOutcome closedWorker(double dollars, int when) {
    Cost c;
    c.dollars = dollars;
    c.pricedTokens = 5;
    return RunOutcome{RunOutcome::WorkerClosed{"w", c, at(when)}};
}

WorkspaceSpace space(const std::string& id, std::vector<WorkspaceTab> tabs) {
    return WorkspaceSpace::make(id, "space " + id, "", WorkspaceSpace::Tint::blue, std::nullopt, std::nullopt, false,
                                std::nullopt, {}, std::move(tabs));
}

// The id equals the name, so a disposition marked under a name finds its summary.
RunSummary summary(const std::string& name, State state, std::optional<Date> ended = std::nullopt) {
    RunSummary s;
    s.id = name;
    s.name = name;
    s.state = state;
    s.endedAt = ended;
    return s;
}

std::vector<std::string> names(const std::vector<RunSummary>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.name);
    return out;
}

const RunSummary::CostLookup noCost = [](const std::string&) { return std::optional<Cost>(); };

}  // namespace

TEST(RunSummary, OrchestrationMembersCostAndEnd) {
    OrchestrationConfig config;
    config.goal = "g";
    config.startedAt = at(0);
    config.outcomes = std::vector<RunOutcome>{closedWorker(1.5, 10), RunOutcome{RunOutcome::MergeDeclined{"b", at(20)}}};
    // The terminal has O as its source yet is no member, since only agent panes count.
    auto tab = WorkspaceTab::make("T", "orch", {pane("O", AgentPane::Kind::claude, Status::idle, std::nullopt, true),
                                                pane("term", AgentPane::Kind::terminal, Status::idle, "O")});
    tab.orchestration = config;
    // Members are found across spaces and through more than one link: W comes from O, and W2 from
    // W. The browser pane is skipped although its source is a member.
    auto other = WorkspaceTab::make("T2", "elsewhere", {pane("W", AgentPane::Kind::codex, Status::done, "O"),
                                                        pane("B", AgentPane::Kind::browser, Status::idle, "W"),
                                                        pane("W2", AgentPane::Kind::kimi, Status::done, "W")});
    auto empty = WorkspaceTab::make("E", "empty");
    empty.orchestration = config;
    std::vector<WorkspaceSpace> spaces = {space("S1", {tab, empty}), space("S2", {other})};

    // Only W has a cost of its own. Its 2.0 is added to the 1.5 recorded when a worker closed,
    // giving 3.5; panes without a cost add nothing.
    auto cost = [](const std::string& id) -> std::optional<Cost> {
        if (id == "W") return Cost{2.0, 10, 0};
        return std::nullopt;
    };
    auto list = RunSummary::orchestrations(spaces, {"O", "W", "W2"}, {}, cost);
    ASSERT_EQ(list.size(), 2u);
    const auto& s = list[0];
    std::vector<std::string> members;
    // The asterisk marks the lead, so one comparison covers membership, order and the lead flag.
    for (const auto& m : s.members) members.push_back(m.paneID + (m.isLead ? "*" : ""));
    EXPECT_EQ(members, (std::vector<std::string>{"O*", "W", "W2"}));
    EXPECT_EQ(s.members[0].name, "claude");
    EXPECT_EQ(s.state, State::idle);
    // The end is the time of the latest outcome, 20 rather than 10, even though that outcome is a
    // declined merge.
    EXPECT_EQ(s.endedAt, at(20));
    EXPECT_EQ(s.cost.dollars, 3.5);
    EXPECT_EQ(s.startedAt, at(0));
    EXPECT_EQ(s.workspaceName, "space S1");

    // A tab without panes still yields a run, because its configuration and outcomes remain. The
    // cost is then just the closed worker's 1.5.
    EXPECT_TRUE(list[1].members.empty());
    EXPECT_EQ(list[1].state, State::idle);
    EXPECT_EQ(list[1].cost.dollars, 1.5);
}

TEST(RunSummary, Rollup) {
    auto m = [](Status st, bool unreviewed = false, std::string id = "x") {
        return RunMember{std::move(id), "n", AgentPane::Kind::claude, st, unreviewed, false};
    };
    // One blocked member outweighs a running one, and a running one outweighs a finished one. The
    // run is done only if all members are, so a single idle member makes it idle, as does having
    // no members.
    EXPECT_EQ(RunSummary::rollup({m(Status::blocked), m(Status::running)}, {}), State::needsYou);
    EXPECT_EQ(RunSummary::rollup({m(Status::running), m(Status::done, true)}, {}), State::running);
    EXPECT_EQ(RunSummary::rollup({m(Status::done), m(Status::done)}, {}), State::done);
    EXPECT_EQ(RunSummary::rollup({m(Status::idle), m(Status::done)}, {}), State::idle);
    // An id in the second argument turns a finished member into one that needs the user.
    EXPECT_EQ(RunSummary::rollup({m(Status::done, false, "p")}, {"p"}), State::needsYou);
    EXPECT_EQ(RunSummary::rollup({}, {}), State::idle);
}

TEST(RunSummary, WorkflowsAndLoosePanes) {
    WorkflowRun paused;
    paused.id = "R1";
    paused.boardID = "gone";
    paused.state = WorkflowRunState::paused;
    paused.startedAt = at(0);
    paused.beginNodeRun("lead", at(1));
    paused.endNodeRun("lead", false, "out", "P-lead", at(2));
    // A node run without a pane yields no member, which is why one member is expected from two
    // node runs.
    paused.beginNodeRun("nopane", at(2));
    // The copy is taken before the paused run is given a pause reason, so that run first shows the
    // fallback word "stopped".
    WorkflowRun failed = paused;
    failed.id = "R2";
    failed.boardID = "B";
    failed.state = WorkflowRunState::failed;
    failed.pauseReason = WorkflowRun::PauseReason::gateFailed;
    WorkflowBoard board;
    board.id = "B";
    board.name = "Nightly";
    auto list = RunSummary::workflows({paused, failed}, {board}, "S", "space", noCost);
    ASSERT_EQ(list.size(), 2u);
    // No board with the id "gone" is passed in, so the run gets a generic name.
    EXPECT_EQ(list[0].name, "workflow");
    EXPECT_EQ(list[0].state, State::needsYou);
    EXPECT_EQ(list[0].note, "paused \u00b7 stopped");
    ASSERT_EQ(list[0].members.size(), 1u);
    EXPECT_TRUE(list[0].members[0].isLead);
    EXPECT_EQ(list[0].members[0].status, Status::done);
    EXPECT_EQ(list[1].name, "Nightly");
    EXPECT_EQ(list[1].state, State::failed);
    // The gate reason is set on this run too, but it shows only while a run is paused.
    EXPECT_EQ(list[1].note, std::nullopt);
    // Cancelled counts as idle, not failed, and its note ignores the gate reason copied from the
    // failed run.
    WorkflowRun cancelled = failed;
    cancelled.state = WorkflowRunState::cancelled;
    EXPECT_EQ(RunSummary::workflows({cancelled}, {board}, "S", "s", noCost)[0].note, "cancelled");
    EXPECT_EQ(RunSummary::workflows({cancelled}, {board}, "S", "s", noCost)[0].state, State::idle);
    paused.pauseReason = WorkflowRun::PauseReason::gateFailed;
    paused.pausedNodeID = "review";
    EXPECT_EQ(RunSummary::workflows({paused}, {}, "S", "s", noCost)[0].note, "paused \u00b7 gate failed at review");
    // On its board the node is named as the board shows it; without a name, by its id.
    WorkflowNode review;
    review.id = "review";
    review.agent = WorkflowAgentConfig{};
    review.agent->persona = "Codex 2";
    board.nodes = {review};
    paused.boardID = "B";
    EXPECT_EQ(RunSummary::workflows({paused}, {board}, "S", "s", noCost)[0].note, "paused \u00b7 gate failed at Codex 2");
    // The agent configuration is still present here; an empty persona counts as having no name.
    board.nodes[0].agent->persona.clear();
    EXPECT_EQ(RunSummary::workflows({paused}, {board}, "S", "s", noCost)[0].note, "paused \u00b7 gate failed at review");

    auto tab = WorkspaceTab::make("T", "t", {pane("L1", AgentPane::Kind::claude, Status::blocked),
                                             pane("L2", AgentPane::Kind::codex, Status::done),
                                             pane("C", AgentPane::Kind::claude, Status::running),
                                             pane("sh", AgentPane::Kind::terminal, Status::running)});
    // Each remaining agent pane becomes a run of its own. C is dropped because its id is in the
    // second argument, and the shell because it is a terminal, even though both are running.
    auto loose = RunSummary::loose({space("S", {tab})}, {"C"}, {"L2"}, noCost);
    ASSERT_EQ(loose.size(), 2u);
    EXPECT_EQ(loose[0].state, State::needsYou);
    EXPECT_EQ(loose[1].state, State::done);
    // A lookup that finds no cost gives zero, not a missing value.
    EXPECT_EQ(loose[1].cost, Cost::zero());
}

TEST(RunSummary, OrderingIsATotalOrder) {
    // State comes first: needs the user, failed, done, idle. Within a state the latest end leads,
    // so a-done at 5 precedes b-done at 1, and runs without an end follow. Names break the
    // remaining ties by character code, which puts Z before a.
    auto list = RunSummary::ordered({summary("b-done", State::done, at(1)), summary("idle", State::idle),
                                     summary("failed", State::failed), summary("a-done", State::done, at(5)),
                                     summary("needs", State::needsYou), summary("Z-noend", State::done),
                                     summary("a-noend", State::done)});
    EXPECT_EQ(names(list), (std::vector<std::string>{"needs", "failed", "a-done", "b-done", "Z-noend", "a-noend", "idle"}));

    // The mix that defeats a pairwise comparison sorts without fault and deterministically.
    std::vector<RunSummary> mix;
    // The three moduli produce many ties and some exact duplicates: i = 0 and i = 51 both give n0
    // without an end.
    for (int i = 0; i < 200; ++i)
        mix.push_back(summary("n" + std::to_string(i % 17), State::done,
                              i % 3 ? std::optional<Date>(at(i % 11)) : std::nullopt));
    auto once = RunSummary::ordered(mix);
    std::reverse(mix.begin(), mix.end());
    auto again = RunSummary::ordered(mix);
    // Only name and end are compared. Duplicates agree on both, so their relative order cannot
    // make the two lists differ.
    std::vector<std::pair<std::string, std::optional<Date>>> a, b;
    for (const auto& s : once) a.emplace_back(s.name, s.endedAt);
    for (const auto& s : again) b.emplace_back(s.name, s.endedAt);
    EXPECT_EQ(a, b);

    auto withPR = summary("pr", State::running);
    // The open pull request keeps this run in the list despite its merge and although it is still
    // running. A merge alone counts as landed, and a running run with no outcomes is left out.
    withPR.outcomes = {RunOutcome{RunOutcome::Merged{"b", "main", at(1)}}, RunOutcome{RunOutcome::PROpened{1, "u", at(2)}}};
    auto merged = summary("merged", State::done);
    merged.outcomes = {RunOutcome{RunOutcome::Merged{"b", "main", at(1)}}};
    EXPECT_EQ(names(RunSummary::notLandedYet({withPR, merged, summary("done", State::done), summary("run", State::running)})),
              (std::vector<std::string>{"pr", "done"}));
    // A workflow ran in the main checkout: it has nothing to land.
    auto workflow = summary("board", State::done);
    workflow.kind = RunSummary::Kind::workflow;
    EXPECT_TRUE(RunSummary::notLandedYet({workflow}).empty());

    // A finished loose agent has work to land only from a worktree of a local workspace.
    auto inWorktree = pane("W", AgentPane::Kind::claude, Status::done);
    inWorktree.worktreePath = "/repo/.worktrees/w";
    auto inMain = pane("M", AgentPane::Kind::claude, Status::done);
    auto tab = WorkspaceTab::make("T", "t", {inWorktree, inMain});
    auto remote = WorkspaceSpace::make("R", "remote", "/srv/app", WorkspaceSpace::Tint::blue, std::nullopt, std::string("host"),
                                       false, std::nullopt, {}, {WorkspaceTab::make("RT", "t", {[&] {
                                           auto p = pane("RW", AgentPane::Kind::codex, Status::done);
                                           p.worktreePath = "/srv/app/.worktrees/rw";
                                           return p;
                                       }()})});
    std::vector<std::string> ids;
    // M has no worktree, and RW has one but its space names a host, so only W remains.
    for (const auto& s : RunSummary::notLandedYet(RunSummary::loose({space("S", {tab}), remote}, {}, {"W", "M", "RW"}, noCost)))
        ids.push_back(s.id);
    EXPECT_EQ(ids, std::vector<std::string>{"W"});
}

TEST(RunDispositions, PartitionAndStore) {
    // Same state as "asks" but a workflow and marked settled, to show that settling cannot hide a
    // run that still needs the user.
    auto holding = summary("wf-paused", State::needsYou);
    holding.kind = RunSummary::Kind::workflow;
    auto failedWf = summary("wf-failed", State::failed);
    failedWf.kind = RunSummary::Kind::workflow;
    RunDispositions d;
    d.mark(RunDisposition::seen, "asks");
    d.mark(RunDisposition::seen, "busy");
    d.mark(RunDisposition::seen, "done");
    // An id holds one disposition and the later mark replaces the earlier, so "done" ends up
    // settled.
    d.mark(RunDisposition::settled, "done");
    d.mark(RunDisposition::settled, "wf-paused");
    d.mark(RunDisposition::settled, "wf-failed");
    // Clearing an id that was not marked does nothing.
    d.clear("nobody");
    auto p = RunSummary::partition({summary("asks", State::needsYou), summary("busy", State::running), holding,
                                    summary("done", State::done), failedWf, summary("plain", State::needsYou)},
                                   d);
    EXPECT_EQ(names(p.live), (std::vector<std::string>{"asks", "busy", "wf-paused", "plain"}));
    // Having been seen, a run that needs the user stays live but is shown as idle. The unmarked
    // "plain" keeps its state.
    EXPECT_EQ(p.live[0].state, State::idle);
    EXPECT_EQ(p.live[3].state, State::needsYou);
    EXPECT_EQ(names(p.settled), (std::vector<std::string>{"done", "wf-failed"}));

    auto dir = kestrune::testing::makeTempDir("runs");
    RunDispositionStore store(dir);
    EXPECT_TRUE(store.load().isEmpty());
    store.save(d);
    EXPECT_EQ(store.load(), d);
    // The argument lists the ids to keep, not those to drop: of five marks only "asks" survives.
    d.prune({"asks"});
    EXPECT_EQ(d.byRun.size(), 1u);
    store.save(RunDispositions{});
    EXPECT_EQ(kestrune::testing::readFile(store.fileURL()), "{\n  \"byRun\": {}\n}\n");

    // One unknown value spoils the whole file: nothing is loaded, not even the valid entry for
    // "a".
    kestrune::testing::writeFile(store.fileURL(), R"({"byRun": {"a": "seen", "b": "forgotten"}})");
    EXPECT_TRUE(store.load().isEmpty());
    store.save(d);
    size_t aside = 0;
    // The unreadable file must be kept under another name instead of being overwritten, and just
    // once across the load and the save. Each match adds 1 to the count.
    for (const auto& e : fs::directory_iterator(dir)) aside += e.path().filename().string().find(".unreadable-") != std::string::npos;
    EXPECT_EQ(aside, 1u);
}

TEST(RunStoreFiles, WritesInvalidUTF8WithReplacementCharacters) {
    auto file = kestrune::testing::makeTempDir("runs") / "history.json";
    // The byte 0xFF cannot occur in UTF-8, so it is written as U+FFFD, the bytes EF BF BD. The
    // expected text also fixes sorted keys, an indent of two spaces and a final newline.
    runstorefiles::write(file, Json{{"title", std::string("claude in /w/\xff")}, {"a", 1}}, "RunStoreFilesTest");
    EXPECT_EQ(runstorefiles::read(file), "{\n  \"a\": 1,\n  \"title\": \"claude in /w/\xEF\xBF\xBD\"\n}\n");
}

TEST(RunHistoryStore, CapReplaceAndTolerantReading) {
    auto dir = kestrune::testing::makeTempDir("runs");
    RunHistoryStore store(dir);
    auto rec = [](std::string id, int when) { return RunRecord{std::move(id), "n", "ws", at(when), Cost{}, {}}; };
    // Fills the history to its limit of 50 with ends from 100 to 149. The next record is the
    // newest to arrive but has the oldest end, so it is the one dropped: the cap goes by end time,
    // not by arrival.
    for (int i = 0; i < 50; ++i) store.record(rec("r" + std::to_string(i), 100 + i));
    store.record(rec("old", 0));
    auto all = store.recent(100);
    ASSERT_EQ(all.size(), 50u);
    EXPECT_EQ(all.front().id, "r49");
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const RunRecord& r) { return r.id == "old"; }));
    // Recording a known id replaces the entry. With its end moved from 149 to 1, r49 loses first
    // place to r48.
    store.record(rec("r49", 1));
    EXPECT_EQ(store.recent(1)[0].id, "r48");
    EXPECT_TRUE(store.recent(0).empty());
    store.clear();
    // Clearing leaves an empty list in the file instead of deleting it.
    EXPECT_EQ(kestrune::testing::readFile(store.fileURL()), "[]\n");

    // Damage is contained at the smallest level. The first record has neither cost nor outcomes
    // and is dropped alone; the second loses two bad outcomes and keeps one; the third has text in
    // place of a list and gets no outcomes.
    kestrune::testing::writeFile(store.fileURL(), R"([
      {"id": "broken", "name": "n", "workspaceName": "w", "endedAt": "2026-01-31T09:05:00Z"},
      {"id": "ok", "name": "n", "workspaceName": "w", "endedAt": "2026-01-31T09:05:00Z",
       "cost": {"pricedTokens": 1, "unpricedTokens": 0},
       "outcomes": [{"at": "2026-01-31T09:00:00Z", "kind": "mergeDeclined", "branch": "b"}, {"kind": "???"}, 5]},
      {"id": "no-outcomes", "name": "n", "workspaceName": "w", "endedAt": "2026-01-30T09:05:00Z",
       "cost": {"pricedTokens": 1, "unpricedTokens": 0}, "outcomes": "nope"}])");
    auto read = store.recent(10);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].id, "ok");
    EXPECT_EQ(read[0].outcomes.size(), 1u);
    EXPECT_TRUE(read[1].outcomes.empty());
    // The id is unknown, so both readable records must survive the call.
    store.remove("nothing");
    EXPECT_EQ(store.recent(10).size(), 2u);
    bool keptAside = false;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find("runs.json.unreadable-") == 0)
            keptAside |= kestrune::testing::readFile(e.path()).find("broken") != std::string::npos;
    EXPECT_TRUE(keptAside);
    std::string text = kestrune::testing::readFile(store.fileURL());
    // The hand-written text has endedAt before cost. Finding them the other way round shows that
    // the store has rewritten the file with sorted keys.
    EXPECT_LT(text.find("\"cost\""), text.find("\"endedAt\""));
    EXPECT_NE(text.find("\"2026-01-31T09:05:00Z\""), std::string::npos);

    // Valid JSON of the wrong shape reads as an empty history, and recording then starts a new
    // list.
    kestrune::testing::writeFile(store.fileURL(), R"({"not": "a list"})");
    EXPECT_TRUE(store.recent(10).empty());
    store.record(rec("fresh", 5));
    EXPECT_EQ(store.recent(10).size(), 1u);
}

TEST(RunHistoryStore, RecordIfRunUsesTheTabsSummary) {
    RunHistoryStore store(kestrune::testing::makeTempDir("runs"));
    OrchestrationConfig config;
    config.goal = "g";
    config.outcomes = std::vector<RunOutcome>{closedWorker(2, 5)};
    auto orch = WorkspaceTab::make("T", "orchestra", {pane("O", AgentPane::Kind::claude, Status::idle, std::nullopt, true)});
    orch.orchestration = config;
    auto plain = WorkspaceTab::make("P", "plain");
    auto s = space("S", {orch, plain});
    // A tab with no orchestration leaves no record.
    store.recordIfRun(plain, s, noCost, at(100));
    EXPECT_TRUE(store.recent(10).empty());
    store.recordIfRun(orch, s, noCost, at(100));
    auto records = store.recent(10);
    ASSERT_EQ(records.size(), 1u);
    // The record takes the tab's id and title and the space's name. Its end is the time passed in,
    // 100, not the outcome's 5, and its cost comes wholly from the closed worker.
    EXPECT_EQ(records[0], (RunRecord{"T", "orchestra", "space S", at(100), Cost{2.0, 5, 0}, *config.outcomes}));
}
