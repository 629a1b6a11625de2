#pragma once
// Whether the application is speaking right now and how loud: every producer of speech reports
// here, the speaking orb reads it. Overlapping producers count as one speaking span, short gaps
// are bridged by a settle delay, and the level is smoothed at a fixed rate.
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <mutex>

#include "Chat/OrbDynamics.h"
#include "Chat/VoiceSession.h"

class QTimer;
class QQmlEngine;
class QJSEngine;

namespace kestrune {

class SpeechActivity : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    Q_PROPERTY(bool hasLevelSource READ hasLevelSource NOTIFY hasLevelSourceChanged)
public:
    static constexpr int settleMs = 300;
    static constexpr int tickMs = 33;

    static SpeechActivity& shared();
    // QML's SpeechActivity singleton is the shared instance.
    static SpeechActivity* create(QQmlEngine*, QJSEngine*);
    // No default: QML must take the shared instance through create().
    explicit SpeechActivity(QObject* parent);

    int beginSpeech();
    void endSpeech(int token);
    void beginLevelSource();
    void endLevelSource();
    // Any thread, audio threads included: only stores the value under the lock.
    void report(float rms);

    bool isSpeaking() const { return isSpeaking_; }
    float level() const { return level_; }
    bool hasLevelSource() const { return hasLevelSource_; }
    int levelSources() const { return levelSources_; }
    bool tickerRunning() const;

Q_SIGNALS:
    void isSpeakingChanged();
    void levelChanged();
    void hasLevelSourceChanged();

private:
    void sync();
    void tick();
    void setLevel(float value);

    bool isSpeaking_ = false;
    float level_ = 0;
    bool hasLevelSource_ = false;
    SpeechActivityLedger ledger_;
    QTimer* settle_ = nullptr;
    mutable std::mutex lock_;
    float latestRMS_ = 0;
    OrbLevel orbLevel_;
    int levelSources_ = 0;
    QTimer* levelTicker_ = nullptr;
    QTimer* levelSettle_ = nullptr;
};

}  // namespace kestrune
