#pragma once
#include <cstdint>

namespace kestrune::AudioDeviceSelfTest {
// A report of the audio devices, the system defaults, the pinned devices and whether opening a
// stream on a pinned device takes; always 0.
int32_t run();
}  // namespace kestrune::AudioDeviceSelfTest
