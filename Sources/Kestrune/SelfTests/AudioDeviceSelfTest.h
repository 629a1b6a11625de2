#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Voice/OutputDevices.h"

namespace kestrune::AudioDeviceSelfTest {
// A report of the audio devices, the system defaults, the pinned devices and whether opening a
// stream on a pinned device takes; always 0.
int32_t run();

// The devices a report is about, when not the machine's: a test's own list, for the rules of the
// stored preferences (which device a stored uid resolves to, and which one is pinned).
struct DeviceLists {
    std::vector<AudioDeviceEntry> inputs, outputs;
    std::optional<uint32_t> defaultInput, defaultOutput;  // the system defaults' ids
};
std::function<std::optional<DeviceLists>()>& givenDevices();
}  // namespace kestrune::AudioDeviceSelfTest
