/*
 * Delivers sound to a callback as interleaved floats, either whenever the microphone's device has
 * bytes to read or on a timer that steps through a decoded WAV file.
 */
#include "Voice/AudioCapture.h"

#include <QIODevice>
#include <QTimer>

#include "Voice/MicDevices.h"

namespace kestrune {

MicrophoneCapture::~MicrophoneCapture() { stop(); }

Result<void, std::string> MicrophoneCapture::start(Samples onSamples) {
    // Starting while already running succeeds without effect: the first callback stays in use.
    if (source_) return {};
    if (!media::backend()) return unexpected(media::error());
    const media::Device device = MicDevices::pinnedDevice();
    if (device.isNull()) return unexpected(std::string("no microphone is connected"));
    const media::Format format = media::backend()->preferredFormat(device, true);
    source_ = media::openInput(device, format);
    if (!source_) return unexpected(std::string("no microphone is connected"));
    io_ = source_->start();
    if (!io_ || source_->error() != media::StreamError::none) {
        // Releases the stream, since a source_ left set would make the next start() report success
        // without capturing.
        stop();
        return unexpected(std::string("the audio input did not start"));
    }
    connect(io_, &QIODevice::readyRead, this, [this, format, onSamples] {
        if (!io_) return;
        const QByteArray bytes = io_->readAll();
        const int width = format.bytesPerSample();
        if (width <= 0) return;
        // Whole samples only: 7 bytes at a width of 2 give 3 samples.
        std::vector<float> samples(size_t(bytes.size()) / size_t(width));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = format.normalized(bytes.constData() + i * size_t(width));
        onSamples(samples, format.sampleRate, format.channels);
    });
    return {};
}

void MicrophoneCapture::stop() {
    if (!source_) return;
    // Disconnected first, so that stopping the stream cannot deliver one more block.
    if (io_) io_->disconnect(this);
    source_->stop();
    source_.reset();
    io_ = nullptr;
}

WavFileCapture::WavFileCapture(std::string wavBytes, int intervalMs, QObject* parent)
    : AudioCapture(parent), bytes_(std::move(wavBytes)), intervalMs_(intervalMs) {}

Result<void, std::string> WavFileCapture::start(Samples onSamples) {
    auto audio = WavAudio::decode(bytes_);
    if (!audio) return unexpected(std::string("not a readable WAV file"));
    audio_ = std::move(*audio);
    onSamples_ = std::move(onSamples);
    position_ = 0;
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] {
        const size_t frames = 4096;
        const auto channels = size_t(audio_.channels);
        // Zero-filled, so a short tail is padded. Of 5000 frames the first block takes 4096, the
        // second 904 followed by 3192 of silence, and later ones are silent throughout.
        std::vector<float> block(frames * channels, 0.0f);
        if (position_ < audio_.frames()) {
            const size_t n = std::min(frames, audio_.frames() - position_);
            std::copy_n(audio_.samples.begin() + long(position_ * channels), n * channels, block.begin());
        }
        // Advances by a full block even past the end, which is what turns exhausted() true: 8192
        // against 5000 frames.
        position_ += frames;
        onSamples_(block, audio_.sampleRate, audio_.channels);
    });
    timer_->start(intervalMs_);
    return {};
}

void WavFileCapture::stop() {
    if (timer_) timer_->stop();
}

}  // namespace kestrune
