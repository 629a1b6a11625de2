#include "ChatPanes/ChatPaneStore.h"

#include <QMetaObject>
#include <QPointer>

#include "Agents/ApprovalBroker.h"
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
    static auto* store = new ChatPaneStore;
    return *store;
}

std::function<ApprovalBroker&()>& ChatPaneStore::sharedBroker() {
    static std::function<ApprovalBroker&()> provider = []() -> ApprovalBroker& {
        static auto* broker = new ApprovalBroker(QtScheduler::shared(), ApprovalBroker::defaultTimeout);
        return *broker;
    };
    return provider;
}

ChatConversation* ChatPaneStore::conversation(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd,
                                              const std::string& command) {
    if (auto* existing = existingConversation(paneID)) return existing;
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
    default: return nullptr;
    }
    auto conversation = std::make_unique<ChatConversation>(session, paneID, approvals, ChatTranscript(),
                                                           effectivePermission(paneID), this);
    ChatConversation* out = conversation.get();
    conversations_[paneID] = std::move(conversation);
    Q_EMIT conversationsChanged();
    return out;
}

ChatConversation* ChatPaneStore::adopt(std::unique_ptr<ChatConversation> conversation) {
    ChatConversation* out = conversation.get();
    conversations_[out->paneID()] = std::move(conversation);
    Q_EMIT conversationsChanged();
    return out;
}

ChatConversation* ChatPaneStore::existingConversation(const std::string& paneID) const {
    auto it = conversations_.find(paneID);
    return it == conversations_.end() ? nullptr : it->second.get();
}

void ChatPaneStore::setPermission(ChatPermissionMode mode, const std::string& paneID) {
    permissionOverrides_[paneID] = mode;
    Q_EMIT permissionOverridesChanged();
    if (auto* c = existingConversation(paneID)) c->setPermissions(mode);
}

ChatPermissionMode ChatPaneStore::effectivePermission(const std::string& paneID) const {
    auto it = permissionOverrides_.find(paneID);
    return it != permissionOverrides_.end() ? it->second : chatpermission::stored();
}

std::optional<bool> ChatPaneStore::override(const std::string& paneID) const {
    auto it = overrides_.find(paneID);
    if (it == overrides_.end()) return std::nullopt;
    return it->second;
}

void ChatPaneStore::setOverride(const std::string& paneID, bool chat) {
    overrides_[paneID] = chat;
    Q_EMIT overridesChanged();
}

void ChatPaneStore::setTurnRunning(const std::string& paneID, bool running) {
    bool changed = running ? runningTurns_.insert(paneID).second : runningTurns_.erase(paneID) > 0;
    if (changed) Q_EMIT runningTurnsChanged();
}

void ChatPaneStore::forget(const std::string& paneID) {
    if (overrides_.erase(paneID)) Q_EMIT overridesChanged();
    if (permissionOverrides_.erase(paneID)) Q_EMIT permissionOverridesChanged();
    if (runningTurns_.erase(paneID)) Q_EMIT runningTurnsChanged();
    // An allow-for-session answer does not outlive its pane.
    QMetaObject::invokeMethod(
        this, [paneID] { sharedBroker()().clearGrants(paneID); }, Qt::QueuedConnection);
    auto it = conversations_.find(paneID);
    if (it == conversations_.end()) return;
    std::shared_ptr<ChatConversation> conversation(it->second.release());
    conversations_.erase(it);
    Q_EMIT conversationsChanged();
    // Stops a running turn; the conversation goes once the call has returned.
    QMetaObject::invokeMethod(
        this, [conversation] { conversation->session().interrupt(); }, Qt::QueuedConnection);
}

void ChatPaneStore::installIntoAgentPanes() {
    auto& services = AgentPaneServices::shared();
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
    for (auto signal : {&ChatPaneStore::overridesChanged, &ChatPaneStore::runningTurnsChanged,
                        &ChatPaneStore::conversationsChanged})
        connect(this, signal, &events, &AgentPaneStoreEvents::notify, Qt::UniqueConnection);
    PaneHostStore::paneForgetters().push_back([self](const QString& paneID) {
        if (self) self->forget(paneID.toStdString());
    });
}

}  // namespace kestrune
