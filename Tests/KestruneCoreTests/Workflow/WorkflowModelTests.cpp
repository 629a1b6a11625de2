/*
 * Pins the JSON form of boards and runs and the small rules that their models enforce. Decoding is
 * strict about required keys and most enum names, but tolerant about gates and link kinds, where
 * bad input falls back to something usable. The run tests drive one WorkflowRun through begin,
 * end, skip, pause and archive calls; each step builds on the state left by the one before, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "Workflow/WorkflowBoard.h"
#include "Workflow/WorkflowRun.h"
#include "WorkflowTestBoards.h"

using namespace kestrune;
using namespace kestrune::testboards;

namespace {

// A board with only the keys that decoding needs; task, loops, contract and costCeiling are left
// out. Tests copy it and spoil one thing, so a rejection can be traced to that change.
Json minimalBoard() {
    return Json::parse(R"({"id":"B1","name":"N","nodes":[],"stages":[],"groups":[],"links":[],
        "createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z"})");
}

// Starts from a valid agent and lays agentExtra over it. An extra key with the same name replaces
// the default, as when "boss" takes the place of "builder".
Json agentNode(const Json& agentExtra) {
    Json agent = Json::parse(R"({"profileID":"claude","persona":"Ann","rolePreset":"builder","systemPrompt":"s",
        "runPriority":1,"enabled":true,"isLead":false})");
    for (auto it = agentExtra.begin(); it != agentExtra.end(); ++it) agent[it.key()] = it.value();
    // x is a fraction and y an integer; the gate test decodes this node, so both number forms are
    // accepted as coordinates.
    return {{"id", "N1"}, {"kind", "agent"}, {"x", 1.5}, {"y", 2}, {"agent", agent}};
}

}  // namespace

TEST(WorkflowBoardJSON, DefaultsAndOmittedKeysRoundTrip) {
    auto board = decodeJSON<WorkflowBoard>(minimalBoard());
    ASSERT_TRUE(board) << board.error().describe();
    EXPECT_EQ(board->task, "");
    EXPECT_TRUE(board->loops.empty());
    Json written = toJSON(*board);
    // Fields with a default are written even though the input lacked them, while optional ones
    // without a value leave no key at all.
    EXPECT_EQ(written["task"], "");
    EXPECT_EQ(written["loops"], Json::array());
    EXPECT_FALSE(written.contains("contract"));
    EXPECT_FALSE(written.contains("costCeiling"));
    EXPECT_EQ(written["createdAt"], "2026-01-02T03:04:05Z");
    // Equality after a second decode shows that the filled-in defaults read back as the same
    // board.
    EXPECT_EQ(decodeJSON<WorkflowBoard>(written).value(), *board);
}

TEST(WorkflowBoardJSON, RequiredKeysAndStrictEnumsRejectTheBoard) {
    for (const char* key : {"nodes", "stages", "groups", "links", "createdAt"}) {
        // A fresh copy for each key, so that only one is missing at a time.
        Json j = minimalBoard();
        j.erase(key);
        EXPECT_FALSE(decodeJSON<WorkflowBoard>(j)) << key;
    }
    Json badKind = minimalBoard();
    badKind["nodes"] = Json::array({agentNode(Json::object())});
    // The node is otherwise valid, so one unknown kind is enough to reject the whole board.
    badKind["nodes"][0]["kind"] = "robot";
    EXPECT_FALSE(decodeJSON<WorkflowBoard>(badKind));
    Json badPreset = minimalBoard();
    badPreset["nodes"] = Json::array({agentNode({{"rolePreset", "boss"}})});
    EXPECT_FALSE(decodeJSON<WorkflowBoard>(badPreset));
    Json badStage = minimalBoard();
    badStage["stages"] = Json::parse(R"([{"id":"S","kind":"review","label":"R","agentNodeIDs":[],"contextNodeIDs":[],"x":0,"y":0}])");
    EXPECT_FALSE(decodeJSON<WorkflowBoard>(badStage)) << "stage without instructions";
    // The contract may be absent, but one that is present and does not decode is not treated as
    // absent: it rejects the board.
    Json badContract = minimalBoard();
    badContract["contract"] = Json::parse(R"({"deliverables":[],"acceptanceCriteria":[],"constraints":[]})");
    EXPECT_FALSE(decodeJSON<WorkflowBoard>(badContract));
}

TEST(WorkflowBoardJSON, GatesAreReadTolerantly) {
    struct Case {
        const char* name;
        Json gates;  // null Json with `absent` set means the key is missing
        bool absent;
        // Empty means that the agent has no gates value; 0 means that it has an empty list. The
        // two differ when written back.
        std::optional<size_t> count;
        bool writesKey;
    };
    // Two of the four entries survive: the unknown kind is dropped, and so is the command entry,
    // which carries nothing but its command. Neither makes the node fail.
    Json mixed = Json::parse(R"([{"kind":"fileExists","path":"a"},{"kind":"nope"},{"kind":"command","command":"x"},
                                 {"kind":"score","command":"s","atLeast":3}])");
    std::vector<Case> cases = {
        {"missing", nullptr, true, std::nullopt, false},
        {"null", nullptr, false, 0, true},
        {"object", Json::object(), false, 0, true},
        {"mixed", mixed, false, 2, true},
        {"all invalid", Json::parse(R"([{"kind":"x"}, 3])"), false, 0, true},
    };
    for (const auto& c : cases) {
        Json node = agentNode(Json::object());
        // A null value still creates the key. It decodes to an empty list and is written back,
        // whereas a missing key stays missing.
        if (!c.absent) node["agent"]["gates"] = c.gates;
        auto decoded = decodeJSON<WorkflowNode>(node);
        ASSERT_TRUE(decoded) << c.name;
        const auto& gates = decoded->agent->gates;
        EXPECT_EQ(gates.has_value(), c.count.has_value()) << c.name;
        if (gates) {
            EXPECT_EQ(gates->size(), *c.count) << c.name;
        }
        EXPECT_EQ(toJSON(*decoded)["agent"].contains("gates"), c.writesKey) << c.name;
    }
    auto decoded = decodeJSON<WorkflowNode>([&] {
        Json n = agentNode(Json::object());
        n["agent"]["gates"] = mixed;
        return n;
    }());
    // The survivors keep their relative order and close the gaps, so the score gate moves from
    // fourth place to second.
    EXPECT_EQ((*decoded->agent->gates)[0], WorkflowGate::fileExists("a"));
    EXPECT_EQ((*decoded->agent->gates)[1], WorkflowGate::score("s", 3));
}

TEST(WorkflowStageJSON, LinkKindIsTolerantAndLoopStopIsOneKey) {
    // A null, a number and an unknown name all read as "then". The odd value is not remembered,
    // since writing the link gives "then" as well.
    for (Json kind : {Json(nullptr), Json(3), Json("sideways")}) {
        Json link = {{"id", "L"}, {"fromID", "A"}, {"toID", "B"}, {"kind", kind}};
        auto decoded = decodeJSON<WorkflowLink>(link);
        ASSERT_TRUE(decoded) << kind.dump();
        EXPECT_EQ(decoded->kind, WorkflowLinkKind::then);
        EXPECT_EQ(toJSON(*decoded)["kind"], "then");
    }
    auto noKind = decodeJSON<WorkflowLink>(Json::parse(R"({"id":"L","fromID":"A","toID":"B"})"));
    ASSERT_TRUE(noKind);
    EXPECT_EQ(noKind->kind, WorkflowLinkKind::then);

    // Two known stop keys are ambiguous and rejected. An unknown key next to a known one is
    // ignored, so only the known keys are counted.
    auto both = decodeJSON<WorkflowLoop::Stop>(Json::parse(R"({"rounds":{},"score":{"nodeID":"A","atLeast":2}})"));
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().message, "Invalid number of keys found, expected one.");
    auto extra = decodeJSON<WorkflowLoop::Stop>(Json::parse(R"({"score":{"nodeID":"A","atLeast":2},"other":1})"));
    ASSERT_TRUE(extra);
    EXPECT_EQ(*extra, WorkflowLoop::Stop::score("A", 2));
    // This stop carries no data, yet its value must be an object: true is refused, and writing
    // gives an empty object.
    EXPECT_FALSE(decodeJSON<WorkflowLoop::Stop>(Json::parse(R"({"rounds":true})")));
    EXPECT_EQ(toJSON(WorkflowLoop::Stop::rounds()).dump(), R"({"rounds":{}})");
    WorkflowLoop loop{"O", "L", 4, WorkflowLoop::Stop::gatePasses("N")};
    EXPECT_EQ(decodeJSON<WorkflowLoop>(toJSON(loop)).value(), loop);
}

TEST(WorkflowStage, LabelDefaultsAndLoopReasons) {
    // Without a label the stage takes one from its kind.
    EXPECT_EQ(WorkflowStage("S", WorkflowStageKind::review, std::nullopt, {}, {}, "", 0, 0).label, "Review");
    WorkflowLoop loop{"O", "L1", 0, WorkflowLoop::Stop::rounds()};
    // Both rules are broken here, as there are 0 rounds and no links; the round count is checked
    // first and decides the message.
    EXPECT_EQ(loop.invalidReason({}), "a loop needs at least 1 round (got 0)");
    loop.maxRounds = -2;
    EXPECT_EQ(loop.invalidReason({}), "a loop needs at least 1 round (got -2)");
    loop.maxRounds = 3;
    EXPECT_EQ(loop.invalidReason({}), "the loop points at link L1, which this board does not have");
    EXPECT_EQ(loop.invalidReason({WorkflowLink{"L1", "A", "B", WorkflowLinkKind::then}}), std::nullopt);
}

TEST(WorkflowBoard, LookupTemplatesAndActionRendering) {
    // Two nodes share the id A. Lookup returns the first, whose priority is 0 and not 7.
    auto b = board({agent("A"), agent("A", 7), agent("C")});
    ASSERT_NE(b.node("A"), nullptr);
    EXPECT_EQ(b.node("A")->agent->runPriority, 0);
    EXPECT_EQ(b.node("Z"), nullptr);

    EXPECT_EQ(WorkflowRoleTemplates::prompt(WorkflowRolePreset::custom), "");
    // Only the length is pinned, so an edit that changes the size of the lead prompt has to change
    // this number too.
    EXPECT_EQ(WorkflowRoleTemplates::prompt(WorkflowRolePreset::lead).size(), 110u);

    WorkflowActionConfig action{"out.md", "Report"};
    // With no entries the text still ends in a blank line after the heading. With entries, blank
    // lines separate the sections and the last one ends in a single line break.
    EXPECT_EQ(action.render({}), "# Report\n\n");
    EXPECT_EQ(action.render({{"Ann", "one"}, {"Bob", "two"}}), "# Report\n\n## Ann\n\none\n\n## Bob\n\ntwo\n");
    // An empty heading leaves out the whole heading line, so with no entries nothing remains.
    action.heading = "";
    EXPECT_EQ(action.render({}), "");
}

TEST(WorkflowActionConfig, EscapesProject) {
    struct Case {
        const char* path;
        bool escapes;
    };
    // A whole ".." segment counts as escaping even where the path would come back inside, as in
    // "a/../b". A name that merely begins with dots, such as "..a", does not.
    for (auto c : std::vector<Case>{{"/etc/passwd", true}, {"../x", true}, {"a/../b", true}, {"a/..", true},
                                    {"a/b.md", false}, {"./a", false}, {"..a/b", false}, {"a//b", false}, {"", false}})
        EXPECT_EQ(WorkflowActionConfig::escapesProject(c.path), c.escapes) << c.path;

    auto project = kestrune::testing::makeTempDir("project");
    auto outside = kestrune::testing::makeTempDir("outside");
    std::filesystem::create_directories(project / "docs");
    std::filesystem::create_symlink(outside, project / "escape");
    // The target is never created, so this link dangles; it must still be recognised as leading
    // outside.
    std::filesystem::create_symlink(outside / "f.md", project / "linked.md");
    // With a project given, the path is also checked against the disk. The folder docs/new does
    // not exist yet, and missing parts alone are no escape.
    EXPECT_FALSE(WorkflowActionConfig::escapesProject("docs/new/out.md", project));
    EXPECT_FALSE(WorkflowActionConfig::escapesProject("out.md", project));
    EXPECT_TRUE(WorkflowActionConfig::escapesProject("escape/out.md", project));
    // Nothing exists below the link, so the part that does exist has to decide.
    EXPECT_TRUE(WorkflowActionConfig::escapesProject("escape/deeper/out.md", project));
    EXPECT_TRUE(WorkflowActionConfig::escapesProject("linked.md", project));
}

namespace {
// Whole seconds after a fixed instant, which keeps the tests off the clock and lets dates survive
// a JSON round trip unchanged.
Date at(int seconds) { return dates::fromUnixSeconds(1700000000 + seconds); }
}  // namespace

TEST(WorkflowRun, TurnsActOnTheLastEntryOnly) {
    WorkflowRun run;
    run.beginNodeRun("A", at(0));
    run.beginNodeRun("A", at(1));
    // Two entries for A are open and only the later one is ended; the first stays running.
    run.endNodeRun("A", false, "out", "pane-1", at(2));
    EXPECT_EQ(run.nodeRuns[0].state, WorkflowRunState::running);
    EXPECT_EQ(run.nodeRun("A")->output, "out");
    // An absent output clears the stored one, but an absent pane keeps "pane-1".
    run.endNodeRun("A", true, std::nullopt, std::nullopt, at(3));
    EXPECT_EQ(run.nodeRun("A")->output, std::nullopt);
    EXPECT_EQ(run.nodeRun("A")->paneID, "pane-1");
    EXPECT_EQ(run.nodeRun("A")->state, WorkflowRunState::failed);

    run.setScore("A", 5);
    // An absent score leaves the earlier 5 in place.
    run.setScore("A", std::nullopt);
    EXPECT_EQ(run.nodeRun("A")->score, 5);
    run.setGateFailure("A", "bad");
    // Skipping turns the failed entry into a success, drops the gate failure and sets an empty
    // output, which is not the same as none.
    run.markSkipped("A", at(4));
    auto skipped = *run.nodeRun("A");
    EXPECT_EQ(skipped.state, WorkflowRunState::succeeded);
    EXPECT_EQ(skipped.output, std::string());
    EXPECT_EQ(skipped.gateFailure, std::nullopt);

    // Calls for a node without a run change nothing; in particular they do not create an entry.
    WorkflowRun before = run;
    run.endNodeRun("X", false, "o", "p", at(5));
    run.setGateFailure("X", "f");
    run.setScore("X", 1);
    run.markSkipped("X", at(5));
    EXPECT_EQ(run, before);

    // Pausing is not ending: the node is recorded and endedAt stays unset.
    run.pause("A", WorkflowRun::PauseReason::gateFailed, at(6));
    EXPECT_EQ(run.state, WorkflowRunState::paused);
    EXPECT_EQ(run.pausedNodeID, "A");
    EXPECT_EQ(run.endedAt, std::nullopt);
    // Removes both entries of A, not just the latest.
    run.clearNodeRun("A");
    EXPECT_TRUE(run.nodeRuns.empty());
}

TEST(WorkflowRun, ArchivedRoundsNumberAttempts) {
    WorkflowRun run;
    // Archiving nothing still creates the archive, as an empty list.
    run.archiveRound({}, 1);
    ASSERT_TRUE(run.archivedNodeRuns.has_value());
    EXPECT_TRUE(run.archivedNodeRuns->empty());

    run.beginNodeRun("A", at(0));
    run.beginNodeRun("C", at(0));
    // B has no run and is passed over; C has one but is not named, so it stays.
    run.archiveRound({"A", "B"}, 1);
    run.beginNodeRun("A", at(1));
    // The list joins archived and current runs. The live run gets number 2 in the returned copy
    // only, and its stored entry stays unnumbered.
    auto attempts = run.attempts("A");
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].attempt, 1);
    EXPECT_EQ(attempts[1].attempt, 2);
    EXPECT_EQ(run.nodeRuns.size(), 2u) << "C stays in the current round";
    EXPECT_EQ(run.nodeRuns[1].attempt, std::nullopt) << "the stored run is not numbered";

    // Now the second run is archived with the round number 2, and no live one remains to be
    // counted.
    run.archiveRound({"A", "B"}, 2);
    attempts = run.attempts("A");
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].attemptNumber(), 1);
    EXPECT_EQ(attempts[1].attemptNumber(), 2);
    // A run that was never numbered counts as the first attempt.
    EXPECT_EQ(WorkflowNodeRun{}.attemptNumber(), 1);
}

TEST(WorkflowRunJSON, RoundTripKeepsLoopStateAndOmitsAbsentFields) {
    WorkflowRun run;
    run.id = "R";
    run.boardID = "B";
    run.state = WorkflowRunState::running;
    run.trigger = "manual";
    run.startedAt = at(0);
    run.stageRuns.push_back(WorkflowStageRun{"S1", "wave-1", WorkflowRunState::running, {}, {"A"}, "", at(0), std::nullopt});
    run.beginNodeRun("A", at(1));
    run.archiveRound({"A"}, 1);
    run.beginNodeRun("A", at(2));
    run.loopRounds = std::map<std::string, int64_t>{{"loop-1", 1}};
    Json j = toJSON(run);
    EXPECT_FALSE(j.contains("endedAt"));
    EXPECT_FALSE(j.contains("pauseReason"));
    EXPECT_FALSE(j["nodeRuns"][0].contains("output"));
    EXPECT_FALSE(j["stageRuns"][0].contains("endedAt"));
    auto back = decodeJSON<WorkflowRun>(j);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, run);

    // A missing nodeRuns list reads as empty, but a missing trigger or an unknown pause reason
    // rejects the run.
    Json noNodeRuns = j;
    noNodeRuns.erase("nodeRuns");
    EXPECT_TRUE(decodeJSON<WorkflowRun>(noNodeRuns)->nodeRuns.empty());
    Json noTrigger = j;
    noTrigger.erase("trigger");
    EXPECT_FALSE(decodeJSON<WorkflowRun>(noTrigger));
    Json badReason = j;
    badReason["pauseReason"] = "tired";
    EXPECT_FALSE(decodeJSON<WorkflowRun>(badReason));
}
