/*
 * Speaks queued texts one at a time: each is synthesised on a worker thread, then played, and its
 * completion starts the next. busy_ admits one utterance at a time, generation_ separates a live
 * utterance from one that stop() cancelled, and the speech token is held while outstanding_ is
 * above zero.
 */
#include "Voice/AVSpeechOutput.h"

#include <QFuture>
#include <QPointer>
#include <qcoro/qcorofuture.h>

#include "Support/Unicode.h"
#include "Voice/AssistantVoicePrefs.h"
#include "Voice/EspeakSynthesizer.h"
#include "Voice/SpeechActivity.h"
#include "Voice/WavPlayer.h"
#include "Voice/VoiceWork.h"

namespace kestrune {

AVSpeechOutput::AVSpeechOutput(QObject* parent) : QObject(parent), player_(new WavPlayer(this)) {
    synthesize = [](const std::string& text) {
        auto voice = AssistantVoicePrefs::resolvedVoice();
        return EspeakSynthesizer::synthesizeWAV(
            text, EspeakSynthesizer::fromPreferences(AssistantVoicePrefs::speechRate(), AssistantVoicePrefs::speechPitch(),
                                                     voice ? voice->identifier : ""));
    };
}

AVSpeechOutput::~AVSpeechOutput() {
    // A speaker that goes while speaking must not leave the application speaking.
    if (speechToken_) SpeechActivity::shared().endSpeech(*speechToken_);
}

void AVSpeechOutput::speak(const std::string& text) {
    const std::string trimmed = unicode::trimmed(text);
    if (trimmed.empty()) return;
    queue_.push_back(trimmed);
    next();
}

void AVSpeechOutput::next() {
    if (busy_ || queue_.empty()) return;
    busy_ = true;
    const std::string text = queue_.front();
    queue_.pop_front();
    utterances_.push_back(text);
    started();
    speak(text, generation_);
}

QCoro::Task<> AVSpeechOutput::speak(std::string text, int generation) {
    QPointer<AVSpeechOutput> self(this);
    // The worker gets its own copies of the function and the text, so it never touches this
    // object, which may be gone before it finishes.
    auto synthesizing = VoiceWork::run([synth = synthesize, text] { return synth(text); });
    std::optional<std::string> audio = co_await synthesizing;
    if (!self || generation != generation_) co_return;
    auto done = [self, generation](bool) {
        if (!self || generation != self->generation_) return;
        self->busy_ = false;
        // The next utterance starts before this one ends, so a run keeps one token.
        self->next();
        // With two queued texts the count goes 1, then 2 inside next(), then 1 here, never
        // reaching 0 between them.
        self->ended();
    };
    if (!audio) done(false);
    else player_->play(*audio, done);
}

void AVSpeechOutput::stop() {
    queue_.clear();
    if (!busy_) return;
    // Raised before the player stops: a late synthesis or playback callback still carries the old
    // number and returns without clearing busy_ or ending the utterance twice.
    ++generation_;
    busy_ = false;
    EspeakSynthesizer::cancel();
    player_->stop();
    ended();  // the cancelled utterance
}

void AVSpeechOutput::started() {
    ++outstanding_;
    if (!speechToken_) speechToken_ = SpeechActivity::shared().beginSpeech();
}

void AVSpeechOutput::ended() {
    outstanding_ = std::max(outstanding_ - 1, 0);
    if (outstanding_ == 0 && speechToken_) {
        SpeechActivity::shared().endSpeech(*speechToken_);
        speechToken_.reset();
    }
}

}  // namespace kestrune
