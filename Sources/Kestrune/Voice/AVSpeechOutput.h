#pragma once
// The system voice: espeak-ng with the user's voice, rate and pitch, played in order through its
// own player. One speech-activity token spans a run of queued utterances.
#include <QObject>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <qcoro/qcorotask.h>

#include "Voice/SpeechOutput.h"

namespace kestrune {

class WavPlayer;

class AVSpeechOutput : public QObject, public SpeechOutput {
    Q_OBJECT
public:
    explicit AVSpeechOutput(QObject* parent = nullptr);
    ~AVSpeechOutput() override;

    void speak(const std::string& text) override;
    void stop() override;

    bool isSpeaking() const { return busy_ || !queue_.empty(); }
    int outstanding() const { return outstanding_; }
    // Utterances handed to the synthesiser, in order (tests).
    const std::vector<std::string>& utterances() const { return utterances_; }

    // Text to WAV bytes, run on a worker thread; the default is espeak-ng with the preferences.
    std::function<std::optional<std::string>(const std::string&)> synthesize;

private:
    void next();
    QCoro::Task<> speak(std::string text, int generation);
    void started();
    void ended();

    WavPlayer* player_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    int generation_ = 0;
    int outstanding_ = 0;
    std::optional<int> speechToken_;
    std::vector<std::string> utterances_;
};

}  // namespace kestrune
