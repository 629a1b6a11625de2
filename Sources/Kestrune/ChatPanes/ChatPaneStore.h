#pragma once
// The one home of the chat conversations: created per pane on first use with the pane agent's
// session, and the per-pane chat-or-terminal answer, permission mode and running-turn marks,
// independent of any view. Panes that close are forgotten. GUI thread only.
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Chat/ChatPermissionMode.h"
#include "ChatPanes/ChatPaneKeep.h"
#include "ChatPanes/ChatProcessSpawn.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

class ApprovalBroker;
class ChatConversation;

class ChatPaneStore : public QObject {
    Q_OBJECT
public:
    explicit ChatPaneStore(QObject* parent = nullptr);
    ~ChatPaneStore() override;
    static ChatPaneStore& shared();

    // The broker the approval hook's requests reach; the action layer puts its own in place.
    static std::function<ApprovalBroker&()>& sharedBroker();
    // The process runner the sessions get (tests put their own in place).
    ChatSpawn spawn;
    // Where each pane's chat is kept across restarts.
    std::filesystem::path keepFolder = ChatPaneKeep::defaultFolder();

    // Nothing for a kind without a chat session; a later call returns the first conversation.
    ChatConversation* conversation(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd,
                                   const std::string& command);
    ChatConversation* existingConversation(const std::string& paneID) const;
    // The pane's folder, known late or changed: a conversation with no turn running moves there.
    void moveToFolder(const std::string& paneID, const std::string& cwd);
    // Holds a conversation made elsewhere (a fixture's) under its pane id, replacing any earlier one.
    ChatConversation* adopt(std::unique_ptr<ChatConversation> conversation);
    void setPermission(ChatPermissionMode mode, const std::string& paneID);
    // Its own entry, else the stored preference.
    ChatPermissionMode effectivePermission(const std::string& paneID) const;
    void forget(const std::string& paneID);

    const std::map<std::string, bool>& overrides() const { return overrides_; }
    std::optional<bool> override(const std::string& paneID);
    void setOverride(const std::string& paneID, bool chat);
    const std::map<std::string, ChatPermissionMode>& permissionOverrides() const { return permissionOverrides_; }
    const std::set<std::string>& runningTurns() const { return runningTurns_; }
    void setTurnRunning(const std::string& paneID, bool running);

    // Points the agent panes' chat hooks at this store.
    void installIntoAgentPanes();

Q_SIGNALS:
    void overridesChanged();
    void permissionOverridesChanged();
    void runningTurnsChanged();
    // A conversation was made or forgotten.
    void conversationsChanged();

private:
    // Reads what a pane kept from an earlier run, once per pane.
    void restore(const std::string& paneID);
    void save(const std::string& paneID);

    std::map<std::string, std::unique_ptr<ChatConversation>> conversations_;
    std::set<std::string> restored_;
    std::map<std::string, ChatPaneKeep::Kept> kept_;
    std::map<std::string, bool> overrides_;
    std::map<std::string, ChatPermissionMode> permissionOverrides_;
    std::set<std::string> runningTurns_;
};

}  // namespace kestrune
