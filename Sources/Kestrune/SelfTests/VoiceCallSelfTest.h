#pragma once
#include <cstdint>

namespace kestrune::VoiceCallSelfTest {
// Drives a realtime voice call through a whole conversation with a fake transport and recording
// seams; "voicecall self-test passed", or the first failed check on standard error.
int32_t run();
}  // namespace kestrune::VoiceCallSelfTest
