/*
 * Decodes a WAV, feeds its samples to an output stream and calls one waiting callback when the
 * playback ends. play reuses or opens the stream; the stream's state callback, stop and the
 * destructor then all lead to finish, which clears the playing flag, gives back the speech
 * activity and releases the waiter. Meanwhile a timer reports the level at the current playback
 * position.
 */
#include "Voice/WavPlayer.h"

#include <QBuffer>
#include <QTimer>

#include "Support/Log.h"
#include "Voice/OutputDevices.h"
#include "Voice/SpeechActivity.h"
#include "Voice/WavAudio.h"

namespace kestrune {

WavPlayer::WavPlayer(QObject* parent) : QObject(parent) {
    levelTimer_ = new QTimer(this);
    levelTimer_->setInterval(23);  // about one 1024-frame block at 44.1 kHz
    connect(levelTimer_, &QTimer::timeout, this, &WavPlayer::reportLevel);
}

// A waiter still pending is released with true here as well, so its callback must not rely on the
// player living on.
WavPlayer::~WavPlayer() {
    if (sink_) sink_->stop();
    finish();
}

void WavPlayer::play(const std::string& data, std::function<void(bool)> done) {
    if (pending_) {
        // One waiter at a time: the earlier one is released as if stopped.
        if (sink_) sink_->stop();
        finish();
    }
    auto audio = WavAudio::decode(data);
    if (!audio) {
        lastError_ = "not a readable WAV file";
        done(false);
        return;
    }
    if (!media::backend()) {
        lastError_ = media::error();
        done(false);
        return;
    }
    const media::Device device = OutputDevices::preferredDevice();
    if (device.isNull()) {
        lastError_ = "no audio output device";
        log::info("WavPlayer", "no audio output device; nothing is played");
        done(false);
        return;
    }
    const media::Format format{audio->sampleRate, audio->channels, media::SampleFormat::float32};
    // The stream is kept for the next file while format and device stay the same; a change of
    // either opens a new one and counts in connections_.
    if (!sink_ || currentFormat_ != format || deviceID_ != device.id) {
        if (sink_) sink_->stop();
        sink_ = media::openOutput(device, format);
        if (!sink_) {
            currentFormat_.reset();
            lastError_ = "no audio output device";
            done(false);
            return;
        }
        currentFormat_ = format;
        deviceID_ = device.id;
        ++connections_;
        sink_->onStateChanged = [this](media::StreamState state) {
            // State changes outside a playback are ignored, so a stop that has already been
            // handled does not finish twice.
            if (!isPlaying_) return;
            if (state == media::StreamState::idle || state == media::StreamState::stopped) {
                // Idle: every sample has left; stopped: an error or stop().
                sink_->stop();
                finish();
            }
        };
    }
    if (buffer_) buffer_->deleteLater();
    // The samples are copied into a member because the buffer reads them through a pointer during
    // playback, after audio is gone; reportLevel reads them too.
    bytes_ = QByteArray(reinterpret_cast<const char*>(audio->samples.data()),
                        qsizetype(audio->samples.size() * sizeof(float)));
    buffer_ = new QBuffer(&bytes_, this);
    buffer_->open(QIODevice::ReadOnly);
    // Waiter and flag are set before start, so a state change raised from within it finds them.
    pending_ = std::move(done);
    isPlaying_ = true;
    sink_->start(buffer_);
    if (sink_->error() != media::StreamError::none || sink_->state() == media::StreamState::stopped) {
        lastError_ = "the audio output did not start";
        isPlaying_ = false;
        auto waiter = std::move(pending_);
        pending_ = nullptr;
        // The state callback may have released the waiter during start, hence the check.
        if (waiter) waiter(false);
        return;
    }
    // Begun only when no token is held, so every begin is matched by the end calls in finish.
    if (!speechToken_) {
        speechToken_ = SpeechActivity::shared().beginSpeech();
        SpeechActivity::shared().beginLevelSource();
        levelTimer_->start();
    }
}

void WavPlayer::stop() {
    if (sink_) sink_->stop();
    finish();
}

void WavPlayer::finish() {
    isPlaying_ = false;
    levelTimer_->stop();
    if (speechToken_) {
        SpeechActivity::shared().endSpeech(*speechToken_);
        SpeechActivity::shared().endLevelSource();
        speechToken_.reset();
    }
    if (pending_) {
        // Moved out and cleared before the call, so a waiter that starts the next play does not
        // meet itself as pending. A second finish finds nothing left to release.
        auto waiter = std::move(pending_);
        pending_ = nullptr;
        waiter(true);
    }
}

void WavPlayer::reportLevel() {
    if (!sink_ || !currentFormat_ || bytes_.isEmpty()) return;
    const int channels = currentFormat_->channels;
    const size_t totalFrames = size_t(bytes_.size()) / sizeof(float) / size_t(channels);
    // Played time turned into a frame index: 500000 microseconds at 44100 Hz is frame 22050.
    const size_t at = size_t(double(sink_->processedUSecs()) * currentFormat_->sampleRate / 1e6);
    if (at >= totalFrames) {
        SpeechActivity::shared().report(0);
        return;
    }
    const size_t count = std::min<size_t>(1024, totalFrames - at);
    const auto* samples = reinterpret_cast<const float*>(bytes_.constData()) + at * size_t(channels);
    // The level comes from the first channel, over at most 1024 frames.
    SpeechActivity::shared().report(WavAudio::rms(samples, count, size_t(channels)));
}

}  // namespace kestrune
