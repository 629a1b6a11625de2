/*
 * Runs one chat pane's conversation on top of an agent session. Session events wake a queued
 * drain, which folds them one by one into the transcript; when an event ends a turn, the next
 * queued message is sent, or the queue is held if the turn failed. Transcript and composer are
 * changed on a copy, then stored and announced by signals. In ask mode a timer also merges the
 * broker's approval requests into the transcript during a turn. Image files adopted by the
 * conversation are deleted once neither a pill, a queued message nor a sent message refers to
 * them.
 */
#include "ChatPanes/ChatConversation.h"

#include <QMetaObject>
#include <QTimer>
#include <filesystem>

#include "Agents/ApprovalBroker.h"
#include "ChatPanes/ChatPaneStore.h"

namespace kestrune {

namespace {

// Gives "a, b" for {"a", "b"} and an empty string for no items. The separator depends on the text
// so far, so empty items at the front add none.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

void collectImages(const std::vector<MentionPill>& pills, std::set<std::string>& into) {
    for (const auto& p : pills)
        if (p.kind == PillKind::image) into.insert(p.payload);
}

}  // namespace

// Returns a reference to the one shared function, so assigning to it replaces the lookup for the
// whole process.
ChatConversation::PaneScreen& ChatConversation::defaultPaneScreen() {
    // Replaced by the action layer once it is bound; unbound, no pane has a screen.
    static PaneScreen lookup = [](const std::string&) { return std::optional<std::string>(); };
    return lookup;
}

ChatConversation::ChatConversation(std::shared_ptr<AgentSession> session, std::string paneID, ApprovalBroker* approvals,
                                   ChatTranscript transcript, ChatPermissionMode permissions, ChatPaneStore* owner,
                                   QObject* parent)
    : QObject(parent),
      session_(std::move(session)),
      paneID_(std::move(paneID)),
      approvals_(approvals),
      transcript_(std::move(transcript)),
      permissions_(permissions),
      owner_(owner) {
    // Calls the shared lookup at the time of use instead of copying it, so conversations built
    // before the action layer was bound pick up the replacement too.
    expandPaneScreen = [](const std::string& id) { return defaultPaneScreen()(id); };
    usageForPane = [](const std::string&) { return std::optional<std::pair<TokenUsage, Cost>>(); };
    // The stream may be fed from any thread; the events are folded here, in order.
    std::weak_ptr<bool> alive = alive_;
    QPointer<ChatConversation> self(this);
    session_->events().setOnAvailable([alive, self] {
        if (alive.expired()) return;
        QMetaObject::invokeMethod(
            self.data(), [self] { if (self) self->drain(); }, Qt::QueuedConnection);
    });
    // Picks up events that were already in the stream before the callback was installed. Being
    // queued, it runs after the constructor has returned.
    scheduleDrain();
}

// Detaches from the stream first, so that no new drain is requested during teardown. The files
// still in attachments_ go last, those of sent messages included; the error_code overload keeps a
// failed removal from throwing out of a destructor.
ChatConversation::~ChatConversation() {
    alive_.reset();
    session_->events().setOnAvailable(nullptr);
    stopApprovalPoll();
    std::error_code ec;
    for (const auto& path : attachments_) std::filesystem::remove(path, ec);
}

void ChatConversation::setTranscript(ChatTranscript transcript) {
    transcript_ = std::move(transcript);
    Q_EMIT transcriptChanged();
    Q_EMIT changed();
}

// The change works on a copy, so observers only see the finished result. Anything that alters
// transcript_ while the change runs is overwritten by the copy.
void ChatConversation::editTranscript(const std::function<void(ChatTranscript&)>& change) {
    ChatTranscript copy = transcript_;
    change(copy);
    setTranscript(std::move(copy));
}

void ChatConversation::setComposer(ComposerState composer) {
    composer_ = std::move(composer);
    Q_EMIT composerChanged();
    Q_EMIT changed();
    // Every composer change can drop the last reference to an image, for example when its pill is
    // removed, so this is where its file goes.
    if (!attachments_.empty()) pruneAttachments();
}

void ChatConversation::editComposer(const std::function<void(ComposerState&)>& change) {
    ComposerState copy = composer_;
    change(copy);
    setComposer(std::move(copy));
}

void ChatConversation::scheduleDrain() {
    QPointer<ChatConversation> self(this);
    QMetaObject::invokeMethod(
        this, [self] { if (self) self->drain(); }, Qt::QueuedConnection);
}

// Several drains may be queued for one burst of events: the first empties the stream and the
// others find nothing to do.
void ChatConversation::drain() {
    if (pumpEnded_) return;
    while (auto event = session_->events().tryNext()) {
        QPointer<ChatConversation> self(this);
        handle(*event);
        // Handling an event emits signals, and a slot may delete this conversation; touching a
        // member after that would be a use after free.
        if (!self) return;
    }
    // Checked after the loop, so events that came before the end of the stream are still folded
    // in.
    if (session_->events().ended()) {
        pumpEnded_ = true;
        session_->events().setOnAvailable(nullptr);
    }
}

void ChatConversation::handle(const AgentEvent& event) {
    // Read before the event is applied, because only the step from running to not running counts
    // as the end of a turn. An event that arrives while idle must not send another queued message.
    const bool wasRunning = transcript_.running();
    editTranscript([&](ChatTranscript& t) { t.apply(event); });
    // Stays set until the next send(), so a failure reported while the transcript still counts as
    // running holds the queue when the turn does end.
    if (std::holds_alternative<agentevent::Failed>(event)) lastTurnFailed_ = true;
    if (transcript_.running()) return;
    stopApprovalPoll();
    markRunning(false);
    if (!wasRunning) return;
    if (lastTurnFailed_) {
        editComposer([](ComposerState& c) { c.hold(); });
        return;
    }
    // Taking the next message alters this copy, which is stored only if there was a message to
    // take.
    ComposerState composer = composer_;
    std::optional<QueuedMessage> next = composer.nextToSend();
    if (!next) return;
    // Must come before setComposer(), which prunes: the message has just left the queue, so
    // without this its image files would be deleted before the agent is sent their paths.
    retainSent(next->pills);
    setComposer(std::move(composer));
    sendQueued(*next);
}

void ChatConversation::markRunning(bool running) {
    if (owner_) owner_->setTurnRunning(paneID_, running);
}

void ChatConversation::send(const std::string& text) {
    editTranscript([&](ChatTranscript& t) { t.send(text); });
    lastTurnFailed_ = false;
    markRunning(true);
    // Mode and session are captured by value. A permission change before the queued call runs does
    // not affect this turn, and the shared pointer keeps the session alive until then.
    const ChatPermissionMode mode = permissions_;
    if (mode == ChatPermissionMode::ask) startApprovalPoll();
    // The turn's end reaches the pump as the session's turnEnded or failed event.
    std::shared_ptr<AgentSession> session = session_;
    QMetaObject::invokeMethod(
        this, [session, text, mode] { session->send(text, mode); }, Qt::QueuedConnection);
}

// Rebuilds a composer from the stored draft and pills, so pane screens are looked up when the
// message is sent, not when it was queued.
void ChatConversation::sendQueued(const QueuedMessage& message) {
    ComposerState fresh;
    fresh.draft = message.draft;
    fresh.pills = message.pills;
    retainSent(message.pills);
    // A memory pill's payload already is the memory's text.
    std::string prompt = fresh.expandedPrompt(expandPaneScreen, [](const std::string& s) { return std::optional(s); });
    send(prompt);
}

// Only switchTo touches the session; the other kinds just add a note. With models a and b known,
// asking for x notes "No model called x. Available: a, b."
void ChatConversation::runModel(const ModelAction& action, const std::string& currentLabel,
                                const std::vector<std::string>& knownModels) {
    std::string notice;
    switch (action.kind) {
    case ModelAction::Kind::switchTo:
        session_->setModel(action.name);
        notice = "Model set to " + action.name + " \u2014 messages from here on use it.";
        break;
    case ModelAction::Kind::unknown:
        notice = knownModels.empty() ? "No model called " + action.name + " \u2014 this agent has no model to set."
                                     : "No model called " + action.name + ". Available: " + joined(knownModels) + ".";
        break;
    case ModelAction::Kind::list:
        notice = knownModels.empty()
                     ? "Model: " + currentLabel +
                           ". This agent's model names aren't listed here \u2014 \"/model <name>\" sets one directly."
                     : "Model: " + currentLabel + ". Available: " + joined(knownModels) + ".";
        break;
    }
    editTranscript([&](ChatTranscript& t) { t.note(notice); });
}

void ChatConversation::noteUsage() {
    std::string notice = "No usage recorded for this pane yet.";
    // An unset callback, a missing record and a total of zero tokens all leave the default notice
    // in place.
    if (auto usage = usageForPane ? usageForPane(paneID_) : std::nullopt; usage && usage->first.grandTotalTokens() > 0) {
        notice = "This pane: " + usage->first.compactTotal() + " tokens";
        if (auto cost = usage->second.display()) notice += " \u00b7 " + *cost;
        notice += ".";
    }
    editTranscript([&](ChatTranscript& t) { t.note(notice); });
}

void ChatConversation::setPermissions(ChatPermissionMode mode) {
    // Choosing the current mode again would otherwise add a second notice to the transcript.
    if (mode == permissions_) return;
    permissions_ = mode;
    Q_EMIT permissionsChanged();
    Q_EMIT changed();
    editTranscript([&](ChatTranscript& t) { t.note(chatpermission::transcriptNotice(mode)); });
}

void ChatConversation::startApprovalPoll() {
    if (!approvals_ || poll_) return;
    poll_ = new QTimer(this);
    poll_->setInterval(approvalPollMilliseconds);
    connect(poll_, &QTimer::timeout, this, &ChatConversation::pollTick);
    poll_->start();
}

// Deleting a null timer does nothing, so this can be called when no poll is running. Clearing the
// pointer lets startApprovalPoll() create a new timer.
void ChatConversation::stopApprovalPoll() {
    delete poll_;
    poll_ = nullptr;
}

void ChatConversation::pollTick() {
    if (!approvals_) return;
    const std::vector<ApprovalBroker::Pending> pending = approvals_->pending();
    ChatTranscript copy = transcript_;
    // A request that left the broker because someone else answered it is shown as answered
    // elsewhere; only the ones nobody answered expire as denied.
    std::vector<std::pair<std::string, AgentApprovalDecision>> answeredElsewhere;
    for (const auto& row : copy.rows()) {
        const auto* a = std::get_if<ChatTranscript::ApprovalRow>(&row);
        if (!a || a->decision || a->expired) continue;
        bool open = false;
        // The pane must match as well as the id, since the broker's list also holds requests of
        // other panes.
        for (const auto& p : pending) open = open || (p.id == a->id && p.paneID == paneID_);
        if (open) continue;
        // Collected first and applied after the loop, so the rows are not changed while they are
        // being iterated.
        if (auto decision = approvals_->answered(a->id)) answeredElsewhere.emplace_back(a->id, *decision);
    }
    for (const auto& [id, decision] : answeredElsewhere) copy.markAnsweredElsewhere(id, decision);
    // Runs after the marking above, since by then a row answered elsewhere has its decision and is
    // no longer one to expire.
    copy.sync(pending, paneID_);
    // Most ticks change nothing; the comparison keeps them from emitting signals and refreshing
    // the views.
    if (copy != transcript_) setTranscript(std::move(copy));
}

// Hands the file over to this conversation, which will delete it. Paths that were not adopted,
// such as a user's own files, are not removed here.
void ChatConversation::adoptAttachment(const std::string& path) { attachments_.insert(path); }

void ChatConversation::retainSent(const std::vector<MentionPill>& pills) { collectImages(pills, sentAttachments_); }

void ChatConversation::pruneAttachments() {
    std::set<std::string> referenced = sentAttachments_;
    collectImages(composer_.pills, referenced);
    for (const auto& q : composer_.queue()) collectImages(q.pills, referenced);
    std::error_code ec;
    for (auto it = attachments_.begin(); it != attachments_.end();) {
        if (referenced.count(*it)) {
            ++it;
            continue;
        }
        // The entry is dropped even if the removal fails, so it is not tried again. erase()
        // returns the following element, which is why the loop advances only in the other branch.
        std::filesystem::remove(*it, ec);
        it = attachments_.erase(it);
    }
}

}  // namespace kestrune
