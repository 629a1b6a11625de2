/*
 * Feeds key presses and transcripts to the session and carries out the effects it answers with. A
 * press or release goes from eventFilter through handleKey to handle, which runs the effects and
 * then mirrors the session's state into the properties. Ending a capture stops its source and
 * transcribes on a worker, and the text comes back to handle as a final transcript. A serial
 * number ties each text to its capture.
 */
#include "Voice/VoiceInput.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorofuture.h>

#include "Platform/KeyEventStroke.h"
#include "Support/UserDefaults.h"
#include "Voice/AudioCapture.h"
#include "Voice/RealtimeVoiceCall.h"
#include "Voice/SpeechRecognizer.h"
#include "Voice/WavAudio.h"
#include "Voice/VoiceWork.h"

namespace kestrune {

// One recording: its source and everything it captured. Each capture owns its transcript, so a
// cancelled capture's late text can never take the place of the next one's.
struct VoiceInput::Capture {
    std::unique_ptr<AudioCapture> source;
    std::vector<float> samples;
    // Both stay 0 until the first block arrives, so a channel count of 0 also means that nothing
    // was recorded.
    int sampleRate = 0;
    int channels = 0;
};

VoiceInput::VoiceInput(QObject* parent) : QObject(parent) {
    // The seams are public and can be copied elsewhere, so they reach this object through a
    // guarded pointer.
    QPointer<VoiceInput> self(this);
    readyGate = [] {
        return UserDefaults::standard().boolValue("Kestrune.parakeetReady") || SpeechRecognizer::modelInstalled();
    };
    beginCapture = [self] {
        if (self) self->startMic();
    };
    endCapture = [self] {
        if (self) self->stopMicAndFinalize();
    };
    makeCapture = [] { return std::make_unique<MicrophoneCapture>(); };
    callIsLive = [] { return RealtimeVoiceCall::shared().isLive(); };
}

VoiceInput::~VoiceInput() {
    removeKeyMonitor();
    // Stops a capture that the escape above did not end, such as one begun by calling handle
    // directly.
    if (current_ && current_->source) current_->source->stop();
}

void VoiceInput::handle(const VoiceEvent& event) {
    const bool press = event.kind == VoiceEvent::Kind::pttPressed;
    // Only presses are refused during a call; a release or an escape still gets through to end a
    // recording.
    if (press && callIsLive && callIsLive()) return;
    if (press && session_.state() == VoiceState::idle && !readyGate()) {
        setError(std::string(notReadyError));
        return;
    }
    if (press) setError(std::nullopt);
    for (const auto& effect : session_.handle(event)) {
        switch (effect.kind) {
        case VoiceEffect::Kind::stopSpeech: actions.stopSpeech(); break;
        case VoiceEffect::Kind::beginCapture: beginCapture(); break;
        case VoiceEffect::Kind::endCapture: endCapture(); break;
        case VoiceEffect::Kind::send: actions.send(effect.text); break;
        }
    }
    // Comes after the effects, so micState_ still has its former value while they run. That is why
    // startMic asks session_ instead.
    mirror();
}

void VoiceInput::mirror() {
    if (partialText_ != session_.transcript()) {
        partialText_ = session_.transcript();
        Q_EMIT partialTextChanged();
    }
    MicState mapped = MicState::idle;
    if (session_.state() == VoiceState::listening) mapped = MicState::listening;
    if (session_.state() == VoiceState::finalizing) mapped = MicState::finalizing;
    if (mapped != micState_) {
        micState_ = mapped;
        Q_EMIT micStateChanged();
    }
}

void VoiceInput::setError(std::optional<std::string> error) {
    if (error == lastError_) return;
    lastError_ = std::move(error);
    Q_EMIT lastErrorChanged();
}

void VoiceInput::installKeyMonitor() {
    // Starting from a removed monitor also cancels a push-to-talk that is still held.
    removeKeyMonitor();
    if (auto* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        keyMonitor_ = true;
    }
}

void VoiceInput::removeKeyMonitor() {
    if (keyMonitor_) {
        if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
        keyMonitor_ = false;
    }
    // Without the filter the release of the key would go unseen, so the recording is cancelled
    // here.
    if (pttActive_) {
        pttActive_ = false;
        handle({VoiceEvent::Kind::escape, {}});
    }
}

bool VoiceInput::eventFilter(QObject* watched, QEvent* event) {
    // Each key event reaches the application filter once per receiver up the chain: take it
    // only at its window, the first receiver.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWindowType())
        return handleKey(static_cast<QKeyEvent*>(event), event->type() == QEvent::KeyPress);
    return QObject::eventFilter(watched, event);
}

bool VoiceInput::handleKey(QKeyEvent* event, bool press) {
    // A release is matched by Space alone, because Ctrl or Alt may be lifted first.
    if (!press && event->key() == Qt::Key_Space) {
        // A held key can repeat as release and press pairs. These releases are swallowed while
        // talking, so they do not end the recording.
        if (event->isAutoRepeat()) return pttActive_;
        if (!pttActive_) return false;
        pttActive_ = false;
        handle({VoiceEvent::Kind::pttReleased, {}});
        return true;
    }
    // Parsed once. The result is dereferenced straight away, so pushToTalkKey must be a stroke
    // that parse accepts.
    static const KeyBindingStroke pushToTalk = KeyBindingStroke::parse(pushToTalkKey)->linuxChord();
    if (press && event->key() == Qt::Key_Space && keyBindingStroke(*event) == pushToTalk) {
        if (event->isAutoRepeat() || pttActive_) return true;
        pttActive_ = true;
        handle({VoiceEvent::Kind::pttPressed, {}});
        return true;
    }
    // While idle, Escape passes on to the rest of the application. Clearing pttActive_ means that
    // the later release of Space does not end a recording that was already cancelled.
    if (press && event->key() == Qt::Key_Escape && micState_ != MicState::idle) {
        pttActive_ = false;
        handle({VoiceEvent::Kind::escape, {}});
        return true;
    }
    return false;
}

// Returns the error, or nothing on success. A loaded model is kept, while a failed load is tried
// again on the next call.
std::optional<std::string> VoiceInput::ensureLoaded() {
    if (recognizer_) return std::nullopt;
    auto loadedModel = SpeechRecognizer::load();
    if (!loadedModel) return loadedModel.error();
    recognizer_ = *loadedModel;
    return std::nullopt;
}

void VoiceInput::preload() {
    if (!readyGate() || recognizer_) return;
    QPointer<VoiceInput> self(this);
    // Puts the load off to a later turn of the event loop; it still runs on this thread.
    QTimer::singleShot(0, this, [self] {
        if (self) (void)self->ensureLoaded();
    });
}

void VoiceInput::prepare(std::function<void(double)> onProgress, std::function<void(std::optional<std::string>)> done) {
    auto loadedModel = SpeechRecognizer::load();
    if (!loadedModel) {
        done(loadedModel.error());
        return;
    }
    if (onProgress) onProgress(1.0);
    // Replaced only after a successful load. A transcription in progress holds its own pointer to
    // the former recogniser.
    recognizer_ = *loadedModel;
    done(std::nullopt);
}

void VoiceInput::startMic() {
    if (current_) return;  // one capture at a time: never a second source on the device
    if (auto error = ensureLoaded()) {
        setError("Couldn't load the voice model: " + *error);
        return;
    }
    if (session_.state() != VoiceState::listening) return;
    auto capture = std::make_shared<Capture>();
    capture->source = makeCapture();
    // The capture owns the source and the source may keep this callback, so a strong pointer would
    // keep both alive forever.
    std::weak_ptr<Capture> weak = capture;
    auto started = capture->source->start([weak](const std::vector<float>& samples, int rate, int channels) {
        auto c = weak.lock();
        if (!c) return;
        c->sampleRate = rate;
        c->channels = channels;
        c->samples.insert(c->samples.end(), samples.begin(), samples.end());
    });
    // Kept even when the start failed: the release then finds a capture with 0 channels, which
    // yields an empty final transcript and goes the usual way.
    current_ = capture;
    if (!started) setError("Couldn't start the microphone: " + started.error());
}

void VoiceInput::stopMicAndFinalize() {
    std::shared_ptr<Capture> capture = std::move(current_);
    current_.reset();
    QPointer<VoiceInput> self(this);
    // Only the text of the capture ended last is final: a cancelled capture's text that comes
    // in after a newer capture has ended is its own, and is dropped.
    const int serial = ++endedCaptures_;
    if (!capture) {
        // Posted instead of called, because this runs inside the effect loop of handle, which
        // would otherwise be entered again.
        QTimer::singleShot(0, this, [self, serial] {
            if (self && serial == self->endedCaptures_) self->handle({VoiceEvent::Kind::finalTranscript, {}});
        });
        return;
    }
    capture->source->stop();
    transcribe(std::move(capture), serial);
}

QCoro::Task<> VoiceInput::transcribe(std::shared_ptr<Capture> capture, int serial) {
    QPointer<VoiceInput> self(this);
    // The work captures the recording and the recogniser but not this object, so it can finish
    // after the object is gone.
    auto recognizing = VoiceWork::run([capture, recognizer = recognizer_]() -> std::string {
        if (!recognizer || capture->samples.empty() || capture->channels <= 0) return "";
        PCMAudio audio;
        audio.sampleRate = capture->sampleRate;
        audio.channels = capture->channels;
        audio.samples = capture->samples;
        return recognizer->transcribe(WavAudio::monoInt16(audio, SpeechRecognizer::sampleRate));
    });
    std::string text = co_await recognizing;
    // If capture 1 was cancelled and capture 2 has ended since, endedCaptures_ is 2 and the late
    // text with serial 1 is dropped. self is tested first because the counter is a member.
    if (self && serial == endedCaptures_) handle({VoiceEvent::Kind::finalTranscript, text});
}

// Bypasses session_ and current_, so neither micState nor partialText changes during a test.
void VoiceInput::testMic(double seconds, std::function<void(std::string)> done) {
    // A value from ensureLoaded is an error, so this turns back when loading fails or a capture is
    // running.
    if (ensureLoaded() || current_) {
        done("");
        return;
    }
    auto capture = std::make_shared<Capture>();
    capture->source = makeCapture();
    std::weak_ptr<Capture> weak = capture;
    auto started = capture->source->start([weak](const std::vector<float>& samples, int rate, int channels) {
        if (auto c = weak.lock()) {
            c->sampleRate = rate;
            c->channels = channels;
            c->samples.insert(c->samples.end(), samples.begin(), samples.end());
        }
    });
    if (!started) {
        setError("Couldn't start the microphone: " + started.error());
        done("");
        return;
    }
    auto recognizer = recognizer_;
    // The closure keeps the capture recording until the timer fires: 2.5 seconds become 2500 ms.
    // With this object as context, its destruction cancels the timer and done is not called.
    QTimer::singleShot(int(seconds * 1000), this, [capture, recognizer, done] {
        capture->source->stop();
        if (capture->samples.empty() || capture->channels <= 0) {
            done("");
            return;
        }
        PCMAudio audio;
        audio.sampleRate = capture->sampleRate;
        audio.channels = capture->channels;
        audio.samples = capture->samples;
        // Unlike transcribe, this recognises on the timer's own thread, which is busy until the
        // text is ready.
        done(recognizer->transcribe(WavAudio::monoInt16(audio, SpeechRecognizer::sampleRate)));
    });
}

}  // namespace kestrune
