#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Voice/SpeechOutput.h"

namespace kestrune::VoiceSelfTest {
// WAV playback, push-to-talk input and agent-done announcements, driven with fakes in place of
// the speaker and the recogniser; "voice self-test passed", or the first failed check on standard error.
int32_t run();
// A RIFF/WAVE file of silence: PCM, mono, 8000 Hz, 16 bits.
std::string makeSilentWAV(int32_t milliseconds);

// Records instead of speaking.
class FakeSpeech : public SpeechOutput {
public:
    std::vector<std::string> spoken;
    int64_t stops = 0;
    void speak(const std::string& text) override { spoken.push_back(text); }
    void stop() override { ++stops; }
};
}  // namespace kestrune::VoiceSelfTest
