#pragma once
// Sound devices, audio streams and video playback, from a library of their own opened on first
// use: what Qt Multimedia and the sound server's libraries bring costs a start that never plays
// or records anything nothing. Only the plain types below cross into that library.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QIODevice;
class QObject;

namespace kestrune::media {

// One sound device; an empty id stands for none.
struct Device {
    QByteArray id;
    QString description;
    bool isNull() const { return id.isEmpty(); }
};

enum class SampleFormat { unknown, uint8, int16, int32, float32 };

struct Format {
    int sampleRate = 0;
    int channels = 0;
    SampleFormat sample = SampleFormat::unknown;
    bool operator==(const Format&) const = default;

    int bytesPerSample() const {
        switch (sample) {
        case SampleFormat::uint8: return 1;
        case SampleFormat::int16: return 2;
        case SampleFormat::int32:
        case SampleFormat::float32: return 4;
        case SampleFormat::unknown: break;
        }
        return 0;
    }
    int64_t bytesForDuration(int64_t microseconds) const {
        return int64_t(bytesPerSample()) * channels * (int64_t(sampleRate) * microseconds / 1000000);
    }
    // One sample at `data` as a float in [-1, 1].
    float normalized(const char* data) const {
        switch (sample) {
        case SampleFormat::uint8: return (float(uint8_t(*data)) - 128.0f) / 128.0f;
        case SampleFormat::int16: {
            int16_t v;
            std::memcpy(&v, data, sizeof v);
            return float(v) / 32768.0f;
        }
        case SampleFormat::int32: {
            int32_t v;
            std::memcpy(&v, data, sizeof v);
            return float(double(v) / 2147483648.0);
        }
        case SampleFormat::float32: {
            float v;
            std::memcpy(&v, data, sizeof v);
            return v;
        }
        case SampleFormat::unknown: break;
        }
        return 0;
    }
};

// In the order of Qt's own audio states and errors, which the diagnostics print by number.
enum class StreamState { active, suspended, stopped, idle };
enum class StreamError { none, open, io, underrun, fatal };

// An audio output (sink) or input (source) on one device in one format.
class AudioStream {
public:
    // Push mode: the device to write the output to or read the input from; null when it failed.
    virtual QIODevice* start() = 0;
    // Pull mode (outputs): plays what `source` holds.
    virtual void start(QIODevice* source) = 0;
    virtual void stop() = 0;
    virtual void reset() = 0;
    virtual StreamState state() const = 0;
    virtual StreamError error() const = 0;
    virtual int64_t processedUSecs() const = 0;
    virtual int64_t bytesFree() const = 0;
    virtual void setBufferSize(int64_t bytes) = 0;
    // Called on the stream's thread as its state changes.
    std::function<void(StreamState)> onStateChanged;

protected:
    virtual ~AudioStream() = default;
    friend struct Release;
    // Goes once control is back in the event loop: a stream may be dropped from its own callback.
    virtual void release() = 0;
};

// A muted video looping for ever; each new frame goes to `onFrame`.
class VideoLoop {
public:
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool playing() const = 0;
    virtual bool loopsForever() const = 0;
    virtual bool hasAudioOutput() const = 0;
    virtual int64_t positionMs() const = 0;
    virtual QString errorString() const = 0;

protected:
    virtual ~VideoLoop() = default;
    friend struct Release;
    virtual void release() = 0;
};

// A call's microphone cleaned of the far end's voice as it comes back out of the speakers and of
// steady noise: mono 10 ms frames of floats in [-1, 1] at one rate. Deterministic: the same
// frames in give the same frames out.
class VoiceProcessing {
public:
    virtual size_t frameSamples() const = 0;
    // A frame just handed to the speaker: the echo to look for.
    virtual void played(const float* frame) = 0;
    // A microphone frame, cleaned in place; false when the stage failed and left it as it was.
    virtual bool process(float* frame) = 0;

protected:
    virtual ~VoiceProcessing() = default;
    friend struct Release;
    virtual void release() = 0;
};

struct Release {
    void operator()(AudioStream* s) const { s->release(); }
    void operator()(VideoLoop* v) const { v->release(); }
    void operator()(VoiceProcessing* v) const { v->release(); }
};
using StreamPtr = std::unique_ptr<AudioStream, Release>;
using VideoPtr = std::unique_ptr<VideoLoop, Release>;
using VoiceProcessingPtr = std::unique_ptr<VoiceProcessing, Release>;

class Backend {
public:
    virtual std::vector<Device> inputs() const = 0;
    virtual std::vector<Device> outputs() const = 0;
    virtual Device defaultInput() const = 0;
    virtual Device defaultOutput() const = 0;
    virtual Format preferredFormat(const Device& device, bool input) const = 0;
    virtual bool supports(const Device& device, bool input, const Format& format) const = 0;
    // Null when the device is gone.
    virtual AudioStream* openOutput(const Device& device, const Format& format) = 0;
    virtual AudioStream* openInput(const Device& device, const Format& format) = 0;
    virtual VideoLoop* openVideo(const QString& path, std::function<void(const QImage&)> onFrame) = 0;
    // Null when the rate is one the stage cannot take.
    virtual VoiceProcessing* openVoiceProcessing(int sampleRate) = 0;
    // `changed` runs on the GUI thread whenever the devices or the system's default ones change,
    // until `context` goes.
    virtual void watchDevices(QObject* context, std::function<void()> changed) = 0;

protected:
    virtual ~Backend() = default;
};

// The backend, its library opened on the first call; null when it cannot be, error() says why.
Backend* backend();
const std::string& error();

inline StreamPtr openOutput(const Device& device, const Format& format) {
    Backend* b = backend();
    return StreamPtr(b ? b->openOutput(device, format) : nullptr);
}
inline StreamPtr openInput(const Device& device, const Format& format) {
    Backend* b = backend();
    return StreamPtr(b ? b->openInput(device, format) : nullptr);
}
inline VoiceProcessingPtr openVoiceProcessing(int sampleRate) {
    Backend* b = backend();
    return VoiceProcessingPtr(b ? b->openVoiceProcessing(sampleRate) : nullptr);
}

}  // namespace kestrune::media

// What the library exports: its one backend, alive to the end of the process.
extern "C" kestrune::media::Backend* kestrune_media_backend();
