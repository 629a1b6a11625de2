/*
 * Reads the voice settings from the user defaults on every call and picks the system voice: the
 * stored identifier if the synthesiser lists it, otherwise the first of the sorted voices for the
 * locale's language.
 */
#include "Voice/AssistantVoicePrefs.h"

#include <QLocale>
#include <algorithm>

#include "Support/UserDefaults.h"
#include "Voice/EspeakSynthesizer.h"

namespace kestrune::AssistantVoicePrefs {

bool usesKokoro() { return UserDefaults::standard().string("Kestrune.speechEngine").value_or("") == "kokoro"; }

bool announceSelectedOnly() {
    return UserDefaults::standard().string("Kestrune.announceScope").value_or("") == "selected";
}

bool realtimeSilenceHangup() { return UserDefaults::standard().boolean("Kestrune.realtimeSilenceHangup").value_or(true); }

namespace {
std::optional<double> floatingPoint(const char* key) {
    auto stored = UserDefaults::standard().object(key);
    // A stored value of another type, such as a string, counts as unset.
    if (!stored || !stored->is_number()) return std::nullopt;
    return stored->get<double>();
}
}  // namespace

std::optional<double> speechRate() { return floatingPoint("Kestrune.speechRate"); }
std::optional<double> speechPitch() { return floatingPoint("Kestrune.speechPitch"); }

// The code is matched as a prefix, so "en" takes both "en-us" and "en-gb". The list comes by
// value, which lets matches be moved out of it.
std::vector<SystemVoice> voicesFor(const std::string& languageCode, std::vector<SystemVoice> all) {
    std::vector<SystemVoice> out;
    for (auto& v : all)
        if (v.language.rfind(languageCode, 0) == 0) out.push_back(std::move(v));
    std::stable_sort(out.begin(), out.end(), [](const SystemVoice& a, const SystemVoice& b) {
        if (a.quality != b.quality) return a.quality > b.quality;
        return a.name < b.name;
    });
    return out;
}

std::vector<SystemVoice> availableVoices() {
    std::string code = QLocale().name().section('_', 0, 0).toStdString();
    // A locale name such as "de_AT" gives "de"; the "C" locale names no language, so English
    // stands in.
    if (code.empty() || code == "C") code = "en";
    return voicesFor(code, EspeakSynthesizer::voices());
}

std::optional<SystemVoice> resolvedVoice() {
    const std::string id = UserDefaults::standard().string("Kestrune.speechVoiceID").value_or("");
    // The stored voice is sought among all languages, not just the user's.
    if (!id.empty())
        for (const auto& v : EspeakSynthesizer::voices())
            if (v.identifier == id) return v;
    auto list = availableVoices();
    if (list.empty()) return std::nullopt;
    return list.front();
}

}  // namespace kestrune::AssistantVoicePrefs
