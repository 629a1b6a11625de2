#pragma once
// Themes are held in dark and light pairs; the appearance mode picks the member shown.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Themes/KestruneTheme.h"
#include "Themes/TerminalTheme.h"

namespace kestrune {

struct ThemePair {
    KestruneTheme dark;
    KestruneTheme light;

    const std::string& id() const { return dark.id; }
    const std::string& name() const { return dark.name; }
    const KestruneTheme& resolved(bool isDark) const { return isDark ? dark : light; }
    ThemePair aaEnforced() const { return ThemePair{dark.aaEnforced(), light.aaEnforced()}; }
    ThemePair highContrastEnforced() const { return ThemePair{dark.highContrastEnforced(), light.highContrastEnforced()}; }
    // A single stored theme becomes (theme, its derived light theme).
    static ThemePair paired(const KestruneTheme& single) { return ThemePair{single, single.derivedLight()}; }

    bool operator==(const ThemePair&) const = default;

    static const ThemePair& controlRoom();
    static const ThemePair& observatory();
    static const ThemePair& catppuccin();
    static const ThemePair& frostedDark();
    static const ThemePair& dracula();
    // The five built-in pairs, in the order the theme pickers list them.
    static const std::vector<ThemePair>& defaultPairs();
};

struct TerminalThemePair {
    TerminalTheme dark;
    TerminalTheme light;

    const std::string& id() const { return dark.id; }
    const TerminalTheme& resolved(bool isDark) const { return isDark ? dark : light; }
    static TerminalThemePair paired(const TerminalTheme& single) {
        return TerminalThemePair{single, single.derivedLight()};
    }

    bool operator==(const TerminalThemePair&) const = default;

    static const TerminalThemePair& controlRoom();
    static const TerminalThemePair& observatory();
    static const TerminalThemePair& catppuccin();
    static const TerminalThemePair& frostedDark();
    static const TerminalThemePair& dracula();
    static const std::vector<TerminalThemePair>& defaultPairs();
};

enum class AppearanceMode { system, light, dark };

const WireNames<AppearanceMode>& appearanceModeNames();
std::optional<AppearanceMode> appearanceModeFromRaw(std::string_view text);
std::string_view rawValue(AppearanceMode mode);
// Whether dark members are shown under this mode, given the system's appearance.
inline bool showsDark(AppearanceMode mode, bool systemIsDark) {
    return mode == AppearanceMode::dark || (mode == AppearanceMode::system && systemIsDark);
}

bool fromJSON(const Json& j, ThemePair& r, const JsonPath& p);
Json toJSON(const ThemePair& r);
bool fromJSON(const Json& j, TerminalThemePair& r, const JsonPath& p);
Json toJSON(const TerminalThemePair& r);
bool fromJSON(const Json& j, AppearanceMode& r, const JsonPath& p);
Json toJSON(AppearanceMode r);

}  // namespace kestrune
