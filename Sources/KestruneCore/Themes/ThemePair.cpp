/*
 * Converts theme pairs and the appearance mode to and from JSON. A pair is read into a local value
 * and handed over only when both members have been read, so a failure leaves the caller's pair
 * unchanged. The mode's text goes through one shared table in both directions.
 */
#include "Themes/ThemePair.h"

#include <nlohmann/json.hpp>

namespace kestrune {

// Parsing, printing and JSON reading all look here, so a new mode needs a row, and changing a text
// changes what stored files must contain.
const WireNames<AppearanceMode>& appearanceModeNames() {
    static const WireNames<AppearanceMode> names{{
        {AppearanceMode::system, "system"},
        {AppearanceMode::light, "light"},
        {AppearanceMode::dark, "dark"},
    }};
    return names;
}

std::optional<AppearanceMode> appearanceModeFromRaw(std::string_view text) { return appearanceModeNames().value(text); }
std::string_view rawValue(AppearanceMode mode) { return appearanceModeNames().name(mode); }

bool fromJSON(const Json& j, ThemePair& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    ThemePair pair;
    if (!(o && o.map("dark", pair.dark) && o.map("light", pair.light))) return false;
    r = std::move(pair);
    return true;
}

Json toJSON(const ThemePair& r) { return Json{{"dark", toJSON(r.dark)}, {"light", toJSON(r.light)}}; }

bool fromJSON(const Json& j, TerminalThemePair& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    TerminalThemePair pair;
    if (!(o && o.map("dark", pair.dark) && o.map("light", pair.light))) return false;
    r = std::move(pair);
    return true;
}

Json toJSON(const TerminalThemePair& r) { return Json{{"dark", toJSON(r.dark)}, {"light", toJSON(r.light)}}; }

bool fromJSON(const Json& j, AppearanceMode& r, const JsonPath& p) { return appearanceModeNames().read(j, r, p); }
Json toJSON(AppearanceMode r) { return std::string(rawValue(r)); }

}  // namespace kestrune
