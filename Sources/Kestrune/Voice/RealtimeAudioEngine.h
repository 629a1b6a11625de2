#pragma once
// The audio of a realtime call: the microphone converted to the providers' wire format (24 kHz
// mono 16-bit PCM), cleaned of the model's voice coming back from the speakers and of steady
// noise, in 100 ms frames handed to a sink; and the model's audio (the same format) played on the
// preferred output with its level reported to the speech activity. A call follows the devices:
// when the pinned or default microphone or output changes, its audio moves there.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MediaBackend.h"

class QIODevice;
class QTimer;

namespace kestrune {

class UserDefaults;

class RealtimeAudioEngine : public QObject {
    Q_OBJECT
public:
    static constexpr int wireRate = 24000;
    static constexpr int chunkBytes = 4800;  // 2,400 samples = 100 ms

    explicit RealtimeAudioEngine(QObject* parent = nullptr);
    ~RealtimeAudioEngine() override;

    using Sink = std::function<void(const std::string& frame)>;
    // Does nothing when running; logs "KRN-CALL audio start failed: ..." and stays stopped when
    // there is no device or the audio does not start.
    void start(Sink sink);
    void stop();
    void play(const std::string& pcm16);
    // Drops the audio queued for playing.
    void flush();

    bool running() const { return running_; }
    // The devices the call's audio is on now (empty ids while stopped).
    const media::Device& inputDevice() const { return inputDevice_; }
    const media::Device& outputDevice() const { return outputDevice_; }
    bool cleansMicrophone() const { return bool(voice_); }
    size_t pendingChunkSize() const { return size_t(pendingChunk_.size()); }
    size_t queuedPlaybackBytes() const { return size_t(playQueue_.size()); }

    // Captured samples (interleaved floats at their own rate and channel count) to wire frames.
    void convertAndEmit(const std::vector<float>& samples, int sampleRate, int channels);
    // 16-bit little-endian PCM to floats (a trailing odd byte is ignored).
    static std::vector<float> floatSamples(const std::string& pcm16);

    // Replaceable for tests: where frames go while no capture runs.
    Sink sink;

private:
    void readCapture();
    void pumpPlayback();
    void teardown();
    // Both return false when the device did not start; the stream is then closed.
    bool openCapture(const media::Device& device);
    bool openPlayback(const media::Device& device);
    void closeCapture();
    void closePlayback();
    // Moves the audio to the devices now pinned, preferred or default.
    void followDevices();
    // Wire samples through the cleaning stage, whole 10 ms frames at a time, into the chunk.
    void cleanAndQueue(const float* samples, size_t count);
    void playedToSpeaker(const char* floats, qint64 bytes);

    bool running_ = false;
    media::Device inputDevice_;
    media::Device outputDevice_;
    media::VoiceProcessingPtr voice_;
    std::vector<float> nearFrame_;
    std::vector<float> farFrame_;
    bool watching_ = false;
    // The settings' choice of microphone and output, followed too.
    std::optional<size_t> settingsObserver_;
    UserDefaults* settingsDefaults_ = nullptr;
    media::StreamPtr source_;
    QIODevice* capture_ = nullptr;
    media::Format captureFormat_;
    media::StreamPtr output_;
    QIODevice* playback_ = nullptr;
    QTimer* pump_ = nullptr;
    QByteArray pendingChunk_;
    QByteArray playQueue_;
    double resamplePosition_ = 0;
    int lastCaptureRate_ = 0;
    int lastCaptureChannels_ = 0;
};

}  // namespace kestrune
