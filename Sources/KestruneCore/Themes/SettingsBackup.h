#pragma once
// The contents of a settings file: theme pairs, appearance, key bindings and both profile lists.
#include <cstdint>
#include <vector>

#include "Themes/KeyBindingPreferences.h"
#include "Themes/ThemePair.h"
#include "Themes/ThemeProfile.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

struct SettingsBackup {
    static constexpr const char* fileName = "Kestrune Settings.kestrune-settings.json";
    static constexpr const char* keyBindingsFileName = "Kestrune Keybindings.kestrune-keybindings.json";

    int64_t version = 2;
    ThemePair themePair;
    TerminalThemePair terminalThemePair;
    AppearanceMode appearanceMode = AppearanceMode::system;
    KeyBindingPreferences keyBindings;
    std::vector<ThemeProfile> themeProfiles;
    std::vector<AgentLaunchProfile> launchProfiles;

    bool operator==(const SettingsBackup&) const = default;
};

// Files below version 2 carry one "theme" and one "terminalTheme", which become pairs; every file
// reads as version 2.
bool fromJSON(const Json& j, SettingsBackup& r, const JsonPath& p);
Json toJSON(const SettingsBackup& r);

}  // namespace kestrune
