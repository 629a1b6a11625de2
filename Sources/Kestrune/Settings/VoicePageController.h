#pragma once
// The Voice page: assistant speech and its engine section, announcements, on-device speech to
// text with the audio devices and the microphone test, the cloud API keys and realtime calls.
// Preferences live in the standard defaults; keys live in the keyring and are read and written
// off the GUI thread, each committed once when its field is, trimmed.
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <optional>
#include <string>

#include "Voice/ModelPrep.h"

namespace kestrune {

class AVSpeechOutput;
class KokoroSpeech;
class VoiceInput;

class VoicePageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the settings controller")
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    // Assistant speech and announcements.
    Q_PROPERTY(QString speechEngine READ speechEngine WRITE setSpeechEngine NOTIFY changed)
    Q_PROPERTY(QString engineBlock READ engineBlock NOTIFY changed)
    Q_PROPERTY(bool assistantMuted READ assistantMuted WRITE setAssistantMuted NOTIFY changed)
    Q_PROPERTY(QString announceScope READ announceScope WRITE setAnnounceScope NOTIFY changed)
    Q_PROPERTY(bool speakAgentDone READ speakAgentDone WRITE setSpeakAgentDone NOTIFY changed)
    // System voice.
    Q_PROPERTY(QStringList voiceTitles READ voiceTitles NOTIFY changed)
    Q_PROPERTY(QStringList voiceValues READ voiceValues NOTIFY changed)
    Q_PROPERTY(QString speechVoiceID READ speechVoiceID WRITE setSpeechVoiceID NOTIFY changed)
    Q_PROPERTY(double speechRate READ speechRate WRITE setSpeechRate NOTIFY changed)
    Q_PROPERTY(double speechPitch READ speechPitch WRITE setSpeechPitch NOTIFY changed)
    Q_PROPERTY(bool onlyStandardVoices READ onlyStandardVoices NOTIFY changed)
    // On-device voice.
    Q_PROPERTY(bool kokoroReady READ kokoroReady NOTIFY changed)
    Q_PROPERTY(kestrune::ModelPrep::Stage kokoroState READ kokoroState NOTIFY changed)
    Q_PROPERTY(double kokoroFraction READ kokoroFraction NOTIFY changed)
    Q_PROPERTY(QString kokoroMessage READ kokoroMessage NOTIFY changed)
    // What the on-device voice and voice input use on this computer: nothing is downloaded.
    Q_PROPERTY(QString kokoroInstalledNote READ kokoroInstalledNote CONSTANT)
    Q_PROPERTY(QString systemVoiceMissing READ systemVoiceMissing CONSTANT)
    Q_PROPERTY(QString voiceInputInstalledNote READ voiceInputInstalledNote CONSTANT)
    // Cloud voice.
    Q_PROPERTY(QString cloudProviderName READ cloudProviderName NOTIFY changed)
    Q_PROPERTY(bool cloudIsGrok READ cloudIsGrok NOTIFY changed)
    Q_PROPERTY(QStringList cloudVoices READ cloudVoices NOTIFY changed)
    Q_PROPERTY(QString cloudVoice READ cloudVoice WRITE setCloudVoice NOTIFY changed)
    Q_PROPERTY(QString cloudModel READ cloudModel WRITE setCloudModel NOTIFY changed)
    Q_PROPERTY(bool cloudHasKey READ cloudHasKey NOTIFY changed)
    // Speech to text.
    Q_PROPERTY(bool parakeetReady READ parakeetReady NOTIFY changed)
    Q_PROPERTY(kestrune::ModelPrep::Stage parakeetState READ parakeetState NOTIFY changed)
    Q_PROPERTY(double parakeetFraction READ parakeetFraction NOTIFY changed)
    Q_PROPERTY(QString parakeetMessage READ parakeetMessage NOTIFY changed)
    Q_PROPERTY(QStringList micTitles READ micTitles NOTIFY changed)
    Q_PROPERTY(QStringList micValues READ micValues NOTIFY changed)
    Q_PROPERTY(QStringList speakerTitles READ speakerTitles NOTIFY changed)
    Q_PROPERTY(QStringList speakerValues READ speakerValues NOTIFY changed)
    Q_PROPERTY(QString micDeviceUID READ micDeviceUID WRITE setMicDeviceUID NOTIFY changed)
    Q_PROPERTY(QString outputDeviceUID READ outputDeviceUID WRITE setOutputDeviceUID NOTIFY changed)
    Q_PROPERTY(bool micTesting READ micTesting NOTIFY changed)
    Q_PROPERTY(QString micTestLine READ micTestLine NOTIFY changed)
    // Realtime calls.
    Q_PROPERTY(QString realtimeProvider READ realtimeProvider WRITE setRealtimeProvider NOTIFY changed)
    Q_PROPERTY(bool realtimeShown READ realtimeShown NOTIFY changed)
    Q_PROPERTY(QString realtimeDefaultModel READ realtimeDefaultModel NOTIFY changed)
    Q_PROPERTY(QString realtimeModel READ realtimeModel WRITE setRealtimeModel NOTIFY changed)
    Q_PROPERTY(QStringList realtimeModelOptions READ realtimeModelOptions NOTIFY changed)
    Q_PROPERTY(QString realtimeModelsNote READ realtimeModelsNote NOTIFY changed)
    Q_PROPERTY(bool realtimeSilenceHangup READ realtimeSilenceHangup WRITE setRealtimeSilenceHangup NOTIFY changed)
    Q_PROPERTY(bool realtimeTesting READ realtimeTesting NOTIFY changed)
    Q_PROPERTY(QString realtimeTestStatus READ realtimeTestStatus NOTIFY changed)
    Q_PROPERTY(bool realtimeCanTest READ realtimeCanTest NOTIFY changed)
public:
    using ModelState = ModelPrep::Stage;
    explicit VoicePageController(QObject* parent = nullptr);
    ~VoicePageController() override;

    int revision() const { return revision_; }
    QString speechEngine() const;
    void setSpeechEngine(const QString& v);
    // "system", "kokoro" or "cloud".
    QString engineBlock() const;
    bool assistantMuted() const;
    void setAssistantMuted(bool on);
    QString announceScope() const;
    void setAnnounceScope(const QString& v);
    bool speakAgentDone() const;
    void setSpeakAgentDone(bool on);

    QStringList voiceTitles() const;
    QStringList voiceValues() const;
    QString speechVoiceID() const;
    void setSpeechVoiceID(const QString& v);
    double speechRate() const;
    void setSpeechRate(double v);
    double speechPitch() const;
    void setSpeechPitch(double v);
    bool onlyStandardVoices() const;
    Q_INVOKABLE void previewSystemVoice();

    bool kokoroReady() const;
    ModelState kokoroState() const;
    double kokoroFraction() const { return kokoroFraction_; }
    QString kokoroMessage() const { return kokoroMessage_; }
    static QString kokoroInstalledNote();
    // Why the system voice cannot speak, naming the package to install; empty when it can.
    static QString systemVoiceMissing();
    static QString voiceInputInstalledNote();
    Q_INVOKABLE void prepareKokoro();
    Q_INVOKABLE void testKokoro();

    QString cloudProviderName() const;
    bool cloudIsGrok() const;
    QStringList cloudVoices() const;
    QString cloudVoice() const;
    void setCloudVoice(const QString& v);
    QString cloudModel() const;
    void setCloudModel(const QString& v);
    bool cloudHasKey() const;
    Q_INVOKABLE void previewCloudVoice();

    // API keys, by provider id. The field shows a mask for a stored key, never the key.
    Q_INVOKABLE bool keyStored(const QString& provider) const;
    Q_INVOKABLE bool keyLoaded(const QString& provider) const;
    Q_INVOKABLE QString keyProblem(const QString& provider) const;
    // The field was committed (Return or leaving it): store the trimmed text, or remove the key
    // when nothing is left; then the model list follows the new key.
    Q_INVOKABLE void commitKey(const QString& provider, const QString& text);
    // Whether a keyring call for the provider is still under way (tests wait on it).
    Q_INVOKABLE bool keyBusy(const QString& provider) const;

    bool parakeetReady() const;
    ModelState parakeetState() const;
    double parakeetFraction() const { return parakeetFraction_; }
    QString parakeetMessage() const { return parakeetMessage_; }
    Q_INVOKABLE void prepareParakeet();
    QStringList micTitles() const;
    QStringList micValues() const;
    QStringList speakerTitles() const;
    QStringList speakerValues() const;
    QString micDeviceUID() const;
    void setMicDeviceUID(const QString& v);
    QString outputDeviceUID() const;
    void setOutputDeviceUID(const QString& v);
    Q_INVOKABLE void refreshDevices();
    bool micTesting() const { return micTesting_; }
    QString micTestLine() const;
    Q_INVOKABLE void testMic();
    VoiceInput& voiceInput() const { return *voiceInput_; }

    QString realtimeProvider() const;
    void setRealtimeProvider(const QString& v);
    bool realtimeShown() const;
    QString realtimeDefaultModel() const;
    QString realtimeModel() const { return realtimeModel_; }
    void setRealtimeModel(const QString& v);
    QStringList realtimeModelOptions() const;
    QString realtimeModelsNote() const { return QString::fromStdString(realtimeModelsNote_.value_or("")); }
    bool realtimeSilenceHangup() const;
    void setRealtimeSilenceHangup(bool on);
    bool realtimeTesting() const { return realtimeTesting_; }
    QString realtimeTestStatus() const { return QString::fromStdString(realtimeTestStatus_.value_or("")); }
    bool realtimeCanTest() const;
    Q_INVOKABLE void loadRealtimeFields();
    Q_INVOKABLE void testRealtimeConnection();

    // Seconds of the microphone test; tests shorten it.
    double micTestSeconds = 5;

Q_SIGNALS:
    void changed();

private:
    struct KeyState {
        bool loaded = false;
        bool stored = false;
        int busy = 0;
        std::string value;  // for the model fetch; never shown
        std::string problem;
    };
    void bump();
    void readKey(const std::string& provider);
    void refreshRealtimeModels(const std::string& provider);
    std::string cloudID() const;

    size_t defaultsObserver_ = 0;
    int revision_ = 0;
    std::map<std::string, KeyState> keys_;
    AVSpeechOutput* preview_ = nullptr;
    KokoroSpeech* kokoro_ = nullptr;
    VoiceInput* voiceInput_ = nullptr;
    ModelState kokoroState_ = ModelState::Idle;
    double kokoroFraction_ = 0;
    QString kokoroMessage_;
    ModelState parakeetState_ = ModelState::Idle;
    double parakeetFraction_ = 0;
    QString parakeetMessage_;
    bool micTesting_ = false;
    std::optional<std::string> micTestTranscript_;
    QVariantList mics_, speakers_;
    QString realtimeModel_;
    std::vector<std::string> realtimeModels_;
    std::optional<std::string> realtimeModelsNote_;
    bool realtimeTesting_ = false;
    std::optional<std::string> realtimeTestStatus_;
};

}  // namespace kestrune
