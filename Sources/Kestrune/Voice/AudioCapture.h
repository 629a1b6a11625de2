#pragma once
// Where push-to-talk's audio comes from: the pinned microphone, or a WAV file played in at its
// own pace (for tests and diagnostics). Samples arrive on the main thread as interleaved floats.
#include <QObject>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "Platform/MediaBackend.h"
#include "Support/Result.h"
#include "Voice/WavAudio.h"

class QIODevice;
class QTimer;

namespace kestrune {

class AudioCapture : public QObject {
    Q_OBJECT
public:
    using Samples = std::function<void(const std::vector<float>& samples, int sampleRate, int channels)>;
    using QObject::QObject;
    // Fails with the reason when capture cannot start.
    virtual Result<void, std::string> start(Samples onSamples) = 0;
    virtual void stop() = 0;
};

class MicrophoneCapture : public AudioCapture {
    Q_OBJECT
public:
    using AudioCapture::AudioCapture;
    ~MicrophoneCapture() override;
    Result<void, std::string> start(Samples onSamples) override;
    void stop() override;

private:
    media::StreamPtr source_;
    QIODevice* io_ = nullptr;
};

class WavFileCapture : public AudioCapture {
    Q_OBJECT
public:
    // Delivers 4096-frame blocks every `intervalMs`; when the file ends, silence follows.
    WavFileCapture(std::string wavBytes, int intervalMs, QObject* parent = nullptr);
    Result<void, std::string> start(Samples onSamples) override;
    void stop() override;
    bool exhausted() const { return position_ >= audio_.frames(); }

private:
    std::string bytes_;
    PCMAudio audio_;
    size_t position_ = 0;
    int intervalMs_;
    QTimer* timer_ = nullptr;
    Samples onSamples_;
};

}  // namespace kestrune
