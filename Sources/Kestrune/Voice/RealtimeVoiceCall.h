#pragma once
// A realtime voice call with the workspace assistant: the microphone streams to a cloud model,
// its speech plays at once, and its tool calls run through the automation action layer. A shell
// around the core VoiceCallSession, which decides everything; this object feeds it events (the
// socket, a one-second clock, tool completions, the hang-up) and performs its effects through
// replaceable seams.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Chat/AssistantStream.h"
#include "Chat/VoiceCallSession.h"
#include "Support/Result.h"
#include "Voice/RealtimeProvider.h"

class QTimer;

namespace kestrune {

class RealtimeAudioEngine;
class RealtimeTransport;
struct TransportEvent;

// The conversation of the workspace assistant that a call writes into.
class VoiceCallConversation {
public:
    virtual ~VoiceCallConversation() = default;
    virtual std::string workspaceName() const = 0;
    virtual void appendExternalMessage(AssistantMessage::Role role, const std::string& text) = 0;
    virtual void updateOrAppendExternalMessage(const std::string& id, AssistantMessage::Role role,
                                               const std::string& text) = 0;
};

class RealtimeVoiceCall : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one call for the application")
    Q_PROPERTY(CallState callState READ callState NOTIFY stateChanged)
    Q_PROPERTY(bool live READ isLive NOTIFY stateChanged)
    Q_PROPERTY(int callSeconds READ callSeconds NOTIFY callSecondsChanged)
public:
    // Where the call stands, an active call by what the assistant is doing.
    enum class CallState { Idle, Connecting, Listening, Speaking, Working, Ended };
    Q_ENUM(CallState)
    using Role = AssistantMessage::Role;
    using Reply = std::function<void(std::string response)>;

    static RealtimeVoiceCall& shared();
    explicit RealtimeVoiceCall(QObject* parent = nullptr);
    ~RealtimeVoiceCall() override;

    void start(std::weak_ptr<VoiceCallConversation> engine, const std::string& paneSnapshot);
    void pump(const VoiceCallSession::Event& event);

    const VoiceCallSession::State& state() const { return state_; }
    // connecting or active: push-to-talk and the done announcer stay quiet.
    bool isLive() const;
    CallState callState() const;
    int callSeconds() const { return callSeconds_; }
    bool hasSession() const { return session_.has_value(); }

    // Seams, replaceable before a call starts.
    std::function<std::shared_ptr<RealtimeTransport>()> makeTransport;
    std::function<void(std::function<void(const std::string&)> sink)> beginAudio;
    std::function<void()> endAudio;
    std::function<void(const std::string&)> playback;
    std::function<void()> flushPlayback;
    std::function<void(const std::string& requestLine, Reply reply)> dispatchRPC;
    std::function<void(Role, const std::string&)> appendMessage;
    std::function<void(const std::string& id, const std::string&)> updateAssistantMessage;
    std::function<void(const std::string&)> speakWarning;

    // Where tool requests go: the shell binds the action layer; none answers an error.
    static std::function<void(const std::string& requestLine, Reply reply)>& actionLayer();

    // Opens a socket and waits for session.created (10 s at most); no audio, no session.update.
    static void testConnection(const RealtimeProvider& provider, std::function<void(Result<void, std::string>)> done);

    // The request line of a tool call, or the JSON-RPC error answered instead of running it.
    static Result<std::string, std::string> toolRequestLine(const std::string& name, const std::string& argumentsJSON);
    static QUrl callURL(const RealtimeProvider& provider);

Q_SIGNALS:
    void stateChanged();
    void callSecondsChanged();

private:
    void run(const VoiceCallSession::Effect& effect);
    void teardown();
    void syncSpeechActivity();
    void connectTransport();
    void dispatchTool(const std::string& callID, const std::string& name, const std::string& argumentsJSON);
    void handleTransport(const TransportEvent& event);
    void appendAssistantDelta(const std::string& delta);
    void publish(const VoiceCallSession::State& state, int seconds);
    RealtimeAudioEngine& audio();

    VoiceCallSession::State state_;
    int callSeconds_ = 0;
    std::optional<VoiceCallSession> session_;
    std::shared_ptr<RealtimeTransport> transport_;
    std::optional<RealtimeProvider> provider_;
    QTimer* tick_ = nullptr;
    std::string assistantBuffer_;
    std::optional<std::string> assistantMessageID_;
    RealtimeAudioEngine* audio_ = nullptr;
    std::optional<int> callSpeechToken_;
    int generation_ = 0;  // one per call: late tool replies of an earlier call are dropped
};

std::string describe(const VoiceCallSession::State& state);

}  // namespace kestrune
