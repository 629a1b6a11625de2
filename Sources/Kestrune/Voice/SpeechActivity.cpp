/*
 * Turns overlapping speech spans and level sources into values that QML can bind to. Beginning or
 * ending speech updates the ledger and then goes through sync, which raises the flag at once but
 * lowers it only when the settle timer fires. Level sources are counted; while one is open, a
 * ticker samples the last reported RMS and smooths it. The lock guards latestRMS_ alone, so the
 * rest belongs to the thread that runs the timers.
 */
#include "Voice/SpeechActivity.h"

#include <QJSEngine>
#include <QTimer>
#include <algorithm>

namespace kestrune {

SpeechActivity& SpeechActivity::shared() {
    // Never deleted, so references stay valid through static destruction at exit.
    static auto* instance = new SpeechActivity(nullptr);
    return *instance;
}

SpeechActivity* SpeechActivity::create(QQmlEngine*, QJSEngine*) {
    // Without C++ ownership the QML engine could delete the shared instance.
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}

SpeechActivity::SpeechActivity(QObject* parent) : QObject(parent) {
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(settleMs);
    connect(settle_, &QTimer::timeout, this, [this] {
        if (ledger_.isSpeaking() || !isSpeaking_) return;
        isSpeaking_ = false;
        Q_EMIT isSpeakingChanged();
    });
    levelTicker_ = new QTimer(this);
    levelTicker_->setTimerType(Qt::PreciseTimer);
    levelTicker_->setInterval(tickMs);
    connect(levelTicker_, &QTimer::timeout, this, &SpeechActivity::tick);
    levelSettle_ = new QTimer(this);
    levelSettle_->setSingleShot(true);
    levelSettle_->setInterval(settleMs);
    connect(levelSettle_, &QTimer::timeout, this, [this] {
        if (levelSources_ != 0) return;
        levelTicker_->stop();
        orbLevel_.reset();
        setLevel(0);
        if (hasLevelSource_) {
            hasLevelSource_ = false;
            Q_EMIT hasLevelSourceChanged();
        }
    });
}

int SpeechActivity::beginSpeech() {
    const int token = ledger_.begin();
    sync();
    return token;
}

void SpeechActivity::endSpeech(int token) {
    ledger_.end(token);
    sync();
}

void SpeechActivity::sync() {
    if (ledger_.isSpeaking()) {
        settle_->stop();
        if (!isSpeaking_) {
            isSpeaking_ = true;
            Q_EMIT isSpeakingChanged();
        }
    } else if (isSpeaking_ && !settle_->isActive()) {
        settle_->start();
    }
}

void SpeechActivity::beginLevelSource() {
    levelSettle_->stop();
    ++levelSources_;
    // The ticker keeps running through the settle delay, so a source opened 200 ms after the last
    // one closed carries on from the smoothed level without toggling hasLevelSource_.
    if (levelTicker_->isActive()) return;
    if (!hasLevelSource_) {
        hasLevelSource_ = true;
        Q_EMIT hasLevelSourceChanged();
    }
    levelTicker_->start();
}

void SpeechActivity::endLevelSource() {
    const int before = levelSources_;
    levelSources_ = std::max(levelSources_ - 1, 0);
    if (before >= 2) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        latestRMS_ = 0;
    }
    levelSettle_->start();
}

void SpeechActivity::report(float rms) {
    std::lock_guard<std::mutex> guard(lock_);
    latestRMS_ = rms;
}

bool SpeechActivity::tickerRunning() const { return levelTicker_->isActive(); }

void SpeechActivity::tick() {
    float rms = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        rms = latestRMS_;
    }
    // The step is fixed, whatever time really passed: a late tick slows the smoothing instead of
    // making it jump.
    setLevel(float(orbLevel_.update(rms, 1.0 / 30.0)));
}

void SpeechActivity::setLevel(float value) {
    if (value == level_) return;
    level_ = value;
    Q_EMIT levelChanged();
}

}  // namespace kestrune
