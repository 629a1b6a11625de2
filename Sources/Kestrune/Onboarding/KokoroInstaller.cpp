/*
 * Runs one set-up of the on-device voice and turns its progress into a state the page can draw.
 * download() marks it pending and queues run(), which calls the engine, maps the phases it reports
 * to states through setPrep() and then records the outcome. pending_ is both the busy flag and the
 * permission the queued run() needs.
 */
#include "Onboarding/KokoroInstaller.h"

#include <QTimer>

#include "Support/UserDefaults.h"
#include "Voice/EspeakSynthesizer.h"

namespace kestrune {

KokoroInstaller::KokoroInstaller(QObject* parent) : QObject(parent), engine_(new KokoroSpeech(this)) {}

KokoroInstaller::~KokoroInstaller() = default;

ModelPrep::Stage KokoroInstaller::prepStage() const {
    switch (prep_.kind) {
    case ModelPrepState::Kind::idle: return ModelPrep::Stage::Idle;
    case ModelPrepState::Kind::downloading: return ModelPrep::Stage::Downloading;
    case ModelPrepState::Kind::loading: return ModelPrep::Stage::Loading;
    case ModelPrepState::Kind::ready: return ModelPrep::Stage::Ready;
    case ModelPrepState::Kind::failed: return ModelPrep::Stage::Failed;
    }
    return ModelPrep::Stage::Idle;
}

void KokoroInstaller::setPrep(ModelPrepState state) {
    if (prep_ == state) return;
    prep_ = std::move(state);
    Q_EMIT changed();
}

void KokoroInstaller::download() {
    if (pending_) return;
    pending_ = true;
    setPrep({ModelPrepState::Kind::downloading, 0, {}});
    // Its own turn of the loop, so the page draws the state it starts from.
    QTimer::singleShot(0, this, [this] {
        // cancelDownload() clears the flag, so a queued turn then does nothing. If download() is
        // called again before that turn comes, two turns wait: the first runs and clears the flag,
        // the second finds it false.
        if (pending_) run();
    });
}

void KokoroInstaller::run() {
    auto result = engine_->prepare([this](KokoroSpeech::PrepPhase phase) {
        if (phase.kind == KokoroSpeech::PrepPhase::Kind::loading) setPrep({ModelPrepState::Kind::loading, 0, {}});
        else setPrep({ModelPrepState::Kind::downloading, phase.fraction, {}});
    });
    pending_ = false;
    if (result) {
        // Stored on success only; a failure leaves an earlier value as it was.
        UserDefaults::standard().set(readyKey, true);
        setPrep({ModelPrepState::Kind::ready, 0, {}});
    } else {
        setPrep({ModelPrepState::Kind::failed, 0, "Couldn't set up the on-device voice: " + result.error()});
    }
    Q_EMIT changed();
}

void KokoroInstaller::cancelDownload() { pending_ = false; }

QString KokoroInstaller::installedSummary() { return QString::fromStdString(KokoroSpeech::installedSummary()); }

}  // namespace kestrune
