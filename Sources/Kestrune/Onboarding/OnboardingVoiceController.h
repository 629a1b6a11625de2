#pragma once
// The voice page of the first-run window: the microphone and its level meter, and the choice of
// the voice the application speaks in (system voices, the on-device voice, cloud voices with
// their API keys in the keyring).
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QCoroTask>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <set>

#include "Chat/OrbDynamics.h"
#include "Onboarding/KokoroInstaller.h"

class QTimer;

namespace kestrune {

class MicrophoneCapture;

// Samples the microphone about 30 times a second into a smoothed level.
class OnboardingMicMeter : public QObject {
    Q_OBJECT
public:
    explicit OnboardingMicMeter(QObject* parent = nullptr);
    ~OnboardingMicMeter() override;
    double level() const { return orb_.level; }
    bool running() const { return running_; }
    void start();
    void stop();
    // One buffer's samples (the first channel counts).
    void takeSamples(const std::vector<float>& samples, int channels);
    void tick();

Q_SIGNALS:
    void levelChanged();

private:
    MicrophoneCapture* capture_ = nullptr;
    QTimer* ticker_;
    double latestRMS_ = 0;
    OrbLevel orb_;
    bool running_ = false;
};

class OnboardingVoiceController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrune::KokoroInstaller* kokoro READ kokoro WRITE setKokoro NOTIFY kokoroChanged)
    // Fixtures: when mockMicState is set (not -1), no microphone, no sample speech.
    Q_PROPERTY(int mockMicState MEMBER mockMicState_ NOTIFY changed)
    Q_PROPERTY(double mockMeterLevel MEMBER mockMeterLevel_ NOTIFY changed)
    Q_PROPERTY(int mockKokoroReady MEMBER mockKokoroReady_ NOTIFY changed)  // -1: none
    Q_PROPERTY(QVariant mockCloudKeys MEMBER mockCloudKeys_ NOTIFY changed)  // undefined: none
    Q_PROPERTY(QVariant mockExpanded MEMBER mockExpanded_ NOTIFY changed)
    Q_PROPERTY(MicAccess micState READ micState NOTIFY changed)
    // Said when "Open Sound Settings" found nothing to open.
    Q_PROPERTY(QString soundSettingsNote READ soundSettingsNote NOTIFY changed)
    Q_PROPERTY(double meterLevel READ meterLevel NOTIFY meterChanged)
    Q_PROPERTY(QString selectedID READ selectedID NOTIFY changed)
    Q_PROPERTY(QStringList expanded READ expanded NOTIFY changed)
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(QVariantList systemVoices READ systemVoices NOTIFY changed)
    Q_PROPERTY(bool kokoroIsReady READ kokoroIsReady NOTIFY changed)
    Q_PROPERTY(QString kokoroInstalled READ kokoroInstalled CONSTANT)
    // Why the system voice cannot speak, naming the package to install; empty when it can.
    Q_PROPERTY(QString systemVoiceMissing READ systemVoiceMissing CONSTANT)
    Q_PROPERTY(QVariantList providers READ providers CONSTANT)
    Q_PROPERTY(QString sampleLine READ sampleLine CONSTANT)
public:
    // Whether the application may use a microphone.
    enum class MicAccess { MicUndetermined, MicAuthorized, MicDenied };
    Q_ENUM(MicAccess)
    explicit OnboardingVoiceController(QObject* parent = nullptr);
    ~OnboardingVoiceController() override;

    KokoroInstaller* kokoro() const { return kokoro_; }
    void setKokoro(KokoroInstaller* k);
    MicAccess micState() const { return micState_; }
    double meterLevel() const;
    QString selectedID() const { return selectedID_; }
    QStringList expanded() const;
    int revision() const { return revision_; }
    QVariantList systemVoices() const;
    bool kokoroIsReady() const;
    QString kokoroInstalled() const { return KokoroInstaller::installedSummary(); }
    QString systemVoiceMissing() const;
    QVariantList providers() const;
    QString sampleLine() const { return "Hi — I'm Kestrune. I'll keep you posted on your agents while you work."; }
    OnboardingMicMeter& meter() { return meter_; }

    // The row the stored settings select.
    static QString currentSelectionID();

    Q_INVOKABLE void appear();
    Q_INVOKABLE void leave();
    Q_INVOKABLE void requestMic();
    // Tried off the GUI thread; changed() tells the outcome.
    Q_INVOKABLE void openMicSettings();
    QString soundSettingsNote() const { return soundSettingsNote_; }
    Q_INVOKABLE bool isOpen(const QString& section) const;
    Q_INVOKABLE void toggleSection(const QString& section);
    // A row: `sample` also speaks the sample line in the voice just chosen.
    Q_INVOKABLE void chooseSystem(const QString& identifier, bool sample);
    Q_INVOKABLE void chooseKokoro(bool sample);
    Q_INVOKABLE void chooseCloud(const QString& provider, const QString& voice, bool sample);
    Q_INVOKABLE QStringList cloudVoices(const QString& provider) const;
    Q_INVOKABLE bool hasKey(const QString& provider) const;
    Q_INVOKABLE QString keyDraft(const QString& provider) const;
    Q_INVOKABLE void setKeyDraft(const QString& provider, const QString& text);
    Q_INVOKABLE bool canSave(const QString& provider) const;
    // Stores the key in the keyring, off the GUI thread. A failure keeps the draft and says why.
    Q_INVOKABLE void saveKey(const QString& provider);
    Q_INVOKABLE bool keySaving(const QString& provider) const;
    Q_INVOKABLE QString keyError(const QString& provider) const;

Q_SIGNALS:
    void changed();
    void meterChanged();
    void kokoroChanged();
    // A sample to speak (tests watch it; the page's real one goes to the speech output).
    void sampleSpoken(const QString& text);

private:
    void choose(const QString& id, bool sample);
    QCoro::Task<> openMicSettingsOffThread();
    void refreshMic();
    void readKeys();

    QPointer<KokoroInstaller> kokoro_;
    OnboardingMicMeter meter_;
    int mockMicState_ = -1;
    QString soundSettingsNote_;
    double mockMeterLevel_ = 0;
    int mockKokoroReady_ = -1;
    QVariant mockCloudKeys_;
    QVariant mockExpanded_;
    MicAccess micState_ = MicAccess::MicUndetermined;
    QString selectedID_;
    std::set<QString> expanded_;
    std::map<QString, QString> drafts_;
    std::map<QString, QString> keyErrors_;
    struct KeyState {
        bool stored = false;
        bool saving = false;
    };
    std::map<QString, KeyState> keys_;
    int revision_ = 0;
};

}  // namespace kestrune
