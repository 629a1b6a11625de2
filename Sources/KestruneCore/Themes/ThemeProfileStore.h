#pragma once
// The saved theme profiles under "Kestrune.themeProfiles" and the rules of their files.
#include <string>
#include <string_view>
#include <vector>

#include "Themes/PreferenceStores.h"
#include "Themes/ThemeProfile.h"

namespace kestrune {

struct ThemeProfileStore {
    static constexpr const char* key = "Kestrune.themeProfiles";
    static constexpr const char* allFileName = "Kestrune Themes.kestrune-themes.json";

    // Profiles that fail normalising are dropped; unreadable data gives none.
    static std::vector<ThemeProfile> load();
    // Written as held, without normalising.
    static void save(const std::vector<ThemeProfile>& profiles);
    // Name trimmed (blank fails), terminal themes checked, blank id replaced.
    static Result<ThemeProfile, ThemeProfileError> normalized(const ThemeProfile& profile);
    static std::string fileName(std::string_view name);
    // A JSON array of profiles, else one profile.
    static Result<std::vector<ThemeProfile>, JsonError> decodedProfiles(std::string_view data);
};

// Names compare without regard to case.
bool sameProfileName(std::string_view a, std::string_view b);

}  // namespace kestrune
