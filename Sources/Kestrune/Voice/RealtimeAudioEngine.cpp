/*
 * Carries a call's sound both ways. Captured bytes go from readCapture through convertAndEmit,
 * which resamples and mixes to mono, and cleanAndQueue, which cleans them and packs them as 16-bit
 * samples, until pendingChunk_ holds a frame for sink. Received audio goes from play into
 * playQueue_, and pumpPlayback moves it to the output as room appears, showing the same samples to
 * the voice processing. start opens both streams before it sets running_, stop undoes this through
 * teardown, and followDevices swaps either stream during a call.
 */
#include "Voice/RealtimeAudioEngine.h"

#include <QIODevice>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Support/Log.h"
#include "Support/UserDefaults.h"
#include "Voice/MicDevices.h"
#include "Voice/OutputDevices.h"
#include "Voice/SpeechActivity.h"
#include "Voice/WavAudio.h"

namespace kestrune {

RealtimeAudioEngine::RealtimeAudioEngine(QObject* parent) : QObject(parent) {
    pump_ = new QTimer(this);
    // The output frees room as it plays, so whatever did not fit during play is written on these
    // ticks.
    pump_->setInterval(10);
    connect(pump_, &QTimer::timeout, this, &RealtimeAudioEngine::pumpPlayback);
}

RealtimeAudioEngine::~RealtimeAudioEngine() {
    // Only from the defaults it was added to; one replaced since keeps a guarded no-op.
    if (settingsObserver_ && settingsDefaults_ == &UserDefaults::standard())
        UserDefaults::standard().removeObserver(*settingsObserver_);
    stop();
}

void RealtimeAudioEngine::start(Sink frameSink) {
    if (running_) return;
    media::Backend* backend = media::backend();
    if (!backend) {
        log::tagged("KRN-CALL", "audio start failed: " + media::error());
        return;
    }
    const media::Device input = MicDevices::pinnedDevice();
    const media::Device outputDevice = OutputDevices::preferredDevice();
    if (input.isNull() || outputDevice.isNull()) {
        log::tagged("KRN-CALL", std::string("audio start failed: ") +
                                    (input.isNull() ? "no audio input device" : "no audio output device"));
        return;
    }
    sink = std::move(frameSink);
    pendingChunk_.clear();
    resamplePosition_ = 0;
    voice_ = media::openVoiceProcessing(wireRate);
    if (!voice_) log::tagged("KRN-CALL", "the microphone is not cleaned: no echo cancellation at 24 kHz");
    if (!openCapture(input) || !openPlayback(outputDevice)) {
        log::tagged("KRN-CALL", "audio start failed: the audio device did not start");
        // stop would return at once here because running_ is still false, so whatever was opened
        // is closed directly.
        teardown();
        return;
    }
    // The watchers are registered once and stay through later stops and starts; followDevices
    // ignores them while no call runs.
    if (!watching_) {
        backend->watchDevices(this, [this] { followDevices(); });
        settingsDefaults_ = &UserDefaults::standard();
        settingsObserver_ = settingsDefaults_->addObserver([self = QPointer<RealtimeAudioEngine>(this)](const std::string& key) {
            // The change is handled from the event loop, not inside the settings write that caused
            // it.
            if (self && (key == MicDevices::pinnedKey || key == OutputDevices::preferredKey))
                QMetaObject::invokeMethod(self, [self] {
                    if (self) self->followDevices();
                }, Qt::QueuedConnection);
        });
        watching_ = true;
    }
    pump_->start();
    running_ = true;
}

bool RealtimeAudioEngine::openCapture(const media::Device& device) {
    media::Backend* backend = media::backend();
    if (!backend) return false;
    const media::Format wire{wireRate, 1, media::SampleFormat::int16};
    // Capturing in the wire format leaves nothing to resample; otherwise the device's own format
    // is kept in captureFormat_, which readCapture needs to decode the bytes.
    captureFormat_ = backend->supports(device, true, wire) ? wire : backend->preferredFormat(device, true);
    source_ = media::openInput(device, captureFormat_);
    if (source_) {
        source_->setBufferSize(captureFormat_.bytesForDuration(100000));
        capture_ = source_->start();
    }
    // Relies on capture_ being null on entry, as closeCapture leaves it: when openInput gives
    // nothing, the test ends at capture_ and source_ is not dereferenced.
    if (!capture_ || source_->error() != media::StreamError::none) {
        closeCapture();
        return false;
    }
    connect(capture_, &QIODevice::readyRead, this, &RealtimeAudioEngine::readCapture);
    inputDevice_ = device;
    return true;
}

bool RealtimeAudioEngine::openPlayback(const media::Device& device) {
    output_ = media::openOutput(device, {wireRate, 1, media::SampleFormat::float32});
    if (output_) playback_ = output_->start();
    if (!playback_ || output_->error() != media::StreamError::none) {
        closePlayback();
        return false;
    }
    outputDevice_ = device;
    return true;
}

void RealtimeAudioEngine::closeCapture() {
    // Disconnected first, so that a readyRead raised while the source stops does not reach
    // readCapture.
    if (capture_) disconnect(capture_, nullptr, this, nullptr);
    if (source_) source_->stop();
    source_.reset();
    capture_ = nullptr;
    inputDevice_ = {};
}

void RealtimeAudioEngine::closePlayback() {
    if (output_) output_->stop();
    output_.reset();
    playback_ = nullptr;
    outputDevice_ = {};
}

void RealtimeAudioEngine::followDevices() {
    if (!running_) return;
    // A device that went with no other to take its place leaves the call as it is until one comes.
    const media::Device input = MicDevices::pinnedDevice();
    // A failed switch leaves inputDevice_ empty, so the next device or settings change tries
    // again, even for the same microphone.
    if (!input.isNull() && input.id != inputDevice_.id) {
        closeCapture();
        const bool ok = openCapture(input);
        log::tagged("KRN-CALL", "microphone " + input.description.toStdString() + (ok ? " now in use" : " did not start"));
    }
    const media::Device output = OutputDevices::preferredDevice();
    if (!output.isNull() && output.id != outputDevice_.id) {
        closePlayback();
        const bool ok = openPlayback(output);
        log::tagged("KRN-CALL", "output " + output.description.toStdString() + (ok ? " now in use" : " did not start"));
        // playQueue_ survives the switch, so speech still waiting goes on at the new output.
        if (ok) pumpPlayback();
    }
}

void RealtimeAudioEngine::teardown() {
    pump_->stop();
    closeCapture();
    closePlayback();
    voice_.reset();
    nearFrame_.clear();
    farFrame_.clear();
    playQueue_.clear();
    pendingChunk_.clear();
    // Zero matches no usable format, so the next call's first samples log the converter and
    // restart the resampling position.
    lastCaptureRate_ = lastCaptureChannels_ = 0;
}

void RealtimeAudioEngine::stop() {
    if (!running_) return;
    running_ = false;
    teardown();
}

void RealtimeAudioEngine::readCapture() {
    if (!capture_) return;
    const QByteArray bytes = capture_->readAll();
    const int channels = captureFormat_.channels;
    const int width = captureFormat_.bytesPerSample();
    if (channels <= 0 || width <= 0) return;
    // Counts samples, not frames: 1920 bytes of 16-bit stereo are 960 samples, which
    // convertAndEmit treats as 480 frames.
    const size_t count = size_t(bytes.size()) / size_t(width);
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = captureFormat_.normalized(bytes.constData() + i * size_t(width));
    convertAndEmit(samples, captureFormat_.sampleRate, channels);
}

void RealtimeAudioEngine::convertAndEmit(const std::vector<float>& samples, int sampleRate, int channels) {
    if (sampleRate <= 0 || channels <= 0) return;
    if (sampleRate != lastCaptureRate_ || channels != lastCaptureChannels_) {
        log::tagged("KRN-CALL", "mic converter: " + std::to_string(sampleRate) + " Hz " + std::to_string(channels) +
                                    " ch -> 24kHz int16");
        lastCaptureRate_ = sampleRate;
        lastCaptureChannels_ = channels;
        resamplePosition_ = 0;
    }
    const size_t frames = samples.size() / size_t(channels);
    // The captured frames that one wire sample covers: 2 at 48 kHz, 1.8375 at 44.1 kHz. Each wire
    // sample takes the frame at the rounded-down position and averages its channels.
    const double step = double(sampleRate) / wireRate;
    std::vector<float> wire;
    wire.reserve(size_t(double(frames) / step) + 1);
    for (; resamplePosition_ < double(frames); resamplePosition_ += step) {
        const size_t k = size_t(resamplePosition_);
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += samples[k * size_t(channels) + size_t(c)];
        wire.push_back(sum / float(channels));
    }
    // Carries the position into the next buffer. At 44.1 kHz, 480 frames give 262 samples and end
    // at 481.425, so the next buffer starts at 1.425; restarting at 0 would break the even spacing
    // at each seam.
    resamplePosition_ -= double(frames);
    cleanAndQueue(wire.data(), wire.size());
    // One call may complete no frame or several: with 5280 bytes pending, one frame goes out and
    // 480 bytes wait.
    while (pendingChunk_.size() >= chunkBytes) {
        const std::string frame(pendingChunk_.constData(), chunkBytes);
        pendingChunk_.remove(0, chunkBytes);
        if (sink) sink(frame);
    }
}

void RealtimeAudioEngine::cleanAndQueue(const float* samples, size_t count) {
    auto append = [this](const float* from, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // Clamping keeps loud samples from wrapping round: 1.5 becomes 32767. The low byte
            // goes first, so 0.5 becomes 16384 and is stored as the hex bytes 00 40.
            const auto s = int16_t(std::lround(std::clamp(from[i], -1.0f, 1.0f) * 32767.0f));
            pendingChunk_.append(char(s & 0xFF));
            pendingChunk_.append(char((s >> 8) & 0xFF));
        }
    };
    if (!voice_) return append(samples, count);
    const size_t frame = voice_->frameSamples();
    nearFrame_.insert(nearFrame_.end(), samples, samples + count);
    size_t done = 0;
    // process changes the samples in place and is given whole frames only. If a frame is 240
    // samples, 250 waiting samples send 240 on and leave 10 for the next call.
    for (; nearFrame_.size() - done >= frame; done += frame) {
        voice_->process(nearFrame_.data() + done);
        append(nearFrame_.data() + done, frame);
    }
    nearFrame_.erase(nearFrame_.begin(), nearFrame_.begin() + std::ptrdiff_t(done));
}

void RealtimeAudioEngine::playedToSpeaker(const char* floats, qint64 bytes) {
    if (!voice_ || bytes <= 0) return;
    const size_t frame = voice_->frameSamples();
    const size_t count = size_t(bytes) / sizeof(float);
    const size_t old = farFrame_.size();
    farFrame_.resize(old + count);
    std::memcpy(farFrame_.data() + old, floats, count * sizeof(float));
    size_t done = 0;
    // The played samples are cut into frames of the same size as the microphone's, and a remainder
    // waits in farFrame_.
    for (; farFrame_.size() - done >= frame; done += frame) voice_->played(farFrame_.data() + done);
    farFrame_.erase(farFrame_.begin(), farFrame_.begin() + std::ptrdiff_t(done));
}

std::vector<float> RealtimeAudioEngine::floatSamples(const std::string& pcm16) {
    std::vector<float> out(pcm16.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto lo = uint8_t(pcm16[2 * i]), hi = uint8_t(pcm16[2 * i + 1]);
        // The hex bytes 00 80 become -1.0 and 00 40 become 0.5; the highest sample, 32767, stays
        // just below 1.0.
        out[i] = float(int16_t(uint16_t(lo | hi << 8))) * (1.0f / 32768.0f);
    }
    return out;
}

void RealtimeAudioEngine::play(const std::string& pcm16) {
    if (!running_ || !output_) return;
    const auto samples = floatSamples(pcm16);
    if (samples.empty()) return;
    // The level covers the whole buffer and is reported on arrival, which can be before the sound
    // is heard.
    SpeechActivity::shared().report(WavAudio::rms(samples.data(), samples.size()));
    playQueue_.append(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    pumpPlayback();
}

void RealtimeAudioEngine::pumpPlayback() {
    if (!output_ || !playback_ || playQueue_.isEmpty()) return;
    const qsizetype room = std::min<qsizetype>(qsizetype(output_->bytesFree()), playQueue_.size());
    // Offers whole floats only: with 1026 bytes free and more queued, 1024 are offered.
    const qsizetype whole = room - room % qsizetype(sizeof(float));
    if (whole <= 0) return;
    const qint64 written = playback_->write(playQueue_.constData(), whole);
    if (written <= 0) return;
    // The output may take less than offered, so only what it took is passed on and then removed.
    // The order matters, because the samples are read from the front of the queue.
    playedToSpeaker(playQueue_.constData(), written - written % qint64(sizeof(float)));
    playQueue_.remove(0, qsizetype(written));
}

void RealtimeAudioEngine::flush() {
    playQueue_.clear();
    if (!running_ || !output_) return;
    // Clearing playQueue_ does not reach audio already handed to the stream, so the stream is
    // reset and restarted, and playback_ must be replaced by what that start returns.
    output_->reset();
    playback_ = output_->start();
}

}  // namespace kestrune
