#pragma once
// The appearance preferences in the standard user defaults: how each is encoded, what an absent
// or unreadable value falls back to, and the migration of first-version single themes.
#include <optional>
#include <string>
#include <string_view>

#include "Support/JSON.h"
#include "Support/Dates.h"
#include "Support/Result.h"
#include "Themes/KeyBindingPreferences.h"
#include "Themes/ThemePair.h"

namespace kestrune {

enum class ThemeProfileError { emptyName, invalidTerminalTheme, missingProfile };
std::string message(ThemeProfileError error);

enum class LaunchProfileError { missingProfile, unnamedProfile };
std::string message(LaunchProfileError error);

// What an operation the user started reports: its description is shown as it is.
struct PreferencesError {
    enum class Kind { themeProfile, launchProfile, decoding, encoding };
    Kind kind = Kind::decoding;
    ThemeProfileError themeProfile = ThemeProfileError::emptyName;
    std::string detail;
    LaunchProfileError launchProfile = LaunchProfileError::missingProfile;

    static PreferencesError of(ThemeProfileError e) { return {Kind::themeProfile, e, {}}; }
    static PreferencesError of(LaunchProfileError e) { return {Kind::launchProfile, {}, {}, e}; }
    static PreferencesError decoding(const JsonError& e) { return {Kind::decoding, {}, e.describe()}; }
    std::string message() const;
    bool operator==(const PreferencesError&) const = default;
};

// Export files and stored lists: pretty-printed with keys sorted at every level.
std::string prettySortedJSON(const Json& value);

struct ThemeStore {
    static constexpr const char* key = "Kestrune.themePair";
    static constexpr const char* legacyKey = "Kestrune.theme";
    static constexpr const char* backupKey = "Kestrune.theme.v1backup";
    static constexpr const char* unreadableNotice =
        "Your saved theme couldn't be read and was reset to defaults. Your original theme data was left untouched.";
    // Sets lastMigrationNotice().
    static ThemePair load();
    static void save(const ThemePair& pair);
    static const std::optional<std::string>& lastMigrationNotice();
};

struct TerminalThemeStore {
    static constexpr const char* key = "Kestrune.terminalThemePair";
    static constexpr const char* legacyKey = "Kestrune.terminalTheme";
    static constexpr const char* backupKey = "Kestrune.terminalTheme.v1backup";
    static TerminalThemePair load();
    static void save(const TerminalThemePair& pair);
    // The pair unchanged when both members have valid ranges.
    static Result<TerminalThemePair, ThemeProfileError> normalizedPair(const TerminalThemePair& pair);
};

struct AppearanceStore {
    static constexpr const char* key = "Kestrune.appearanceMode";
    static AppearanceMode load();
    static void save(AppearanceMode mode);
};

struct KeyBindingStore {
    static constexpr const char* key = "Kestrune.keyBindings";
    static KeyBindingPreferences load();
    static void save(const KeyBindingPreferences& preferences);
    // Custom texts trimmed; entries left empty dropped.
    static KeyBindingPreferences normalized(const KeyBindingPreferences& preferences);
};

struct LaunchPrefsStore {
    static bool loadAutomationEnabled();
    static std::optional<Date> loadLastJanitorRun();
};

struct MemoryNotesFolderStore {
    static constexpr const char* key = "Kestrune.memoryNotesFolder";
    static std::string load();
};

// "Kestrune.quietAgents" when it is a boolean, else true.
bool storedQuietAgents();

}  // namespace kestrune
