/*
 * Runs a fixed list of scenarios over the Claude and Kimi chat sessions, the chat conversation,
 * the approval broker and the pane store, without launching an agent program. A Fixture stands in
 * for the process: it records the command line a session builds and feeds recorded output lines
 * back through the Qt event loop, so a scenario can check both the command and the resulting
 * events. Work is queued with later() and moves forward while slice(), settle() or waitFor() spin
 * the loop, all on the application's thread. A scenario reports a problem by throwing Failure.
 * run() first sets up a private scratch folder, then calls the scenarios in order and stops at the
 * first one that throws.
 */
#include "SelfTests/ChatSessionSelfTest.h"

#include <QFile>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "Agents/ApprovalBroker.h"
#include "Chat/AgentChatCapabilities.h"
#include "Chat/ChatCommandRouter.h"
#include "ChatPanes/ChatConversation.h"
#include "ChatPanes/ChatPaneStore.h"
#include "ChatPanes/ClaudeChatSession.h"
#include "ChatPanes/KimiChatSession.h"
#include "Panes/AgentStatusCenter.h"
#include "Platform/QtScheduler.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/AppPaths.h"
#include "Support/UserDefaults.h"

namespace kestrune::ChatSessionSelfTest {

namespace {

namespace fs = std::filesystem;

// Thrown by scenarios and helpers to end the current scenario. run() catches it as std::exception
// and prints the message beside the scenario's name.
struct Failure : std::runtime_error {
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

constexpr const char* workingFolder = "/tmp/chat-self-test";

// One turn of the main loop, at most 5 ms.
void slice() {
    // The single-shot timer bounds the nested loop: exec() blocks and delivers queued calls,
    // timers and signals until quit fires. Without the timer it would not return.
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
}

// Spins the loop for the whole period whatever happens meanwhile. Scenarios use it to give
// unwanted effects a chance to show up, or to let queued work drain before they look at results.
void settle(double seconds) {
    using clock = std::chrono::steady_clock;
    // The double has to be cast to the clock's own integer duration before it can be added to a
    // time point, so 0.2 keeps its fraction instead of being cut to whole seconds.
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    while (clock::now() < deadline) slice();
}

// Returns as soon as the condition holds, so a long limit costs time on failure alone. The
// condition runs on the caller's stack between slices, which is why it may capture locals by
// reference.
bool waitFor(double seconds, const std::function<bool()>& condition) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    while (!condition() && clock::now() < deadline) slice();
    // Checked once more after the deadline, so a condition that became true during the last slice
    // still counts as met.
    return condition();
}

// Posts the task to the application object, so it runs in a later turn of the event loop and not
// inside the caller. Nothing posted here happens until something spins the loop, and the
// application instance must already exist.
void later(std::function<void()> task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

// Formats values for failure messages: {"a", "b"} gives ["a", "b"] and an empty vector gives [],
// so a missing result stays visible in the output.
std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An undecided approval prints as nil, which keeps "nobody answered" apart from a real deny.
std::string describe(const std::optional<AgentApprovalDecision>& d) {
    if (!d) return "nil";
    switch (*d) {
    case AgentApprovalDecision::allowOnce: return "allowOnce";
    case AgentApprovalDecision::allowForSession: return "allowForSession";
    case AgentApprovalDecision::deny: return "deny";
    }
    return "nil";
}

std::string describe(ChatPermissionMode mode) { return mode == ChatPermissionMode::autoRun ? "auto" : "ask"; }

// Spells out the nested action, such as model(switchTo("sonnet")), so a routing failure shows both
// the kind and the name it carried. Builtin and model names are quoted, which makes an empty name
// visible.
std::string describe(const ChatCommandAction& a) {
    switch (a.kind) {
    case ChatCommandAction::Kind::app: return "app(" + std::string(appchatcommand::rawValue(a.app)) + ")";
    case ChatCommandAction::Kind::builtin: return "builtin(\"" + a.builtin + "\")";
    case ChatCommandAction::Kind::passthrough: return "passthrough";
    case ChatCommandAction::Kind::model:
        switch (a.model.kind) {
        case ModelAction::Kind::switchTo: return "model(switchTo(\"" + a.model.name + "\"))";
        case ModelAction::Kind::unknown: return "model(unknown(\"" + a.model.name + "\"))";
        case ModelAction::Kind::list: return "model(list)";
        }
    }
    return "?";
}

// Reduces events to short words so that a whole turn can be compared as one ordered list. Text and
// thinking content is dropped, while tool starts keep the tool's name and finishes keep their
// outcome.
std::vector<std::string> shape(const std::vector<AgentEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                // The outcome of a finished tool has three states: an unset ok becomes
                // finish:unknown, which differs from finish:false. An alternative not named in
                // this chain falls through to "failed".
                if constexpr (std::is_same_v<T, agentevent::Text>) out.push_back("text");
                else if constexpr (std::is_same_v<T, agentevent::Thinking>) out.push_back("thinking");
                else if constexpr (std::is_same_v<T, agentevent::ToolStarted>) out.push_back("start:" + v.name);
                else if constexpr (std::is_same_v<T, agentevent::ToolFinished>)
                    out.push_back(std::string("finish:") + (v.ok ? (*v.ok ? "true" : "false") : "unknown"));
                else if constexpr (std::is_same_v<T, agentevent::ApprovalRequested>) out.push_back("approval");
                else if constexpr (std::is_same_v<T, agentevent::TurnEnded>) out.push_back("end");
                else out.push_back("failed");
            },
            e);
    }
    return out;
}

// Splits a recording into the lines a process would have printed. Blank lines are dropped, and an
// unreadable resource throws, so a scenario cannot go on with an empty recording by accident.
std::vector<std::string> fixtureLines(const std::string& name) {
    // The recordings travel in the application's resources, so the mode runs from any folder.
    QString path = QString::fromStdString(":/Kestrune/SelfTests/agent-streams/" + name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw Failure("fixture not readable at " + path.toStdString());
    std::vector<std::string> out;
    std::string text = file.readAll().toStdString(), piece;
    for (char c : text) {
        if (c == '\n') {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // Keeps a last line that has no newline after it; "a\n\nb" therefore gives two lines, a and b.
    if (!piece.empty()) out.push_back(piece);
    return out;
}

// Collects the ids of approval cards in the order of the transcript's rows, skipping rows of other
// kinds.
std::vector<std::string> approvalIDs(const ChatTranscript& transcript) {
    std::vector<std::string> out;
    for (const auto& row : transcript.rows())
        if (const auto* a = std::get_if<ChatTranscript::ApprovalRow>(&row)) out.push_back(a->id);
    return out;
}

// Tests the text of notice rows and no other row, so a word that appears in a message or an
// approval card does not satisfy the check.
bool hasNotice(const ChatTranscript& transcript, const std::function<bool(const std::string&)>& test) {
    for (const auto& row : transcript.rows())
        if (const auto* n = std::get_if<ChatTranscript::Notice>(&row); n && test(n->text)) return true;
    return false;
}

// The agent program, scripted: it records each command line, replays its lines in one burst
// and exits as told.
class Fixture : public std::enable_shared_from_this<Fixture> {
public:
    // One entry for each launch, in order, so commands[1] is the command line of the second turn
    // and the size tells how many turns really started.
    std::vector<std::string> commands;
    std::vector<std::string> lines;
    // When false, the scripted process prints its lines but keeps running until the session calls
    // the cancel function returned by spawn().
    bool completes = true;
    // Reported together with stderrTail when the process ends, whether it finished by itself or
    // was cancelled.
    int32_t exitCode = 0;
    std::string stderrTail;
    // Grows over the life of the fixture and is not cleared between turns. Checks after a second
    // turn therefore look at the last event or compare counts.
    std::vector<AgentEvent> events;

    // A fixture has to be owned by a shared_ptr: on a plain object weak_from_this() would be empty
    // and shared_from_this() would throw.
    static std::shared_ptr<Fixture> make() { return std::make_shared<Fixture>(); }

    // Gives the session its replacement for starting a process. A launch records the command,
    // queues the replay and hands back the cancel function, and the same function object can serve
    // turn after turn.
    ChatSpawn spawn() {
        // Held weakly, so the function a session keeps does not prolong the fixture's life. Once
        // the fixture is gone a launch records nothing, calls neither handler and returns a cancel
        // that does nothing.
        std::weak_ptr<Fixture> weak = weak_from_this();
        return [weak](const std::string& command, ChatLineHandler onLine, ChatExitHandler onExit) -> ChatCancel {
            auto self = weak.lock();
            if (!self) return [] {};
            self->commands.push_back(command);
            // The script is copied at launch, so a scenario may change the fields for its next
            // turn while this one is still open. Setting completes to true in the middle of a
            // turn, for instance, does not end that turn.
            auto snapshotLines = self->lines;
            bool completes = self->completes;
            int32_t status = self->exitCode;
            std::string tail = self->stderrTail;
            // Shared by the queued replay and the cancel function, so onExit is called at most
            // once, even when a turn is cancelled after its process has already finished.
            auto finished = std::make_shared<bool>(false);
            auto finish = [finished, onExit, status, tail] {
                if (*finished) return;
                *finished = true;
                onExit(status, tail);
            };
            // Queued so that no line or exit arrives before the session has received its cancel
            // function. All lines come in one loop turn, with the exit directly behind them.
            later([snapshotLines, completes, onLine, finish] {
                for (const auto& l : snapshotLines) onLine(l);
                if (completes) finish();
            });
            // Cancelling uses the same path as a normal exit and reports the scripted code. An
            // interrupted turn with the default exitCode thus ends with status 0 and an empty
            // error tail.
            return finish;
        };
    }

    // Copies the session's events into the fixture's list. It has to be attached before the first
    // turn; session() and kimiSession() do this before they return.
    void collect(const std::shared_ptr<AgentSession>& session) {
        auto self = shared_from_this();
        // The collector holds the session and the fixture: both live until the process ends.
        session->events().setOnAvailable([self, session] {
            // The drain is queued so that it runs outside the stream's own callback. One drain
            // empties the stream, so several queued in a row are harmless: the later ones find
            // nothing.
            later([self, session] {
                while (auto e = session->events().tryNext()) self->events.push_back(*e);
            });
        });
    }

    // Builds a Claude session wired to this fixture, with its events collected. Scenarios that
    // need their own broker, or must control the session's lifetime, use plainClaude() or
    // construct the session directly.
    std::shared_ptr<ClaudeChatSession> session(std::optional<std::string> settingsPath, const std::string& paneID,
                                               const std::string& agentCommand) {
        // Created at the first call and not deleted, because collect() can keep these sessions
        // alive until the process ends and they are handed a reference to this broker.
        static auto* broker = new ApprovalBroker(QtScheduler::shared(), 300);
        auto s = std::make_shared<ClaudeChatSession>(workingFolder, paneID, std::move(settingsPath), agentCommand,
                                                     *broker, spawn());
        collect(s);
        return s;
    }

    // Takes no broker, unlike session(): the Kimi constructor has no parameter for one.
    std::shared_ptr<KimiChatSession> kimiSession(const std::string& paneID, const std::string& agentCommand) {
        auto s = std::make_shared<KimiChatSession>(workingFolder, paneID, agentCommand, spawn());
        collect(s);
        return s;
    }

    // Plays one complete turn: queues the send, waits up to 10 seconds for its completion callback
    // and throws if none comes. It needs completes to be true, since otherwise nothing would end
    // the turn.
    void turn(const std::shared_ptr<AgentSession>& session, const std::string& text, ChatPermissionMode mode) {
        // On the heap because the callback could still fire after a timeout has thrown and this
        // frame is gone.
        auto done = std::make_shared<bool>(false);
        later([session, text, mode, done] { session->send(text, mode, [done] { *done = true; }); });
        if (!waitFor(10, [&] { return *done; })) throw Failure("send(" + text + ") never returned");
        // The completion callback can run before the collector's queued drains, so this extra time
        // lets the last events reach the list before a scenario reads it.
        settle(0.2);
    }
};

// With no launch recorded this gives an empty string instead of reading past the end. Checks that
// a flag is present then fail as they should, but checks that one is absent would pass, so callers
// also test presence or the count.
std::string first(const std::vector<std::string>& commands) { return commands.empty() ? "" : commands.front(); }

// Uses the caller's broker and attaches no collector, so Fixture::events stays empty for these
// sessions. Results are read from the conversation, the broker or the recorded commands instead.
std::shared_ptr<ClaudeChatSession> plainClaude(const std::shared_ptr<Fixture>& f, const std::string& paneID,
                                               ApprovalBroker& broker) {
    return std::make_shared<ClaudeChatSession>(workingFolder, paneID, std::nullopt, "claude", broker, f->spawn());
}

// Starts with an empty transcript in ask mode. Scenarios that expect held tools to show up as
// cards pass their broker; the others pass null.
std::unique_ptr<ChatConversation> conversationOver(std::shared_ptr<AgentSession> session, const std::string& paneID,
                                                   ApprovalBroker* approvals) {
    return std::make_unique<ChatConversation>(std::move(session), paneID, approvals, ChatTranscript(),
                                              ChatPermissionMode::ask, nullptr);
}

// ---- Claude sessions ----

void aCapturedTurnBecomesOrderedEvents() {
    auto f = Fixture::make();
    // Replays a recorded run that involves a subagent. The exact list below shows that it surfaces
    // as a single Agent start and finish, with no further tool entries.
    f->lines = fixtureLines("claude-subagent-task.jsonl");
    auto s = f->session(std::nullopt, "pane-9", "claude");
    f->turn(s, "hello", ChatPermissionMode::ask);
    auto words = shape(f->events);
    if (words != std::vector<std::string>{"thinking", "start:Agent", "finish:true", "text", "text", "end"})
        throw Failure("replayed capture gave " + list(words));
    // A first turn has nothing to resume, so --resume must be absent. The message is expected in
    // quotes after a bare --, the usual mark after which a word that starts with a dash is no
    // longer read as an option.
    const std::string c = first(f->commands);
    if (f->commands.size() != 1 || !contains(c, "claude -p ") || !contains(c, " -- 'hello'") || !contains(c, "--output-format stream-json") ||
        !contains(c, "--verbose") || !contains(c, "--include-partial-messages") || contains(c, "--resume"))
        throw Failure("first turn's command was wrong: " + list(f->commands));
}

// Gives the session id of a turn that has just ended. It is nullopt when there are no events, when
// the last event is something else such as a failure, or when the id is unset or empty.
std::optional<std::string> lastEndSession(const std::vector<AgentEvent>& events) {
    if (events.empty()) return std::nullopt;
    const auto* end = std::get_if<agentevent::TurnEnded>(&events.back());
    if (!end || !end->sessionID || end->sessionID->empty()) return std::nullopt;
    return end->sessionID;
}

// Two turns on one session: the id reported at the end of the first must appear behind --resume in
// the second command, and the settings file must be passed again, because each turn is a new
// command line.
void theSecondTurnResumesTheFirst() {
    auto f = Fixture::make();
    f->lines = fixtureLines("claude-partial-messages.jsonl");
    auto s = f->session("/tmp/chat-self-test/settings.json", "pane-9", "claude");
    f->turn(s, "one", ChatPermissionMode::ask);
    auto id = lastEndSession(f->events);
    if (!id) throw Failure("no session id on the first turn: " + list(shape(f->events)));
    f->turn(s, "two", ChatPermissionMode::ask);
    if (f->commands.size() != 2 || !contains(f->commands[1], "--resume") || !contains(f->commands[1], *id))
        throw Failure("second turn did not resume the first: " + list(f->commands));
    if (!contains(f->commands[1], "--settings '/tmp/chat-self-test/settings.json'"))
        throw Failure("settings file dropped on resume: " + f->commands[1]);
}

// Checks that interrupting ends the turn without losing the session. The script holds just the
// init row and does not complete, so the id needed for the second turn can come from that row
// alone.
void interruptKeepsTheSessionAlive() {
    std::vector<std::string> init;
    for (const auto& l : fixtureLines("claude-partial-messages.jsonl"))
        if (contains(l, "\"subtype\":\"init\"")) init.push_back(l);
    // Guards the premise of the scenario: with no init row there would be no id to resume, and the
    // later failure would point at the wrong cause.
    if (init.size() != 1) throw Failure("expected one init row, got " + std::to_string(init.size()));
    auto f = Fixture::make();
    f->lines = init;
    f->completes = false;
    auto s = f->session(std::nullopt, "pane-9", "claude");
    auto done = std::make_shared<bool>(false);
    later([s, done] { s->send("one", ChatPermissionMode::ask, [done] { *done = true; }); });
    settle(0.2);
    // The script has printed its line by now but not exited, so a finished send here would mean
    // the session did not wait for the process.
    if (*done) throw Failure("send returned before the process exited");
    // Leads to the fixture's cancel function, which reports exit code 0 and so lets the pending
    // send complete.
    later([s] { s->interrupt(); });
    if (!waitFor(10, [&] { return *done; })) throw Failure("send never returned after interrupt");
    settle(0.2);
    // Exactly one event is expected over the whole turn: the init row produces none, and the
    // interruption counts as an end and not as a failure.
    if (shape(f->events) != std::vector<std::string>{"end"})
        throw Failure("an interrupted turn should end, not fail: " + list(shape(f->events)));
    // Takes effect from the next launch, as the script is copied when a process starts. The second
    // turn prints nothing and exits normally, which is enough to inspect its command.
    f->completes = true;
    f->lines.clear();
    f->turn(s, "two", ChatPermissionMode::ask);
    if (f->commands.size() != 2 || !contains(f->commands[1], "--resume"))
        throw Failure("the session died with the interrupted turn: " + list(f->commands));
}

// The process prints no rows and exits with 127. The turn must then close with a Failed event
// whose reason contains the text from stderr, so the user can see why nothing was answered.
void aDeadProcessFailsLoudly() {
    auto f = Fixture::make();
    f->exitCode = 127;
    f->stderrTail = "zsh: command not found: claude";
    auto s = f->session(std::nullopt, "pane-9", "claude");
    f->turn(s, "one", ChatPermissionMode::ask);
    const auto* failed = f->events.empty() ? nullptr : std::get_if<agentevent::Failed>(&f->events.back());
    if (!failed || !contains(failed->reason, "command not found"))
        throw Failure("a dead process gave " + list(shape(f->events)));
}

// Removes the result rows but keeps everything else, with exit code 0. The session has to produce
// the closing event by itself and fill in the id it learned from the earlier rows.
void aCleanExitWithoutAResultRowStillEndsTheTurn() {
    auto f = Fixture::make();
    for (const auto& l : fixtureLines("claude-partial-messages.jsonl"))
        if (!contains(l, "\"type\":\"result\"")) f->lines.push_back(l);
    auto s = f->session(std::nullopt, "pane-9", "claude");
    f->turn(s, "one", ChatPermissionMode::ask);
    if (f->events.empty() || !std::holds_alternative<agentevent::TurnEnded>(f->events.back()))
        throw Failure("a clean exit with no result row gave " + list(shape(f->events)));
    if (!lastEndSession(f->events)) throw Failure("the synthesised end lost the session id");
}

// Looks for the pane id, the instance root and the settings path in the command line itself, each
// in single quotes. The expected root comes from AppPaths, so the check follows the scratch folder
// set up by run().
void theTurnCarriesWhatTheApprovalHookNeeds() {
    auto f = Fixture::make();
    const std::string root = AppPaths::instanceRoot().string();
    const std::string settings = (AppPaths::instanceRoot() / "claude-hooks-chat.json").string();
    auto s = f->session(settings, "pane-42", "claude");
    f->turn(s, "one", ChatPermissionMode::ask);
    const std::string c = first(f->commands);
    if (!contains(c, "KESTRUNE_PANE_ID='pane-42'") || !contains(c, "KESTRUNE_ROOT='" + root + "'") ||
        !contains(c, "--settings '" + settings + "'"))
        throw Failure("a chat turn cannot reach the approval hook: " + c);
}

void theTurnLaunchesWithTheSameShimsATerminalPaneGets() {
    auto f = Fixture::make();
    auto s = f->session("/tmp/chat-self-test/settings.json", "pane-7", "claude");
    f->turn(s, "one", ChatPermissionMode::ask);
    const std::string c = first(f->commands);
    const std::string shims = AgentStatusCenter::shared().commandShimDirectory.string();
    // The shim folder must come before $PATH, since a lookup takes the first match. The folder is
    // in single quotes and stays literal, while $PATH is in double quotes so that the shell still
    // expands it.
    if (!contains(c, "PATH='" + shims + "':\"$PATH\""))
        throw Failure("a chat turn runs without the command shims before the login shell's PATH: " + c);
    if (!contains(c, "KESTRUNE_MEMORY_CONFIG=")) throw Failure("a chat turn cannot find the memory server: " + c);
    if (!contains(c, "KESTRUNE_CLAUDE_SETTINGS='/tmp/chat-self-test/settings.json'"))
        throw Failure("the shim would fall back to the hookless terminal settings: " + c);
}

// A profile's command may carry its own flags. They must stay between the program name and -p, for
// Claude and Kimi alike, so "claude --model opus" becomes "exec claude --model opus -p ".
void theProfilesFlagsSurviveTheFlipToChat() {
    auto f = Fixture::make();
    auto s = f->session(std::nullopt, "pane-9", "claude --model opus");
    f->turn(s, "one", ChatPermissionMode::ask);
    if (!contains(first(f->commands), "exec claude --model opus -p ") || !contains(first(f->commands), " -- 'one'"))
        throw Failure("claude's profile flags were dropped: " + first(f->commands));
    auto g = Fixture::make();
    auto k = g->kimiSession("pane-9", "kimi --thinking");
    g->turn(k, "one", ChatPermissionMode::ask);
    if (!contains(first(g->commands), "exec kimi --thinking -p 'one'"))
        throw Failure("kimi's profile flags were dropped: " + first(g->commands));
}

// Checks that destroying a session ends its event stream, even when no turn was ever sent.
void droppingTheSessionEndsTheStream() {
    auto f = Fixture::make();
    ApprovalBroker broker(QtScheduler::shared(), 300);
    // Built directly with a unique_ptr because collect() would hold a second reference, and
    // reset() would then leave the session alive.
    auto s = std::make_unique<ClaudeChatSession>(workingFolder, "pane-9", std::nullopt, "claude", broker, f->spawn());
    auto finished = std::make_shared<bool>(false);
    AgentEventStream* stream = &s->events();
    stream->setOnAvailable([stream, finished] {
        if (stream->ended()) *finished = true;
    });
    // Separates the two cases: the stream must stay open while the session merely sits idle, so
    // that an end seen later can be put down to the destruction.
    settle(0.2);
    if (*finished) throw Failure("the stream ended while the session was alive");
    s.reset();
    if (!waitFor(10, [&] { return *finished; })) throw Failure("the stream never finished after the session was dropped");
}

// ---- Kimi sessions ----

void aFailedTurnForgetsTheSessionID() {
    // Three turns on one Kimi session: the first yields an id, the second uses it and fails, and
    // the third must start afresh without -S. Otherwise an id the program no longer knows would
    // make each later turn fail as well.
    auto f = Fixture::make();
    f->lines = fixtureLines("kimi-read-tool.jsonl");
    auto s = f->kimiSession("pane-9", "kimi");
    f->turn(s, "one", ChatPermissionMode::ask);
    if (f->commands.size() != 1) throw Failure("expected one turn");
    // With no lines to replay, the failing turn cannot supply a new id, so what the third command
    // contains depends on how the old one was treated.
    f->lines.clear();
    f->exitCode = 1;
    f->stderrTail = "session not found";
    f->turn(s, "two", ChatPermissionMode::ask);
    if (f->commands.size() < 2 || !contains(f->commands[1], " -S "))
        throw Failure("the second turn should have resumed: " + (f->commands.size() > 1 ? f->commands[1] : ""));
    f->exitCode = 0;
    f->stderrTail.clear();
    f->turn(s, "three", ChatPermissionMode::ask);
    if (f->commands.size() < 3 || contains(f->commands[2], "-S "))
        throw Failure("a dead session id was retried forever: " + (f->commands.size() > 2 ? f->commands[2] : ""));
}

// Kimi resumes with -S where Claude uses --resume. The id must begin with "session_" (rfind from
// position 0 is a prefix test) and must turn up in the second command.
void kimiResumesWithDashS() {
    auto f = Fixture::make();
    f->lines = fixtureLines("kimi-read-tool.jsonl");
    auto s = f->kimiSession("pane-9", "kimi");
    f->turn(s, "read sample.txt", ChatPermissionMode::ask);
    auto id = lastEndSession(f->events);
    if (!id || id->rfind("session_", 0) != 0) throw Failure("no resume hint captured: " + list(shape(f->events)));
    f->turn(s, "and again", ChatPermissionMode::ask);
    if (f->commands.size() != 2 || !contains(f->commands[1], " -S ") || !contains(f->commands[1], *id))
        throw Failure("second turn did not resume with -S: " + list(f->commands));
}

// The same kind of check as for Claude, on a recorded file read. The expected finish:unknown means
// the tool's outcome is left unset and is not presented as a success.
void aCapturedKimiTurnBecomesOrderedEvents() {
    auto f = Fixture::make();
    f->lines = fixtureLines("kimi-read-tool.jsonl");
    auto s = f->kimiSession("pane-9", "kimi");
    f->turn(s, "read sample.txt", ChatPermissionMode::ask);
    auto words = shape(f->events);
    if (words != std::vector<std::string>{"start:Read", "finish:unknown", "text", "end"})
        throw Failure("replayed kimi capture gave " + list(words));
    const std::string c = first(f->commands);
    if (f->commands.size() != 1 || !contains(c, "exec kimi -p 'read sample.txt'") ||
        !contains(c, "--output-format stream-json") || contains(c, " -S "))
        throw Failure("first kimi turn's command was wrong: " + list(f->commands));
}

// Covers both directions: a replayed turn must contain no approval event, and answering an
// approval that was never offered must leave the event list as long as it was.
void kimiSaysItCannotDoApprovals() {
    auto f = Fixture::make();
    f->lines = fixtureLines("kimi-read-tool.jsonl");
    auto s = f->kimiSession("pane-9", "kimi");
    f->turn(s, "read sample.txt", ChatPermissionMode::ask);
    auto words = shape(f->events);
    for (const auto& w : words)
        if (w == "approval") throw Failure("kimi offered an approval card it cannot honour: " + list(words));
    size_t count = f->events.size();
    later([s] { (void)s->respond("kimi-approval", AgentApprovalDecision::allowOnce); });
    settle(0.2);
    if (f->events.size() != count) throw Failure("answering a kimi approval invented events: " + list(shape(f->events)));
}

// ---- Approvals ----

void aDefaultSessionAnswersTheBrokerTheHookParksIn() {
    auto f = Fixture::make();
    // sharedBroker() returns something callable, and calling that gives the broker; hence the two
    // pairs of brackets.
    ApprovalBroker& broker = ChatPaneStore::sharedBroker()();
    auto s = plainClaude(f, "pane-9", broker);
    // The inner optional is empty until the broker calls back, which tells "no answer yet" from
    // any actual decision. The outer pointer keeps it valid for a late callback.
    auto decision = std::make_shared<std::optional<AgentApprovalDecision>>();
    later([&broker, decision] {
        broker.request("chat-self-test-approval", "Bash", "ls", "pane-9",
                       [decision](AgentApprovalDecision d) { *decision = d; });
    });
    // Waits until the request is really pending before answering. The session answers by id, so an
    // answer sent too early would have nothing to match.
    auto parked = [&broker] {
        for (const auto& p : broker.pending())
            if (p.id == "chat-self-test-approval") return true;
        return false;
    };
    if (!waitFor(10, parked)) throw Failure("the request never parked in the shared broker");
    later([s] { (void)s->respond("chat-self-test-approval", AgentApprovalDecision::allowOnce); });
    if (!waitFor(3, [&] { return decision->has_value(); }))
        throw Failure("the parked request never got the click \u2014 the session answered a different broker");
    if (**decision != AgentApprovalDecision::allowOnce) throw Failure("the parked request ended as " + describe(*decision));
}

// Two panes have held tools in one broker, and the conversation for pane-a must show its own
// request and not the other.
void aHeldToolReachesOnlyItsOwnPanesTranscript() {
    auto f = Fixture::make();
    // Keeps the turn open while the requests are held; the scenario ends it itself with
    // interrupt().
    f->completes = false;
    ApprovalBroker broker(QtScheduler::shared(), 300);
    auto s = plainClaude(f, "pane-a", broker);
    auto c = conversationOver(s, "pane-a", &broker);
    c->send("do a thing");
    // Both requests are made in the same queued task, so req-b is already in the broker by the
    // time req-a can appear. That gives the check for its absence some meaning.
    later([&broker] {
        broker.request("req-a", "Bash", "ls", "pane-a", [](AgentApprovalDecision) {});
        broker.request("req-b", "Bash", "rm -rf /", "pane-b", [](AgentApprovalDecision) {});
    });
    auto has = [&](const std::string& id) {
        for (const auto& i : approvalIDs(c->transcript()))
            if (i == id) return true;
        return false;
    };
    if (!waitFor(3, [&] { return has("req-a"); }))
        throw Failure("the held tool never reached its pane's transcript \u2014 the poll is dead");
    if (has("req-b")) throw Failure("another pane's held tool appeared here: " + list(approvalIDs(c->transcript())));
    // Ends the open turn and spins the loop, so that the exit is delivered while the session,
    // conversation and broker still exist.
    later([s] { s->interrupt(); });
    settle(0.2);
}

// Counts changed signals on a conversation that has a broker but no message and no request. A
// single signal within 1.6 seconds fails the scenario, since it would mean a repaint without any
// news.
void anIdleChatPaneDoesNotRepaintOnPollTicks() {
    auto f = Fixture::make();
    ApprovalBroker broker(QtScheduler::shared(), 300);
    auto s = plainClaude(f, "pane-quiet", broker);
    auto c = conversationOver(s, "pane-quiet", &broker);
    auto n = std::make_shared<int>(0);
    // Connected after construction, so signals sent while the conversation is being set up are not
    // counted.
    auto connection = QObject::connect(c.get(), &ChatConversation::changed, [n] { ++*n; });
    settle(1.6);
    QObject::disconnect(connection);
    if (*n != 0) throw Failure("an idle chat pane repainted " + std::to_string(*n) + "\u00d7 in 1.6s");
}

// ---- Queue ----

void aQueuedMessageGoesOutWhenTheTurnEnds() {
    // Checks that a message queued during a turn is sent once that turn ends, and that what the
    // user has typed since is left alone.
    auto f = Fixture::make();
    f->lines = fixtureLines("claude-partial-messages.jsonl");
    ApprovalBroker broker(QtScheduler::shared(), 300);
    auto s = plainClaude(f, "pane-queue", broker);
    auto c = conversationOver(s, "pane-queue", nullptr);
    c->send("first");
    // No event loop runs between the send and this edit, and the replay is itself queued, so
    // "second" is in the queue before the first turn can end. The new draft then sets the live
    // text apart from the queued text.
    c->editComposer([](ComposerState& composer) {
        composer.draft = "second";
        composer.enqueueCurrent();
        composer.draft = "still typing";
    });
    if (!waitFor(5, [&] { return f->commands.size() == 2; }))
        throw Failure("the queued message never went out: " + list(f->commands));
    if (!contains(f->commands[1], " -- 'second'")) throw Failure("the queue sent the wrong text: " + f->commands[1]);
    // The draft must be untouched and the queue empty: the message went out from the queued copy,
    // and it went out once.
    if (c->composer().draft != "still typing" || !c->composer().queue().empty())
        throw Failure("the drain used the live composer, not the queued snapshot");
}

// The counterpart to the scenario above: after a failed turn the queued message must wait. Sending
// it would run into the same error again.
void aFailedTurnHoldsTheQueue() {
    auto f = Fixture::make();
    f->exitCode = 1;
    f->stderrTail = "claude: command not found";
    ApprovalBroker broker(QtScheduler::shared(), 300);
    auto s = plainClaude(f, "pane-queue-held", broker);
    auto c = conversationOver(s, "pane-queue-held", nullptr);
    c->send("first");
    c->editComposer([](ComposerState& composer) {
        composer.draft = "second";
        composer.enqueueCurrent();
    });
    if (!waitFor(5, [&] { return c->composer().queueHeld(); })) throw Failure("a failed turn did not hold the queue");
    // Leaves time for an unwanted second launch after the hold is set; the command count must
    // still be 1 afterwards.
    settle(0.4);
    if (f->commands.size() != 1) throw Failure("the queue kept firing into a dead CLI: " + list(f->commands));
    std::optional<QueuedMessage> next;
    // Releasing the hold makes the message available again, which shows that it was kept and not
    // thrown away with the failed turn.
    c->editComposer([&](ComposerState& composer) {
        composer.releaseHold();
        next = composer.nextToSend();
    });
    if (!next || next->draft != "second") throw Failure("releasing the hold did not give the queued message back");
}

// ---- Slash commands ----

struct ModelCase {
    // The same object the conversation holds, kept here as well so a scenario can read which
    // models and messages reached it.
    std::shared_ptr<FakeAgentSession> session;
    std::unique_ptr<ChatConversation> conversation;
};

// Puts a conversation over a fake session with no scripted events. The flag goes to the fake as
// its approvals setting: the Claude scenarios pass true, the Kimi ones false.
ModelCase modelCase(const std::string& paneID, bool approvals) {
    ModelCase m;
    m.session = std::make_shared<FakeAgentSession>(std::vector<AgentEvent>{}, approvals);
    m.conversation = conversationOver(m.session, paneID, nullptr);
    return m;
}

// Checks the routing step alone, with no conversation involved. The closing text finishes the
// failure sentence, as in "routing gave passthrough, not a model switch".
void expectRoute(const std::string& line, const AgentChatCapabilities& caps, const std::vector<std::string>& known,
                 const ChatCommandAction& expected, const std::string& closing) {
    ChatCommandAction routed = ChatCommandRouter::route(line, caps, known);
    if (!(routed == expected)) throw Failure("routing gave " + describe(routed) + closing);
}

// Tests a model switch in two steps: the typed line must route to a switch, and running that
// action must reach the session's model list. It must not be sent as a chat message.
void slashModelSwitchesTheRealSession() {
    auto m = modelCase("pane-model", true);
    std::vector<std::string> known{"sonnet", "opus"};
    auto switchTo = ModelAction{ModelAction::Kind::switchTo, "sonnet"};
    expectRoute("/model sonnet", AgentChatCapabilities::forKind(AgentPane::Kind::claude), known,
                ChatCommandAction::ofModel(switchTo), ", not a model switch");
    m.conversation->runModel(switchTo, "default", known);
    if (m.session->models() != std::vector<std::string>{"sonnet"})
        throw Failure("the session did not receive the switch: models=" + list(m.session->models()));
    if (!m.session->sent().empty())
        throw Failure("a model switch went out on the wire as a message: " + list(m.session->sent()));
    if (!hasNotice(m.conversation->transcript(), [](const std::string& t) { return contains(t, "sonnet"); }))
        throw Failure("the switch left no trace in the transcript");
}

// With a list of known names, one that is not on it routes to unknown. Running that action leaves
// the session's model and messages untouched and explains the refusal in a notice.
void slashModelWithAnUnknownNameIsRefused() {
    auto m = modelCase("pane-model-unknown", true);
    std::vector<std::string> known{"sonnet", "opus"};
    auto unknown = ModelAction{ModelAction::Kind::unknown, "nonsense"};
    expectRoute("/model nonsense", AgentChatCapabilities::forKind(AgentPane::Kind::claude), known,
                ChatCommandAction::ofModel(unknown), ", not an unknown model");
    m.conversation->runModel(unknown, "default", known);
    if (!m.session->models().empty())
        throw Failure("an unrecognised model name still reached setModel: " + list(m.session->models()));
    if (!m.session->sent().empty())
        throw Failure("an unrecognised model name went out on the wire: " + list(m.session->sent()));
    if (!hasNotice(m.conversation->transcript(), [](const std::string& t) { return contains(t, "No model called nonsense"); }))
        throw Failure("the refusal left no trace in the transcript");
}

// An empty list means there is nothing to check a name against, so k2 routes to a switch. With the
// list {"sonnet", "opus"} a foreign name is refused instead.
void slashModelWithEmptyListAcceptsAnyNameAndSetsIt() {
    auto m = modelCase("pane-model-kimi", false);
    auto switchTo = ModelAction{ModelAction::Kind::switchTo, "k2"};
    expectRoute("/model k2", AgentChatCapabilities::forKind(AgentPane::Kind::kimi), {},
                ChatCommandAction::ofModel(switchTo), ", not a model switch");
    m.conversation->runModel(switchTo, "k2", {});
    if (m.session->models() != std::vector<std::string>{"k2"})
        throw Failure("an accepted name never reached setModel: models=" + list(m.session->models()));
    const auto& t = m.conversation->transcript();
    if (!hasNotice(t, [](const std::string& s) { return contains(s, "Model set to k2"); }))
        throw Failure("the accepted switch left no trace in the transcript");
    // Routing and running both receive the list, so they could disagree. A refusal next to the
    // success notice would show that the empty list was read in two ways.
    if (hasNotice(t, [](const std::string& s) { return contains(s, "No model called k2"); }))
        throw Failure("a name accepted by routing was still refused in the transcript");
}

void slashModelBareWithEmptyListIsHonestNotEmpty() {
    auto m = modelCase("pane-model-kimi-list", false);
    auto listAction = ModelAction{ModelAction::Kind::list, ""};
    expectRoute("/model", AgentChatCapabilities::forKind(AgentPane::Kind::kimi), {}, ChatCommandAction::ofModel(listAction),
                ", not a list");
    // With no names to list, the notice must still mention k2, the value passed in here. It must
    // not contain "Available: .", which is what joining an empty list after that label would
    // leave.
    m.conversation->runModel(listAction, "k2", {});
    if (!hasNotice(m.conversation->transcript(),
                   [](const std::string& s) { return contains(s, "k2") && !contains(s, "Available: ."); }))
        throw Failure("bare /model with an empty list still printed the stray-period lie");
}

// Covers both answers of the usage command: a plain note when nothing is recorded, and the real
// total with its cost once a source has been connected.
void slashUsageReportsWhatWasActuallyRecorded() {
    auto m = modelCase("pane-usage", true);
    m.conversation->noteUsage();
    if (!hasNotice(m.conversation->transcript(), [](const std::string& s) { return s == "No usage recorded for this pane yet."; }))
        throw Failure("an untracked pane did not give the honest nothing-recorded note");
    TokenUsage usage;
    usage.byModel["claude-sonnet"] = ModelTokens{900, 100, 0, 0};
    Cost cost{0.42, 1000, 0};
    m.conversation->usageForPane = [usage, cost](const std::string& paneID) -> std::optional<std::pair<TokenUsage, Cost>> {
        // Answers for this pane's id alone. Were the conversation to ask with a different id, the
        // figures would be missing from the notice and the check below would fail.
        if (paneID != "pane-usage") return std::nullopt;
        return std::pair(usage, cost);
    };
    m.conversation->noteUsage();
    // The expected total comes from the usage object itself, so the check does not depend on how
    // the 900 and 100 tokens are abbreviated.
    const std::string total = usage.compactTotal();
    if (!hasNotice(m.conversation->transcript(),
                   [&](const std::string& s) { return contains(s, total) && contains(s, "$0.42"); }))
        throw Failure("recorded usage did not reach the transcript");
}

// ---- Permission modes and pane memory ----

// Puts the stored preference back as it was found, on every way out.
class PreferenceRestorer {
public:
    // Reads the value while the object is being built, so it has to be declared before the
    // scenario changes the preference.
    PreferenceRestorer() : saved_(UserDefaults::standard().string(chatpermission::defaultsKey)) {}
    ~PreferenceRestorer() {
        // A preference that was unset is removed again and not written back as an empty text,
        // because unset and stored are different states.
        if (saved_) UserDefaults::standard().setString(chatpermission::defaultsKey, *saved_);
        else UserDefaults::standard().remove(chatpermission::defaultsKey);
    }

private:
    std::optional<std::string> saved_;
};

// Checks that both answers, true and false, are kept as entries of their own. A pane explicitly
// set to false has an entry, while an untouched pane has none.
void aFlippedPaneRemembersItsAnswerWhenItsViewIsGone() {
    auto& store = ChatPaneStore::shared();
    store.setOverride("pane-flipped", true);
    store.setOverride("pane-unflipped", false);
    const auto& o = store.overrides();
    auto flipped = o.find("pane-flipped");
    auto unflipped = o.find("pane-unflipped");
    if (flipped == o.end() || !flipped->second || unflipped == o.end() || unflipped->second ||
        o.count("pane-never-touched"))
        throw Failure("the flip did not survive its view");
    // Also cleans up: the store is shared by the whole process, so entries left here would still
    // be there for later scenarios. The iterators found above are not used after this point.
    store.forget("pane-flipped");
    store.forget("pane-unflipped");
    if (store.overrides().count("pane-flipped") || store.overrides().count("pane-unflipped"))
        throw Failure("a closed pane's flip outlived the pane");
}

// Three starting points must all lead to ask: no stored preference, an unreadable one, and "ask"
// itself. The fresh pane has no override, so its result comes from the setting.
void aChatPaneDefaultsToAsk() {
    PreferenceRestorer restore;
    auto& defaults = UserDefaults::standard();
    defaults.remove(chatpermission::defaultsKey);
    if (chatpermission::stored() != ChatPermissionMode::ask)
        throw Failure("an unset preference read as " + describe(chatpermission::stored()) + ", not ask");
    defaults.setString(chatpermission::defaultsKey, "nonsense");
    if (chatpermission::stored() != ChatPermissionMode::ask)
        throw Failure("a garbage preference read as " + describe(chatpermission::stored()) + ", not ask");
    defaults.setString(chatpermission::defaultsKey, "ask");
    auto& store = ChatPaneStore::shared();
    if (store.permissionOverrides().count("pane-fresh") || store.effectivePermission("pane-fresh") != ChatPermissionMode::ask)
        throw Failure("a fresh pane did not default to ask");
}

// Four separate sessions compare auto and ask for each program. For Claude, auto must add its flag
// and drop the hook's settings file, and ask must do the reverse; for Kimi the difference is
// --yolo. Each block has its own fixture, so front() is that block's command.
void autoDropsTheApprovalHookAndCarriesTheTierFlag() {
    const std::string hooks = "/tmp/chat-self-test/chat-hooks.json";
    {
        auto f = Fixture::make();
        auto s = f->session(hooks, "pane-auto", "claude");
        f->turn(s, "delete the build directory", ChatPermissionMode::autoRun);
        if (f->commands.empty()) throw Failure("no command was run");
        const std::string c = f->commands.front();
        if (!contains(c, " --dangerously-skip-permissions")) throw Failure("auto did not carry claude's tier flag: " + c);
        // Searches for the bare path as well as the --settings flag, because the same path is also
        // passed in an environment variable under ask.
        if (contains(c, hooks)) throw Failure("auto still pointed at the approval hook's settings file: " + c);
        if (contains(c, "--settings")) throw Failure("auto still passed --settings: " + c);
    }
    {
        auto f = Fixture::make();
        auto s = f->session(hooks, "pane-ask", "claude");
        f->turn(s, "delete the build directory", ChatPermissionMode::ask);
        if (f->commands.empty()) throw Failure("no command was run");
        const std::string c = f->commands.front();
        if (!contains(c, "--settings '" + hooks + "'") || !contains(c, "KESTRUNE_CLAUDE_SETTINGS='" + hooks + "'"))
            throw Failure("ask lost the approval hook: " + c);
        if (contains(c, "--dangerously-skip-permissions")) throw Failure("ask carried an autonomy flag: " + c);
    }
    {
        auto f = Fixture::make();
        auto s = f->kimiSession("pane-kimi-auto", "kimi");
        f->turn(s, "count the lines", ChatPermissionMode::autoRun);
        if (f->commands.empty() || !contains(f->commands.front(), " --yolo"))
            throw Failure("kimi's auto turn did not carry --yolo: " + list(f->commands));
    }
    {
        auto f = Fixture::make();
        auto s = f->kimiSession("pane-kimi-ask", "kimi");
        f->turn(s, "count the lines", ChatPermissionMode::ask);
        if (f->commands.empty() || contains(f->commands.front(), "--yolo"))
            throw Failure("kimi's default turn carried --yolo: " + list(f->commands));
    }
}

// Switching the mode must not answer a question that is already open. The scenario holds a tool,
// switches to auto and then checks the broker, the card and the transcript separately.
void switchingToAutoLeavesAHeldToolHeld() {
    auto f = Fixture::make();
    ApprovalBroker broker(QtScheduler::shared(), 300);
    auto s = plainClaude(f, "pane-held", broker);
    auto c = conversationOver(s, "pane-held", &broker);
    f->completes = false;
    c->send("clean the build directory");
    later([&broker] { broker.request("held-1", "Bash", "rm -rf .build", "pane-held", [](AgentApprovalDecision) {}); });
    auto has = [&] {
        for (const auto& i : approvalIDs(c->transcript()))
            if (i == "held-1") return true;
        return false;
    };
    if (!waitFor(3, has)) throw Failure("the held tool never reached the transcript");
    c->setPermissions(ChatPermissionMode::autoRun);
    // Long enough for a release triggered by the switch to show itself before the broker is asked.
    settle(0.6);
    // An empty optional means the queued question has not run yet; an empty vector means the
    // broker holds nothing. A plain vector could not tell the two apart.
    auto ids = std::make_shared<std::optional<std::vector<std::string>>>();
    later([&broker, ids] {
        std::vector<std::string> out;
        for (const auto& p : broker.pending()) out.push_back(p.id);
        *ids = out;
    });
    if (!waitFor(10, [&] { return ids->has_value(); })) throw Failure("the broker never answered");
    bool stillHeld = false;
    for (const auto& id : **ids) stillHeld = stillHeld || id == "held-1";
    if (!stillHeld) throw Failure("switching to Auto released a tool the broker was still holding");
    // Copied out of the transcript, so it stays valid on its own. If it is still unset after the
    // loop the card has vanished, which fails just like a card that carries a decision.
    std::optional<ChatTranscript::ApprovalRow> row;
    for (const auto& r : c->transcript().rows())
        if (const auto* a = std::get_if<ChatTranscript::ApprovalRow>(&r); a && a->id == "held-1") row = *a;
    if (!row || row->decision)
        throw Failure("the held card recorded a decision nobody made: " + describe(row ? row->decision : std::nullopt));
    if (!hasNotice(c->transcript(), [](const std::string& t) { return contains(t, "Auto"); }))
        throw Failure("the mode change left no trace in the transcript");
    later([s] { s->interrupt(); });
    settle(0.2);
}

// Tests the override in both directions, auto over a setting of ask and ask over a setting of
// auto. The untouched pane must follow the setting each time, which proves that the setting really
// changed.
void aPanesPermissionOverridesTheSettingAndOutlivesItsView() {
    PreferenceRestorer restore;
    auto& defaults = UserDefaults::standard();
    auto& store = ChatPaneStore::shared();
    defaults.setString(chatpermission::defaultsKey, "ask");
    store.setPermission(ChatPermissionMode::autoRun, "pane-perm-auto");
    if (store.effectivePermission("pane-perm-auto") != ChatPermissionMode::autoRun ||
        store.effectivePermission("pane-perm-untouched") != ChatPermissionMode::ask)
        throw Failure("the per-pane override did not win over the setting");
    defaults.setString(chatpermission::defaultsKey, "auto");
    store.setPermission(ChatPermissionMode::ask, "pane-perm-ask");
    if (store.effectivePermission("pane-perm-ask") != ChatPermissionMode::ask ||
        store.effectivePermission("pane-perm-untouched") != ChatPermissionMode::autoRun)
        throw Failure("the setting overrode a pane that had answered for itself");
    // Reads the stored entries directly, apart from the effective value, to show that the answers
    // are held in the store and not in a view.
    const auto& p = store.permissionOverrides();
    auto a = p.find("pane-perm-auto");
    auto k = p.find("pane-perm-ask");
    if (a == p.end() || a->second != ChatPermissionMode::autoRun || k == p.end() || k->second != ChatPermissionMode::ask)
        throw Failure("the permission override did not survive its view");
    store.forget("pane-perm-auto");
    store.forget("pane-perm-ask");
    if (store.permissionOverrides().count("pane-perm-auto") || store.permissionOverrides().count("pane-perm-ask"))
        throw Failure("a closed pane's permission override outlived the pane");
}

// Defaults and the instance root of a private folder for the whole run: no scenario touches the
// user's preference or state.
class Scratch {
public:
    Scratch() {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
        // that ends with them. It creates the folder under a unique name, or returns null on
        // failure.
        std::string pattern = (fs::temp_directory_path() / "kestrune-chat-self-test-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) folder_ = made;
        // Without a folder neither the environment nor the defaults are redirected, and run()
        // gives up before any scenario could touch the real ones.
        if (folder_.empty()) return;
        ::setenv("KESTRUNE_ROOT", (folder_ / "root").c_str(), 1);
        UserDefaults::overrideStandard(std::make_shared<UserDefaults>(folder_ / "defaults.json", true));
    }
    // Drops the redirected defaults before deleting the folder their file lives in. The error code
    // form of remove_all reports a failed deletion without throwing, as a destructor should not
    // let an exception out.
    ~Scratch() {
        UserDefaults::overrideStandard(nullptr);
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }
    bool ready() const { return !folder_.empty(); }

private:
    fs::path folder_;
};

}  // namespace

// Returns 0 when all scenarios pass and 1 on a setup problem or the first failure. The scratch
// folder is a local, so it is removed on each of these ways out.
int run() {
    // Comes first, because later() posts to the application object and the nested event loops
    // depend on it as well.
    SelfTestSupport::ensureApplication();
    Scratch scratch;
    if (!scratch.ready()) {
        std::fprintf(stderr, "chat session self-test failed [setup]: no scratch folder\n");
        return 1;
    }
    // The scenarios run in this order within one process and share its singletons, so each has to
    // clean up what it stores there. A new scenario needs an entry here to be run at all.
    const std::vector<std::pair<const char*, void (*)()>> scenarios = {
        {"a captured turn becomes ordered events", aCapturedTurnBecomesOrderedEvents},
        {"the second turn resumes the first", theSecondTurnResumesTheFirst},
        {"interrupt keeps the session alive", interruptKeepsTheSessionAlive},
        {"a dead process fails loudly", aDeadProcessFailsLoudly},
        {"a clean exit without a result row still ends the turn", aCleanExitWithoutAResultRowStillEndsTheTurn},
        {"the turn carries what the approval hook needs", theTurnCarriesWhatTheApprovalHookNeeds},
        {"the turn launches with the same shims a terminal pane gets", theTurnLaunchesWithTheSameShimsATerminalPaneGets},
        {"the profile's flags survive the flip to chat", theProfilesFlagsSurviveTheFlipToChat},
        {"a failed turn forgets the session id", aFailedTurnForgetsTheSessionID},
        {"dropping the session ends the stream", droppingTheSessionEndsTheStream},
        {"kimi resumes with -S", kimiResumesWithDashS},
        {"a captured kimi turn becomes ordered events", aCapturedKimiTurnBecomesOrderedEvents},
        {"kimi says it cannot do approvals", kimiSaysItCannotDoApprovals},
        {"a default session answers the broker the hook parks in", aDefaultSessionAnswersTheBrokerTheHookParksIn},
        {"a held tool reaches only its own pane's transcript", aHeldToolReachesOnlyItsOwnPanesTranscript},
        {"an idle chat pane does not repaint on poll ticks", anIdleChatPaneDoesNotRepaintOnPollTicks},
        {"a queued message goes out when the turn ends", aQueuedMessageGoesOutWhenTheTurnEnds},
        {"/model switches the real session", slashModelSwitchesTheRealSession},
        {"/model with an unknown name is refused", slashModelWithAnUnknownNameIsRefused},
        {"/model with an empty list accepts any name and sets it", slashModelWithEmptyListAcceptsAnyNameAndSetsIt},
        {"/model bare with an empty list is honest, not empty", slashModelBareWithEmptyListIsHonestNotEmpty},
        {"/usage reports what was actually recorded", slashUsageReportsWhatWasActuallyRecorded},
        {"a failed turn holds the queue", aFailedTurnHoldsTheQueue},
        {"a flipped pane remembers its answer when its view is gone", aFlippedPaneRemembersItsAnswerWhenItsViewIsGone},
        {"a chat pane defaults to ask", aChatPaneDefaultsToAsk},
        {"auto drops the approval hook and carries the tier flag", autoDropsTheApprovalHookAndCarriesTheTierFlag},
        {"switching to auto leaves a held tool held", switchingToAutoLeavesAHeldToolHeld},
        {"a pane's permission overrides the setting and outlives its view",
         aPanesPermissionOverridesTheSettingAndOutlivesItsView},
    };
    for (const auto& [name, scenario] : scenarios) {
        try {
            scenario();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "chat session self-test failed [%s]: %s\n", name, e.what());
            return 1;
        }
    }
    std::printf("chat session self-test passed (%zu scenarios)\n", scenarios.size());
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::ChatSessionSelfTest
