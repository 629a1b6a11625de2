/*
 * Speaks text on the device: speak trims it and hands it to queue_, which was given a callback
 * that turns a text into WAV, and player_ to play the result. The callback tries prepare first,
 * then starts synthesizeThen, which runs synthesize through VoiceWork and passes the audio on.
 * ready_ records that the voice has been found.
 */
#include "Voice/KokoroSpeech.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

#include "Support/Unicode.h"
#include "Voice/EspeakSynthesizer.h"
#include "Voice/SpeechQueue.h"
#include "Voice/WavPlayer.h"
#include "Voice/VoiceWork.h"

namespace kestrune {

KokoroSpeech::KokoroSpeech(QObject* parent) : QObject(parent), player_(new WavPlayer(this)) {
    synthesize = [](const std::string& text) {
        EspeakSynthesizer::Settings s;
        s.voice = voiceID;
        return EspeakSynthesizer::synthesizeWAV(text, s);
    };
    QPointer<KokoroSpeech> self(this);
    auto synth = [self](const std::string& text, std::function<void(std::optional<std::string>)> done) {
        if (!self) return;
        (void)self->prepare();  // a failed preparation still lets the synthesis be tried
        self->synthesizeThen(text, std::move(done));
    };
    queue_ = new SpeechQueue(synth, player_, nullptr, this);
}

// Text and done are taken by value because the coroutine outlives the call that started it. The
// work gets its own copies of synthesize and the text, so it does not touch this object.
QCoro::Task<> KokoroSpeech::synthesizeThen(std::string text, std::function<void(std::optional<std::string>)> done) {
    QPointer<KokoroSpeech> self(this);
    auto synthesizing = VoiceWork::run([fn = synthesize, text] { return fn(text); });
    std::optional<std::string> audio = co_await synthesizing;
    // The engine may have been destroyed during the wait; done is then not called.
    if (self) done(std::move(audio));
}

Result<void, std::string> KokoroSpeech::prepare(const std::function<void(PrepPhase)>& onPhase) {
    // Only success is remembered: after a failure the next sentence looks for the voice again.
    if (ready_) return {};
    // The voice data ships with the system: present means fully "downloaded".
    bool found = false;
    if (EspeakSynthesizer::available())
        for (const auto& v : EspeakSynthesizer::voices())
            if (v.identifier == voiceID || v.language == voiceID) found = true;
    if (!found) return unexpected(std::string("the on-device voice data (espeak-ng-data) is not installed"));
    if (onPhase) onPhase({PrepPhase::Kind::downloading, 1.0});
    if (onPhase) onPhase({PrepPhase::Kind::loading, 0});
    ready_ = true;
    return {};
}

void KokoroSpeech::speak(const std::string& text) {
    const std::string trimmed = unicode::trimmed(text);
    if (trimmed.empty()) return;
    queue_->enqueue(trimmed);
}

void KokoroSpeech::stop() { queue_->stop(); }

bool KokoroSpeech::running() const { return queue_->running(); }

std::string KokoroSpeech::installedSummary() {
    if (!EspeakSynthesizer::available()) return {};
    for (const auto& v : EspeakSynthesizer::voices())
        if (v.identifier == voiceID || v.language == voiceID) return std::string("espeak-ng voice ") + voiceID;
    return {};
}

}  // namespace kestrune
