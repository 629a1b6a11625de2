#pragma once
// --self-test-settings: the settings pages, key-binding and settings files, launch and theme
// profiles, the custom background, AA contrast and the settings view, against the real models in
// a scratch home with throwaway user defaults.
#include <cstdint>

namespace kestrune::SettingsSelfTest {

int32_t run();

}  // namespace kestrune::SettingsSelfTest
