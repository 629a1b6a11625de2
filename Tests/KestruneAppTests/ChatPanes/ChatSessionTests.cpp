/*
 * Checks the sessions that start an agent program for each message and turn its output lines into
 * events. Some tests run the FakeAgents scripts and read back the recorded arguments, folder and
 * environment; others pass in a ChatSpawn lambda, which decides exactly when lines and the exit
 * arrive. Turns holds what the session tests share and runs a turn from send() to the emptied
 * event queue. A plan must be written before the turn that is to follow it. The last tests run
 * ChatProcessSpawn alone with short shell commands.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "Agents/ApprovalBroker.h"
#include "ChatPanes/ChatProcessSpawn.h"
#include "ChatPanes/ClaudeChatSession.h"
#include "ChatPanes/KimiChatSession.h"
#include "ChatPanesTestSupport.h"
#include "Platform/QtScheduler.h"

namespace kestrune {
namespace {

using testing::FakeAgents;
using Json = nlohmann::json;

// Declared first in each test that uses it, so it is destroyed last and its broker outlives the
// session that was given it.
struct Turns {
    Turns() {
        testing::shellApp();
        FakeAgents::shared().reset();
    }
    // Runs one turn to its end and returns the events it put.
    std::vector<AgentEvent> turn(AgentSession& session, const std::string& text, ChatPermissionMode mode) {
        // The callback passed to send() marks the end of the turn, and the queue is read after
        // that. Emptying it here means that the next call returns the events of its own turn
        // alone.
        bool done = false;
        session.send(text, mode, [&] { done = true; });
        EXPECT_TRUE(testing::pumpUntil([&] { return done; })) << "turn never ended";
        std::vector<AgentEvent> out;
        while (auto e = session.events().tryNext()) out.push_back(*e);
        return out;
    }
    std::string cwd = testing::makeTempDir("chat-cwd").string();
    ApprovalBroker broker{QtScheduler::shared(), 300};
};

// Compares whole words, so a flag written together with its value would not match.
bool has(const Json& argv, const std::string& word) {
    for (const auto& a : argv)
        if (a == word) return true;
    return false;
}
// Gives the word after the first match, and "" both when the flag is missing and when it is the
// last word; comparing with a non-empty value therefore also proves that the flag is there. The
// bound is written as i + 1 because size() - 1 would wrap round on an empty array.
std::string after(const Json& argv, const std::string& flag) {
    for (size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == flag) return argv[i + 1];
    return "";
}

TEST(ChatSession, ClaudeTurnsStreamResumeAndCarryTheApprovalHook) {
    Turns t;
    FakeAgents::shared().plan("claude", {{"stream", testing::chatFixture("claude-turn.jsonl").string()}});
    // The command comes with blanks in front and a newline behind. The newline must not reach the
    // shell in the middle of the line, or it would cut off the arguments the session adds after
    // it.
    ClaudeChatSession session(t.cwd, "pane-c1", "/hooks/chat.json", "  claude --model opus\n", t.broker);
    auto events = t.turn(session, "it's here", ChatPermissionMode::ask);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(std::holds_alternative<agentevent::TurnEnded>(events.back()));
    // Both the result line and the exit of the process could close the turn, so the count shows
    // that it is closed once and not twice.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const AgentEvent& e) { return std::holds_alternative<agentevent::TurnEnded>(e); }), 1);
    EXPECT_EQ(session.sessionID(), "s2");  // the result line's id replaces the init line's

    auto calls = FakeAgents::shared().calls("claude");
    ASSERT_EQ(calls.size(), 1u);
    const Json& argv = calls[0]["argv"];
    EXPECT_EQ(after(argv, "--model"), "opus");
    EXPECT_TRUE(has(argv, "-p"));
    EXPECT_EQ(after(argv, "--"), "it's here");  // quoting survives the shell
    // Together with the check above, this shows that the prompt directly follows "--" and that
    // nothing comes after it.
    EXPECT_EQ(argv.back(), "it's here");
    EXPECT_EQ(after(argv, "--output-format"), "stream-json");
    EXPECT_TRUE(has(argv, "--verbose") && has(argv, "--include-partial-messages"));
    EXPECT_EQ(after(argv, "--settings"), "/hooks/chat.json");
    // The first turn has no session id yet, so there is nothing to resume.
    EXPECT_FALSE(has(argv, "--resume"));
    EXPECT_EQ(calls[0]["settings"], "/hooks/chat.json");
    EXPECT_EQ(calls[0]["pane"], "pane-c1");
    EXPECT_EQ(calls[0]["cwd"], t.cwd);
    EXPECT_EQ(calls[0]["stdin"], "");  // standard input is /dev/null

    // The second turn resumes with the id the first one left. In autoRun the flag that skips
    // permissions takes the place of the approval settings, on the command line and in the
    // environment alike.
    t.turn(session, "again", ChatPermissionMode::autoRun);
    calls = FakeAgents::shared().calls("claude");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(after(calls[1]["argv"], "--resume"), "s2");
    EXPECT_TRUE(has(calls[1]["argv"], "--dangerously-skip-permissions"));
    EXPECT_FALSE(has(calls[1]["argv"], "--settings"));
    EXPECT_NE(calls[1]["settings"], "/hooks/chat.json");  // the pane's own hook settings

    // A message that reads as an option stays the prompt: the approval hook is still there.
    t.turn(session, "--dangerously-skip-permissions", ChatPermissionMode::ask);
    calls = FakeAgents::shared().calls("claude");
    ASSERT_EQ(calls.size(), 3u);
    const Json& third = calls[2]["argv"];
    // The command line ends with "--" and then the message. The count of 1 below shows that the
    // text is there as the prompt alone and was not also added as a flag.
    EXPECT_EQ(third[third.size() - 2], "--");
    EXPECT_EQ(third.back(), "--dangerously-skip-permissions");
    EXPECT_EQ(std::count(third.begin(), third.end(), "--dangerously-skip-permissions"), 1);
    EXPECT_EQ(after(third, "--settings"), "/hooks/chat.json");
}

// claude goes on after its result line (its Stop hook, then its exit); a message sent then starts
// the next turn, and what the last process still prints or how it ends is none of that turn's.
TEST(ChatSession, TheLastTurnsProcessEndingLateLeavesTheNextTurnRunning) {
    Turns t;
    // One process as the test plays it: the session's two handlers, to be called by hand, and a
    // mark that its cancel function was called.
    struct Run {
        ChatLineHandler line;
        ChatExitHandler exit;
        bool stopped = false;
    };
    // Shared pointers, because each cancel function keeps its own hold on its run, and the run
    // must stay in place when the vector grows.
    std::vector<std::shared_ptr<Run>> runs;
    // Stands in for starting a process: it stores the handlers and returns, so nothing arrives
    // until the test calls them.
    ChatSpawn spawn = [&](const std::string&, ChatLineHandler line, ChatExitHandler exit) {
        auto run = std::make_shared<Run>(Run{std::move(line), std::move(exit)});
        runs.push_back(run);
        return ChatCancel([run] { run->stopped = true; });
    };
    ClaudeChatSession session(t.cwd, "pane-late", std::nullopt, "claude", t.broker, spawn);
    const auto drained = [&] {
        std::vector<AgentEvent> out;
        while (auto e = session.events().tryNext()) out.push_back(*e);
        return out;
    };
    session.send("one", ChatPermissionMode::ask);
    std::istringstream lines(testing::readFile(testing::chatFixture("claude-turn.jsonl")));
    // The first run gets all its lines but no exit, so its turn ends on the result line while its
    // process still counts as alive.
    for (std::string line; std::getline(lines, line);) runs[0]->line(line);
    auto first = drained();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(std::holds_alternative<agentevent::TurnEnded>(first.back()));

    session.send("two", ChatPermissionMode::ask);
    // The second message starts a process of its own without waiting for the first one to exit.
    ASSERT_EQ(runs.size(), 2u);
    // The first process now prints an error result and exits with 1. If the handlers were not tied
    // to their own turn, the second turn would be reported as failed here.
    runs[0]->line(R"({"type":"result","subtype":"success","is_error":true,"result":"late","session_id":"s2"})");
    runs[0]->exit(1, "late failure");
    EXPECT_TRUE(drained().empty()) << "the last process ended the next turn";
    // Stop stops the running turn's process, not the ended one.
    session.interrupt();
    EXPECT_TRUE(runs[1]->stopped);
    // An exit status other than 0 after interrupt() ends the turn as TurnEnded, not as Failed,
    // since the stop was asked for.
    runs[1]->exit(143, "");
    auto second = drained();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<agentevent::TurnEnded>(second.back()));
}

TEST(ChatSession, AFailedTurnReportsStandardErrorAndForgetsTheSession) {
    Turns t;
    FakeAgents::shared().plan("claude", {{"stream", testing::chatFixture("claude-turn.jsonl").string()}});
    // The command is empty, and the calls still turn up under claude, so that is the program run
    // when no command is given.
    ClaudeChatSession session(t.cwd, "pane-c2", std::nullopt, "", t.broker);
    t.turn(session, "one", ChatPermissionMode::ask);
    ASSERT_TRUE(session.sessionID());

    // This plan has no stream, so standard error and the exit status are all the session gets. The
    // reason is the error text without the blanks and newline around it.
    FakeAgents::shared().plan("claude", {{"exit", 3}, {"stderr", "  model overloaded\n"}});
    auto events = t.turn(session, "two", ChatPermissionMode::ask);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<agentevent::Failed>(events[0]).reason, "model overloaded");
    // A failed turn drops the id, so the next one starts a new session; the third call below
    // therefore has no "--resume".
    EXPECT_FALSE(session.sessionID());

    // With nothing on standard error, the reason is put together from the program's name and its
    // exit status.
    FakeAgents::shared().plan("claude", {{"exit", 2}});
    events = t.turn(session, "three", ChatPermissionMode::ask);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<agentevent::Failed>(events[0]).reason, "claude exited 2");
    auto calls = FakeAgents::shared().calls("claude");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(has(calls[2]["argv"], "--resume"));
    EXPECT_FALSE(has(calls[2]["argv"], "--settings"));  // no settings path: none in Ask either
}

// An API error claude gave up on: its stream (as the program writes it, retries and all) ends
// with a result that reports the error, then the process exits 1. The turn fails with the
// program's own text, not "claude exited 1", and no finished turn comes before it.
TEST(ChatSession, AnErrorResultFailsTheTurnWithTheProgramsText) {
    Turns t;
    std::string lines = testing::readFile(testing::chatFixture("claude-api-error.jsonl"));
    // Both handlers are called before the lambda returns, so the whole turn passes before the
    // session has received the cancel function. The session has to cope with an exit that early.
    ChatSpawn spawn = [&](const std::string&, ChatLineHandler onLine, ChatExitHandler onExit) {
        std::stringstream in(lines);
        for (std::string line; std::getline(in, line);) onLine(line);
        onExit(1, "");
        return ChatCancel([] {});
    };
    ClaudeChatSession session(t.cwd, "pane-c4", std::nullopt, "claude", t.broker, spawn);
    auto events = t.turn(session, "FAIL", ChatPermissionMode::ask);
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) EXPECT_FALSE(std::holds_alternative<agentevent::TurnEnded>(e));
    const auto* failed = std::get_if<agentevent::Failed>(&events.back());
    ASSERT_TRUE(failed);
    // rfind() from position 0 can match at the very start only, so this tests for a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(failed->reason.rfind("API Error: 500 Internal server error.", 0), 0u) << failed->reason;
    EXPECT_FALSE(session.sessionID());

    // The same result with a clean exit fails all the same.
    spawn = [&](const std::string&, ChatLineHandler onLine, ChatExitHandler onExit) {
        // The subtype reads "success", yet is_error decides: neither the subtype nor the exit
        // status of 0 turns this into a finished turn.
        onLine(R"({"type":"result","subtype":"success","is_error":true,"result":"API Error: 529 Overloaded","session_id":"s9"})");
        onExit(0, "");
        return ChatCancel([] {});
    };
    ClaudeChatSession clean(t.cwd, "pane-c5", std::nullopt, "claude", t.broker, spawn);
    events = t.turn(clean, "FAIL", ChatPermissionMode::ask);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<agentevent::Failed>(events[0]).reason, "API Error: 529 Overloaded");
}

TEST(ChatSession, InterruptEndsTheTurnAndKeepsTheSession) {
    Turns t;
    // The stream is written at once and the process then sleeps, so the session id is known while
    // the process is still there to be interrupted.
    FakeAgents::shared().plan("claude", {{"stream", testing::chatFixture("claude-turn.jsonl").string()}, {"sleep", 30}});
    ClaudeChatSession session(t.cwd, "pane-c3", std::nullopt, "claude", t.broker);
    bool done = false;
    session.send("long", ChatPermissionMode::ask, [&] { done = true; });
    ASSERT_TRUE(testing::pumpUntil([&] { return session.sessionID().has_value(); }));
    EXPECT_FALSE(done);
    session.interrupt();
    // The limit of 10 seconds is well below the planned sleep of 30, so the end has to come from
    // interrupt().
    ASSERT_TRUE(testing::pumpUntil([&] { return done; }, std::chrono::seconds(10)));
    std::vector<AgentEvent> events;
    while (auto e = session.events().tryNext()) events.push_back(*e);
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) EXPECT_FALSE(std::holds_alternative<agentevent::Failed>(e));
    EXPECT_EQ(session.sessionID(), "s2");
    FakeAgents::shared().plan("claude", {});
    // This turn matters for its recorded arguments alone, and its events are not looked at: an
    // interrupt, unlike a failure, keeps the id for the next message.
    t.turn(session, "next", ChatPermissionMode::ask);
    EXPECT_EQ(after(FakeAgents::shared().calls("claude").back()["argv"], "--resume"), "s2");
}

TEST(ChatSession, KimiResumesWithDashSAndTakesYoloOnlyInAuto) {
    Turns t;
    FakeAgents::shared().plan("kimi", {{"stream", testing::chatFixture("kimi-turn.jsonl").string()}});
    KimiChatSession session(t.cwd, "pane-k1", "kimi --thinking", {});
    EXPECT_FALSE(session.supportsApprovals());
    // There are no approvals to answer here, so respond() returns false whatever id it is given.
    EXPECT_FALSE(session.respond("any", AgentApprovalDecision::allowOnce));
    auto events = t.turn(session, "read sample.txt", ChatPermissionMode::ask);
    ASSERT_FALSE(events.empty());
    // The id arrives with the TurnEnded event and comes back as the value of "-S" in the second
    // call, while the first call has no "-S" at all.
    EXPECT_EQ(std::get<agentevent::TurnEnded>(events.back()).sessionID, "k-42");
    t.turn(session, "again", ChatPermissionMode::autoRun);
    auto calls = FakeAgents::shared().calls("kimi");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(has(calls[0]["argv"], "--thinking"));
    EXPECT_FALSE(has(calls[0]["argv"], "-S"));
    EXPECT_FALSE(has(calls[0]["argv"], "--yolo"));
    EXPECT_EQ(after(calls[1]["argv"], "-S"), "k-42");
    EXPECT_TRUE(has(calls[1]["argv"], "--yolo"));
    EXPECT_EQ(after(calls[1]["argv"], "--output-format"), "stream-json");

    // A model set between turns takes effect with the next process, as each turn builds its
    // command line anew.
    session.setModel("k2");
    t.turn(session, "model", ChatPermissionMode::ask);
    EXPECT_EQ(after(FakeAgents::shared().calls("kimi").back()["argv"], "-m"), "k2");
}

TEST(ChatSession, DroppingTheSessionEndsItsStream) {
    Turns t;
    auto session = std::make_unique<ClaudeChatSession>(t.cwd, "pane-c4", std::nullopt, "claude", t.broker);
    bool ended = false;
    // This pointer must not be used after reset(), so the callback reads ended() while the session
    // is going away and leaves the answer in a local variable.
    AgentEventStream* stream = &session->events();
    stream->setOnAvailable([&] { ended = stream->ended(); });
    EXPECT_FALSE(stream->ended());
    session.reset();
    EXPECT_TRUE(ended);
}

TEST(ChatProcessSpawn, DeliversEveryLineThenTheExitOnce) {
    testing::shellApp();
    std::vector<std::string> lines;
    std::optional<std::pair<int32_t, std::string>> exit;
    int exits = 0;
    // The command prints an empty line, a byte that is not valid UTF-8 and a last line without a
    // newline, plus blanks around the text on standard error. The empty line must be kept, the bad
    // byte becomes U+FFFD, the open last line still counts, and the error text is trimmed.
    ChatProcessSpawn::standard(
        "printf 'one\\n\\n\\377 two\\nlast'; printf '  oops  \\n' >&2; exit 4",
        [&](const std::string& l) { lines.push_back(l); },
        [&](int32_t s, const std::string& tail) {
            exit = std::pair(s, tail);
            ++exits;
        });
    ASSERT_TRUE(testing::pumpUntil([&] { return exit.has_value(); }));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "", "\xef\xbf\xbd two", "last"}));
    EXPECT_EQ(exit->first, 4);
    EXPECT_EQ(exit->second, "oops");
    // Runs the event loop a little longer so that a second exit call would be noticed.
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(exits, 1);
}

TEST(ChatProcessSpawn, CancelStopsARunningProgram) {
    testing::shellApp();
    std::optional<int32_t> status;
    // With exec the shell is replaced by sleep, so cancel() acts on the program itself and not on
    // a shell waiting for it.
    ChatCancel cancel = ChatProcessSpawn::standard("exec sleep 30", [](const std::string&) {},
                                                   [&](int32_t s, const std::string&) { status = s; });
    // Gives the program time to start, so that cancel() meets a running process.
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    cancel();
    ASSERT_TRUE(testing::pumpUntil([&] { return status.has_value(); }, std::chrono::seconds(5)));
    EXPECT_NE(*status, 0);
    cancel();  // after the end: nothing
}

}  // namespace
}  // namespace kestrune
