/*
 * Lists the microphones and resolves a stored uid to an id or a device; without a media backend
 * the list is empty and the pinned device is a default-constructed one.
 */
#include "Voice/MicDevices.h"

#include "Support/UserDefaults.h"

namespace kestrune::MicDevices {

std::vector<Device> inputDevices() {
    auto* b = media::backend();
    return b ? AudioDevices::entries(b->inputs()) : std::vector<Device>{};
}

std::optional<uint32_t> deviceID(const std::string& uid) {
    for (const auto& d : inputDevices())
        if (d.uid == uid) return d.id;
    return std::nullopt;
}

media::Device pinnedDevice() {
    auto* b = media::backend();
    if (!b) return {};
    return AudioDevices::pick(b->inputs(), UserDefaults::standard().string(pinnedKey).value_or(""),
                              b->defaultInput());
}

}  // namespace kestrune::MicDevices
