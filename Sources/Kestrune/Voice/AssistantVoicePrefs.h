#pragma once
// The voice settings as the engines and the call read them, fresh on every use.
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// One installed system voice of the synthesiser.
struct SystemVoice {
    std::string identifier;  // what "Kestrune.speechVoiceID" stores
    std::string name;
    std::string language;    // "en-us", "de", ...
    int quality = 0;         // higher is better
    bool operator==(const SystemVoice&) const = default;
};

namespace AssistantVoicePrefs {
bool usesKokoro();
bool announceSelectedOnly();
bool realtimeSilenceHangup();
std::optional<double> speechRate();
std::optional<double> speechPitch();
// The system voices of the user's language, best first, then by name.
std::vector<SystemVoice> availableVoices();
// The same ordering over a given list, for a language code ("en").
std::vector<SystemVoice> voicesFor(const std::string& languageCode, std::vector<SystemVoice> all);
std::optional<SystemVoice> resolvedVoice();
}  // namespace AssistantVoicePrefs

}  // namespace kestrune
