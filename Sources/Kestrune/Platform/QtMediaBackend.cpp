// The media library (libkestrune-media.so): the media backend on Qt Multimedia. It is opened by
// Platform/MediaBackend.cpp on first use and links nothing of the application.
#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include "Platform/MediaBackend.h"
#include "Platform/PulseDefaults.h"
#include "Platform/VoiceProcessingStage.h"

namespace kestrune::media {
namespace {

// An unknown sample format is left unset, which makes the resulting QAudioFormat invalid; the rate
// and channel count are still carried over.
QAudioFormat toQt(const Format& f) {
    QAudioFormat q;
    q.setSampleRate(f.sampleRate);
    q.setChannelCount(f.channels);
    switch (f.sample) {
    case SampleFormat::uint8: q.setSampleFormat(QAudioFormat::UInt8); break;
    case SampleFormat::int16: q.setSampleFormat(QAudioFormat::Int16); break;
    case SampleFormat::int32: q.setSampleFormat(QAudioFormat::Int32); break;
    case SampleFormat::float32: q.setSampleFormat(QAudioFormat::Float); break;
    case SampleFormat::unknown: break;
    }
    return q;
}

// The reverse of toQt(): a Qt sample format without a counterpart becomes `unknown`, with the rate
// and channel count kept.
Format fromQt(const QAudioFormat& q) {
    Format f{q.sampleRate(), q.channelCount(), SampleFormat::unknown};
    switch (q.sampleFormat()) {
    case QAudioFormat::UInt8: f.sample = SampleFormat::uint8; break;
    case QAudioFormat::Int16: f.sample = SampleFormat::int16; break;
    case QAudioFormat::Int32: f.sample = SampleFormat::int32; break;
    case QAudioFormat::Float: f.sample = SampleFormat::float32; break;
    default: break;
    }
    return f;
}

Device fromQt(const QAudioDevice& d) { return {d.id(), d.description()}; }

// Matches by id alone and ignores the description, so a caller that knows only a name can search
// with a Device holding just that. No match gives a null QAudioDevice, which callers test with
// isNull().
QAudioDevice find(const QList<QAudioDevice>& all, const Device& d) {
    for (const auto& a : all)
        if (a.id() == d.id) return a;
    return {};
}

StreamState fromQt(QAudio::State s) {
    switch (s) {
    case QAudio::ActiveState: return StreamState::active;
    case QAudio::SuspendedState: return StreamState::suspended;
    case QAudio::StoppedState: return StreamState::stopped;
    case QAudio::IdleState: return StreamState::idle;
    }
    // Reached only by a value outside the enumerators above; such a stream counts as stopped.
    return StreamState::stopped;
}

StreamError fromQt(QAudio::Error e) {
    switch (e) {
    case QAudio::NoError: return StreamError::none;
    case QAudio::OpenError: return StreamError::open;
    case QAudio::IOError: return StreamError::io;
    case QAudio::UnderrunError: return StreamError::underrun;
    case QAudio::FatalError: return StreamError::fatal;
    }
    return StreamError::fatal;
}

// QAudioSink and QAudioSource share their interface but no base class.
template <typename Q>
class Stream final : public QObject, public AudioStream {
public:
    // onStateChanged is read when the signal comes, not when the connection is made, so it may be
    // set or replaced after construction, and an empty one is skipped.
    Stream(const QAudioDevice& device, const QAudioFormat& format) : q_(device, format) {
        QObject::connect(&q_, &Q::stateChanged, this, [this](QAudio::State s) {
            if (onStateChanged) onStateChanged(fromQt(s));
        });
    }
    QIODevice* start() override { return q_.start(); }
    // Pull mode, where the sink itself reads from `source`, exists here for playback only; on a
    // capture stream this call does nothing.
    void start(QIODevice* source) override {
        if constexpr (std::is_same_v<Q, QAudioSink>) q_.start(source);
        else (void)source;
    }
    void stop() override { q_.stop(); }
    void reset() override { q_.reset(); }
    StreamState state() const override { return fromQt(q_.state()); }
    StreamError error() const override { return fromQt(q_.error()); }
    int64_t processedUSecs() const override { return q_.processedUSecs(); }
    // QAudioSource has no bytesFree(), so the branch has to be settled at compile time; a capture
    // stream reports 0.
    int64_t bytesFree() const override {
        if constexpr (std::is_same_v<Q, QAudioSink>) return q_.bytesFree();
        else return 0;
    }
    // Qt takes the size into account only when it is set before start().
    void setBufferSize(int64_t bytes) override { q_.setBufferSize(qsizetype(bytes)); }

private:
    // Deletion waits for the event loop, so the callback goes first: a state change that arrives
    // in between finds nothing to call and cannot reach an owner that has already let go.
    void release() override {
        onStateChanged = nullptr;
        deleteLater();
    }
    Q q_;
};

// Plays a local file in an endless loop and hands each frame to `onFrame` as a QImage. The player
// and the sink are children of this object and are deleted with it.
class Video final : public QObject, public VideoLoop {
public:
    Video(const QString& path, std::function<void(const QImage&)> onFrame) : onFrame_(std::move(onFrame)) {
        // Qt's own FFmpeg backend plays the common formats without any GStreamer plug-ins.
        if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        // Made only after the variable above is set, because Qt reads QT_MEDIA_BACKEND when it
        // loads its multimedia backend. A value the user has set is left as it is.
        player_ = new QMediaPlayer(this);
        sink_ = new QVideoSink(this);
        // No audio output: the video is silent.
        player_->setVideoSink(sink_);
        player_->setLoops(QMediaPlayer::Infinite);
        QObject::connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            if (onFrame_) onFrame_(frame.toImage());
        });
        // Set last, once the sink and the frame connection are in place, so that no early frame is
        // lost. Playback still waits for play().
        player_->setSource(QUrl::fromLocalFile(path));
    }
    void play() override { player_->play(); }
    void pause() override { player_->pause(); }
    bool playing() const override { return player_->playbackState() == QMediaPlayer::PlayingState; }
    bool loopsForever() const override { return player_->loops() == QMediaPlayer::Infinite; }
    bool hasAudioOutput() const override { return player_->audioOutput() != nullptr; }
    int64_t positionMs() const override { return player_->position(); }
    QString errorString() const override { return player_->errorString(); }

private:
    // The callback is cleared before anything else, so a frame delivered while the player is
    // paused and its sink detached no longer reaches the caller. The object itself goes later,
    // from the event loop.
    void release() override {
        onFrame_ = nullptr;
        player_->pause();
        player_->setVideoSink(nullptr);
        deleteLater();
    }
    QMediaPlayer* player_;
    QVideoSink* sink_;
    std::function<void(const QImage&)> onFrame_;
};

// Callers hold plain ids and descriptions, never Qt's device objects. Each call looks the id up
// again in Qt's present list, so a device unplugged in the meantime is simply not found:
// preferredFormat() then gives a default Format, supports() gives false, and the open calls for
// audio give nullptr.
class QtBackend final : public Backend {
public:
    std::vector<Device> inputs() const override { return list(QMediaDevices::audioInputs()); }
    std::vector<Device> outputs() const override { return list(QMediaDevices::audioOutputs()); }
    // The server's own default when it is one of the devices: Qt keeps the one it found at its start.
    Device defaultInput() const override {
        // Only the id matters to find(), so the description stays empty. If the server names a
        // source that Qt does not list, or has not answered yet, Qt's own default is used; the
        // first call may therefore differ from later ones, since it is what starts the connection.
        const QAudioDevice d = find(QMediaDevices::audioInputs(), {PulseDefaults::source(), {}});
        return fromQt(d.isNull() ? QMediaDevices::defaultAudioInput() : d);
    }
    Device defaultOutput() const override {
        const QAudioDevice d = find(QMediaDevices::audioOutputs(), {PulseDefaults::sink(), {}});
        return fromQt(d.isNull() ? QMediaDevices::defaultAudioOutput() : d);
    }
    Format preferredFormat(const Device& device, bool input) const override {
        const QAudioDevice d = find(input ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs(), device);
        return d.isNull() ? Format{} : fromQt(d.preferredFormat());
    }
    bool supports(const Device& device, bool input, const Format& format) const override {
        const QAudioDevice d = find(input ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs(), device);
        // The null test comes first, so a device that has gone counts as supporting nothing.
        return !d.isNull() && d.isFormatSupported(toQt(format));
    }
    AudioStream* openOutput(const Device& device, const Format& format) override {
        const QAudioDevice d = find(QMediaDevices::audioOutputs(), device);
        return d.isNull() ? nullptr : new Stream<QAudioSink>(d, toQt(format));
    }
    AudioStream* openInput(const Device& device, const Format& format) override {
        const QAudioDevice d = find(QMediaDevices::audioInputs(), device);
        return d.isNull() ? nullptr : new Stream<QAudioSource>(d, toQt(format));
    }
    VideoLoop* openVideo(const QString& path, std::function<void(const QImage&)> onFrame) override {
        return new Video(path, std::move(onFrame));
    }
    VoiceProcessing* openVoiceProcessing(int sampleRate) override { return makeVoiceProcessing(sampleRate); }
    void watchDevices(QObject* context, std::function<void()> changed) override {
        // One watcher for every caller, made on the first call (on the GUI thread).
        if (!devices_) devices_ = new QMediaDevices(qApp);
        // Each of the three registrations below keeps its own copy of `changed`, so state the
        // callable captures by value is not shared between them.
        auto notify = [changed = std::move(changed)] { changed(); };
        QObject::connect(devices_, &QMediaDevices::audioInputsChanged, context, notify);
        QObject::connect(devices_, &QMediaDevices::audioOutputsChanged, context, notify);
        // Qt's signals cover the device lists, this one also a new default among unchanged
        // devices. Plugging in a microphone can be reported by both, so `changed` may run more
        // than once for one event and should read the present state afresh. All three
        // registrations end with `context`.
        PulseDefaults::watch(context, notify);
    }

private:
    // Owned by the application object, which deletes it; the QPointer then turns null instead of
    // dangling.
    QPointer<QMediaDevices> devices_;
    static std::vector<Device> list(const QList<QAudioDevice>& devices) {
        std::vector<Device> out;
        for (const auto& d : devices) out.push_back(fromQt(d));
        return out;
    }
};

}  // namespace
}  // namespace kestrune::media

// C linkage keeps the name unmangled, so it can be looked up with dlsym, and the default
// visibility exports it even when the library is built with hidden symbols. The backend is built
// on the first call and belongs to the library: callers must not delete it.
extern "C" __attribute__((visibility("default"))) kestrune::media::Backend* kestrune_media_backend() {
    static kestrune::media::QtBackend backend;
    return &backend;
}
