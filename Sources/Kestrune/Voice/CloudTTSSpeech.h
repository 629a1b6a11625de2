#pragma once
// Speech from a cloud provider's text-to-speech endpoint: one POST per sentence answered with a
// WAV file, played through this engine's own player, the next sentence fetched while one plays.
// A sentence that cannot be fetched or played is spoken by the system voice instead.
#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>

#include "Support/JSON.h"
#include "Voice/SpeechOutput.h"

class QNetworkAccessManager;

namespace kestrune {

class AVSpeechOutput;
class SpeechQueue;
class WavPlayer;

class CloudTTSSpeech : public QObject, public SpeechOutput {
    Q_OBJECT
public:
    struct Config {
        std::string providerID;
        QUrl url;
        std::string key;
        std::string model;
        std::string voice;
        bool operator==(const Config&) const = default;
    };
    static std::optional<Config> currentConfig();
    // The request body for one sentence.
    static Json requestBody(const Config& config, const std::string& text);

    explicit CloudTTSSpeech(QObject* parent = nullptr);

    void speak(const std::string& text) override;
    void stop() override;

    bool running() const;
    AVSpeechOutput* fallback() const { return fallback_; }
    WavPlayer* player() const { return player_; }

private:
    void synthesize(const std::string& text, std::function<void(std::optional<std::string>)> done);

    WavPlayer* player_;
    AVSpeechOutput* fallback_;
    SpeechQueue* queue_;
    QNetworkAccessManager* network_;
};

}  // namespace kestrune
