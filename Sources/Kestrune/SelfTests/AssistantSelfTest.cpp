/*
 * Drives AssistantEngine through scripted conversations, feeding it hand-written JSON lines where
 * a brain process would talk, and compares its transcript, its status and the commands it built.
 * run() makes a folder of its own, gives it to a Run and lets scenarios() walk the cases; a failed
 * check throws, so the first mismatch ends the run with 1. All engines share that one root folder,
 * which lets a later engine with the same workspace id pick up an earlier conversation. Most cases
 * have the shape send, emit, check, and the fakes' counters add up across turns. Order matters
 * where a case builds on an earlier one, as case 4 does on case 1.
 */
#include "SelfTests/AssistantSelfTest.h"

#include <QUuid>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Assistant/AssistantEngine.h"
#include "Chat/AssistantPromptText.h"
#include "SelfTests/PersistentFake.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/Paths.h"
#include "Voice/SpeechOutput.h"

namespace kestrune::AssistantSelfTest {

namespace {

using Role = AssistantMessage::Role;
using Status = AssistantEngine::Status;

// Stands in for the voice and keeps each spoken text in order, so a case can compare how often the
// engine spoke as well as what it said.
class CountingSpeech : public SpeechOutput {
public:
    std::vector<std::string> speaks;
    int stops = 0;
    void speak(const std::string& text) override { speaks.push_back(text); }
    void stop() override { ++stops; }
};

// A check that failed: its text ends the run.
struct Failed {
    std::string text;
};

// Throws instead of returning, so scenarios() can stay a flat list without error paths. The text
// argument is built even when the check passes, so an expression inside it, such as an index into
// messages(), must be valid on the passing path too.
void check(bool ok, const std::string& text) {
    if (!ok) throw Failed{text};
}

// Builds the line that ends a turn. The err flag sets subtype and is_error together so the two
// cannot disagree: resultLine("hi", false) gives subtype "success", result "hi", is_error false
// and session sess-1. The text is pasted in without escaping, so callers must pass text free of
// quotes and backslashes.
std::string resultLine(const std::string& text, bool err) {
    return std::string(R"({"type":"result","subtype":")") + (err ? "error" : "success") + R"(","result":")" + text +
           R"(","is_error":)" + (err ? "true" : "false") + R"(,"session_id":"sess-1"})";
}
// A whole assistant message in one line, unlike deltaLine(), which carries a fragment. The same
// rule on quotes and backslashes holds for both.
std::string textLine(const std::string& t) {
    return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + t + R"("}]}})";
}
// One streamed fragment. Spaces between words must be part of the fragments, since case 14 expects
// "Pane p1 " and "is compiling." to join into one sentence.
std::string deltaLine(const std::string& t) {
    return R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
           t + R"("}}})";
}
// Uses the same session id as resultLine(), so the later checks for "--resume sess-1" hold
// whichever of the two lines the engine took the id from.
const std::string initLine = R"({"type":"system","subtype":"init","session_id":"sess-1"})";
const std::string poisonInit = R"({"type":"system","subtype":"init","session_id":"sess-poison"})";
const std::string pathInit = R"({"type":"system","subtype":"init","session_id":"sess-path"})";
// Case 1 looks for both the tool's name and the pane id p1 in the transcript entry made from this
// line, so the input has to keep its paneID.
const std::string toolLine =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"mcp__kestrune__kestrune_read_screen","input":{"paneID":"p1"}}]}})";
const std::string shortText = R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"}]}})";
// Ends a turn without bringing any reply text. Case 15 relies on this: whatever text remains after
// it must have come from the deltas.
const std::string emptyResult = resultLine("", false);
const std::string buildSnapshot = "- p1 | build | claude | running";

// The switch has no default label, which leaves a compiler free to warn when a role is added; the
// return after it covers a value outside the enum.
const char* roleName(Role r) {
    switch (r) {
    case Role::user: return "user";
    case Role::assistant: return "assistant";
    case Role::tool: return "tool";
    case Role::error: return "error";
    }
    return "?";
}

// Formats a vector for failure messages: the items a and b become ["a", "b"], and an empty vector
// becomes [].
std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

// Reduces the transcript to its sequence of roles, so one comparison checks the number, kind and
// order of the messages.
std::vector<std::string> roles(const AssistantEngine& e) {
    std::vector<std::string> out;
    for (const auto& m : e.messages()) out.push_back(roleName(m.role));
    return out;
}

// Keeps transcript order while dropping the other roles, so a reply that landed twice shows up as
// an extra item.
std::vector<std::string> texts(const AssistantEngine& e, Role role) {
    std::vector<std::string> out;
    for (const auto& m : e.messages())
        if (m.role == role) out.push_back(m.text);
    return out;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Returns "nil" for an empty transcript, so a failure message can call this without first testing
// for messages.
std::string lastText(const AssistantEngine& e) { return e.messages().empty() ? std::string("nil") : e.messages().back().text; }

// Owns the engines and their speakers until the scenarios are over, and makes sure that no case
// starts a real brain unnoticed. Engines and speakers are added in pairs, so one index fits both
// lists.
class Run {
public:
    explicit Run(std::filesystem::path root) : root_(std::move(root)) {}

    // Every engine of the run: a counting speaker, and starters that refuse to run a real brain.
    std::shared_ptr<AssistantEngine> engine(const std::string& id, const std::string& name) {
        auto speech = std::make_shared<CountingSpeech>();
        speakers_.push_back(speech);
        auto e = std::make_shared<AssistantEngine>(id, name, paths::home().string(), root_, *speech);
        // Notes the command and reports an exit at once, so a turn that falls back to this starter
        // is not left waiting. The noted command is what makes the check in send() fail.
        e->defaultSpawn = [this](const AssistantCommand& c, BrainLineHandler, BrainExitHandler onExit) -> BrainTerminate {
            realBrain_ = c.line;
            onExit(-1, "self-test refused to start a real brain");
            return [] {};
        };
        // The same guard for long-lived sessions: it notes the command and hands back a session
        // whose write and terminate do nothing.
        e->defaultPersistentSpawn = [this](const std::string& c, BrainLineHandler, BrainExitHandler) {
            realBrain_ = c;
            return BrainSession{[](const std::string&) {}, [] {}};
        };
        engines_.push_back(e);
        return e;
    }
    // The index follows the order of the engine() calls, starting at 0, and counts engines made by
    // earlier cases too.
    CountingSpeech& speechOf(size_t engineIndex) { return *speakers_.at(engineIndex); }
    // Passes an empty persistent starter when the fake is null, as case 18 does. Once a real
    // command has been noted it is never cleared, so the check names the first send that caused it
    // and ends the run there.
    void send(AssistantEngine& e, const std::string& text, const std::shared_ptr<PersistentFake>& fake,
              const std::string& snapshot = "", BrainSpawn spawn = {}, double timeout = 180) {
        e.send(text, snapshot, std::nullopt, std::move(spawn), fake ? fake->spawn() : BrainPersistentSpawn{}, timeout);
        check(realBrain_.empty(), "a real brain program would have started: " + realBrain_);
    }
    size_t engineCount() const { return engines_.size(); }

private:
    std::filesystem::path root_;
    std::vector<std::shared_ptr<CountingSpeech>> speakers_;
    // Declared after speakers_ and therefore destroyed before it: each engine was given its
    // speaker by reference, so the speaker has to outlive it.
    std::vector<std::shared_ptr<AssistantEngine>> engines_;
    std::string realBrain_;
};

// Walks the cases in a fixed order on one shared root folder. A new case needs a workspace id of
// its own unless it means to continue a saved conversation.
void scenarios(Run& run) {
    // 1. Happy first turn.
    auto e1 = run.engine("ws1", "testspace");
    auto f1 = PersistentFake::make();
    bool oneShot = false;
    // Offered to the engine although the Claude brain must ignore it. If it is called, it sets the
    // flag and ends at once with code 0, so the check that follows can report the mistake.
    BrainSpawn spy = [&oneShot](const AssistantCommand&, BrainLineHandler, BrainExitHandler onExit) -> BrainTerminate {
        oneShot = true;
        onExit(0, "");
        return [] {};
    };
    run.send(*e1, "what is pane p1 doing?", f1, buildSnapshot, spy);
    check(!oneShot, "claude used the one-shot spawn");
    check(f1->spawns == 1, "first turn did not start a session: " + std::to_string(f1->spawns));
    // The size is checked before writes[0] is read, since a failed check throws and so guards the
    // index below it.
    check(f1->writes.size() == 1, "first turn did not write a turn line");
    check(contains(f1->writes[0], "testspace"), "first write missing preamble/workspace name");
    check(contains(f1->command, "--input-format stream-json") && !contains(f1->command, "--resume"),
          "first-turn persistent command wrong: " + f1->command);
    // The reply comes twice, as a message and again as the result's text, yet the roles checked
    // below allow a single assistant entry.
    f1->emit({initLine, toolLine, textLine("Pane p1 is compiling."), resultLine("Pane p1 is compiling.", false)});
    check(e1->status() == Status::idle, std::string("happy turn did not end idle: ") + AssistantEngine::statusName(e1->status()));
    check(roles(*e1) == std::vector<std::string>{"user", "tool", "assistant"}, "unexpected transcript roles: " + list(roles(*e1)));
    const std::string tool = e1->messages()[1].text;
    check(contains(tool, "kestrune_read_screen") && contains(tool, "p1"), "tool line wrong: " + tool);
    check(e1->messages()[2].text == "Pane p1 is compiling.", "assistant text wrong: " + e1->messages()[2].text);

    // 2. Second turn on the live session.
    run.send(*e1, "thanks", f1, buildSnapshot);
    // The fake is the one from the first turn, so its counters go on: spawns must stay at 1 while
    // writes goes from 1 to 2.
    check(f1->spawns == 1, "second turn spawned a new session");
    check(f1->writes.size() == 2, "second turn did not write to the live session");
    check(e1->status() == Status::thinking, "second turn not thinking");
    f1->emit({textLine("You're welcome."), resultLine("You're welcome.", false)});
    check(e1->status() == Status::idle, "second turn did not end idle");
    const auto replies = texts(*e1, Role::assistant);
    check(replies == std::vector<std::string>{"Pane p1 is compiling.", "You're welcome."}, "both replies did not land: " + list(replies));

    // 3. The pane-snapshot gate.
    auto gate = [](const char* status) {
        return AssistantPrompt::globalPaneSnapshot({AssistantPaneEntry{"id-1", "nexus", "kestrune", "claude", status}});
    };
    auto e3 = run.engine("wsgate", "gate");
    auto f2 = PersistentFake::make();
    run.send(*e3, "start", f2, gate("running"));
    f2->emit({initLine, emptyResult});
    run.send(*e3, "status only", f2, gate("idle"));
    check(f2->writes.size() == 2, "gate status-churn turn did not write");
    check(!contains(f2->writes[1], "Workspace panes changed"), "status churn re-sent pane snapshot: " + f2->writes[1]);
    f2->emit({emptyResult});
    run.send(*e3, "someone is asking", f2, gate("blocked"));
    check(f2->writes.size() == 3, "gate identity-change turn did not write");
    check(contains(f2->writes[2], "Workspace panes changed"), "identity change did not resend pane snapshot: " + f2->writes[2]);
    f2->emit({emptyResult});

    // 4. A revived conversation.
    const size_t before = e1->messages().size();
    // The first engine is still held by the Run here, so the messages must have been saved during
    // its turns and not when it was destroyed.
    auto e4 = run.engine("ws1", "testspace");
    check(e4->messages().size() == before, "persistence lost messages");
    auto f3 = PersistentFake::make();
    run.send(*e4, "again", f3, buildSnapshot);
    check(contains(f3->command, "--resume sess-1"), "revived engine did not resume: " + f3->command);
    f3->emit({emptyResult});

    // 5. A poisoned session.
    const std::string apiError = "API Error: 400 messages: text content blocks must be non-empty";
    auto e5 = run.engine("poison", "p");
    // The first fake serves both failing turns, the second one just the turn after them. Its
    // command therefore belongs to the start under test, which must not name the session that
    // failed twice in a row.
    auto f4 = PersistentFake::make();
    auto f5 = PersistentFake::make();
    run.send(*e5, "hi", f4);
    f4->emit({poisonInit, resultLine(apiError, true)});
    run.send(*e5, "hi again", f4);
    f4->emit({resultLine(apiError, true)});
    run.send(*e5, "again", f5);
    check(!contains(f5->command, "--resume"), "poisoned session was resumed after repeated errors: " + f5->command);
    f5->emit({emptyResult});

    // 6. A path-like workspace id.
    auto e6 = run.engine("/Users/someone/dev/project", "proj");
    auto f6 = PersistentFake::make();
    run.send(*e6, "hello", f6);
    f6->emit({pathInit, shortText, emptyResult});
    auto e6b = run.engine("/Users/someone/dev/project", "proj");
    check(!e6b->messages().empty(), "path-like workspaceID did not persist/restore (conversationURL not sanitized)");

    // 7. Single flight.
    auto e7 = run.engine("ws2", "t2");
    auto f7 = PersistentFake::make();
    run.send(*e7, "one", f7);
    // Sends no result, so the first turn stays open. The second send must then write nothing to
    // the session, leave the status at thinking and add an error entry.
    f7->emit({initLine});
    run.send(*e7, "two", f7);
    check(f7->writes.size() == 1, "single-flight violated: " + std::to_string(f7->writes.size()) + " writes");
    check(e7->status() == Status::thinking, "held engine not .thinking");
    check(!e7->messages().empty() && e7->messages().back().role == Role::error, "busy send did not add error bubble");

    // 8. Speech on the final reply.
    auto e8 = run.engine("wsb2", "b2");
    // The newest engine's speaker is the last one, so its index is the count less one. This must
    // be read before another engine is made.
    CountingSpeech& s8 = run.speechOf(run.engineCount() - 1);
    auto f8 = PersistentFake::make();
    run.send(*e8, "hi", f8);
    f8->emit({initLine, textLine("Hello there."), resultLine("Hello there.", false)});
    check(e8->status() == Status::idle, ".result did not idle the turn");
    // A result ends the turn but not the session, which stays up for the next message; case 2
    // depends on the same rule.
    check(f8->terminates == 0, "session wrongly terminated on .result");
    check(s8.speaks == std::vector<std::string>{"Hello there."}, "TTS did not fire once: " + list(s8.speaks));

    // 9. The session exits in the middle of a turn.
    auto e9 = run.engine("wsc3", "c3");
    auto f9 = PersistentFake::make();
    run.send(*e9, "go", f9);
    f9->emit({initLine});
    check(e9->status() == Status::thinking, "engineC not thinking before exit");
    // Copies the handler before calling it, so the call does not depend on the fake keeping its
    // own. If no handler was set, nothing is called and the status check below fails.
    if (auto exit = f9->onExit) exit(1, "boom crash");
    check(e9->status() == Status::failed, std::string("mid-turn exit did not fail the turn: ") + AssistantEngine::statusName(e9->status()));
    check(contains(lastText(*e9), "boom crash"), "exit stderr tail not surfaced: " + lastText(*e9));
    run.send(*e9, "retry", f9);
    // The same fake is started again, so its count reaches 2, and its command is now that of the
    // restart. The id from the init line must have survived the crash.
    check(f9->spawns == 2, "did not restart the session after exit");
    check(contains(f9->command, "--resume sess-1"), "restart did not resume: " + f9->command);
    f9->emit({emptyResult});

    // 10. Cancel.
    auto e10 = run.engine("wsd2", "d2");
    auto f10 = PersistentFake::make();
    run.send(*e10, "hang", f10);
    f10->emit({initLine});
    e10->cancel();
    // Cancelling counts as a normal end, so the status must be idle, where the crash in case 9
    // gave failed.
    check(e10->status() == Status::idle, std::string("cancel did not return to idle: ") + AssistantEngine::statusName(e10->status()));
    check(f10->terminates == 1, "cancel did not terminate the session");
    check(!e10->messages().empty() && e10->messages().back().text == "Stopped.", "cancel did not append Stopped.");
    run.send(*e10, "again", f10);
    check(f10->spawns == 2, "cancel left the session; new turn did not restart it");
    check(contains(f10->command, "--resume sess-1"), "restart after cancel did not resume");
    f10->emit({emptyResult});

    // 11. The turn's time-out.
    auto e11 = run.engine("wst2", "t2b");
    auto f11 = PersistentFake::make();
    // The fake never answers, so nothing but the limit can end the turn. The limit of 0.05 lies
    // well below the 0.3 allowed in the next line, which leaves room for a slow machine.
    run.send(*e11, "hang", f11, "", {}, 0.05);
    SelfTestSupport::runFor(0.3);
    check(e11->status() == Status::failed, std::string("timeout did not fail the turn: ") + AssistantEngine::statusName(e11->status()));
    check(contains(lastText(*e11), "Timed out"), "timeout message missing: " + lastText(*e11));
    check(f11->terminates == 1, "timeout did not terminate the session");

    // 12. Clearing the conversation.
    auto e12 = run.engine("ws9", "nine");
    auto f12 = PersistentFake::make();
    // A second fake keeps the two sessions apart: the first one counts the termination, the second
    // one holds the command of the new start.
    auto f13 = PersistentFake::make();
    run.send(*e12, "start", f12, "- p1 | a | claude | idle");
    // Gives the engine a session id before the clearing. Without it, the missing --resume below
    // would prove nothing.
    f12->emit({initLine});
    e12->clearConversation();
    check(e12->messages().empty() && e12->status() == Status::idle, "clearConversation did not reset");
    check(f12->terminates == 1, "clearConversation did not terminate the session");
    run.send(*e12, "fresh", f13, "- p1 | a | claude | idle");
    check(!contains(f13->command, "--resume"), "cleared conversation still resumed");
    f13->emit({emptyResult});

    // 13. An abandoned session does not bleed into the next turn.
    auto e13 = run.engine("wsiso", "iso");
    auto fa = PersistentFake::make();
    auto fb = PersistentFake::make();
    run.send(*e13, "turn A", fa);
    fa->emit({initLine});
    e13->clearConversation();
    run.send(*e13, "turn B", fb);
    check(e13->status() == Status::thinking, "turn B not thinking");
    // Counted after turn B was sent, so its own entries are included and any growth from here on
    // comes from session A.
    const size_t noted = e13->messages().size();
    // The first fake still holds the handlers of turn A, so these calls act like output and an
    // exit that arrive late. In case 9 such an exit failed the turn; here it must change nothing.
    fa->emit({textLine("LEAK FROM A")});
    if (auto exit = fa->onExit) exit(1, "A leak");
    check(e13->status() == Status::thinking,
          std::string("abandoned session A corrupted turn B: ") + AssistantEngine::statusName(e13->status()));
    // Two tests are needed: the size catches a new entry, and the search for LEAK catches text
    // added to an entry that was already there.
    bool leaked = e13->messages().size() != noted;
    for (const auto& m : e13->messages()) leaked = leaked || contains(m.text, "LEAK");
    check(!leaked, "abandoned session A bled into turn B transcript");
    fb->emit({emptyResult});

    // 14. A streamed turn is not doubled by its final text.
    auto e14 = run.engine("wss", "s");
    auto f14 = PersistentFake::make();
    run.send(*e14, "what is p1 doing?", f14);
    // The same sentence arrives three times, as two joined deltas, as a full message and as the
    // result, and must end up as one entry.
    f14->emit({initLine, deltaLine("Pane p1 "), deltaLine("is compiling."), textLine("Pane p1 is compiling."),
               resultLine("Pane p1 is compiling.", false)});
    const auto streamed = texts(*e14, Role::assistant);
    check(streamed.size() == 1, "streamed turn did not dedupe: " + std::to_string(streamed.size()));
    check(streamed[0] == "Pane p1 is compiling.", "streamed text wrong: " + streamed[0]);
    check(!e14->streamingMessageID(), "streamingMessageID not cleared after result");

    // 15. A turn of deltas alone keeps its text.
    auto e15 = run.engine("wsd", "d");
    auto f15 = PersistentFake::make();
    run.send(*e15, "what is p1 doing?", f15);
    f15->emit({initLine, deltaLine("Pane p1 "), deltaLine("is compiling."), emptyResult});
    const auto deltas = texts(*e15, Role::assistant);
    check(deltas == std::vector<std::string>{"Pane p1 is compiling."}, "delta-only turn lost text: " + list(deltas));

    // 16. The Claude brain.
    auto e16 = run.engine("wsbrain", "b");
    check(e16->brain().id() == "claude", "default brain not claude: " + e16->brain().id());
    auto f16 = PersistentFake::make();
    run.send(*e16, "ping", f16);
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // a prefix.
    check(f16->command.rfind("claude -p ", 0) == 0 && contains(f16->command, "--input-format stream-json"),
          "brain command is not the persistent claude command: " + f16->command);
    f16->emit({emptyResult});
    // A new object with the same id must count as no change, so the conversation has to stay.
    e16->setBrain(std::make_shared<ClaudeBrain>());
    check(!e16->messages().empty(), "setBrain(same) wrongly cleared the conversation");
    auto e16b = run.engine("wsbrain", "b");
    check(e16b->brain().id() == "claude", "persisted brainID did not restore claude");

    // 17. The Codex brain: one process per turn, its thread resumed.
    auto e17 = run.engine("wscx", "cx");
    e17->setBrain(std::make_shared<CodexBrain>());
    check(e17->brain().id() == "codex", "setBrain(codex) did not switch");
    std::string codexCommand, codexInput;
    // Plays a whole turn inside the spawn call, so the transcript is complete when send() returns.
    // The command and input are overwritten on each call, which lets the second turn be checked
    // through the same variables.
    BrainSpawn codex = [&](const AssistantCommand& c, BrainLineHandler onLine, BrainExitHandler onExit) -> BrainTerminate {
        codexCommand = c.line;
        codexInput = c.standardInput;
        // The first line names the thread thr-1 that the second turn must resume; the command
        // becomes the tool entry and the agent message the assistant entry.
        for (const char* line : {R"({"type":"thread.started","thread_id":"thr-1"})",
                                 R"({"type":"item.completed","item":{"id":"i0","type":"command_execution","command":"kestrune_read_screen"}})",
                                 R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"Pane p1 is idle."}})",
                                 R"({"type":"turn.completed","usage":{"input_tokens":1}})"})
            onLine(line);
        onExit(0, "");
        return [] {};
    };
    bool persistentUsed = false;
    BrainPersistentSpawn persistentSpy = [&persistentUsed](const std::string&, BrainLineHandler, BrainExitHandler) {
        persistentUsed = true;
        return BrainSession{[](const std::string&) {}, [] {}};
    };
    const std::string codexSnapshot = "- p1 | build | codex | idle";
    // Calls the engine directly, because Run::send() takes its persistent starter from a fake and
    // could not pass this spy.
    e17->send("what is p1 doing?", codexSnapshot, std::nullopt, codex, persistentSpy, 180);
    check(!persistentUsed, "codex wrongly used the persistent spawn");
    // The prompt goes in on standard input, never on the command line.
    check(contains(codexCommand, "codex exec --json") && !contains(codexCommand, "what is p1 doing?") &&
              contains(codexInput, "what is p1 doing?"),
          "codex brain did not build the codex command: " + codexCommand);
    check(roles(*e17) == std::vector<std::string>{"user", "tool", "assistant"}, "codex transcript roles wrong: " + list(roles(*e17)));
    check(e17->messages()[2].text == "Pane p1 is idle.", "codex assistant text wrong: " + e17->messages()[2].text);
    e17->send("thanks", codexSnapshot, std::nullopt, codex, persistentSpy, 180);
    check(contains(codexCommand, "codex exec resume thr-1"), "codex second turn did not resume: " + codexCommand);

    // 18. A Codex turn that fails.
    auto e18 = run.engine("wserr", "err");
    e18->setBrain(std::make_shared<CodexBrain>());
    // Exits with code 1 before any line of output, so the text given to the exit handler is the
    // sole source for the error shown.
    BrainSpawn failing = [](const AssistantCommand&, BrainLineHandler, BrainExitHandler onExit) -> BrainTerminate {
        onExit(1, "codex: awful error");
        return [] {};
    };
    run.send(*e18, "hi", nullptr, "", failing);
    check(e18->status() == Status::failed, "codex error turn did not end .failed");
    check(contains(lastText(*e18), "awful error"), "codex stderr tail not surfaced: " + lastText(*e18));
}

}  // namespace

// Returns 0 when all cases pass and 1 after printing the text of the failed check.
int32_t run() {
    SelfTestSupport::ensureApplication();
    // A fresh UUID in the name keeps runs at the same time from loading each other's saved
    // conversations.
    const auto root = std::filesystem::temp_directory_path() /
                      ("krun-assistant-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
    // Declared outside the try block so that it outlives the Run: the engines are gone before the
    // folder's guard is destroyed, also when a check throws.
    SelfTestSupport::ScratchFolder scratch(root);
    try {
        Run run(root);
        scenarios(run);
    } catch (const Failed& failed) {
        std::fprintf(stderr, "%s\n", failed.text.c_str());
        return 1;
    }
    std::printf("assistant self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::AssistantSelfTest
