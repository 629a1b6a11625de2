/*
 * Connects a pane's QML inputs, its composer and its conversation. Setters store inputs and call
 * attach() or configureComposer(); setConversation() is where a conversation is bound, its signals
 * connected and the composer set up. From then on the composer's callbacks lead through
 * sendOrQueue() or runCommand() into the conversation, and transcriptChanged leads back into the
 * transcript model. Interrupts and approval answers are posted to the event loop, so they run
 * after the handler that asked for them has returned.
 */
#include "ChatPanes/ChatPaneController.h"

#include <QMetaObject>
#include <QPointer>
#include <QVariantMap>

#include "Agents/AgentModels.h"
#include "Agents/ApprovalBroker.h"
#include "Chat/AgentChatCapabilities.h"
#include "ChatPanes/ChatComposerController.h"
#include "ChatPanes/ChatConversation.h"
#include "ChatPanes/ChatMentionSources.h"
#include "ChatPanes/ChatPaneStore.h"
#include "ChatPanes/ChatTranscriptModel.h"
#include "Panes/AgentPaneServices.h"
#include "Support/AppPaths.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"

namespace kestrune {

namespace {

constexpr const char* automationEnabledKey = "Kestrune.automationEnabled";

// A setting that was never stored counts as on.
bool storedAutomationEnabled() { return UserDefaults::standard().boolean(automationEnabledKey).value_or(true); }

}  // namespace

// The composer's callbacks are set here once and read conversation_ when they run, so they also
// serve a conversation attached later.
ChatPaneController::ChatPaneController(QObject* parent)
    : QObject(parent), transcript_(new ChatTranscriptModel(this)), composer_(new ChatComposerController(this)) {
    automationEnabled_ = storedAutomationEnabled();
    QPointer<ChatPaneController> self(this);
    // The observer only posts work. The value is read again when the posted call runs, so it shows
    // the setting as it is then, and self is tested there because the controller may have gone in
    // between.
    defaultsObserver_ = UserDefaults::standard().addObserver([self](const std::string& key) {
        if (key != automationEnabledKey) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (!self) return;
                self->automationEnabled_ = storedAutomationEnabled();
                Q_EMIT self->stateChanged();
            },
            Qt::QueuedConnection);
    });
    composer_->onSend = [this] { sendOrQueue(); };
    composer_->onCommand = [this](const ChatCommandAction& a) { runCommand(a); };
    composer_->onStop = [this] {
        if (!conversation_) return;
        // The shared pointer keeps the session alive until the posted call has run, even if the
        // conversation is destroyed first.
        std::shared_ptr<AgentSession> session = conversation_->sharedSession();
        QMetaObject::invokeMethod(this, [session] { session->interrupt(); }, Qt::QueuedConnection);
    };
    composer_->onPermissions = [this](ChatPermissionMode mode) {
        // Looked up at each call, so a host may set onPermissions after construction.
        if (onPermissions) onPermissions(mode);
        else ChatPaneStore::shared().setPermission(mode, paneID_.toStdString());
    };
}

// The composer is a QObject child and is destroyed after this class's members, mentions_ among
// them, so it is detached from the conversation here first. The conversation itself is not
// deleted.
ChatPaneController::~ChatPaneController() {
    UserDefaults::standard().removeObserver(defaultsObserver_);
    composer_->setConversation(nullptr);
}

// QML calls this once the initial properties are set. Until then attach() returns early, so the
// pane id, kind, folder and command may arrive in any order and the store still gets all of them.
void ChatPaneController::componentComplete() {
    completed_ = true;
    attach();
}

// Needs the completed component, a pane id and a kind that was really set, and does nothing once a
// conversation is held. If the store returns null the pane stays unattached, and setting the pane
// id or kind tries again.
void ChatPaneController::attach() {
    if (!completed_ || conversation_ || paneID_.isEmpty() || !kindSet_) return;
    std::string cwd = workspaceRoot_.isEmpty() ? paths::home().string() : workspaceRoot_.toStdString();
    if (auto* c = ChatPaneStore::shared().conversation(paneID_.toStdString(), kind_, cwd, command_.toStdString()))
        setConversation(c, kind_);
}

// Also accepts null, which leaves the pane detached. The old connections go first, so an earlier
// conversation can no longer write into this pane's model.
void ChatPaneController::setConversation(ChatConversation* conversation, AgentPane::Kind kind) {
    disconnect(transcriptConnection_);
    disconnect(composerConnection_);
    kind_ = kind;
    kindSet_ = true;
    conversation_ = conversation;
    if (conversation_) {
        // "/usage" reports what the usage tracker recorded.
        conversation_->usageForPane = [](const std::string& paneID) -> std::optional<std::pair<TokenUsage, Cost>> {
            // Gives nothing both when no usage service is installed and when it has no record for
            // the pane. The lambda captures nothing, so it does not depend on this controller's
            // lifetime.
            auto& services = AgentPaneServices::shared();
            if (!services.usage) return std::nullopt;
            auto u = services.usage(paneID);
            if (!u) return std::nullopt;
            return std::pair(u->tokens, u->cost);
        };
        transcriptConnection_ = connect(conversation_, &ChatConversation::transcriptChanged, this,
                                        [this] { transcript_->setTranscript(conversation_->transcript()); });
        composerConnection_ = connect(conversation_, &ChatConversation::composerChanged, this, [this] {
            // rfind with position 0 can match only at the very start, which makes it a prefix
            // test. Commands are looked up again only on the change into a command: "" to "/" does
            // it, "/" to "/m" does not.
            bool command = conversation_->composer().draft.rfind("/", 0) == 0;
            if (command && !draftWasCommand_) rediscoverCommands();
            draftWasCommand_ = command;
        });
        // The signals report later changes only, so the present transcript and draft are taken
        // over by hand.
        transcript_->setTranscript(conversation_->transcript());
        draftWasCommand_ = conversation_->composer().draft.rfind("/", 0) == 0;
    }
    // Must come after conversation_ is set, since the composer receives that pointer and its
    // approval support.
    configureComposer();
    Q_EMIT stateChanged();
}

// Pushes the whole configuration again rather than single changes, so it can run at any time, with
// or without a conversation.
void ChatPaneController::configureComposer() {
    const std::filesystem::path root = workspaceRoot_.isEmpty() ? paths::home() : std::filesystem::path(workspaceRoot_.toStdString());
    // Replaced only when the folder differs; otherwise the file and memory caches would be lost
    // with each change of the pane list.
    if (!mentions_ || mentions_->workspaceRoot() != root)
        mentions_ = std::make_unique<ChatMentionSources>(root, ChatMentionSources::defaultMemoryDBPath());
    AgentChatCapabilities caps = AgentChatCapabilities::forKind(kind_);
    // Only the folders are worked out here. They are read in rediscoverCommands(), when a draft
    // becomes a command.
    commandDirs_ = caps.nativeCommands ? (*caps.nativeCommands)(root) : std::vector<std::filesystem::path>{};
    // The composer holds a bare pointer, so it is set again after mentions_ may have been
    // replaced.
    composer_->mentions = mentions_.get();
    composer_->capabilities = caps;
    composer_->knownModels = knownModels();
    // With no session to ask yet, the kind decides, and only claude counts as supporting
    // approvals.
    composer_->supportsApprovals = conversation_ ? conversation_->session().supportsApprovals() : kind_ == AgentPane::Kind::claude;
    composer_->readsImages = caps.readsImages;
    composer_->workspaceRoot = root;
    composer_->showsCompletionsUnfocused = showsCompletions_;
    composer_->attachmentFolder = AppPaths::instanceRoot() / "chat-attachments";
    composer_->panes.clear();
    for (const auto& v : mentionPanes_) {
        // A missing key gives an empty string, not an error.
        QVariantMap m = v.toMap();
        composer_->panes.push_back({m.value("id").toString().toStdString(), m.value("name").toString().toStdString(),
                                    m.value("status").toString().toStdString()});
    }
    composer_->setSendsBlocked(terminalRunning_);
    // Handed over last, when the other settings are already in place.
    composer_->setConversation(conversation_);
}

void ChatPaneController::rediscoverCommands() {
    // The new list has to be stored before refresh(), which would otherwise work with the old one.
    composer_->nativeCommands = NativeCommandDiscovery::commands(commandDirs_);
    composer_->refresh();
}

void ChatPaneController::setPaneID(const QString& id) {
    if (id == paneID_) return;
    paneID_ = id;
    Q_EMIT inputsChanged();
    attach();
}

QString ChatPaneController::kindName() const { return QString::fromUtf8(wireName(kind_).data(), int(wireName(kind_).size())); }

// An unknown name changes nothing. There is no test for an equal value: setting "claude" matches
// the default kind but must still mark it as set, or attach() would never go ahead.
void ChatPaneController::setKindName(const QString& kind) {
    auto k = agentPaneKindNames().value(kind.toStdString());
    if (!k) return;
    kind_ = *k;
    kindSet_ = true;
    Q_EMIT inputsChanged();
    attach();
}

void ChatPaneController::setWorkspaceRoot(const QString& root) {
    if (root == workspaceRoot_) return;
    workspaceRoot_ = root;
    Q_EMIT inputsChanged();
    // Before a conversation exists the folder is only stored, and attach() passes it on.
    // Afterwards the store is told to move the agent only if the conversation is the store's own
    // for this pane; one supplied by a host is just reconfigured.
    if (!conversation_) return;
    // A folder bound after the conversation was made: its agent works there from now on.
    if (!root.isEmpty() && ChatPaneStore::shared().existingConversation(paneID_.toStdString()) == conversation_)
        ChatPaneStore::shared().moveToFolder(paneID_.toStdString(), root.toStdString());
    configureComposer();
}

// Does not attach. The command is read when the conversation is made and again for the current
// model label.
void ChatPaneController::setCommand(const QString& command) {
    if (command == command_) return;
    command_ = command;
    Q_EMIT inputsChanged();
}

// Sends are blocked in the composer and also refused in sendOrQueue(), which other callers can
// reach directly.
void ChatPaneController::setTerminalRunning(bool running) {
    if (running == terminalRunning_) return;
    terminalRunning_ = running;
    composer_->setSendsBlocked(running);
    Q_EMIT stateChanged();
}

void ChatPaneController::setShowsStopTerminal(bool shows) {
    if (shows == showsStopTerminal_) return;
    showsStopTerminal_ = shows;
    Q_EMIT stateChanged();
}

// Takes each assignment without comparing. The folder is unchanged, so configureComposer() keeps
// the mention caches.
void ChatPaneController::setMentionPanes(const QVariantList& panes) {
    mentionPanes_ = panes;
    Q_EMIT inputsChanged();
    configureComposer();
}

void ChatPaneController::setShowsCompletions(bool shows) {
    if (shows == showsCompletions_) return;
    showsCompletions_ = shows;
    composer_->showsCompletionsUnfocused = shows;
    Q_EMIT inputsChanged();
    composer_->refresh();
}

// The transcript is the same as before and only its colour differs. Passing an empty one first
// makes the model take the real one as new content, so code spans are made with the new colour.
void ChatPaneController::setAccentColor(const QString& color) {
    if (color == accentColor_) return;
    accentColor_ = color;
    transcript_->codeColor = color;
    Q_EMIT inputsChanged();
    if (conversation_) {
        transcript_->setTranscript(ChatTranscript());
        transcript_->setTranscript(conversation_->transcript());
    }
}

// Shown only for a session that asks for approvals, since other sessions have no such requests to
// be denied.
bool ChatPaneController::automationBannerVisible() const {
    return conversation_ && conversation_->session().supportsApprovals() && !automationEnabled_;
}

QString ChatPaneController::terminalBannerText() const {
    return QString::fromUtf8(
        "This pane's agent is running in the terminal \u2014 sending here would start a second one on the same task. "
        "Stop it to chat here, or switch this pane back to the terminal from its header to carry on there.");
}

QString ChatPaneController::automationBannerText() const {
    return QString::fromUtf8(
        "Automation is off, so every tool call in this pane will be denied \u2014 approvals travel over its socket. "
        "Turn on \u201cEnable automation\u201d in Settings \u25b8 Agents, then relaunch Kestrune.");
}

std::vector<std::string> ChatPaneController::knownModels() const {
    std::vector<std::string> out;
    for (const auto& o : AgentModels::presets(kind_))
        if (!o.token.empty()) out.push_back(o.token);
    return out;
}

// "default" stands in when the command names no model.
std::string ChatPaneController::currentModelLabel() const {
    return AgentModels::currentToken(command_.toStdString(), kind_).value_or("default");
}

// The single way out for messages. With the terminal running or no conversation it does nothing;
// during a turn the composer's content is queued; otherwise nextToSend() is asked first, and only
// if it returns nothing is the current draft dispatched.
void ChatPaneController::sendOrQueue() {
    if (terminalRunning_ || !conversation_) return;
    if (conversation_->transcript().running()) {
        conversation_->editComposer([](ComposerState& c) { c.enqueueCurrent(); });
        return;
    }
    // Works on a copy, because nextToSend() may change the state it is called on. The copy is
    // written back only when there is a message to send.
    ComposerState composer = conversation_->composer();
    if (auto next = composer.nextToSend()) {
        // Retained before the composer changes: once the message has left the queue, nothing else
        // would refer to its pasted images and they could be pruned.
        conversation_->retainSent(next->pills);
        conversation_->setComposer(std::move(composer));
        conversation_->sendQueued(*next);
        return;
    }
    dispatchCurrentComposer();
}

// Expects a conversation; sendOrQueue() has checked for one. The prompt is built as a separate
// string first, so clearing the composer does not touch it.
void ChatPaneController::dispatchCurrentComposer() {
    const ComposerState& composer = conversation_->composer();
    std::string prompt =
        composer.expandedPrompt(conversation_->expandPaneScreen, [](const std::string& s) { return std::optional(s); });
    // Nothing to send: the draft and pills stay as they are.
    if (prompt.empty()) return;
    // Must precede the edit below, both because the pills are cleared there and because composer
    // refers to the live state.
    conversation_->retainSent(composer.pills);
    conversation_->editComposer([](ComposerState& c) {
        c.draft.clear();
        c.pills.clear();
    });
    conversation_->send(prompt);
}

void ChatPaneController::runCommand(const ChatCommandAction& action) {
    if (!conversation_) return;
    switch (action.kind) {
    case ChatCommandAction::Kind::app: runApp(action.app); break;
    case ChatCommandAction::Kind::model: conversation_->runModel(action.model, currentModelLabel(), knownModels()); break;
    case ChatCommandAction::Kind::builtin:
        // The built-in command replaces the draft and then takes the normal path, so it is queued
        // during a turn like typed text. A passthrough command is already the draft and needs no
        // such step.
        conversation_->editComposer([&](ComposerState& c) { c.draft = action.builtin; });
        sendOrQueue();
        break;
    case ChatCommandAction::Kind::passthrough: sendOrQueue(); break;
    }
}

// Relies on the conversation check in runCommand(), as several cases use conversation_ directly.
void ChatPaneController::runApp(AppChatCommand command) {
    switch (command) {
    case AppChatCommand::terminal: Q_EMIT showTerminalRequested(); break;
    // Nothing to do: model commands arrive as their own action kind and go to runModel().
    case AppChatCommand::model: break;
    // Goes through the composer's callback, so a host's onPermissions is honoured here as well.
    case AppChatCommand::permissionsAsk: composer_->onPermissions(ChatPermissionMode::ask); break;
    case AppChatCommand::permissionsAuto: composer_->onPermissions(ChatPermissionMode::autoRun); break;
    case AppChatCommand::newSession:
        // Only the agent's session is reset; the transcript stays and gains a note.
        conversation_->session().resetSession();
        conversation_->editTranscript([](ChatTranscript& t) { t.note("New session \u2014 the next message starts fresh."); });
        break;
    case AppChatCommand::stop: {
        std::shared_ptr<AgentSession> session = conversation_->sharedSession();
        // Posted, so the hold below is already in effect when the interrupt runs and the turn
        // ends.
        QMetaObject::invokeMethod(this, [session] { session->interrupt(); }, Qt::QueuedConnection);
        // Queued messages do not start after the interrupted turn.
        conversation_->editComposer([](ComposerState& c) { c.hold(); });
        break;
    }
    case AppChatCommand::usage: conversation_->noteUsage(); break;
    case AppChatCommand::context:
        conversation_->editTranscript([](ChatTranscript& t) { t.note("Context size isn't available for this agent yet."); });
        break;
    }
}

// Example: "allowOnce" marks the card at once and is then offered to the session. If respond()
// returns false and the broker knows a "deny" for this id, the card changes to that answer; if it
// knows none, or there is no broker, the card expires. An unknown decision name is ignored.
void ChatPaneController::answer(const QString& requestID, const QString& decisionName) {
    if (!conversation_) return;
    std::optional<AgentApprovalDecision> decision;
    if (decisionName == "allowOnce") decision = AgentApprovalDecision::allowOnce;
    else if (decisionName == "allowForSession") decision = AgentApprovalDecision::allowForSession;
    else if (decisionName == "deny") decision = AgentApprovalDecision::deny;
    if (!decision) return;
    const std::string id = requestID.toStdString();
    // The card shows the answer at once; the session hears it right after.
    conversation_->editTranscript([&](ChatTranscript& t) { t.decide(id, *decision); });
    // The conversation may be gone when the posted call runs, so it is held weakly, and the id and
    // decision are copied.
    QPointer<ChatConversation> conversation(conversation_);
    QMetaObject::invokeMethod(
        this,
        [conversation, id, decision] {
            if (!conversation) return;
            if (conversation->session().respond(id, *decision)) return;
            // No longer waiting: answered by someone else, or nobody answered in time.
            std::optional<AgentApprovalDecision> elsewhere;
            if (auto* broker = conversation->approvals()) elsewhere = broker->answered(id);
            conversation->editTranscript([&](ChatTranscript& t) {
                if (elsewhere) t.markAnsweredElsewhere(id, *elsewhere);
                else t.expire(id);
            });
        },
        Qt::QueuedConnection);
}

}  // namespace kestrune
