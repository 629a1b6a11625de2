/*
 * Drives espeak-ng, loaded at run time, to turn text into WAV bytes and to list its voices. Every
 * call into the library is made under one mutex, after ensureInitialised() has succeeded. During a
 * synthesis the library passes samples to collect(), which appends them to the caller's vector and
 * watches the cancel flag.
 */
#include "Voice/EspeakSynthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <utility>
#include <mutex>

#include "Support/SharedLibrary.h"
#include "Voice/WavAudio.h"

namespace kestrune::EspeakSynthesizer {

namespace {
std::mutex& libraryLock() {
    static std::mutex m;
    return m;
}
// Atomic rather than under the lock: synthesizeWAV() holds the lock for the whole synthesis, so a
// cancel() that waited for it would come too late.
std::atomic<bool> cancelled{false};
int sampleRate = 0;  // under the lock

// The synthesiser's library, opened with the first speech (under the lock).
struct Espeak {
    // Must stay the first member: the function pointers below are initialised from it in
    // declaration order.
    SharedLibrary library{"libespeak-ng.so.1", "libespeak-ng.so"};
    decltype(espeak_Initialize)* initialize = library.function<decltype(espeak_Initialize)>("espeak_Initialize");
    decltype(espeak_SetSynthCallback)* setSynthCallback = library.function<decltype(espeak_SetSynthCallback)>("espeak_SetSynthCallback");
    decltype(espeak_SetVoiceByName)* setVoiceByName = library.function<decltype(espeak_SetVoiceByName)>("espeak_SetVoiceByName");
    decltype(espeak_SetParameter)* setParameter = library.function<decltype(espeak_SetParameter)>("espeak_SetParameter");
    decltype(espeak_Synth)* synth = library.function<decltype(espeak_Synth)>("espeak_Synth");
    decltype(espeak_ListVoices)* listVoices = library.function<decltype(espeak_ListVoices)>("espeak_ListVoices");
    bool usable() const { return initialize && setSynthCallback && setVoiceByName && setParameter && synth && listVoices; }
};
Espeak& espeak() {
    static Espeak e;
    return e;
}

// Called by the library with each piece of audio. Returning 1 ends the synthesis, 0 continues it;
// user_data is the vector that synthesizeWAV() passed to synth.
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
    // A positive rate doubles as the mark of a finished initialisation. After a failure it stays
    // 0, so the next call tries again.
    if (sampleRate > 0) return true;
    Espeak& e = espeak();
    if (!e.usable()) {
        static bool told = false;
        if (!std::exchange(told, true))
            std::fprintf(stderr, "EspeakSynthesizer: the system voice is unavailable: %s\n", e.library.error().c_str());
        return false;
    }
    // Synchronous mode makes synth return only after its last callback, so it can fill a local
    // vector. The option DONT_EXIT makes missing voice data an error result instead of ending the
    // process.
    const int rate = e.initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) return false;
    sampleRate = rate;
    e.setSynthCallback(collect);
    return true;
}
}  // namespace

bool available() {
    std::lock_guard<std::mutex> guard(libraryLock());
    return ensureInitialised();
}

std::string missing() {
    std::lock_guard<std::mutex> guard(libraryLock());
    if (ensureInitialised()) return {};
    // The package recommends the library; without it the voice says so rather than failing.
    if (!espeak().usable())
        return "the system voice is not installed (the package libespeak-ng1 provides it: " + espeak().library.error() + ")";
    return "the system voice's data could not be loaded (the package espeak-ng-data provides it)";
}

void cancel() { cancelled = true; }

std::optional<std::string> synthesizeWAV(const std::string& text, const Settings& settings) {
    std::lock_guard<std::mutex> guard(libraryLock());
    if (!ensureInitialised()) return std::nullopt;
    // Cleared once the lock is held, so a cancel() meant for an earlier synthesis does not end
    // this one.
    cancelled = false;
    const std::string voice = settings.voice.empty() ? "en" : settings.voice;
    Espeak& e = espeak();
    // An unknown voice, perhaps one since uninstalled, falls back to "en" rather than leaving the
    // previous call's voice set.
    if (e.setVoiceByName(voice.c_str()) != EE_OK) e.setVoiceByName("en");
    e.setParameter(espeakRATE, std::clamp(settings.wordsPerMinute, 80, 450), 0);
    e.setParameter(espeakPITCH, std::clamp(settings.pitch, 0, 100), 0);
    std::vector<int16_t> samples;
    // The size includes the terminating zero.
    const espeak_ERROR result = e.synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, &samples);
    // The flag is checked again so that the partial audio of a cancelled synthesis is dropped, not
    // returned as a short file.
    if (result != EE_OK || cancelled.load() || samples.empty()) return std::nullopt;
    return WavAudio::encode16(samples, sampleRate);
}

std::vector<SystemVoice> voices() {
    std::lock_guard<std::mutex> guard(libraryLock());
    std::vector<SystemVoice> out;
    if (!ensureInitialised()) return out;
    // The list ends with a null entry and belongs to the library, so its strings are copied while
    // the lock is held.
    const espeak_VOICE** list = espeak().listVoices(nullptr);
    for (int i = 0; list && list[i]; ++i) {
        const espeak_VOICE* v = list[i];
        if (!v->identifier || !v->languages) continue;
        // languages: a priority byte, then the language name, repeated; the first names the voice.
        const char* language = v->languages + 1;
        SystemVoice voice;
        voice.identifier = v->identifier;
        voice.name = v->name ? v->name : v->identifier;
        voice.language = language;
        // Equal for all voices, so voicesFor() orders them by name alone.
        voice.quality = 0;
        out.push_back(std::move(voice));
    }
    return out;
}

// A rate of 0.5 gives 175 words per minute and 1.0 gives 350; 0.2 gives 70, which synthesizeWAV()
// raises to 80. A pitch of 1.0 gives 50 and 2.0 gives 100. Unset values keep the defaults of
// Settings.
Settings fromPreferences(std::optional<double> rate, std::optional<double> pitch, std::string voice) {
    Settings s;
    s.voice = std::move(voice);
    if (rate) s.wordsPerMinute = int(std::lround(175.0 * std::clamp(*rate, 0.0, 1.0) / 0.5));
    if (pitch) s.pitch = int(std::lround(50.0 * std::clamp(*pitch, 0.0, 2.0)));
    return s;
}

}  // namespace kestrune::EspeakSynthesizer
