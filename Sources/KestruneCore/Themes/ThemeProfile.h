#pragma once
// A named selection of one application theme pair and one terminal theme pair.
#include <string>

#include "Themes/ThemePair.h"

namespace kestrune {

struct ThemeProfile {
    std::string id;
    std::string name;
    ThemePair appThemes;
    TerminalThemePair terminalThemes;

    bool operator==(const ThemeProfile&) const = default;
};

// Also reads the single-theme form ("appTheme", "terminalTheme"); always writes the pair form.
bool fromJSON(const Json& j, ThemeProfile& r, const JsonPath& p);
Json toJSON(const ThemeProfile& r);

}  // namespace kestrune
