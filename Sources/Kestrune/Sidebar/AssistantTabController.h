#pragma once
// The assistant tab's model: the draft and its @-mentions, sending to the workspace's engine,
// the header's brain, model and display switches, the transcript rows, push-to-talk and the
// realtime call buttons. The engine, snapshot and mentionable panes come from the sidebar.
// GUI thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Sidebar/AssistantTranscriptModel.h"
#include "Voice/RealtimeVoiceCall.h"
#include "Sidebar/RightSidebarController.h"
#include "Platform/PendingDialogs.h"

class QTimer;

namespace kestrune {

class AssistantEngine;
class VoiceInput;

class AssistantTabController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrune::RightSidebarController* sidebar READ sidebar WRITE setSidebar NOTIFY sidebarChanged)
    Q_PROPERTY(kestrune::AssistantEngine* engine READ engine NOTIFY sidebarChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY draftChanged)
    Q_PROPERTY(bool thinking READ thinking NOTIFY engineStateChanged)
    Q_PROPERTY(QString workspaceName READ workspaceName NOTIFY sidebarChanged)
    Q_PROPERTY(QString brainName READ brainName NOTIFY engineStateChanged)
    Q_PROPERTY(QString brainID READ brainID NOTIFY engineStateChanged)
    Q_PROPERTY(QVariantList brains READ brains CONSTANT)
    Q_PROPERTY(kestrune::AssistantTranscriptModel* transcript READ transcript CONSTANT)
    Q_PROPERTY(kestrune::PendingConfirmation* confirmation READ confirmation CONSTANT)
    Q_PROPERTY(QVariantList mentionablePanes READ mentionablePanes NOTIFY sidebarChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY prefsChanged)
    Q_PROPERTY(bool voiceOrb READ voiceOrb WRITE setVoiceOrb NOTIFY prefsChanged)
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY prefsChanged)
    Q_PROPERTY(bool showToolActivity READ showToolActivity WRITE setShowToolActivity NOTIFY prefsChanged)
    Q_PROPERTY(bool parakeetReady READ parakeetReady NOTIFY prefsChanged)
    Q_PROPERTY(bool automationEnabled READ automationEnabled NOTIFY prefsChanged)
    Q_PROPERTY(bool showEarlier READ showEarlier NOTIFY transcriptStateChanged)
    Q_PROPERTY(QString latestAssistantLine READ latestAssistantLine NOTIFY engineStateChanged)
    Q_PROPERTY(bool inCall READ inCall NOTIFY callChanged)
    Q_PROPERTY(kestrune::RealtimeVoiceCall::CallState callState READ callState NOTIFY callChanged)
    Q_PROPERTY(QString callTimeText READ callTimeText NOTIFY callChanged)
    Q_PROPERTY(bool callAvailable READ callAvailable NOTIFY callChanged)
    Q_PROPERTY(QString callError READ callError NOTIFY callChanged)
    Q_PROPERTY(bool micListening READ micListening NOTIFY voiceChanged)
    Q_PROPERTY(bool voiceBusy READ voiceBusy NOTIFY voiceChanged)
    Q_PROPERTY(QString partialText READ partialText NOTIFY voiceChanged)
    Q_PROPERTY(bool micEnabled READ micEnabled NOTIFY voiceChanged)
    Q_PROPERTY(QString micHelp READ micHelp NOTIFY voiceChanged)
    Q_PROPERTY(QString voiceError READ voiceError NOTIFY voiceChanged)
public:
    static constexpr const char* modelKey = "Kestrune.assistantModel";
    static constexpr const char* voiceOrbKey = "Kestrune.voiceOrb";
    static constexpr const char* mutedKey = "Kestrune.assistantMuted";
    static constexpr const char* toolActivityKey = "Kestrune.assistantShowToolActivity";
    static constexpr const char* parakeetKey = "Kestrune.parakeetReady";
    static constexpr const char* automationKey = "Kestrune.automationEnabled";
    static constexpr const char* noMicrophoneText = "No microphone is connected — plug one in or pick one in Settings ▸ Voice.";

    // What the tab asks of the machine; tests put their own in place.
    struct Services {
        // Whether any microphone can record.
        std::function<bool()> hasMicrophone;
        std::function<std::optional<std::string>(const std::string& paneID, int lines)> readScreen;
    };

    explicit AssistantTabController(QObject* parent = nullptr);
    ~AssistantTabController() override;

    Services services;

    RightSidebarController* sidebar() const { return sidebar_; }
    void setSidebar(RightSidebarController* sidebar);
    AssistantEngine* engine() const { return engine_.get(); }
    QString draft() const { return draft_; }
    void setDraft(const QString& text);
    bool canSend() const;
    bool thinking() const;
    QString workspaceName() const;
    QString brainName() const;
    QString brainID() const;
    QVariantList brains() const;
    AssistantTranscriptModel* transcript() const { return transcript_; }
    PendingConfirmation* confirmation() const { return confirmation_; }
    QVariantList mentionablePanes() const;
    QString model() const;
    void setModel(const QString& model);
    bool voiceOrb() const;
    void setVoiceOrb(bool on);
    bool muted() const;
    void setMuted(bool on);
    bool showToolActivity() const;
    void setShowToolActivity(bool on);
    bool parakeetReady() const;
    bool automationEnabled() const;
    bool showEarlier() const { return showEarlier_; }
    QString latestAssistantLine() const;
    bool inCall() const;
    RealtimeVoiceCall::CallState callState() const;
    QString callTimeText() const;
    bool callAvailable() const;
    QString callError() const { return callError_; }
    bool micListening() const;
    bool voiceBusy() const;
    QString partialText() const;
    bool micEnabled() const;
    QString micHelp() const;
    QString voiceError() const { return voiceError_; }

    Q_INVOKABLE void sendDraft();
    Q_INVOKABLE void insertMention(const QString& name);
    Q_INVOKABLE void chooseBrain(const QString& id);
    Q_INVOKABLE void stop();
    Q_INVOKABLE void newConversation();
    Q_INVOKABLE void toggleEarlier();
    Q_INVOKABLE void toggleToolGroup(const QString& id);
    Q_INVOKABLE void pressToTalk();
    Q_INVOKABLE void releaseToTalk();
    Q_INVOKABLE void startCall();
    Q_INVOKABLE void endCall();
    // The tab came on screen or left it: the Option+Space monitor follows.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

    // The text with the screens of the mentioned panes appended; none when nothing is mentioned.
    std::optional<std::string> expandMentions(const std::string& text) const;
    static QString callTime(int seconds);
    static std::optional<std::string> latestAssistantLine(const std::vector<AssistantMessage>& messages);
    VoiceInput& voiceInput();

Q_SIGNALS:
    void sidebarChanged();
    void draftChanged();
    void engineStateChanged();
    void prefsChanged();
    void transcriptStateChanged();
    void callChanged();
    void voiceChanged();
    // The transcript asks its view to bring a row to the bottom edge.
    void scrollToRow(int row);

private:
    void bindEngine();
    void rebuildTranscript();
    void messagesChanged();
    void wireVoice();

    QPointer<RightSidebarController> sidebar_;
    std::shared_ptr<AssistantEngine> engine_;
    QString draft_;
    AssistantTranscriptModel* transcript_;
    PendingConfirmation* confirmation_;
    bool showEarlier_ = false;
    std::set<std::string> expandedToolGroups_;
    QString callError_;
    QString voiceError_;
    std::unique_ptr<VoiceInput> voiceInput_;
    size_t lastMessageCount_ = 0;
    std::string lastMessageText_;
    std::string lastStatus_;
    size_t defaultsToken_ = 0;
    bool appeared_ = false;
};

}  // namespace kestrune
