/*
 * Keeps the theme profiles in the user defaults and decodes profile files. Loading passes each
 * stored profile through normalized, but saving and decodedProfiles do not, so callers of those
 * must normalise where they need it.
 */
#include "Themes/ThemeProfileStore.h"

#include <nlohmann/json.hpp>

#include "Support/Unicode.h"
#include "Support/UserDefaults.h"
#include "Support/UUID.h"
#include "Themes/ProfileFileName.h"

namespace kestrune {

bool sameProfileName(std::string_view a, std::string_view b) { return unicode::equalsIgnoringCase(a, b); }

Result<ThemeProfile, ThemeProfileError> ThemeProfileStore::normalized(const ThemeProfile& profile) {
    std::string name = unicode::trimmed(profile.name);
    if (name.empty()) return unexpected(ThemeProfileError::emptyName);
    // Both members are checked, since either can be the one shown.
    if (!profile.terminalThemes.dark.hasValidRanges() || !profile.terminalThemes.light.hasValidRanges())
        return unexpected(ThemeProfileError::invalidTerminalTheme);
    ThemeProfile out = profile;
    // An id that is not blank is kept exactly, even with spaces around it. A new id made during
    // load is not written back until the list is saved.
    if (unicode::trimmed(out.id).empty()) out.id = uuid::make();
    out.name = std::move(name);
    return out;
}

std::vector<ThemeProfile> ThemeProfileStore::load() {
    auto data = UserDefaults::standard().data(key);
    if (!data) return {};
    auto profiles = decodeJSON<std::vector<ThemeProfile>>(std::string_view(*data));
    if (!profiles) return {};
    std::vector<ThemeProfile> out;
    // One rejected profile does not stop the others, and their order is kept.
    for (const auto& p : *profiles)
        if (auto n = normalized(p)) out.push_back(std::move(*n));
    return out;
}

void ThemeProfileStore::save(const std::vector<ThemeProfile>& profiles) {
    UserDefaults::standard().setData(key, prettySortedJSON(toJSON(profiles)));
}

std::string ThemeProfileStore::fileName(std::string_view name) {
    return profileFileName(name, "Kestrune Theme", ".kestrune-theme.json");
}

Result<std::vector<ThemeProfile>, JsonError> ThemeProfileStore::decodedProfiles(std::string_view data) {
    if (auto list = decodeJSON<std::vector<ThemeProfile>>(data)) return std::move(*list);
    auto one = decodeJSON<ThemeProfile>(data);
    // The error comes from the single-profile attempt, even when the data was an array with a bad
    // entry. An empty array counts as success.
    if (!one) return unexpected(one.error());
    return std::vector<ThemeProfile>{std::move(*one)};
}

}  // namespace kestrune
