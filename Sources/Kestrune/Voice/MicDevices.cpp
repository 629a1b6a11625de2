#include "Voice/MicDevices.h"

#include <QMediaDevices>

#include "Support/UserDefaults.h"

namespace kestrune::MicDevices {

std::vector<Device> inputDevices() { return AudioDevices::entries(QMediaDevices::audioInputs()); }

std::optional<uint32_t> deviceID(const std::string& uid) {
    for (const auto& d : inputDevices())
        if (d.uid == uid) return d.id;
    return std::nullopt;
}

QAudioDevice pinnedDevice() {
    return AudioDevices::pick(QMediaDevices::audioInputs(),
                              UserDefaults::standard().string("Kestrune.micDeviceUID").value_or(""),
                              QMediaDevices::defaultAudioInput());
}

}  // namespace kestrune::MicDevices
