/*
 * Turns the media backend's device lists into entries with numeric ids, and picks a device by its
 * stored uid. When the preferred output is gone the two lookups differ: preferredDeviceID gives
 * nothing, while preferredDevice falls back to the system default.
 */
#include "Voice/OutputDevices.h"

#include "Support/UserDefaults.h"

namespace kestrune {

namespace AudioDevices {

// The multiply wraps in 32 bits, and the same uid gives the same id in every run. A hash of 0
// becomes 1, which leaves 0 to an entry that was never filled in.
uint32_t idOf(const QByteArray& uid) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (char c : uid) h = (h ^ uint8_t(c)) * 16777619u;
    return h == 0 ? 1 : h;
}

std::vector<AudioDeviceEntry> entries(const std::vector<media::Device>& devices) {
    std::vector<AudioDeviceEntry> out;
    for (const auto& d : devices) {
        // Such a device could not be chosen anyway, since pick reads an empty uid as no
        // preference.
        if (d.id.isEmpty()) continue;
        out.push_back({idOf(d.id), d.id.toStdString(), d.description.toStdString()});
    }
    return out;
}

media::Device pick(const std::vector<media::Device>& devices, const std::string& uid, const media::Device& fallback) {
    if (!uid.empty())
        for (const auto& d : devices)
            if (d.id.toStdString() == uid) return d;
    return fallback;
}

}  // namespace AudioDevices

namespace OutputDevices {

std::vector<Device> outputDevices() {
    auto* b = media::backend();
    return b ? AudioDevices::entries(b->outputs()) : std::vector<Device>{};
}

std::optional<uint32_t> deviceID(const std::string& uid) {
    for (const auto& d : outputDevices())
        if (d.uid == uid) return d.id;
    return std::nullopt;
}

std::optional<uint32_t> preferredDeviceID() {
    const std::string uid = UserDefaults::standard().string(preferredKey).value_or("");
    if (uid.empty()) return std::nullopt;
    return deviceID(uid);
}

media::Device preferredDevice() {
    auto* b = media::backend();
    if (!b) return {};
    return AudioDevices::pick(b->outputs(), UserDefaults::standard().string(preferredKey).value_or(""),
                              b->defaultOutput());
}

}  // namespace OutputDevices
}  // namespace kestrune
