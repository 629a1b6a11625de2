#pragma once
// The live model behind one chat pane: it pumps the agent session's events into the transcript,
// starts turns, sends the next queued message when a turn ends (or holds the queue after a
// failure), polls the approval broker during Ask turns, and answers the pane's own model, usage
// and permission commands. GUI thread only.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Agents/TokenUsage.h"
#include "Chat/AgentSession.h"
#include "Chat/ChatCommandRouter.h"
#include "Chat/ChatPermissionMode.h"
#include "Chat/ChatTranscript.h"
#include "Chat/ComposerState.h"
#include "Workspace/Cost.h"

class QTimer;

namespace kestrune {

class ApprovalBroker;
class ChatPaneStore;

class ChatConversation : public QObject {
    Q_OBJECT
public:
    using PaneScreen = std::function<std::optional<std::string>(const std::string& paneID)>;
    using UsageLookup = std::function<std::optional<std::pair<TokenUsage, Cost>>(const std::string& paneID)>;
    static constexpr int approvalPollMilliseconds = 400;

    ChatConversation(std::shared_ptr<AgentSession> session, std::string paneID, ApprovalBroker* approvals,
                     ChatTranscript transcript, ChatPermissionMode permissions, ChatPaneStore* owner,
                     QObject* parent = nullptr);
    ~ChatConversation() override;

    AgentSession& session() const { return *session_; }
    const std::shared_ptr<AgentSession>& sharedSession() const { return session_; }
    const std::string& paneID() const { return paneID_; }
    ApprovalBroker* approvals() const { return approvals_; }

    const ChatTranscript& transcript() const { return transcript_; }
    void setTranscript(ChatTranscript transcript);
    void editTranscript(const std::function<void(ChatTranscript&)>& change);
    ChatPermissionMode permissions() const { return permissions_; }
    const ComposerState& composer() const { return composer_; }
    void setComposer(ComposerState composer);
    void editComposer(const std::function<void(ComposerState&)>& change);

    PaneScreen expandPaneScreen;
    UsageLookup usageForPane;
    bool lastTurnFailed() const { return lastTurnFailed_; }
    bool approvalPollRunning() const { return poll_ != nullptr; }

    void send(const std::string& text);
    void sendQueued(const QueuedMessage& message);
    void runModel(const ModelAction& action, const std::string& currentLabel, const std::vector<std::string>& knownModels);
    void noteUsage();
    void setPermissions(ChatPermissionMode mode);

    // Pasted images this pane wrote; each goes when no draft, pill, queued or sent message
    // of the pane refers to it any more, and all of them with the conversation.
    void adoptAttachment(const std::string& path);
    // The images of a message that goes out: kept for the agent until the conversation ends.
    void retainSent(const std::vector<MentionPill>& pills);
    void pruneAttachments();
    const std::set<std::string>& attachments() const { return attachments_; }

    // The last 40 screen lines of the pane's running terminal, through the action layer.
    static PaneScreen& defaultPaneScreen();

Q_SIGNALS:
    void transcriptChanged();
    void permissionsChanged();
    void composerChanged();
    // Any of the three published values was set.
    void changed();

private:
    void scheduleDrain();
    void drain();
    void handle(const AgentEvent& event);
    void startApprovalPoll();
    void stopApprovalPoll();
    void pollTick();
    void markRunning(bool running);

    std::shared_ptr<AgentSession> session_;
    std::string paneID_;
    ApprovalBroker* approvals_;
    ChatTranscript transcript_;
    ChatPermissionMode permissions_;
    ComposerState composer_;
    QPointer<ChatPaneStore> owner_;
    bool lastTurnFailed_ = false;
    bool drainScheduled_ = false;
    bool pumpEnded_ = false;
    QTimer* poll_ = nullptr;
    std::set<std::string> attachments_;
    std::set<std::string> sentAttachments_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
