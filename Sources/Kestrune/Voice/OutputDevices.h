#pragma once
// The machine's audio output devices and the one the settings prefer ("Kestrune.outputDeviceUID").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/MediaBackend.h"

namespace kestrune {

// One audio device as the settings and the diagnostic list it.
struct AudioDeviceEntry {
    uint32_t id = 0;  // stable for a device's uid while it is connected
    std::string uid;  // what the preference stores
    std::string name;
    bool operator==(const AudioDeviceEntry&) const = default;
};

namespace OutputDevices {
using Device = AudioDeviceEntry;
inline constexpr const char* preferredKey = "Kestrune.outputDeviceUID";
std::vector<Device> outputDevices();
std::optional<uint32_t> deviceID(const std::string& uid);
std::optional<uint32_t> preferredDeviceID();
// The preferred device when it is connected, else the system default (null when there is none).
media::Device preferredDevice();
}  // namespace OutputDevices

namespace AudioDevices {
uint32_t idOf(const QByteArray& uid);
std::vector<AudioDeviceEntry> entries(const std::vector<media::Device>& devices);
// The device of that uid among the list, else the given default.
media::Device pick(const std::vector<media::Device>& devices, const std::string& uid, const media::Device& fallback);
}  // namespace AudioDevices

}  // namespace kestrune
