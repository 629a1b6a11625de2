#pragma once
// The system speech synthesiser (espeak-ng): text to a WAV file in memory. One synthesis at a time
// in the process (the library keeps global state); safe to call from worker threads.
#include <optional>
#include <string>
#include <vector>

#include "Voice/AssistantVoicePrefs.h"

namespace kestrune::EspeakSynthesizer {

struct Settings {
    std::string voice;       // an identifier from voices(); empty: the library's default ("en")
    int wordsPerMinute = 175;
    int pitch = 50;          // 0...100
};

// Whether the library and its voice data are installed and usable.
bool available();
// Why not, naming the package that provides what is missing; empty when it is available.
std::string missing();
// None when the library cannot start or the text gives no audio.
std::optional<std::string> synthesizeWAV(const std::string& text, const Settings& settings);
std::vector<SystemVoice> voices();
// Maps the system-voice rate (0...1, 0.5 normal) and pitch multiplier (0.5...2) to espeak's units.
Settings fromPreferences(std::optional<double> rate, std::optional<double> pitch, std::string voice);
// Drops the synthesis in progress, if any.
void cancel();

}  // namespace kestrune::EspeakSynthesizer
