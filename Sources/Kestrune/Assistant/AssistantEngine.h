#pragma once
// The workspace assistant of one workspace: the transcript of a chat with a brain program (an
// agent CLI driving the workspaces through the MCP tools), one turn at a time. The brain's
// output lines become transcript messages as they arrive and the reply is spoken sentence by
// sentence. The conversation lives in one JSON file per workspace so the brain can resume it.
//
// Usage: engine.send(text, paneSnapshot); observe messages()/status(). Tests and self-tests
// pass their own spawners to send() instead of the real process launchers.
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Assistant/BrainLauncher.h"
#include "Chat/AssistantBrains.h"
#include "Chat/AssistantStream.h"
#include "Voice/RealtimeVoiceCall.h"
#include "Voice/SpeechOutput.h"

class QTimer;

namespace kestrune {

class AssistantEngine : public QObject, public VoiceCallConversation {
    Q_OBJECT
    Q_PROPERTY(QString workspaceName READ workspaceNameText CONSTANT)
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString brainID READ brainIDText NOTIFY brainChanged)
    Q_PROPERTY(QString brainName READ brainNameText NOTIFY brainChanged)
    Q_PROPERTY(QString streamingMessageID READ streamingMessageIDText NOTIFY streamingMessageIDChanged)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY messagesChanged)
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY mutedChanged)
public:
    enum class Status { idle, thinking, failed };
    using Role = AssistantMessage::Role;
    static constexpr double defaultTimeout = 180;

    AssistantEngine(std::string workspaceID, std::string workspaceName, std::string cwd, std::filesystem::path storageRoot,
                    SpeechOutput& speech, QObject* parent = nullptr);
    ~AssistantEngine() override;

    // The default launchers of send(); the chat sessions may use the one-shot one too.
    static BrainTerminate processSpawn(const AssistantCommand& command, BrainLineHandler onLine, BrainExitHandler onExit);
    static BrainSession persistentProcessSpawn(const std::string& command, BrainLineHandler onLine, BrainExitHandler onExit);

    // What send() starts when it is given no spawners; empty: the real launchers.
    BrainSpawn defaultSpawn;
    BrainPersistentSpawn defaultPersistentSpawn;

    const std::string& workspaceID() const { return workspaceID_; }
    std::string workspaceName() const override { return workspaceName_; }
    const std::string& cwd() const { return cwd_; }
    const AssistantBrain& brain() const { return *brain_; }
    const std::vector<AssistantMessage>& messages() const { return messages_; }
    Status status() const { return status_; }
    const std::optional<std::string>& streamingMessageID() const { return streamingMessageID_; }
    const std::optional<std::string>& sessionID() const { return sessionID_; }
    int64_t turnSeq() const { return turnSeq_; }
    // Index of the first message of the running (or last) turn's reply.
    int64_t replyStartIndex() const { return replyStartIndex_; }
    int64_t consecutiveErrorTurns() const { return consecutiveErrorTurns_; }
    bool hasSession() const { return session_.has_value(); }
    SpeechOutput& speech() const { return speech_; }
    bool muted() const { return muted_; }
    void setMuted(bool muted);
    std::filesystem::path conversationURL() const;

    // One user turn; a send while a turn runs only adds a refusal note. Empty spawners mean the
    // real launchers.
    void send(const std::string& text, const std::string& paneSnapshot, const std::optional<std::string>& expandedText = std::nullopt,
              BrainSpawn spawn = {}, BrainPersistentSpawn persistentSpawn = {}, double timeout = defaultTimeout);
    // Stops speech and ends a running turn with "Stopped.".
    Q_INVOKABLE void cancel();
    // Unless a turn runs: drops the persistent brain process, so the next turn starts a new one.
    Q_INVOKABLE void resetSessionIfIdle();
    Q_INVOKABLE void clearConversation();
    void setBrain(std::shared_ptr<const AssistantBrain> brain);
    Q_INVOKABLE void setBrainID(const QString& id);

    void appendExternalMessage(Role role, const std::string& text) override;
    void updateOrAppendExternalMessage(const std::string& id, Role role, const std::string& text) override;

    static const char* statusName(Status status);
    // The conversation file's name for a workspace id: "/" and ":" become "_".
    static std::string conversationFileName(const std::string& workspaceID);

Q_SIGNALS:
    void statusChanged();
    void brainChanged();
    void messagesChanged();
    void streamingMessageIDChanged();
    void mutedChanged();

private:
    struct OneShotTurn;
    struct TurnResult {
        std::string text;
        bool isError = false;
    };

    QString workspaceNameText() const { return QString::fromStdString(workspaceName_); }
    QString statusText() const { return statusName(status_); }
    QString brainIDText() const { return QString::fromStdString(brain_->id()); }
    QString brainNameText() const { return QString::fromStdString(brain_->displayName()); }
    QString streamingMessageIDText() const { return QString::fromStdString(streamingMessageID_.value_or("")); }
    int messageCount() const { return int(messages_.size()); }

    void setStatus(Status status);
    void setStreamingMessageID(std::optional<std::string> id);
    void append(Role role, std::string text, std::optional<std::string> id = std::nullopt);
    AssistantMessage* streamingMessage();

    std::string prompt(const std::string& body, const std::string& paneSnapshot);
    void startWatchdog(int64_t turn, double timeout);
    void cancelWatchdog();
    void startSession(const std::string& command, const BrainPersistentSpawn& persistentSpawn);
    void teardownSession();
    void stopBrain();
    void handleSessionLine(const std::string& line);
    void handleSessionExit(int32_t status, const std::string& stderrTail);
    void finishPersistentTurn(const std::string& resultText, bool isError);
    void handleOneShotLine(const std::shared_ptr<OneShotTurn>& turn, const std::string& line);
    void handleOneShotExit(const std::shared_ptr<OneShotTurn>& turn, int32_t status, const std::string& stderrTail);
    // Returns true when the count triggered the fresh-context reset.
    bool countError();
    void endTurn(const std::string& reason, Status status);
    std::optional<TurnResult> applyEvent(const AssistantStreamEvent& event);
    std::vector<AssistantStreamEvent> parse(const std::string& line) const;
    void speakProgress(const std::string& text);
    void speakFlush(const std::string& text);
    void flushStreamingReply();
    void speakChunk(const std::string& chunk, bool opensInsideFence);
    void load();
    void persist();

    const std::string workspaceID_;
    const std::string workspaceName_;
    const std::string cwd_;
    std::shared_ptr<const AssistantBrain> brain_;
    std::vector<AssistantMessage> messages_;
    Status status_ = Status::idle;
    std::optional<std::string> streamingMessageID_;
    std::optional<std::string> sessionID_;
    std::optional<std::string> lastPaneSnapshot_;
    BrainTerminate cancelCurrent_;
    QTimer* watchdog_ = nullptr;
    bool turnEnded_ = false;
    int64_t turnSeq_ = 0;
    int64_t replyStartIndex_ = 0;
    std::optional<BrainSession> session_;
    int64_t sessionGeneration_ = 0;
    int64_t consecutiveErrorTurns_ = 0;
    const std::filesystem::path storageRoot_;
    bool muted_ = false;
    SpeechOutput& speech_;
    int64_t spokenOffset_ = 0;
};

}  // namespace kestrune
