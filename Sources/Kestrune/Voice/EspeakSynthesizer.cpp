#include "Voice/EspeakSynthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "Voice/WavAudio.h"

namespace kestrune::EspeakSynthesizer {

namespace {
std::mutex& libraryLock() {
    static std::mutex m;
    return m;
}
std::atomic<bool> cancelled{false};
int sampleRate = 0;  // under the lock

int collect(short* wav, int count, espeak_EVENT* events) {
    if (cancelled.load()) return 1;
    if (wav && count > 0 && events) {
        auto* out = static_cast<std::vector<int16_t>*>(events->user_data);
        if (out) out->insert(out->end(), wav, wav + count);
    }
    return 0;
}

// Under the lock.
bool ensureInitialised() {
    if (sampleRate > 0) return true;
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) return false;
    sampleRate = rate;
    espeak_SetSynthCallback(collect);
    return true;
}
}  // namespace

bool available() {
    std::lock_guard<std::mutex> guard(libraryLock());
    return ensureInitialised();
}

void cancel() { cancelled = true; }

std::optional<std::string> synthesizeWAV(const std::string& text, const Settings& settings) {
    std::lock_guard<std::mutex> guard(libraryLock());
    if (!ensureInitialised()) return std::nullopt;
    cancelled = false;
    const std::string voice = settings.voice.empty() ? "en" : settings.voice;
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) espeak_SetVoiceByName("en");
    espeak_SetParameter(espeakRATE, std::clamp(settings.wordsPerMinute, 80, 450), 0);
    espeak_SetParameter(espeakPITCH, std::clamp(settings.pitch, 0, 100), 0);
    std::vector<int16_t> samples;
    const espeak_ERROR result = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, &samples);
    if (result != EE_OK || cancelled.load() || samples.empty()) return std::nullopt;
    return WavAudio::encode16(samples, sampleRate);
}

std::vector<SystemVoice> voices() {
    std::lock_guard<std::mutex> guard(libraryLock());
    std::vector<SystemVoice> out;
    if (!ensureInitialised()) return out;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (int i = 0; list && list[i]; ++i) {
        const espeak_VOICE* v = list[i];
        if (!v->identifier || !v->languages) continue;
        // languages: a priority byte, then the language name, repeated; the first names the voice.
        const char* language = v->languages + 1;
        SystemVoice voice;
        voice.identifier = v->identifier;
        voice.name = v->name ? v->name : v->identifier;
        voice.language = language;
        voice.quality = 0;
        out.push_back(std::move(voice));
    }
    return out;
}

Settings fromPreferences(std::optional<double> rate, std::optional<double> pitch, std::string voice) {
    Settings s;
    s.voice = std::move(voice);
    if (rate) s.wordsPerMinute = int(std::lround(175.0 * std::clamp(*rate, 0.0, 1.0) / 0.5));
    if (pitch) s.pitch = int(std::lround(50.0 * std::clamp(*pitch, 0.0, 2.0)));
    return s;
}

}  // namespace kestrune::EspeakSynthesizer
