/*
 * Fetches speech from a cloud endpoint, sentence by sentence. speak() hands trimmed text to a
 * SpeechQueue, which calls back into synthesize() for the audio and into the system voice for a
 * sentence it has to give up. The provider, key, model and voice are read anew for each request.
 */
#include "Voice/CloudTTSSpeech.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "Chat/SpeechText.h"
#include "Support/Log.h"
#include "Support/Unicode.h"
#include "Support/UserDefaults.h"
#include "Voice/AVSpeechOutput.h"
#include "Voice/RealtimeProvider.h"
#include "Voice/SpeechQueue.h"
#include "Voice/WavPlayer.h"

namespace kestrune {

// None when the chosen engine is no known provider or has no stored key; synthesize() then answers
// without audio and sends nothing.
std::optional<CloudTTSSpeech::Config> CloudTTSSpeech::currentConfig() {
    auto provider = RealtimeProvider::byID(UserDefaults::standard().string("Kestrune.speechEngine").value_or(""));
    if (!provider) return std::nullopt;
    const std::string key = provider->storedKey();
    if (key.empty()) return std::nullopt;
    const bool grok = provider->id == "grok";
    Config c;
    c.providerID = provider->id;
    c.url = httpURL(provider->url, grok ? "/v1/tts" : "/v1/audio/speech");
    c.key = key;
    auto stored = [](const std::string& k) { return UserDefaults::standard().string(k).value_or(""); };
    c.model = stored("Kestrune.ttsModel." + provider->id);
    // The model stays empty for "grok" because its request body has no model field.
    if (c.model.empty()) c.model = grok ? "" : "gpt-4o-mini-tts";
    c.voice = stored("Kestrune.ttsVoice." + provider->id);
    if (c.voice.empty()) c.voice = grok ? "Eve" : "alloy";
    return c;
}

// The two request shapes name their fields differently, but both ask for WAV, the format the
// player is given.
Json CloudTTSSpeech::requestBody(const Config& config, const std::string& text) {
    if (config.providerID == "grok")
        return Json{{"text", text},
                    {"voice_id", config.voice},
                    {"output_format", Json{{"codec", "wav"}, {"sample_rate", 44100}}},
                    {"language", "auto"}};
    return Json{{"model", config.model}, {"input", text}, {"voice", config.voice}, {"response_format", "wav"}};
}

CloudTTSSpeech::CloudTTSSpeech(QObject* parent)
    : QObject(parent), player_(new WavPlayer(this)), fallback_(new AVSpeechOutput(this)),
      network_(new QNetworkAccessManager(this)) {
    // The queue's callbacks hold a guarded pointer, so one that runs after this object is gone
    // does nothing.
    QPointer<CloudTTSSpeech> self(this);
    queue_ = new SpeechQueue(
        [self](const std::string& text, std::function<void(std::optional<std::string>)> done) {
            if (self) self->synthesize(text, std::move(done));
        },
        player_,
        [self](const std::string& sentence) {
            // Only the system voice gets the sentence through SpeechTags::strip; the cloud request
            // carries it unchanged.
            if (self) self->fallback_->speak(SpeechTags::strip(sentence));
        },
        this);
}

void CloudTTSSpeech::speak(const std::string& text) {
    const std::string trimmed = unicode::trimmed(text);
    if (trimmed.empty()) return;
    queue_->enqueue(trimmed);
}

// Both are stopped because the fallback keeps a queue of its own, which may still hold sentences
// handed over earlier.
void CloudTTSSpeech::stop() {
    queue_->stop();
    fallback_->stop();
}

// Covers the cloud queue alone; whether the system voice is talking is asked through fallback().
bool CloudTTSSpeech::running() const { return queue_->running(); }

void CloudTTSSpeech::synthesize(const std::string& text, std::function<void(std::optional<std::string>)> done) {
    auto config = currentConfig();  // afresh: the settings may have changed since queuing
    if (!config) {
        done(std::nullopt);
        return;
    }
    QNetworkRequest request(config->url);
    // In milliseconds: after 20 seconds without data the request is aborted. An aborted reply
    // still emits finished, so done is called then too.
    request.setTransferTimeout(20000);
    // The key goes only into this header of the request; it is never logged.
    request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(config->key));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const QByteArray body = QByteArray::fromStdString(encodeJSON(requestBody(*config, text)));
    QNetworkReply* reply = network_->post(request, body);
    const std::string host = config->url.host().isEmpty() ? "?" : config->url.host().toStdString();
    // Each path below calls done exactly once. With this object as the context, the handler is
    // dropped if the engine is destroyed first.
    QObject::connect(reply, &QNetworkReply::finished, this, [reply, host, done] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QByteArray answer = reply->readAll();
        // No status means that no HTTP answer arrived at all, for example after a failed
        // connection.
        if (!status.isValid()) {
            log::tagged("KRN-TTS", "cloud synth unreachable (" + host + ")");
            done(std::nullopt);
            return;
        }
        if (status.toInt() == 200) {
            done(answer.toStdString());
            return;
        }
        // At most 200 bytes of the answer are logged, enough for a typical error message.
        log::tagged("KRN-TTS", "cloud synth failed " + std::to_string(status.toInt()) + ": " +
                                   QString::fromUtf8(answer.left(200)).toStdString());
        done(std::nullopt);
    });
}

}  // namespace kestrune
