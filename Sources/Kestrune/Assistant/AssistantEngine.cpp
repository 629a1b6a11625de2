/*
 * Runs a chat with a brain program turn by turn, turning its output lines into transcript
 * messages, spoken sentences and a saved file. send() builds the prompt, arms a timeout and then
 * either writes to a long-lived session or spawns a process for that one turn. Both routes feed
 * their lines through parse() and applyEvent(), and differ in what ends the turn: a result event
 * for the session, the process exit for the one-shot. Callbacks can arrive late or from inside a
 * spawn call, so turnSeq_, turnEnded_ and sessionGeneration_ decide whether they still count. The
 * stored session ID lets a later run continue the conversation.
 */
#include "Assistant/AssistantEngine.h"

#include <QTimer>
#include <algorithm>
#include <utility>
#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Agents/AgentText.h"
#include "Chat/AssistantPromptText.h"
#include "Chat/SpeechText.h"
#include "Chat/StreamJSON.h"
#include "Platform/FirstFrameGate.h"
#include "Support/AtomicFile.h"
#include "Support/JSON.h"
#include "Support/Log.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

constexpr const char* component = "AssistantEngine";
constexpr std::string_view fence = "```";

// Counts without overlap, since the search resumes three characters after a hit: six backticks in
// a row give 2, four give 1. Callers use the parity, where an odd count means a block is still
// open.
size_t fenceCount(std::string_view text) {
    size_t count = 0;
    for (size_t at = text.find(fence); at != std::string_view::npos; at = text.find(fence, at + fence.size())) ++count;
    return count;
}

// Whether the text's first `offset` user-perceived characters leave a code fence open, so that
// a sentence starting there is code.
bool fenceOpenAt(const std::string& text, int64_t offset) {
    if (offset <= 0) return false;
    const auto chars = agenttext::graphemes(text);
    size_t bytes = 0;
    // The offset counts graphemes while substr counts bytes, so the sizes are added up. For
    // "é```x" with offset 4 that is 2 + 3 = 5 bytes (é precomposed), which holds one fence, so the
    // answer is true. An offset past the end covers the whole text.
    for (size_t i = 0; i < chars.size() && int64_t(i) < offset; ++i) bytes += chars[i].size();
    return fenceCount(std::string_view(text).substr(0, bytes)) % 2 == 1;
}

// A shell ends with 127 when it finds no such program ("zsh:1: command not found: kimi").
std::optional<std::string> notInstalledText(const std::string& name, const std::string& program, int32_t status,
                                            const std::string& stderrTail) {
    // Status 127 is enough by itself. With another status, stderr must hold both the phrase and
    // the program's name, because a brain that did start can report some other command as not
    // found.
    bool notFound = status == 127 || (stderrTail.find("command not found") != std::string::npos &&
                                      stderrTail.find(program) != std::string::npos);
    if (!notFound) return std::nullopt;
    return name + " is not installed: the login shell finds no " + program +
           " on its PATH. Install it, or choose another brain in the assistant's menu.";
}

}  // namespace

// State shared by the two callbacks of one spawned process. They hold it through a shared_ptr, so
// it outlives send() and stays valid even when the engine is gone. It carries its own copies of
// the brain's name and id for the exit message.
struct AssistantEngine::OneShotTurn {
    int64_t number = 0;
    bool errorSeen = false;
    std::string errorText;
    std::string brainName;
    std::string brainID;
    bool exited = false;
};

AssistantEngine::AssistantEngine(std::string workspaceID, std::string workspaceName, std::string cwd,
                                 std::filesystem::path storageRoot, SpeechOutput& speech, QObject* parent)
    : QObject(parent),
      workspaceID_(std::move(workspaceID)),
      workspaceName_(std::move(workspaceName)),
      cwd_(std::move(cwd)),
      brain_(AssistantBrains::byID(AssistantBrains::defaultID)),
      storageRoot_(std::move(storageRoot)),
      speech_(speech) {
    // Replaces the default brain set above when a stored conversation exists. It needs
    // workspaceID_ and storageRoot_, so it can run only once the members are initialized.
    load();
    // Shared by all engines in the process: exchange returns false the first time and true
    // afterwards, so opening several workspaces schedules a single warm-up.
    static bool warmed = false;
    if (!std::exchange(warmed, true))
        // A login shell: not while the window builds its first frame.
        platform::afterFirstFrame([] { BrainLauncher::warmLoginEnvironment(); });
}

// A brain process outlives its engine: the handlers hold the engine weakly and do nothing then.
AssistantEngine::~AssistantEngine() = default;

BrainTerminate AssistantEngine::processSpawn(const AssistantCommand& command, BrainLineHandler onLine, BrainExitHandler onExit) {
    return BrainLauncher::spawnOneShot(command, std::move(onLine), std::move(onExit));
}

BrainSession AssistantEngine::persistentProcessSpawn(const std::string& command, BrainLineHandler onLine, BrainExitHandler onExit) {
    return BrainLauncher::spawnPersistent(command, std::move(onLine), std::move(onExit));
}

const char* AssistantEngine::statusName(Status status) {
    switch (status) {
    case Status::idle: return "idle";
    case Status::thinking: return "thinking";
    case Status::failed: return "failed";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "idle";
}

// The id has to become a single path component: "a/b:c" gives "a_b_c.json", where an unreplaced
// slash would point into a subdirectory.
std::string AssistantEngine::conversationFileName(const std::string& workspaceID) {
    std::string stem = workspaceID;
    std::replace(stem.begin(), stem.end(), '/', '_');
    std::replace(stem.begin(), stem.end(), ':', '_');
    return stem + ".json";
}

std::filesystem::path AssistantEngine::conversationURL() const { return storageRoot_ / conversationFileName(workspaceID_); }

// Affects sentences handled from now on; what was already passed to the speech output is not
// stopped here.
void AssistantEngine::setMuted(bool muted) {
    if (muted_ == muted) return;
    muted_ = muted;
    Q_EMIT mutedChanged();
}

void AssistantEngine::setStatus(Status status) {
    if (status_ == status) return;
    status_ = status;
    Q_EMIT statusChanged();
}

void AssistantEngine::setStreamingMessageID(std::optional<std::string> id) {
    if (streamingMessageID_ == id) return;
    streamingMessageID_ = std::move(id);
    Q_EMIT streamingMessageIDChanged();
}

void AssistantEngine::append(Role role, std::string text, std::optional<std::string> id) {
    // Growing the vector can move its elements, so a pointer obtained from streamingMessage() must
    // not be used after an append.
    messages_.push_back({id ? std::move(*id) : uuid::make(), role, std::move(text)});
    Q_EMIT messagesChanged();
}

// Looks the message up by id rather than taking the last one, because tool notes, refusals and
// voice call messages can be appended behind a reply that is still growing. Returns null when no
// reply is streaming or its message has been removed.
AssistantMessage* AssistantEngine::streamingMessage() {
    if (!streamingMessageID_) return nullptr;
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
        if (it->id == *streamingMessageID_) return &*it;
    return nullptr;
}

// MARK: - Turns

void AssistantEngine::send(const std::string& text, const std::string& paneSnapshot, const std::optional<std::string>& expandedText,
                           BrainSpawn spawn, BrainPersistentSpawn persistentSpawn, double timeout) {
    const std::string trimmed = unicode::trimmed(text);
    if (trimmed.empty()) return;
    const std::string expanded = expandedText ? unicode::trimmed(*expandedText) : std::string();
    // The brain receives the expanded text while the transcript shows what was typed. A missing or
    // blank expansion falls back to the typed text.
    const std::string body = expanded.empty() ? trimmed : expanded;
    if (status_ == Status::thinking) {
        // The running turn is left alone: its number, status and streaming message do not change.
        append(Role::error, "Still working on the previous request.");
        return;
    }
    setStatus(Status::thinking);
    turnEnded_ = false;
    setStreamingMessageID(std::nullopt);
    // The watchdog and the one-shot callbacks remember this number, so leftovers of an earlier
    // turn can be told apart from the current one.
    const int64_t turn = ++turnSeq_;
    speech_.stop();
    spokenOffset_ = 0;
    append(Role::user, trimmed);
    // Taken after the user's message is appended: in an empty transcript that message has index 0
    // and the reply starts at 1.
    replyStartIndex_ = int64_t(messages_.size());

    // Must come before the session ID is made below. prompt() takes a missing ID as the sign of a
    // new conversation, and would otherwise leave out the preamble.
    const std::string turnPrompt = prompt(body, paneSnapshot);
    if (!sessionID_)
        if (auto id = brain_->makeSessionID()) sessionID_ = std::move(id);
    // Armed before anything is spawned, because a spawn that fails at once ends the turn and
    // cancels the timer. Armed afterwards, it would be left running for a finished turn.
    startWatchdog(turn, timeout);

    // A brain that offers a persistent command takes this route. Its process is kept between
    // turns, so it is started only when none is held; a spawner passed by the caller wins over the
    // default member, and that over the real launcher.
    if (auto command = brain_->persistentCommand(sessionID_, cwd_)) {
        if (!session_)
            startSession(*command, persistentSpawn                    ? persistentSpawn
                                   : defaultPersistentSpawn ? defaultPersistentSpawn
                                                            : BrainPersistentSpawn(persistentProcessSpawn));
        // A session that ended while starting has already closed the turn.
        if (session_ && turnSeq_ == turn && !turnEnded_) session_->write(brain_->persistentTurnLine(turnPrompt));
        return;
    }

    auto state = std::make_shared<OneShotTurn>();
    state->number = turn;
    state->brainName = brain_->displayName();
    state->brainID = brain_->id();
    QPointer<AssistantEngine> self(this);
    if (!spawn) spawn = defaultSpawn ? defaultSpawn : BrainSpawn(processSpawn);
    BrainTerminate cancel = spawn(
        brain_->command(turnPrompt, sessionID_, cwd_),
        [self, state](const std::string& line) {
            if (self) self->handleOneShotLine(state, line);
        },
        [self, state](int32_t status, const std::string& tail) {
            // Set even when the engine is gone or the turn is over, since send() reads it to learn
            // whether the process ended inside spawn().
            state->exited = true;
            if (self) self->handleOneShotExit(state, status, tail);
        });
    // The callbacks may have finished the turn before spawn() returned. Keeping the handle then
    // would make a later stopBrain() call it for a process that is already done.
    if (!state->exited && turnSeq_ == turn && !turnEnded_ && status_ == Status::thinking) cancelCurrent_ = std::move(cancel);
}

// Picks one of three forms: preamble plus request for a new conversation, pane listing plus
// request when the panes differ from the last ones sent, or the bare request. The last pane
// identity is not saved to disk, so the first turn of a reloaded conversation sends the panes
// again.
std::string AssistantEngine::prompt(const std::string& body, const std::string& paneSnapshot) {
    const std::string identity = AssistantPrompt::snapshotIdentity(paneSnapshot);
    std::string text;
    if (!sessionID_)
        text = AssistantPrompt::preamble(workspaceName_, paneSnapshot) + "\n\nUser: " + body;
    else if (!lastPaneSnapshot_ || *lastPaneSnapshot_ != identity)
        text = "[Workspace panes changed]\n" + paneSnapshot + "\n\n" + body;
    else
        text = body;
    lastPaneSnapshot_ = identity;
    return text;
}

void AssistantEngine::startWatchdog(int64_t turn, double timeout) {
    cancelWatchdog();
    // Zero, negative, infinite and NaN timeouts all become 0, which makes the timer fire as soon
    // as the event loop runs again.
    const double seconds = std::isfinite(timeout) && timeout > 0 ? timeout : 0;
    // QTimer takes an int of milliseconds: 180 s becomes 180000, and anything above INT_MAX is
    // capped at about 24.8 days.
    const int milliseconds = int(std::min(seconds * 1000.0, double(INT_MAX)));
    watchdog_ = new QTimer(this);
    watchdog_->setSingleShot(true);
    watchdog_->setTimerType(Qt::PreciseTimer);
    QTimer* timer = watchdog_;
    connect(timer, &QTimer::timeout, this, [this, timer, turn, seconds] {
        // Guards against a timeout from a timer that has since been replaced or that belongs to an
        // earlier turn.
        if (watchdog_ != timer || turnSeq_ != turn) return;
        endTurn("Timed out after " + std::to_string(int64_t(seconds)) + "s.", Status::failed);
    });
    watchdog_->start(milliseconds);
}

void AssistantEngine::cancelWatchdog() {
    if (!watchdog_) return;
    watchdog_->stop();
    // On a timeout this runs inside the timer's own signal, by way of endTurn() and stopBrain().
    // Deleting it directly would destroy the sender while it is still emitting.
    watchdog_->deleteLater();
    watchdog_ = nullptr;
}

// MARK: - Persistent brain process

void AssistantEngine::startSession(const std::string& command, const BrainPersistentSpawn& persistentSpawn) {
    // Each start gets its own generation, so lines and exits of a previous process no longer match
    // and are dropped.
    const int64_t generation = ++sessionGeneration_;
    QPointer<AssistantEngine> self(this);
    auto exitedWhileStarting = std::make_shared<bool>(false);
    BrainSession session = persistentSpawn(
        command,
        [self, generation](const std::string& line) {
            if (self && self->sessionGeneration_ == generation) self->handleSessionLine(line);
        },
        [self, generation, exitedWhileStarting](int32_t status, const std::string& tail) {
            *exitedWhileStarting = true;
            if (self && self->sessionGeneration_ == generation) self->handleSessionExit(status, tail);
        });
    // An exit reported during the spawn call has already been handled; storing the session now
    // would leave the next turn writing to a dead process.
    if (!*exitedWhileStarting && sessionGeneration_ == generation) session_ = std::move(session);
}

void AssistantEngine::teardownSession() {
    if (session_) {
        // The member is emptied before terminate() runs, so an exit reported from inside that call
        // finds no session to act on.
        BrainSession old = std::move(*session_);
        session_.reset();
        if (old.terminate) old.terminate();
    }
    // Raised even when no session was held, which also invalidates one that is still being
    // started.
    ++sessionGeneration_;
}

void AssistantEngine::handleSessionLine(const std::string& line) {
    if (turnEnded_) return;
    const int64_t generation = sessionGeneration_;
    for (const auto& event : parse(line)) {
        // Checked for each event, since one line can hold several: an earlier one may have
        // finished the turn, or a slot reacting to it may have cleared the conversation.
        if (turnEnded_ || sessionGeneration_ != generation) return;
        if (auto result = applyEvent(event)) finishPersistentTurn(result->text, result->isError);
    }
}

void AssistantEngine::handleSessionExit(int32_t status, const std::string& stderrTail) {
    // An exit between turns does no more than this, and the next send() starts a new process.
    // During a turn it is an error even with status 0, because the result event never came.
    session_.reset();
    if (status_ != Status::thinking || turnEnded_) return;
    if (auto missing = notInstalledText(brain_->displayName(), brain_->id(), status, stderrTail)) {
        finishPersistentTurn(*missing, true);
        return;
    }
    finishPersistentTurn(!stderrTail.empty() ? stderrTail
                                             : brain_->displayName() + " session exited (code " + std::to_string(status) + ")",
                         true);
}

void AssistantEngine::finishPersistentTurn(const std::string& resultText, bool isError) {
    cancelWatchdog();
    // Has to precede clearing the streaming ID, which is how the flush finds the reply whose last
    // words are still unspoken.
    flushStreamingReply();
    setStreamingMessageID(std::nullopt);
    // From here until the next send(), further lines from the session are ignored. The process
    // itself stays up after a successful turn.
    turnEnded_ = true;
    if (isError) {
        setStatus(Status::failed);
        append(Role::error, resultText.empty() ? brain_->displayName() + " turn failed" : resultText);
        countError();
    } else {
        setStatus(Status::idle);
        consecutiveErrorTurns_ = 0;
    }
    // Saved last, so that the file includes the error message and any session reset made by
    // countError().
    persist();
}

// MARK: - One-shot brain process

void AssistantEngine::handleOneShotLine(const std::shared_ptr<OneShotTurn>& turn, const std::string& line) {
    for (const auto& event : parse(line)) {
        if (turnSeq_ != turn->number || turnEnded_) return;
        if (auto result = applyEvent(event)) {
            // A result only records the outcome here; the turn stays open until the process exits.
            // With several results the last one decides the flag, while a non-empty error text is
            // kept until another replaces it.
            turn->errorSeen = result->isError;
            if (result->isError && !result->text.empty()) turn->errorText = result->text;
        }
    }
}

void AssistantEngine::handleOneShotExit(const std::shared_ptr<OneShotTurn>& turn, int32_t status, const std::string& stderrTail) {
    if (turnSeq_ != turn->number || turnEnded_) return;
    cancelWatchdog();
    cancelCurrent_ = nullptr;
    flushStreamingReply();
    setStreamingMessageID(std::nullopt);
    if (status != 0 || turn->errorSeen) {
        setStatus(Status::failed);
        auto missing = notInstalledText(turn->brainName, turn->brainID, status, stderrTail);
        // Goes from the most to the least specific cause: program not found, the brain's own error
        // text, stderr, then the bare code, as in "exited with code 3".
        std::string message = missing                   ? *missing
                              : !turn->errorText.empty() ? turn->errorText
                              : !stderrTail.empty()      ? stderrTail
                                                         : turn->brainName + " exited with code " + std::to_string(status);
        append(Role::error, std::move(message));
        countError();
    } else {
        setStatus(Status::idle);
        consecutiveErrorTurns_ = 0;
    }
    persist();
}

// Two failed turns in a row drop the session ID and the process, so the next prompt starts again
// with the preamble. Error, success, error does not trigger it, because the success sets the count
// back to 0. Timeouts and user stops go through endTurn() and are not counted.
bool AssistantEngine::countError() {
    if (++consecutiveErrorTurns_ < 2) return false;
    sessionID_.reset();
    teardownSession();
    consecutiveErrorTurns_ = 0;
    append(Role::error, "Repeated errors — starting a fresh conversation context on the next message.");
    return true;
}

// MARK: - Ending, clearing, switching

void AssistantEngine::endTurn(const std::string& reason, Status status) {
    if (status_ != Status::thinking || turnEnded_) return;
    // Set before the brain is stopped, so that an exit reported while stopping it does not add a
    // second error. Text that arrived so far stays in the transcript, but its unspoken rest is not
    // spoken.
    turnEnded_ = true;
    stopBrain();
    setStreamingMessageID(std::nullopt);
    setStatus(status);
    append(Role::error, reason);
    persist();
}

// The turn's watchdog, its one-shot process and the persistent session, all stopped.
void AssistantEngine::stopBrain() {
    cancelWatchdog();
    // A moved-from std::function has an unspecified state, so the member is cleared explicitly.
    // That happens before the call, so anything run from inside it sees no pending handle.
    if (BrainTerminate cancel = std::move(cancelCurrent_)) {
        cancelCurrent_ = nullptr;
        cancel();
    }
    teardownSession();
}

// Speech stops even when no turn is running, for instance while a finished reply is still being
// read out; endTurn() then returns without a note.
void AssistantEngine::cancel() {
    speech_.stop();
    endTurn("Stopped.", Status::idle);
}

// The session ID is kept, so the replacement process is asked for with the same ID. A failed
// status counts as idle here.
void AssistantEngine::resetSessionIfIdle() {
    if (status_ != Status::thinking) teardownSession();
}

void AssistantEngine::clearConversation() {
    // Marks the turn as over first, so output or exits that arrive while the brain is being
    // stopped cannot write into the emptied transcript.
    turnEnded_ = true;
    stopBrain();
    speech_.stop();
    sessionID_.reset();
    lastPaneSnapshot_.reset();
    if (!messages_.empty()) {
        messages_.clear();
        Q_EMIT messagesChanged();
    }
    setStatus(Status::idle);
    consecutiveErrorTurns_ = 0;
    setStreamingMessageID(std::nullopt);
    std::error_code ec;
    // The error_code overload does not throw, so a conversation that was never saved is no
    // problem.
    std::filesystem::remove(conversationURL(), ec);
}

// Refused during a turn, for null, and for the brain already in use. The conversation is cleared
// because its session ID came from the old brain; the save afterwards writes a file with no
// messages that still records the choice.
void AssistantEngine::setBrain(std::shared_ptr<const AssistantBrain> brain) {
    if (!brain || status_ == Status::thinking || brain->id() == brain_->id()) return;
    clearConversation();
    brain_ = std::move(brain);
    Q_EMIT brainChanged();
    persist();
}

void AssistantEngine::setBrainID(const QString& id) { setBrain(AssistantBrains::byID(id.toStdString())); }

// MARK: - External messages (the voice call)

void AssistantEngine::appendExternalMessage(Role role, const std::string& text) {
    append(role, text);
    persist();
}

void AssistantEngine::updateOrAppendExternalMessage(const std::string& id, Role role, const std::string& text) {
    // The stored file only takes UUID ids; anything else would make the whole file unreadable.
    const std::string key = uuid::canonical(id).value_or(id);
    // Searches from the newest message, as updates usually concern recent ones. The ID was brought
    // to canonical form first, so another spelling of the same UUID finds the same message.
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
        if (it->id == key) {
            it->text = text;
            Q_EMIT messagesChanged();
            persist();
            return;
        }
    if (!uuid::isValid(key)) {
        log::error(component, "external message id is not a UUID; appending it under a new id");
        append(role, text);
    } else {
        append(role, text, key);
    }
    persist();
}

// MARK: - Events and speech

std::vector<AssistantStreamEvent> AssistantEngine::parse(const std::string& line) const {
    std::vector<AssistantStreamEvent> events = brain_->parse(line);
    // Blank lines and valid JSON objects that yield no events pass silently. The log gives the
    // line's size and not its content, which may be conversation text.
    if (events.empty() && !unicode::trimmed(line).empty() && !streamjson::parseObjectLine(line))
        log::info(component, "ignored a brain output line that is not a JSON object (" + std::to_string(line.size()) + " bytes)");
    return events;
}

std::optional<AssistantEngine::TurnResult> AssistantEngine::applyEvent(const AssistantStreamEvent& event) {
    using K = AssistantStreamEvent::Kind;
    switch (event.kind) {
    case K::sessionID:
        sessionID_ = event.text;
        return std::nullopt;
    case K::assistantText:
        // A complete block replaces the pieces collected so far: "Hel" and "lo." followed by
        // "Hello." leave one message. Clearing the streaming ID makes the next piece start a new
        // message.
        if (AssistantMessage* streaming = streamingMessage()) {
            streaming->text = event.text;
            Q_EMIT messagesChanged();
            setStreamingMessageID(std::nullopt);
        } else {
            append(Role::assistant, event.text);
            spokenOffset_ = 0;
        }
        speakFlush(event.text);
        return std::nullopt;
    case K::assistantTextDelta:
        if (AssistantMessage* streaming = streamingMessage()) {
            streaming->text += event.text;
            // Copied before the signal, because a slot may change the message list and leave the
            // pointer dangling.
            const std::string whole = streaming->text;
            Q_EMIT messagesChanged();
            speakProgress(whole);
        } else {
            const std::string id = uuid::make();
            append(Role::assistant, event.text, id);
            setStreamingMessageID(id);
            spokenOffset_ = 0;
            speakProgress(event.text);
        }
        return std::nullopt;
    case K::toolUse:
        append(Role::tool, "→ " + event.name + " " + event.detail);
        return std::nullopt;
    // Ending the turn is left to the caller, since the two kinds of process treat a result
    // differently.
    case K::result: return TurnResult{event.text, event.isError};
    }
    return std::nullopt;
}

void AssistantEngine::speakChunk(const std::string& chunk, bool opensInsideFence) {
    // A sentence that starts inside a code block is code up to the closing fence.
    const std::string cleaned = SpeakableText::clean(opensInsideFence ? std::string(fence) + chunk : chunk);
    if (!cleaned.empty()) speech_.speak(cleaned);
}

// A reply made only of pieces has no final block to speak its last words; the turn's end does.
void AssistantEngine::flushStreamingReply() {
    if (const AssistantMessage* streaming = streamingMessage()) {
        const std::string text = streaming->text;
        speakFlush(text);
    }
}

void AssistantEngine::speakProgress(const std::string& text) {
    // The whole reply so far is passed in each time; the offset tells the chunker what has already
    // been handled, so sentences are not repeated.
    const auto next = SpeechChunker::completedSentences(text, size_t(std::max<int64_t>(spokenOffset_, 0)));
    // Muted: sentences still go by, so unmuting mid-reply does not speak them afterwards.
    if (muted_) {
        spokenOffset_ = int64_t(next.newOffset);
        return;
    }
    // Needs the old offset, where the first new chunk begins, so it must be worked out before the
    // next line moves it on.
    bool inside = fenceOpenAt(text, spokenOffset_);
    spokenOffset_ = int64_t(next.newOffset);
    for (const auto& chunk : next.chunks) {
        speakChunk(chunk, inside);
        // A chunk with one fence opens or closes a block for the chunks after it; a chunk with two
        // contains a whole block and changes nothing.
        if (fenceCount(chunk) % 2 == 1) inside = !inside;
    }
}

// Speaks the remaining complete sentences, then the unfinished tail, such as a last line without a
// full stop. The offset returns to 0 because it is relative to one message and the next one starts
// afresh.
void AssistantEngine::speakFlush(const std::string& text) {
    if (muted_) {
        spokenOffset_ = 0;
        return;
    }
    speakProgress(text);
    const std::string rest = SpeechChunker::tail(text, size_t(std::max<int64_t>(spokenOffset_, 0)));
    if (!rest.empty()) speakChunk(rest, fenceOpenAt(text, spokenOffset_));
    spokenOffset_ = 0;
}

// MARK: - Storage

void AssistantEngine::load() {
    const std::filesystem::path file = conversationURL();
    std::error_code ec;
    // With no file the constructor's defaults stand: no session ID, no messages and the default
    // brain. Nothing here emits a signal, as no one can be connected while the constructor runs.
    if (!std::filesystem::exists(file, ec)) return;
    const auto data = files::read(file, files::caps::large);
    if (!data) return;
    auto decoded = decodeJSON<AssistantConversation>(std::string_view(*data));
    if (!decoded) {
        // Kept aside rather than overwritten by the next save.
        std::filesystem::path aside = file;
        // Appended after the full name, so "a.json" becomes "a.json.unreadable" and the original
        // name is free for the new conversation.
        aside += ".unreadable";
        std::filesystem::rename(file, aside, ec);
        log::error(component, "conversation file of workspace could not be read (" + decoded.error().describe() +
                                  "); starting a new conversation");
        return;
    }
    sessionID_ = decoded->sessionID;
    messages_ = std::move(decoded->messages);
    brain_ = AssistantBrains::byID(decoded->brainID.value_or(AssistantBrains::defaultID));
}

void AssistantEngine::persist() {
    // Each save writes the complete conversation, so after a failure, which is only logged, the
    // next successful save catches up from memory.
    files::createDirectories(storageRoot_);
    const AssistantConversation conversation{sessionID_, messages_, brain_->id()};
    // The conversation is the user's own text: readable by the user alone.
    if (auto written = files::writeAtomically(conversationURL(), encodeJSON(toJSON(conversation)), 0600); !written)
        log::error(component, "conversation not saved: " + written.error().message);
}

}  // namespace kestrune
