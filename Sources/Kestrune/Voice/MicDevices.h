#pragma once
// The machine's microphones and the pinned one ("Kestrune.micDeviceUID"; empty: the system default).
#include <optional>
#include <vector>

#include "Voice/OutputDevices.h"

namespace kestrune::MicDevices {
using Device = AudioDeviceEntry;
inline constexpr const char* pinnedKey = "Kestrune.micDeviceUID";
std::vector<Device> inputDevices();
std::optional<uint32_t> deviceID(const std::string& uid);
// The pinned microphone when it is connected, else the system default (null when there is none).
media::Device pinnedDevice();
}  // namespace kestrune::MicDevices
