/*
 * Cleans each text and sends it to the first engine that applies: Kokoro, then a configured cloud
 * voice, then the system voice. The other engines are stopped before the chosen one speaks. Kokoro
 * and cloud engines are created at first use, so their pointers may be null.
 */
#include "Voice/RoutingSpeechOutput.h"

#include <QTimer>

#include "Chat/SpeechText.h"
#include "Support/UserDefaults.h"
#include "Voice/AVSpeechOutput.h"
#include "Voice/AssistantVoicePrefs.h"
#include "Voice/CloudTTSSpeech.h"
#include "Voice/KokoroSpeech.h"

namespace kestrune {

RoutingSpeechOutput& RoutingSpeechOutput::shared() {
    static auto* instance = new RoutingSpeechOutput;
    return *instance;
}

RoutingSpeechOutput::RoutingSpeechOutput(QObject* parent) : QObject(parent), av_(new AVSpeechOutput(this)) {}

// Being selected is not enough: until the stored ready flag is set, speech falls through to the
// other engines.
bool RoutingSpeechOutput::kokoroRoute() const {
    return AssistantVoicePrefs::usesKokoro() && UserDefaults::standard().boolValue("Kestrune.kokoroReady");
}

KokoroSpeech* RoutingSpeechOutput::kokoroEngine() {
    if (!kokoro_) kokoro_ = new KokoroSpeech(this);
    return kokoro_;
}

CloudTTSSpeech* RoutingSpeechOutput::cloudEngine() {
    if (!cloud_) cloud_ = new CloudTTSSpeech(this);
    return cloud_;
}

// Text with nothing speakable returns before any engine is stopped, so current speech goes on.
void RoutingSpeechOutput::speak(const std::string& text) {
    const std::string cleaned = SpeakableText::clean(text);
    if (cleaned.empty()) return;
    if (kokoroRoute()) {
        av_->stop();
        if (cloud_) cloud_->stop();
        kokoroEngine()->speak(SpeechTags::strip(cleaned));
        return;
    }
    if (auto config = CloudTTSSpeech::currentConfig()) {
        av_->stop();
        if (kokoro_) kokoro_->stop();
        // Grok reads its expressive tags; every other provider gets them removed.
        cloudEngine()->speak(config->providerID == "grok" ? cleaned : SpeechTags::strip(cleaned));
        return;
    }
    if (kokoro_) kokoro_->stop();
    if (cloud_) cloud_->stop();
    av_->speak(SpeechTags::strip(cleaned));
}

// Stops existing engines without creating any.
void RoutingSpeechOutput::stop() {
    av_->stop();
    if (kokoro_) kokoro_->stop();
    if (cloud_) cloud_->stop();
}

void RoutingSpeechOutput::warmUpIfNeeded() {
    if (!kokoroRoute()) return;
    KokoroSpeech* engine = kokoroEngine();
    // Posted so that the caller returns before loading begins; with the engine as context, the
    // call is dropped if the engine is destroyed first.
    QTimer::singleShot(0, engine, [engine] { (void)engine->prepare(); });
}

}  // namespace kestrune
