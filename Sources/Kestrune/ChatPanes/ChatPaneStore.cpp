/*
 * Holds one conversation per pane and keeps its state in step with the pane's file. The first
 * request that needs a pane's kept state loads it into the override maps and a waiting copy;
 * making the conversation uses up that copy, and later saves read from the live conversation
 * instead. Changed settings, a started turn and transcript changes outside a turn are written
 * back. Forgetting clears the file and the maps at once but leaves the calls into the broker and
 * the session to the event loop.
 */
#include "ChatPanes/ChatPaneStore.h"

#include <QMetaObject>
#include <QPointer>

#include "Agents/ApprovalBroker.h"
#include "ChatPanes/AgentProgramSession.h"
#include "ChatPanes/ChatConversation.h"
#include "ChatPanes/ClaudeChatSession.h"
#include "ChatPanes/KimiChatSession.h"
#include "Panes/AgentPaneServices.h"
#include "Panes/PaneHostStore.h"
#include "Platform/QtScheduler.h"
#include "Support/AppPaths.h"

namespace kestrune {

ChatPaneStore::ChatPaneStore(QObject* parent) : QObject(parent), spawn(ChatProcessSpawn::standard) {}

ChatPaneStore::~ChatPaneStore() = default;

ChatPaneStore& ChatPaneStore::shared() {
    // Made on the first call and never deleted, so its destructor does not run among the other
    // statics at exit.
    static auto* store = new ChatPaneStore;
    return *store;
}

// Returned by reference so that another provider can be assigned. The default broker comes into
// being only when the default provider is first called. A conversation gets its broker when it is
// made, so a provider assigned later does not change the one already handed over.
std::function<ApprovalBroker&()>& ChatPaneStore::sharedBroker() {
    static std::function<ApprovalBroker&()> provider = []() -> ApprovalBroker& {
        static auto* broker = new ApprovalBroker(QtScheduler::shared(), ApprovalBroker::defaultTimeout);
        return *broker;
    };
    return provider;
}

ChatConversation* ChatPaneStore::conversation(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd,
                                              const std::string& command) {
    // An existing conversation is returned as it is, even if kind, cwd or command differ from
    // those it was made with.
    if (auto* existing = existingConversation(paneID)) return existing;
    // Must come before the lookups below: it fills kept_ with the old transcript and the
    // permission entry that effectivePermission reads.
    restore(paneID);
    std::shared_ptr<AgentSession> session;
    ApprovalBroker* approvals = nullptr;
    switch (kind) {
    case AgentPane::Kind::kimi: session = std::make_shared<KimiChatSession>(cwd, paneID, command, spawn); break;
    case AgentPane::Kind::claude: {
        approvals = &sharedBroker()();
        std::string settings = (AppPaths::instanceRoot() / "claude-hooks-chat.json").string();
        session = std::make_shared<ClaudeChatSession>(cwd, paneID, settings, command, *approvals, spawn);
        break;
    }
    // Leaves before kept_ is touched, so the kept rows stay available to save.
    default: return nullptr;
    }
    ChatTranscript transcript;
    if (auto kept = kept_.find(paneID); kept != kept_.end()) {
        transcript = kept->second.transcript;
        // The agent keeps its sessions per folder: one from another folder cannot be carried on.
        if (kept->second.sessionID && kept->second.cwd == cwd)
            static_cast<AgentProgramSession&>(*session).restoreSessionID(*kept->second.sessionID);
        // From here on save takes its data from the live conversation, so the waiting copy is
        // dropped.
        kept_.erase(kept);
    }
    auto conversation = std::make_unique<ChatConversation>(session, paneID, approvals, std::move(transcript),
                                                           effectivePermission(paneID), this);
    ChatConversation* out = conversation.get();
    // Changes during a running turn are not written one by one; the first change reported after
    // the turn has ended saves the whole result.
    connect(out, &ChatConversation::transcriptChanged, this, [this, out] {
        if (!out->transcript().running()) save(out->paneID());
    });
    // Stored before the signal, so a listener that asks for the pane's conversation finds it.
    conversations_[paneID] = std::move(conversation);
    Q_EMIT conversationsChanged();
    return out;
}

void ChatPaneStore::moveToFolder(const std::string& paneID, const std::string& cwd) {
    auto* conversation = existingConversation(paneID);
    if (!conversation || conversation->transcript().running() || cwd.empty()) return;
    auto* session = dynamic_cast<AgentProgramSession*>(&conversation->session());
    if (!session) return;
    // Read before the move, while it still tells whether there was a session the user could lose.
    const bool carried = session->sessionID().has_value();
    if (!session->moveTo(cwd)) return;
    if (carried)
        conversation->editTranscript([&](ChatTranscript& t) {
            t.note("The workspace folder changed \u2014 the next message starts a new session in " + cwd + ".");
        });
    else
        save(paneID);
}

void ChatPaneStore::restore(const std::string& paneID) {
    // The pane is marked before the file is read, so a missing or unreadable file is not tried
    // again on each call.
    if (!restored_.insert(paneID).second) return;
    auto kept = ChatPaneKeep::load(keepFolder, paneID);
    if (!kept) return;
    // An answer already held in memory wins over the one in the file.
    if (kept->chat && !overrides_.count(paneID)) overrides_[paneID] = *kept->chat;
    if (kept->permissions && !permissionOverrides_.count(paneID)) permissionOverrides_[paneID] = *kept->permissions;
    // Moves the contents away, so it has to follow the two lines that read from kept.
    kept_[paneID] = std::move(*kept);
}

void ChatPaneStore::save(const std::string& paneID) {
    ChatPaneKeep::Kept kept;
    if (auto it = overrides_.find(paneID); it != overrides_.end()) kept.chat = it->second;
    if (auto it = permissionOverrides_.find(paneID); it != permissionOverrides_.end()) kept.permissions = it->second;
    if (auto* conversation = existingConversation(paneID)) {
        kept.transcript = conversation->transcript();
        if (auto* session = dynamic_cast<const AgentProgramSession*>(&conversation->session())) {
            kept.sessionID = session->sessionID();
            kept.cwd = session->cwd();
        }
    } else if (auto it = kept_.find(paneID); it != kept_.end()) {
        kept.transcript = it->second.transcript;
        kept.sessionID = it->second.sessionID;
        kept.cwd = it->second.cwd;
    }
    // The optionals are tested for presence, not value: a chat answer of false still keeps the
    // file. Only a pane with nothing at all to remember loses it.
    if (!kept.chat && !kept.permissions && !kept.sessionID && kept.transcript.rows().empty())
        ChatPaneKeep::forget(keepFolder, paneID);
    else
        ChatPaneKeep::keep(keepFolder, paneID, kept);
}

ChatConversation* ChatPaneStore::adopt(std::unique_ptr<ChatConversation> conversation) {
    ChatConversation* out = conversation.get();
    // Assigning destroys an earlier conversation of the same pane. The argument must not be null,
    // as its pane id is read here.
    conversations_[out->paneID()] = std::move(conversation);
    Q_EMIT conversationsChanged();
    return out;
}

ChatConversation* ChatPaneStore::existingConversation(const std::string& paneID) const {
    auto it = conversations_.find(paneID);
    return it == conversations_.end() ? nullptr : it->second.get();
}

void ChatPaneStore::setPermission(ChatPermissionMode mode, const std::string& paneID) {
    // Loads the file before save rewrites it; otherwise the kept rows and session id would be
    // overwritten unread.
    restore(paneID);
    permissionOverrides_[paneID] = mode;
    Q_EMIT permissionOverridesChanged();
    if (auto* c = existingConversation(paneID)) c->setPermissions(mode);
    save(paneID);
}

// Does not load the pane's file itself, so until the pane is restored it answers with the stored
// preference.
ChatPermissionMode ChatPaneStore::effectivePermission(const std::string& paneID) const {
    auto it = permissionOverrides_.find(paneID);
    return it != permissionOverrides_.end() ? it->second : chatpermission::stored();
}

std::optional<bool> ChatPaneStore::override(const std::string& paneID) {
    restore(paneID);
    auto it = overrides_.find(paneID);
    if (it == overrides_.end()) return std::nullopt;
    return it->second;
}

void ChatPaneStore::setOverride(const std::string& paneID, bool chat) {
    restore(paneID);
    overrides_[paneID] = chat;
    Q_EMIT overridesChanged();
    save(paneID);
}

void ChatPaneStore::setTurnRunning(const std::string& paneID, bool running) {
    // insert and erase tell whether the mark really changed, so a repeated call neither signals
    // nor writes.
    bool changed = running ? runningTurns_.insert(paneID).second : runningTurns_.erase(paneID) > 0;
    if (changed) Q_EMIT runningTurnsChanged();
    // The user's message is kept from the moment it goes out.
    if (changed && running) save(paneID);
}

void ChatPaneStore::forget(const std::string& paneID) {
    // The file goes first: a listener to the signals below may call override, which restores the
    // pane again and must not bring the old answers back.
    ChatPaneKeep::forget(keepFolder, paneID);
    restored_.erase(paneID);
    kept_.erase(paneID);
    if (overrides_.erase(paneID)) Q_EMIT overridesChanged();
    if (permissionOverrides_.erase(paneID)) Q_EMIT permissionOverridesChanged();
    if (runningTurns_.erase(paneID)) Q_EMIT runningTurnsChanged();
    // An allow-for-session answer does not outlive its pane.
    QMetaObject::invokeMethod(
        this, [paneID] { sharedBroker()().clearGrants(paneID); }, Qt::QueuedConnection);
    auto it = conversations_.find(paneID);
    if (it == conversations_.end()) return;
    // The queued call below shares ownership, which keeps the conversation alive until interrupt
    // has run, although the map no longer lists it.
    std::shared_ptr<ChatConversation> conversation(it->second.release());
    conversations_.erase(it);
    Q_EMIT conversationsChanged();
    // Stops a running turn; the conversation goes once the call has returned.
    QMetaObject::invokeMethod(
        this, [conversation] { conversation->session().interrupt(); }, Qt::QueuedConnection);
}

void ChatPaneStore::installIntoAgentPanes() {
    auto& services = AgentPaneServices::shared();
    // The callbacks can outlive the store. The pointer turns null when the store is destroyed, and
    // they then answer none or false, or do nothing.
    QPointer<ChatPaneStore> self(this);
    services.chatOverride = [self](const std::string& paneID) { return self ? self->override(paneID) : std::nullopt; };
    services.setChatOverride = [self](const std::string& paneID, bool chat) {
        if (self) self->setOverride(paneID, chat);
    };
    services.hasChatConversation = [self](const std::string& paneID) {
        return self && self->existingConversation(paneID) != nullptr;
    };
    services.chatTurnRunning = [self](const std::string& paneID) { return self && self->runningTurns_.count(paneID) > 0; };
    auto& events = AgentPaneStoreEvents::shared();
    // Three signals lead to one notification; the unique connection keeps a second install from
    // doubling it.
    for (auto signal : {&ChatPaneStore::overridesChanged, &ChatPaneStore::runningTurnsChanged,
                        &ChatPaneStore::conversationsChanged})
        connect(this, signal, &events, &AgentPaneStoreEvents::notify, Qt::UniqueConnection);
    PaneHostStore::paneForgetters().push_back([self](const QString& paneID) {
        if (self) self->forget(paneID.toStdString());
    });
}

}  // namespace kestrune
