/*
 * Loads and saves the preferences in the user defaults and words the errors shown to the user. The
 * two theme stores look for a pair under the current key, then for a single theme under the legacy
 * key, and end at the control room pair. Loading never writes the current key; it writes at most a
 * backup of the legacy data. Key bindings are normalized on the way in and out, and simple
 * settings fall back to a default when absent.
 */
#include "Themes/PreferenceStores.h"

#include <regex>

#include <nlohmann/json.hpp>

#include "Support/Unicode.h"
#include "Support/UserDefaults.h"

namespace kestrune {

std::string message(ThemeProfileError error) {
    switch (error) {
        case ThemeProfileError::emptyName: return "Theme profile name cannot be empty.";
        case ThemeProfileError::invalidTerminalTheme: return "Theme profile terminal colors are invalid.";
        case ThemeProfileError::missingProfile: return "Theme profile was not found.";
    }
    return {};
}

std::string message(LaunchProfileError error) {
    switch (error) {
        case LaunchProfileError::missingProfile: return "Launch profile was not found.";
        case LaunchProfileError::unnamedProfile:
            return "A launch profile in this file has no name, so nothing was imported. Give every profile a \"name\" and import it again.";
    }
    return {};
}

namespace {

// What is wrong with a file, said as a sentence: the parser's own text names its exception
// class and the token it last read, which means nothing to the reader.
std::string decodingSentence(const std::string& detail) {
    // rfind with position 0 tests for a prefix. This sentence depends on the wording of the JSON
    // error, so a change to that prefix would send syntax errors to the wrong-form sentence below.
    if (detail.rfind("not valid JSON", 0) == 0) {
        std::smatch where;
        static const std::regex lineColumn("line ([0-9]+), column ([0-9]+)");
        if (std::regex_search(detail, where, lineColumn))
            return "The file is not valid JSON: it breaks off or has a mistake at line " + where[1].str() +
                   ", column " + where[2].str() + ". Choose a file exported from these settings.";
        return "The file is not valid JSON. Choose a file exported from these settings.";
    }
    if (detail.empty()) return "The file could not be read.";
    return "The file is JSON but not in the expected form (" + detail + "). Choose a file exported from these settings.";
}

}  // namespace

// The kind selects which field counts: the theme and launch errors have their own enum, while
// decoding and encoding use detail.
std::string PreferencesError::message() const {
    switch (kind) {
        case Kind::themeProfile: return kestrune::message(themeProfile);
        case Kind::launchProfile: return kestrune::message(launchProfile);
        case Kind::decoding: return decodingSentence(detail);
        case Kind::encoding: return "The file could not be written: " + detail;
    }
    return detail;
}

std::string prettySortedJSON(const Json& value) {
    // nlohmann::json keeps object members in key order.
    nlohmann::json sorted = nlohmann::json::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return sorted.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::optional<std::string> storedData(const char* key) { return UserDefaults::standard().data(key); }

// One value shared by ThemeStore::load, which sets it, and lastMigrationNotice, which reads it.
std::optional<std::string>& notice() {
    static std::optional<std::string> value;
    return value;
}

}  // namespace

// The reference follows the shared value, so the next load can change what it shows; copy it to
// keep it.
const std::optional<std::string>& ThemeStore::lastMigrationNotice() { return notice(); }

ThemePair ThemeStore::load() {
    auto& defaults = UserDefaults::standard();
    // Cleared first, so that a notice from an earlier load does not outlive a successful one.
    notice().reset();
    if (auto data = storedData(key)) {
        if (auto pair = decodeJSON<ThemePair>(std::string_view(*data))) return pair->aaEnforced();
        // Loading goes on to the legacy theme, so the notice can be set even when a legacy theme
        // is found. The unreadable value stays under its key until a save replaces it.
        notice() = unreadableNotice;
    }
    auto legacy = storedData(legacyKey);
    if (!legacy) return ThemePair::controlRoom();
    auto theme = decodeJSON<KestruneTheme>(std::string_view(*legacy));
    if (!theme) return ThemePair::controlRoom();
    // The legacy key is not removed, so this code runs on each load until a readable pair is
    // stored. The check keeps the first backup from being overwritten.
    if (!defaults.data(backupKey)) defaults.setData(backupKey, *legacy);
    // These two ids are mapped by hand, ahead of the search by dark id.
    if (theme->id == "starship" || theme->id == "frosted-space") return ThemePair::observatory();
    for (const auto& pair : ThemePair::defaultPairs())
        if (pair.dark.id == theme->id) return pair;
    // A theme that matches no default pair is the user's own, so a partner is made for it and the
    // contrast rule is applied, as for a stored pair.
    return ThemePair::paired(*theme).aaEnforced();
}

void ThemeStore::save(const ThemePair& pair) { UserDefaults::standard().setData(key, encodeJSON(toJSON(pair))); }

// One member out of range rejects the pair; nothing is clamped or repaired.
Result<TerminalThemePair, ThemeProfileError> TerminalThemeStore::normalizedPair(const TerminalThemePair& pair) {
    if (!pair.dark.hasValidRanges() || !pair.light.hasValidRanges())
        return unexpected(ThemeProfileError::invalidTerminalTheme);
    return pair;
}

TerminalThemePair TerminalThemeStore::load() {
    auto& defaults = UserDefaults::standard();
    if (auto data = storedData(key)) {
        // A pair that decodes but has values out of range is treated like an unreadable one, and
        // loading goes on to the legacy theme. No notice is set here.
        if (auto pair = decodeJSON<TerminalThemePair>(std::string_view(*data)))
            if (normalizedPair(*pair)) return *pair;
    }
    auto legacy = storedData(legacyKey);
    if (!legacy) return TerminalThemePair::controlRoom();
    auto theme = decodeJSON<TerminalTheme>(std::string_view(*legacy));
    // The range check comes before the backup, so a legacy theme that fails it is not copied.
    if (!theme || !theme->hasValidRanges()) return TerminalThemePair::controlRoom();
    if (!defaults.data(backupKey)) defaults.setData(backupKey, *legacy);
    if (theme->id == "starship") return TerminalThemePair::observatory();
    for (const auto& pair : TerminalThemePair::defaultPairs())
        if (pair.dark.id == theme->id) return pair;
    return TerminalThemePair::paired(*theme);
}

void TerminalThemeStore::save(const TerminalThemePair& pair) {
    UserDefaults::standard().setData(key, encodeJSON(toJSON(pair)));
}

// The match is exact: an absent value or another spelling, such as "Dark", means the system mode.
AppearanceMode AppearanceStore::load() {
    auto text = UserDefaults::standard().string(key);
    if (text && *text == "light") return AppearanceMode::light;
    if (text && *text == "dark") return AppearanceMode::dark;
    return AppearanceMode::system;
}

void AppearanceStore::save(AppearanceMode mode) { UserDefaults::standard().setString(key, rawValue(mode)); }

// "  cmd+k " is kept as "cmd+k", while a text of spaces is dropped and the action returns to its
// profile's shortcut. Texts are not parsed here, so one that gives no shortcut is still kept.
KeyBindingPreferences KeyBindingStore::normalized(const KeyBindingPreferences& preferences) {
    KeyBindingPreferences out{preferences.profile, {}};
    for (const auto& [action, text] : preferences.customShortcuts) {
        std::string trimmed = unicode::trimmed(text);
        if (!trimmed.empty()) out.customShortcuts[action] = std::move(trimmed);
    }
    return out;
}

KeyBindingPreferences KeyBindingStore::load() {
    // Normalizing again on load covers stored data that did not come through save.
    if (auto data = storedData(key))
        if (auto prefs = decodeJSON<KeyBindingPreferences>(std::string_view(*data))) return normalized(*prefs);
    return KeyBindingPreferences{KeyBindingProfile::native, {}};
}

void KeyBindingStore::save(const KeyBindingPreferences& preferences) {
    UserDefaults::standard().setData(key, prettySortedJSON(toJSON(normalized(preferences))));
}

bool LaunchPrefsStore::loadAutomationEnabled() {
    auto v = UserDefaults::standard().object("Kestrune.automationEnabled");
    // Only a real boolean counts: a stored false gives false, while an absent value, a number 0 or
    // the text "false" gives true.
    return v && v->is_boolean() ? v->get<bool>() : true;
}

std::optional<Date> LaunchPrefsStore::loadLastJanitorRun() {
    return UserDefaults::standard().date("Kestrune.lastJanitorRun");
}

std::string MemoryNotesFolderStore::load() {
    // An absent value and a stored empty text look the same to the caller.
    return UserDefaults::standard().string(key).value_or("");
}

bool storedQuietAgents() {
    auto v = UserDefaults::standard().object("Kestrune.quietAgents");
    return v && v->is_boolean() ? v->get<bool>() : true;
}

}  // namespace kestrune
