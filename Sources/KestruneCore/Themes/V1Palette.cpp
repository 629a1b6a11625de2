/*
 * Reads the old palette and translates it into the current palette and status colours. The
 * translation is by role, not by name, and several old colours serve more than one new role.
 */
#include "Themes/V1Palette.h"

#include <nlohmann/json.hpp>

namespace kestrune {

KestruneTheme::Palette V1Palette::palette() const {
    KestruneTheme::Palette p;
    p.backdrop = background;
    // The end colour of the old background becomes the current background, while the old
    // "background" becomes the backdrop. The middle colour has no counterpart and is left out,
    // though it is still read and written.
    p.background = backgroundEnd;
    p.panel = panel;
    p.surface = sidebar;
    // The old selected-row colour of the sidebar serves as the elevated surface.
    p.elevated = sidebarSelection;
    p.border = divider;
    p.borderStrong = panelBorder;
    p.muted = muted;
    // The old palette has one subdued text colour, so it fills both roles.
    p.textSecondary = muted;
    p.textPrimary = text;
    p.accent = accent;
    p.star = star;
    p.hazeBlue = hazeBlue;
    p.hazeCyan = hazeCyan;
    p.hazeRed = hazeRed;
    return p;
}

KestruneTheme::Status V1Palette::status() const {
    // Filled by position as running, blocked, done, error and idle: green stands for both running
    // and done, and idle takes the muted colour.
    return KestruneTheme::Status{green, yellow, green, red, muted};
}

// All eighteen colours are required. They go straight into `r` and reading stops at the first
// failure, so after false `r` may hold a mix of new and earlier colours; use it only after true.
bool fromJSON(const Json& j, V1Palette& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("background", r.background) && o.map("backgroundMid", r.backgroundMid) &&
           o.map("backgroundEnd", r.backgroundEnd) && o.map("star", r.star) && o.map("hazeBlue", r.hazeBlue) &&
           o.map("hazeCyan", r.hazeCyan) && o.map("hazeRed", r.hazeRed) && o.map("sidebar", r.sidebar) &&
           o.map("sidebarSelection", r.sidebarSelection) && o.map("panel", r.panel) &&
           o.map("panelBorder", r.panelBorder) && o.map("divider", r.divider) && o.map("muted", r.muted) &&
           o.map("text", r.text) && o.map("accent", r.accent) && o.map("yellow", r.yellow) &&
           o.map("red", r.red) && o.map("green", r.green);
}

Json toJSON(const V1Palette& r) {
    return Json{{"background", toJSON(r.background)},
                {"backgroundMid", toJSON(r.backgroundMid)},
                {"backgroundEnd", toJSON(r.backgroundEnd)},
                {"star", toJSON(r.star)},
                {"hazeBlue", toJSON(r.hazeBlue)},
                {"hazeCyan", toJSON(r.hazeCyan)},
                {"hazeRed", toJSON(r.hazeRed)},
                {"sidebar", toJSON(r.sidebar)},
                {"sidebarSelection", toJSON(r.sidebarSelection)},
                {"panel", toJSON(r.panel)},
                {"panelBorder", toJSON(r.panelBorder)},
                {"divider", toJSON(r.divider)},
                {"muted", toJSON(r.muted)},
                {"text", toJSON(r.text)},
                {"accent", toJSON(r.accent)},
                {"yellow", toJSON(r.yellow)},
                {"red", toJSON(r.red)},
                {"green", toJSON(r.green)}};
}

}  // namespace kestrune
