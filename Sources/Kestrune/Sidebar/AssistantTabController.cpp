#include "Sidebar/AssistantTabController.h"

#include "Voice/KeychainStore.h"

#include "Voice/MicDevices.h"
#include <cstdio>

#include "Platform/KeyEventStroke.h"
#include "Assistant/AssistantEngine.h"
#include "Chat/WorkspaceFileIndex.h"
#include "Support/Unicode.h"
#include "Support/UserDefaults.h"
#include "Voice/RealtimeProvider.h"
#include "Voice/RealtimeVoiceCall.h"
#include "Voice/VoiceInput.h"

namespace kestrune {

namespace {

UserDefaults& defaults() { return UserDefaults::standard(); }

// Spaces and tabs only: a draft of line breaks still counts as something typed.
bool blankOfSpacesAndTabs(const QString& text) {
    for (QChar c : text)
        if (c != ' ' && c != '\t') return false;
    return true;
}

bool callLive() {
    const auto kind = RealtimeVoiceCall::shared().state().kind;
    return kind == VoiceCallSession::State::Kind::connecting || kind == VoiceCallSession::State::Kind::active;
}

}  // namespace

AssistantTabController::AssistantTabController(QObject* parent)
    : QObject(parent), transcript_(new AssistantTranscriptModel(this)), confirmation_(new PendingConfirmation(this)) {
    services.hasMicrophone = [] { return !MicDevices::inputDevices().empty(); };
    defaultsToken_ = defaults().addObserver([this](std::string_view key) {
        if (key == modelKey || key == voiceOrbKey || key == mutedKey || key == toolActivityKey || key == parakeetKey ||
            key == automationKey) {
            if (key == toolActivityKey) rebuildTranscript();
            if (key == mutedKey && engine_) engine_->setMuted(muted());
            Q_EMIT prefsChanged();
            Q_EMIT voiceChanged();
        }
    });
    connect(&RealtimeVoiceCall::shared(), &RealtimeVoiceCall::stateChanged, this, [this] {
        Q_EMIT callChanged();
        Q_EMIT voiceChanged();
    });
    connect(&RealtimeVoiceCall::shared(), &RealtimeVoiceCall::callSecondsChanged, this, &AssistantTabController::callChanged);
    // A call is offered once a key is known to be there.
    connect(&KeychainKeys::shared(), &KeychainKeys::changed, this, &AssistantTabController::callChanged);
}

AssistantTabController::~AssistantTabController() {
    defaults().removeObserver(defaultsToken_);
    if (voiceInput_) voiceInput_->removeKeyMonitor();
}

void AssistantTabController::setSidebar(RightSidebarController* sidebar) {
    if (sidebar == sidebar_) return;
    if (sidebar_) disconnect(sidebar_, nullptr, this, nullptr);
    sidebar_ = sidebar;
    if (sidebar_) {
        connect(sidebar_, &RightSidebarController::workspaceChanged, this, &AssistantTabController::bindEngine);
        connect(sidebar_, &RightSidebarController::panesChanged, this, [this] {
            wireVoice();
            Q_EMIT sidebarChanged();
        });
    }
    bindEngine();
}

void AssistantTabController::bindEngine() {
    std::shared_ptr<AssistantEngine> next = sidebar_ ? sidebar_->sharedEngine() : nullptr;
    if (next == engine_) return;
    if (engine_) disconnect(engine_.get(), nullptr, this, nullptr);
    engine_ = std::move(next);
    if (engine_) {
        engine_->setMuted(muted());
        connect(engine_.get(), &AssistantEngine::messagesChanged, this, &AssistantTabController::messagesChanged);
        connect(engine_.get(), &AssistantEngine::streamingMessageIDChanged, this, [this] {
            rebuildTranscript();
            Q_EMIT engineStateChanged();
        });
        connect(engine_.get(), &AssistantEngine::brainChanged, this, &AssistantTabController::engineStateChanged);
        connect(engine_.get(), &AssistantEngine::statusChanged, this, [this] {
            rebuildTranscript();
            const std::string status = AssistantEngine::statusName(engine_->status());
            if (status != lastStatus_ && engine_->status() == AssistantEngine::Status::thinking && !engine_->streamingMessageID())
                if (int row = transcript_->indexOf("thinking"); row >= 0) Q_EMIT scrollToRow(row);
            lastStatus_ = status;
            Q_EMIT engineStateChanged();
            Q_EMIT draftChanged();
        });
        lastMessageCount_ = engine_->messages().size();
        lastMessageText_ = engine_->messages().empty() ? std::string() : engine_->messages().back().text;
        lastStatus_ = AssistantEngine::statusName(engine_->status());
    }
    wireVoice();
    rebuildTranscript();
    Q_EMIT sidebarChanged();
    Q_EMIT engineStateChanged();
    Q_EMIT draftChanged();
}

void AssistantTabController::rebuildTranscript() {
    AssistantTranscriptModel::Inputs in;
    if (engine_) {
        in.messages = engine_->messages();
        in.thinking = engine_->status() == AssistantEngine::Status::thinking;
        in.streamingID = engine_->streamingMessageID().value_or("");
    }
    in.showToolActivity = showToolActivity();
    in.showEarlier = showEarlier_;
    in.expandedToolGroups = expandedToolGroups_;
    transcript_->update(in);
}

void AssistantTabController::messagesChanged() {
    rebuildTranscript();
    const auto& messages = engine_->messages();
    const std::string lastText = messages.empty() ? std::string() : messages.back().text;
    const bool moved = messages.size() != lastMessageCount_ || lastText != lastMessageText_;
    lastMessageCount_ = messages.size();
    lastMessageText_ = lastText;
    if (moved && !messages.empty())
        if (int row = transcript_->indexOf(QString::fromStdString(messages.back().id)); row >= 0) Q_EMIT scrollToRow(row);
    Q_EMIT engineStateChanged();
}

void AssistantTabController::setDraft(const QString& text) {
    if (text == draft_) return;
    draft_ = text;
    Q_EMIT draftChanged();
}

bool AssistantTabController::canSend() const { return !blankOfSpacesAndTabs(draft_); }
bool AssistantTabController::thinking() const { return engine_ && engine_->status() == AssistantEngine::Status::thinking; }
QString AssistantTabController::workspaceName() const { return engine_ ? engine_->property("workspaceName").toString() : QString(); }
QString AssistantTabController::brainName() const { return engine_ ? QString::fromStdString(engine_->brain().displayName()) : QString(); }
QString AssistantTabController::brainID() const { return engine_ ? QString::fromStdString(engine_->brain().id()) : QString(); }

QVariantList AssistantTabController::brains() const {
    QVariantList out;
    for (const auto& b : AssistantBrains::all())
        out.append(QVariantMap{{"id", QString::fromStdString(b->id())}, {"name", QString::fromStdString(b->displayName())}});
    return out;
}

QVariantList AssistantTabController::mentionablePanes() const {
    return sidebar_ ? RightSidebarController::toVariant(sidebar_->mentionables()) : QVariantList{};
}

QString AssistantTabController::model() const { return QString::fromStdString(defaults().string(modelKey).value_or("fast")); }

void AssistantTabController::setModel(const QString& model) {
    if (model == this->model()) return;
    defaults().setString(modelKey, model.toStdString());
    // The persistent brain keeps its model for life: the next turn starts one with the new model.
    if (engine_) engine_->resetSessionIfIdle();
}

bool AssistantTabController::voiceOrb() const {
    if (auto chosen = defaults().boolean(voiceOrbKey)) return *chosen;
    // Until the user picks a mode: the orb only where there is a microphone to speak into, else
    // the text field.
    return !services.hasMicrophone || services.hasMicrophone();
}
void AssistantTabController::setVoiceOrb(bool on) { defaults().setBool(voiceOrbKey, on); }
bool AssistantTabController::muted() const { return defaults().boolean(mutedKey).value_or(false); }
void AssistantTabController::setMuted(bool on) { defaults().setBool(mutedKey, on); }
bool AssistantTabController::showToolActivity() const { return defaults().boolean(toolActivityKey).value_or(true); }
void AssistantTabController::setShowToolActivity(bool on) { defaults().setBool(toolActivityKey, on); }
bool AssistantTabController::parakeetReady() const { return defaults().boolean(parakeetKey).value_or(false); }
bool AssistantTabController::automationEnabled() const { return defaults().boolean(automationKey).value_or(true); }

std::optional<std::string> AssistantTabController::latestAssistantLine(const std::vector<AssistantMessage>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role != AssistantMessage::Role::assistant) continue;
        std::string text = it->text;
        for (char& c : text)
            if (c == '\n') c = ' ';
        text = unicode::trimmed(text);
        if (text.empty()) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

QString AssistantTabController::latestAssistantLine() const {
    if (!engine_) return {};
    return QString::fromStdString(latestAssistantLine(engine_->messages()).value_or(""));
}

bool AssistantTabController::inCall() const { return callLive(); }
RealtimeVoiceCall::CallState AssistantTabController::callState() const { return RealtimeVoiceCall::shared().callState(); }

QString AssistantTabController::callTime(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return QString::fromLatin1(text);
}

QString AssistantTabController::callTimeText() const { return callTime(RealtimeVoiceCall::shared().callSeconds()); }
bool AssistantTabController::callAvailable() const { return RealtimeProvider::current().has_value(); }

bool AssistantTabController::micListening() const {
    return voiceInput_ && voiceInput_->micState() == VoiceInput::MicState::listening;
}
bool AssistantTabController::voiceBusy() const { return voiceInput_ && voiceInput_->micState() != VoiceInput::MicState::idle; }
QString AssistantTabController::partialText() const {
    return voiceInput_ ? QString::fromStdString(voiceInput_->partialText()) : QString();
}

bool AssistantTabController::micEnabled() const {
    return parakeetReady() && !inCall() && (!services.hasMicrophone || services.hasMicrophone());
}

QString AssistantTabController::micHelp() const {
    if (!parakeetReady()) return QString::fromUtf8("Download the voice model in Settings ▸ Voice");
    if (services.hasMicrophone && !services.hasMicrophone()) return QString::fromUtf8(noMicrophoneText);
    return QStringLiteral("Hold to talk (or hold %1)").arg(platformShortcutText(pushToTalkKey));
}

std::optional<std::string> AssistantTabController::expandMentions(const std::string& text) const {
    if (!sidebar_) return std::nullopt;
    const auto& panes = sidebar_->mentionables();
    std::vector<std::string> names;
    for (const auto& p : panes) names.push_back(p.name);
    const auto mentioned = MentionExpander::matches(text, names);
    if (mentioned.empty()) return std::nullopt;
    std::string blocks;
    auto reader = services.readScreen;
    if (!reader) {
        if (auto access = sidebar_->access(); access && access->readScreen) reader = access->readScreen;
    }
    for (const auto& name : mentioned) {
        std::string screen = "(pane not running)";
        for (const auto& p : panes)
            if (p.name == name) {
                if (reader)
                    if (auto read = reader(p.id, 40)) screen = *read;
                break;
            }
        blocks += "\n\n[pane @" + name + " screen]\n" + screen + "\n[/pane]";
    }
    return text + blocks;
}

void AssistantTabController::sendDraft() {
    if (!engine_) return;
    const std::string text = draft_.toStdString();
    // A request while a turn runs is refused; the draft stays so nothing typed is lost.
    if (engine_->status() == AssistantEngine::Status::thinking) {
        engine_->send(text, sidebar_ ? sidebar_->paneSnapshot() : std::string());
        return;
    }
    setDraft({});
    engine_->send(text, sidebar_ ? sidebar_->paneSnapshot() : std::string(), expandMentions(text));
}

void AssistantTabController::insertMention(const QString& name) {
    QString next = draft_;
    if (!next.isEmpty() && !next.endsWith(' ')) next += ' ';
    next += '@' + name + ' ';
    setDraft(next);
}

void AssistantTabController::chooseBrain(const QString& id) {
    if (!engine_ || thinking() || id == brainID()) return;
    std::shared_ptr<const AssistantBrain> brain;
    for (const auto& b : AssistantBrains::all())
        if (QString::fromStdString(b->id()) == id) brain = b;
    if (!brain) return;
    QPointer<AssistantTabController> self(this);
    auto apply = [self, brain] {
        if (!self || !self->engine_) return;
        self->engine_->setBrain(brain);
        self->showEarlier_ = false;
        self->expandedToolGroups_.clear();
        self->rebuildTranscript();
        Q_EMIT self->transcriptStateChanged();
    };
    if (engine_->messages().empty()) return apply();
    confirmThen(*confirmation_, "Switch to " + QString::fromStdString(brain->displayName()) + "?",
                       "Switching the brain starts a new conversation. The " +
                           QString::number(engine_->messages().size()) + " messages of this one are discarded.",
                       "Switch", apply);
}

void AssistantTabController::stop() {
    if (engine_) engine_->cancel();
}

void AssistantTabController::newConversation() {
    if (engine_) engine_->clearConversation();
    showEarlier_ = false;
    expandedToolGroups_.clear();
    rebuildTranscript();
    Q_EMIT transcriptStateChanged();
}

void AssistantTabController::toggleEarlier() {
    showEarlier_ = !showEarlier_;
    rebuildTranscript();
    Q_EMIT transcriptStateChanged();
}

void AssistantTabController::toggleToolGroup(const QString& id) {
    const std::string key = id.toStdString();
    if (!expandedToolGroups_.erase(key)) expandedToolGroups_.insert(key);
    rebuildTranscript();
    Q_EMIT transcriptStateChanged();
}

VoiceInput& AssistantTabController::voiceInput() {
    if (!voiceInput_) {
        voiceInput_ = std::make_unique<VoiceInput>();
        connect(voiceInput_.get(), &VoiceInput::micStateChanged, this, &AssistantTabController::voiceChanged);
        connect(voiceInput_.get(), &VoiceInput::partialTextChanged, this, &AssistantTabController::voiceChanged);
        wireVoice();
    }
    return *voiceInput_;
}

void AssistantTabController::wireVoice() {
    if (!voiceInput_) return;
    QPointer<AssistantTabController> self(this);
    std::weak_ptr<AssistantEngine> engine = engine_;
    const std::string snapshot = sidebar_ ? sidebar_->paneSnapshot() : std::string();
    voiceInput_->actions.send = [self, engine, snapshot](const std::string& text) {
        auto e = engine.lock();
        if (!e || !self) return;
        e->send(text, snapshot, self->expandMentions(text));
    };
    voiceInput_->actions.stopSpeech = [engine] {
        if (auto e = engine.lock()) e->speech().stop();
    };
}

void AssistantTabController::pressToTalk() {
    if (!micEnabled()) {
        // Say why instead of failing silently.
        voiceError_ = micHelp();
        Q_EMIT voiceChanged();
        return;
    }
    voiceError_.clear();
    VoiceInput& input = voiceInput();
    if (input.micState() == VoiceInput::MicState::idle && !inCall()) input.handle(VoiceEvent{VoiceEvent::Kind::pttPressed, {}});
    Q_EMIT voiceChanged();
}

void AssistantTabController::releaseToTalk() {
    if (!voiceInput_) return;
    voiceInput_->handle(VoiceEvent{VoiceEvent::Kind::pttReleased, {}});
}

void AssistantTabController::startCall() {
    callError_.clear();
    // There is no permission prompt here: a machine without a microphone is the refusal.
    if (services.hasMicrophone && !services.hasMicrophone()) {
        callError_ = QString::fromUtf8(noMicrophoneText);
        Q_EMIT callChanged();
        return;
    }
    Q_EMIT callChanged();
    if (engine_) RealtimeVoiceCall::shared().start(std::weak_ptr<VoiceCallConversation>(engine_), sidebar_ ? sidebar_->paneSnapshot() : "");
}

void AssistantTabController::endCall() {
    RealtimeVoiceCall::shared().pump(VoiceCallSession::Event::of(VoiceCallSession::Event::Kind::hangUp));
}

void AssistantTabController::appeared() {
    if (engine_) engine_->setMuted(muted());
    VoiceInput& input = voiceInput();
    input.removeKeyMonitor();
    input.installKeyMonitor();
    // The speech model loads while the user reads the tab, not on the first press to talk.
    input.preload();
    appeared_ = true;
}

void AssistantTabController::disappeared() {
    if (voiceInput_) voiceInput_->removeKeyMonitor();
    appeared_ = false;
}

}  // namespace kestrune
