/*
 * Reads and writes theme profiles, accepting pairs or single themes. Single themes are expanded to
 * pairs while reading, so the rest of the code sees one form. The caller's profile is replaced
 * only after everything has been read.
 */
#include "Themes/ThemeProfile.h"

#include <nlohmann/json.hpp>

namespace kestrune {

bool fromJSON(const Json& j, ThemeProfile& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    ThemeProfile profile;
    if (!(o && o.map("id", profile.id) && o.map("name", profile.name))) return false;
    std::optional<ThemePair> appThemes;
    if (!o.mapOptional("appThemes", appThemes)) return false;
    // The presence of "appThemes" picks the form for both halves: a file with it must also have
    // "terminalThemes", and a lone "terminalTheme" is not looked at.
    if (appThemes) {
        profile.appThemes = std::move(*appThemes);
        if (!o.map("terminalThemes", profile.terminalThemes)) return false;
    } else {
        KestruneTheme appTheme;
        TerminalTheme terminalTheme;
        if (!(o.map("appTheme", appTheme) && o.map("terminalTheme", terminalTheme))) return false;
        profile.appThemes = ThemePair::paired(appTheme);
        profile.terminalThemes = TerminalThemePair::paired(terminalTheme);
    }
    r = std::move(profile);
    return true;
}

Json toJSON(const ThemeProfile& r) {
    return Json{{"id", r.id},
                {"name", r.name},
                {"appThemes", toJSON(r.appThemes)},
                {"terminalThemes", toJSON(r.terminalThemes)}};
}

}  // namespace kestrune
