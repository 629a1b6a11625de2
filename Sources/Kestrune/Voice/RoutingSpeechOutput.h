#pragma once
// The application's one speech output: every sentence is cleaned for speech and handed to
// exactly one engine, chosen afresh from the settings: the on-device voice, a cloud voice, or
// the system voice. Switching engines silences the others at the next sentence.
//
// Usage: RoutingSpeechOutput::shared().speak(text) / .stop(); it is a SpeechOutput, so a
// caller can hold a SpeechOutput* and tests can put a fake in its place.
#include <QObject>

#include "Voice/SpeechOutput.h"

namespace kestrune {

class AVSpeechOutput;
class CloudTTSSpeech;
class KokoroSpeech;

class RoutingSpeechOutput : public QObject, public SpeechOutput {
    Q_OBJECT
public:
    static RoutingSpeechOutput& shared();
    explicit RoutingSpeechOutput(QObject* parent = nullptr);

    void speak(const std::string& text) override;
    void stop() override;
    // At launch: loads the on-device voice ahead of its first sentence when it is selected.
    void warmUpIfNeeded();

    AVSpeechOutput* av() const { return av_; }
    KokoroSpeech* kokoro() const { return kokoro_; }
    CloudTTSSpeech* cloud() const { return cloud_; }

private:
    bool kokoroRoute() const;
    KokoroSpeech* kokoroEngine();
    CloudTTSSpeech* cloudEngine();

    AVSpeechOutput* av_;
    KokoroSpeech* kokoro_ = nullptr;
    CloudTTSSpeech* cloud_ = nullptr;
};

}  // namespace kestrune
