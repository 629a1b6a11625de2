/*
 * Declares the QML-facing controller that binds one pane's inputs, composer and transcript model
 * to a conversation. Inputs may arrive in any order, and the conversation is fetched once the
 * component is complete and both pane id and kind are set. A host can instead pass its own through
 * setConversation(). The transcript and composer objects exist from construction on, so views can
 * bind to them before anything is attached.
 */
#pragma once
// The logic of a chat pane's view: it takes the pane's conversation from the chat pane store,
// turns the composer's callbacks into sends, queueing and the pane's own slash commands, turns
// approval-card answers into answers to the session, and says which banners show. GUI thread.
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Chat/ChatCommandRouter.h"
#include "Chat/ChatPermissionMode.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

// Forward declarations are enough for the pointers held here. The generated meta-object code needs
// the full property types, which the Q_MOC_INCLUDE lines supply.
class ChatComposerController;
class ChatConversation;
class ChatMentionSources;
class ChatTranscriptModel;

// The QQmlParserStatus base is what delivers componentComplete(). A controller created in C++ gets
// no such call from QML, so its owner calls it or uses setConversation().
class ChatPaneController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_MOC_INCLUDE("ChatPanes/ChatTranscriptModel.h")
    Q_MOC_INCLUDE("ChatPanes/ChatComposerController.h")
    Q_PROPERTY(QString paneID READ paneID WRITE setPaneID NOTIFY inputsChanged)
    Q_PROPERTY(QString kind READ kindName WRITE setKindName NOTIFY inputsChanged)
    Q_PROPERTY(QString workspaceRoot READ workspaceRoot WRITE setWorkspaceRoot NOTIFY inputsChanged)
    Q_PROPERTY(QString command READ command WRITE setCommand NOTIFY inputsChanged)
    Q_PROPERTY(bool terminalRunning READ terminalRunning WRITE setTerminalRunning NOTIFY stateChanged)
    Q_PROPERTY(bool showsStopTerminal READ showsStopTerminal WRITE setShowsStopTerminal NOTIFY stateChanged)
    Q_PROPERTY(QVariantList mentionPanes READ mentionPanes WRITE setMentionPanes NOTIFY inputsChanged)
    Q_PROPERTY(bool showsCompletions READ showsCompletions WRITE setShowsCompletions NOTIFY inputsChanged)
    Q_PROPERTY(QString accentColor READ accentColor WRITE setAccentColor NOTIFY inputsChanged)
    Q_PROPERTY(bool attached READ attached NOTIFY stateChanged)
    Q_PROPERTY(ChatTranscriptModel* transcript READ transcript CONSTANT)
    Q_PROPERTY(ChatComposerController* composer READ composer CONSTANT)
    Q_PROPERTY(bool terminalBannerVisible READ terminalRunning NOTIFY stateChanged)
    Q_PROPERTY(bool automationBannerVisible READ automationBannerVisible NOTIFY stateChanged)
    Q_PROPERTY(QString terminalBannerText READ terminalBannerText CONSTANT)
    Q_PROPERTY(QString automationBannerText READ automationBannerText CONSTANT)
public:
    explicit ChatPaneController(QObject* parent = nullptr);
    ~ChatPaneController() override;

    void classBegin() override {}
    void componentComplete() override;

    // Tests and hosts that hold the conversation themselves.
    void setConversation(ChatConversation* conversation, AgentPane::Kind kind);
    // Null until attached; the controller does not own it.
    ChatConversation* conversation() const { return conversation_; }
    // The host's own permission handling; the store's when unset.
    std::function<void(ChatPermissionMode)> onPermissions;

    QString paneID() const { return paneID_; }
    void setPaneID(const QString& id);
    QString kindName() const;
    void setKindName(const QString& kind);
    AgentPane::Kind kind() const { return kind_; }
    QString workspaceRoot() const { return workspaceRoot_; }
    void setWorkspaceRoot(const QString& root);
    QString command() const { return command_; }
    void setCommand(const QString& command);
    bool terminalRunning() const { return terminalRunning_; }
    void setTerminalRunning(bool running);
    bool showsStopTerminal() const { return showsStopTerminal_; }
    void setShowsStopTerminal(bool shows);
    QVariantList mentionPanes() const { return mentionPanes_; }
    void setMentionPanes(const QVariantList& panes);
    bool showsCompletions() const { return showsCompletions_; }
    void setShowsCompletions(bool shows);
    QString accentColor() const { return accentColor_; }
    void setAccentColor(const QString& color);
    bool attached() const { return conversation_ != nullptr; }
    ChatTranscriptModel* transcript() const { return transcript_; }
    ChatComposerController* composer() const { return composer_; }
    bool automationBannerVisible() const;
    // The value last read from the user defaults, refreshed through the event loop when the
    // setting changes.
    bool automationEnabled() const { return automationEnabled_; }
    QString terminalBannerText() const;
    QString automationBannerText() const;

    std::vector<std::string> knownModels() const;
    std::string currentModelLabel() const;
    const std::vector<std::filesystem::path>& commandDirs() const { return commandDirs_; }

    // Queues during a turn, sends when idle, and does nothing while the terminal runs.
    void sendOrQueue();
    // Call only with a conversation attached. It does not check for a running turn or terminal;
    // sendOrQueue() does.
    void dispatchCurrentComposer();
    void runCommand(const ChatCommandAction& action);
    // Like dispatchCurrentComposer(), expects an attached conversation.
    void runApp(AppChatCommand command);

    // "allowOnce", "allowForSession" or "deny".
    Q_INVOKABLE void answer(const QString& requestID, const QString& decision);
    // Only passes the request on; the host stops the terminal and reports back through
    // terminalRunning.
    Q_INVOKABLE void stopTerminal() { Q_EMIT stopTerminalRequested(); }

Q_SIGNALS:
    // Emitted for the properties set from outside, apart from the two terminal flags, which use
    // stateChanged.
    void inputsChanged();
    // Covers attachment and the banners, too. These share one signal, so a handler must read the
    // properties to learn what changed.
    void stateChanged();
    void stopTerminalRequested();
    void showTerminalRequested();

private:
    void attach();
    void configureComposer();
    void rediscoverCommands();

    QString paneID_;
    AgentPane::Kind kind_ = AgentPane::Kind::claude;
    // Tells a kind that was set from the default above, which has the same value as a pane set to
    // claude.
    bool kindSet_ = false;
    QString workspaceRoot_;
    QString command_;
    bool terminalRunning_ = false;
    bool showsStopTerminal_ = false;
    QVariantList mentionPanes_;
    bool showsCompletions_ = false;
    QString accentColor_ = "#5b8cff";
    // Holds attach() back until QML has applied the initial properties.
    bool completed_ = false;
    bool automationEnabled_ = true;
    // Whether the draft began with "/" at the last look, so that command discovery runs on the
    // change only.
    bool draftWasCommand_ = false;
    // The handle from addObserver(), given back in the destructor.
    size_t defaultsObserver_ = 0;
    ChatConversation* conversation_ = nullptr;
    // This and the composer are children of the controller, which deletes them through QObject
    // ownership.
    ChatTranscriptModel* transcript_;
    ChatComposerController* composer_;
    // The composer keeps a bare pointer to this object, so replacing it means setting that pointer
    // again.
    std::unique_ptr<ChatMentionSources> mentions_;
    std::vector<std::filesystem::path> commandDirs_;
    // Kept so that setConversation() can cut exactly these two links before it binds another
    // conversation.
    QMetaObject::Connection transcriptConnection_;
    QMetaObject::Connection composerConnection_;
};

}  // namespace kestrune
