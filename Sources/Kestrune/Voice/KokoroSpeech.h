#pragma once
// The on-device voice: espeak-ng's on-device voices synthesised to WAV and played through this
// engine's own player, one sentence synthesised ahead of the one playing. Sentences that give
// no audio are skipped.
#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <qcoro/qcorotask.h>

#include "Support/Result.h"
#include "Voice/SpeechOutput.h"

namespace kestrune {

class SpeechQueue;
class WavPlayer;

// The state of an on-device model preparation as a page shows it.
struct ModelPrepState {
    enum class Kind { idle, downloading, loading, ready, failed };
    Kind kind = Kind::idle;
    double fraction = 0;  // downloading
    std::string message;  // failed
    bool operator==(const ModelPrepState&) const = default;
};

class KokoroSpeech : public QObject, public SpeechOutput {
    Q_OBJECT
public:
    struct PrepPhase {
        enum class Kind { downloading, loading };
        Kind kind = Kind::loading;
        double fraction = 0;
    };
    // The voice the on-device engine speaks with.
    static constexpr const char* voiceID = "en-us";
    // What the on-device voice uses on this computer ("espeak-ng voice en-us"), empty when none.
    static std::string installedSummary();

    explicit KokoroSpeech(QObject* parent = nullptr);

    // Checks that the voice data is installed (nothing is downloaded here) and loads the voice.
    Result<void, std::string> prepare(const std::function<void(PrepPhase)>& onPhase = {});
    void speak(const std::string& text) override;
    void stop() override;

    bool ready() const { return ready_; }
    bool running() const;
    WavPlayer* player() const { return player_; }
    SpeechQueue* queue() const { return queue_; }

    // Text to WAV bytes on a worker thread; the default is espeak-ng's on-device voice.
    std::function<std::optional<std::string>(const std::string&)> synthesize;

private:
    QCoro::Task<> synthesizeThen(std::string text, std::function<void(std::optional<std::string>)> done);
    WavPlayer* player_;
    SpeechQueue* queue_;
    bool ready_ = false;
};

}  // namespace kestrune
