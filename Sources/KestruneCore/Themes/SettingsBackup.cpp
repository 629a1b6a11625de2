/*
 * Reads a settings file into one record and writes that record back out. Reading fills a local
 * record and moves it into the caller's only after the last field has been mapped, so a failed
 * read leaves the caller's record untouched.
 */
#include "Themes/SettingsBackup.h"

#include <nlohmann/json.hpp>

namespace kestrune {

bool fromJSON(const Json& j, SettingsBackup& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    SettingsBackup b;
    // This starting value sends a file down the single-theme branch unless it states version 2 or
    // more.
    int64_t version = 1;
    if (!(o && o.mapOr("version", version))) return false;
    if (version >= 2) {
        if (!(o.map("themePair", b.themePair) && o.map("terminalThemePair", b.terminalThemePair) &&
              o.mapOr("appearanceMode", b.appearanceMode)))
            return false;
    } else {
        KestruneTheme theme;
        TerminalTheme terminal;
        if (!(o.map("theme", theme) && o.map("terminalTheme", terminal))) return false;
        b.themePair = ThemePair::paired(theme);
        b.terminalThemePair = TerminalThemePair::paired(terminal);
    }
    if (!(o.map("keyBindings", b.keyBindings) && o.map("themeProfiles", b.themeProfiles) &&
          o.map("launchProfiles", b.launchProfiles)))
        return false;
    // A file stating 1 or 3 is recorded as 2 as well, matching the pair layout that toJSON writes.
    b.version = 2;
    r = std::move(b);
    return true;
}

Json toJSON(const SettingsBackup& r) {
    return Json{{"version", r.version},
                {"themePair", toJSON(r.themePair)},
                {"terminalThemePair", toJSON(r.terminalThemePair)},
                {"appearanceMode", toJSON(r.appearanceMode)},
                {"keyBindings", toJSON(r.keyBindings)},
                {"themeProfiles", toJSON(r.themeProfiles)},
                {"launchProfiles", toJSON(r.launchProfiles)}};
}

}  // namespace kestrune
