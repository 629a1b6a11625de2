/*
 * Turns themes and their parts into JSON and back. Each part has a reader and a writer, and the
 * theme's own pair calls those of its parts, so a wire name must stay the same in both. Readers
 * return false at the first member that fails, while the path passed down says where the error
 * lies. The theme reader also accepts older forms: it fills in missing status colours and converts
 * a first-version palette, and since the writer puts out only the current form, reading and saving
 * a theme upgrades it.
 */
#include "Themes/KestruneTheme.h"

#include <nlohmann/json.hpp>

#include "Themes/V1Palette.h"

namespace kestrune {

using RGBA = KestruneTheme::RGBA;

// Both directions of the JSON look the token up in this one table, so a new enumerator needs an
// entry here. Changing a string makes themes already stored with the old one unreadable.
const WireNames<KestruneTheme::FontDesignToken>& fontDesignTokenNames() {
    static const WireNames<KestruneTheme::FontDesignToken> names{{
        {KestruneTheme::FontDesignToken::standard, "standard"},
        {KestruneTheme::FontDesignToken::rounded, "rounded"},
        {KestruneTheme::FontDesignToken::serif, "serif"},
        {KestruneTheme::FontDesignToken::monospaced, "monospaced"},
    }};
    return names;
}

const WireNames<KestruneTheme::Effect>& themeEffectNames() {
    static const WireNames<KestruneTheme::Effect> names{{{KestruneTheme::Effect::movingStars, "movingStars"}}};
    return names;
}

// Overwrites the former id and name, so a caller that still needs them must copy them first.
// Colours and all other settings stay as they are.
void KestruneTheme::markCustom() {
    id = "custom";
    name = "Custom";
}

// ---- JSON ----

bool fromJSON(const Json& j, RGBA& r, const JsonPath& p) {
    // The chain stops at the first failure, with the channels before it already written to r. A
    // caller that must keep its old value has to read into a temporary, as the theme reader does.
    ObjectMapper o(j, p);
    return o && o.map("red", r.red) && o.map("green", r.green) && o.map("blue", r.blue) &&
           o.map("opacity", r.opacity);
}

// The channels go out as plain numbers, not as hex text, so fractions and opacity survive a round
// trip.
Json toJSON(const RGBA& r) {
    return Json{{"red", r.red}, {"green", r.green}, {"blue", r.blue}, {"opacity", r.opacity}};
}

// All fifteen colours are required. The theme reader relies on this strictness: a failure here is
// what sends it on to the first-version palette.
bool fromJSON(const Json& j, KestruneTheme::Palette& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("backdrop", r.backdrop) && o.map("background", r.background) && o.map("panel", r.panel) &&
           o.map("surface", r.surface) && o.map("elevated", r.elevated) && o.map("border", r.border) &&
           o.map("borderStrong", r.borderStrong) && o.map("muted", r.muted) &&
           o.map("textSecondary", r.textSecondary) && o.map("textPrimary", r.textPrimary) &&
           o.map("accent", r.accent) && o.map("star", r.star) && o.map("hazeBlue", r.hazeBlue) &&
           o.map("hazeCyan", r.hazeCyan) && o.map("hazeRed", r.hazeRed);
}

Json toJSON(const KestruneTheme::Palette& r) {
    return Json{{"backdrop", toJSON(r.backdrop)},
                {"background", toJSON(r.background)},
                {"panel", toJSON(r.panel)},
                {"surface", toJSON(r.surface)},
                {"elevated", toJSON(r.elevated)},
                {"border", toJSON(r.border)},
                {"borderStrong", toJSON(r.borderStrong)},
                {"muted", toJSON(r.muted)},
                {"textSecondary", toJSON(r.textSecondary)},
                {"textPrimary", toJSON(r.textPrimary)},
                {"accent", toJSON(r.accent)},
                {"star", toJSON(r.star)},
                {"hazeBlue", toJSON(r.hazeBlue)},
                {"hazeCyan", toJSON(r.hazeCyan)},
                {"hazeRed", toJSON(r.hazeRed)}};
}

bool fromJSON(const Json& j, KestruneTheme::Status& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    if (!(o && o.map("running", r.running) && o.map("blocked", r.blocked) && o.map("error", r.error) &&
          o.map("idle", r.idle)))
        return false;
    // "done" may be absent, in which case it takes the running colour: a status whose running is
    // green and that has no "done" shows green for both. The writer then stores it explicitly.
    std::optional<RGBA> done;
    if (!o.mapOptional("done", done)) return false;
    r.done = done.value_or(r.running);
    return true;
}

Json toJSON(const KestruneTheme::Status& r) {
    return Json{{"running", toJSON(r.running)},
                {"blocked", toJSON(r.blocked)},
                {"done", toJSON(r.done)},
                {"error", toJSON(r.error)},
                {"idle", toJSON(r.idle)}};
}

// All ten numbers are required, and their range is not checked here.
bool fromJSON(const Json& j, KestruneTheme::Surfaces& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("sidebarGlass", r.sidebarGlass) && o.map("sidebarSelection", r.sidebarSelection) &&
           o.map("tabRail", r.tabRail) && o.map("inactiveTab", r.inactiveTab) && o.map("activeTab", r.activeTab) &&
           o.map("headerGlass", r.headerGlass) && o.map("paneHeaderGlass", r.paneHeaderGlass) &&
           o.map("inputGlass", r.inputGlass) && o.map("agentButtonGlass", r.agentButtonGlass) &&
           o.map("dividerOpacity", r.dividerOpacity);
}

Json toJSON(const KestruneTheme::Surfaces& r) {
    return Json{{"sidebarGlass", r.sidebarGlass},       {"sidebarSelection", r.sidebarSelection},
                {"tabRail", r.tabRail},                 {"inactiveTab", r.inactiveTab},
                {"activeTab", r.activeTab},             {"headerGlass", r.headerGlass},
                {"paneHeaderGlass", r.paneHeaderGlass}, {"inputGlass", r.inputGlass},
                {"agentButtonGlass", r.agentButtonGlass}, {"dividerOpacity", r.dividerOpacity}};
}

bool fromJSON(const Json& j, KestruneTheme::Space& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("starCount", r.starCount) && o.map("starOpacity", r.starOpacity) &&
           o.map("hazeCount", r.hazeCount) && o.map("hazeOpacity", r.hazeOpacity) && o.map("hazeBlur", r.hazeBlur);
}

Json toJSON(const KestruneTheme::Space& r) {
    return Json{{"starCount", r.starCount},
                {"starOpacity", r.starOpacity},
                {"hazeCount", r.hazeCount},
                {"hazeOpacity", r.hazeOpacity},
                {"hazeBlur", r.hazeBlur}};
}

bool fromJSON(const Json& j, KestruneTheme::FontDesignToken& r, const JsonPath& p) {
    return fontDesignTokenNames().read(j, r, p);
}
Json toJSON(KestruneTheme::FontDesignToken r) { return std::string(fontDesignTokenNames().name(r)); }

bool fromJSON(const Json& j, KestruneTheme::Effect& r, const JsonPath& p) { return themeEffectNames().read(j, r, p); }
Json toJSON(KestruneTheme::Effect r) { return std::string(themeEffectNames().name(r)); }

bool fromJSON(const Json& j, KestruneTheme::Typography& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Set before mapping because r may arrive holding other designs; a theme without these members
    // must get the defaults, not leftovers. Only "uiScale" is required.
    r.bodyDesign = KestruneTheme::FontDesignToken::rounded;
    r.displayDesign = KestruneTheme::FontDesignToken::standard;
    return o && o.map("uiScale", r.uiScale) && o.mapOr("bodyDesign", r.bodyDesign) &&
           o.mapOr("displayDesign", r.displayDesign);
}

Json toJSON(const KestruneTheme::Typography& r) {
    return Json{{"uiScale", r.uiScale}, {"bodyDesign", toJSON(r.bodyDesign)}, {"displayDesign", toJSON(r.displayDesign)}};
}

// Status colours of themes stored before status colours existed.
static KestruneTheme::Status defaultStatus(const KestruneTheme::Palette& palette) {
    RGBA running = RGBA::hex(0x8FBF7F, 1);
    // The values fill the struct by position: running, blocked, done, error, idle. Reordering the
    // fields of Status would silently swap colours. Done repeats running, and idle borrows the
    // palette's muted colour so that it fits the theme.
    return KestruneTheme::Status{running, RGBA::hex(0xD9B36C, 1), running, RGBA::hex(0xC74E3F, 1), palette.muted};
}

bool fromJSON(const Json& j, KestruneTheme& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Everything is read into a local theme and moved to r at the end, so a failed read leaves the
    // caller's theme untouched.
    KestruneTheme t;
    if (!(o && o.map("id", t.id) && o.map("name", t.name) && o.map("surfaces", t.surfaces) &&
          o.map("space", t.space) && o.map("typography", t.typography) && o.map("effects", t.effects)))
        return false;

    const Json* palette = o.member("palette");
    if (!palette || palette->is_null()) {
        p.field("palette").report("missing");
        return false;
    }
    // A palette that is not current may be a first-version one; only that read's error counts.
    JsonPath scratch;
    if (fromJSON(*palette, t.palette, scratch)) {
        std::optional<KestruneTheme::Status> status;
        // A missing status is filled in below, but one that is present and malformed fails the
        // whole theme.
        if (!o.mapOptional("status", status)) return false;
        t.status = status ? *status : defaultStatus(t.palette);
    } else {
        V1Palette v1;
        // Errors of this read go to the real path. Whatever the failed first attempt left in
        // t.palette is replaced below, and the status comes from the old palette too; a "status"
        // member is not looked at in this branch.
        if (!fromJSON(*palette, v1, p.field("palette"))) return false;
        t.palette = v1.palette();
        t.status = v1.status();
    }
    r = std::move(t);
    return true;
}

Json toJSON(const KestruneTheme& r) {
    return Json{{"id", r.id},
                {"name", r.name},
                {"palette", toJSON(r.palette)},
                {"status", toJSON(r.status)},
                {"surfaces", toJSON(r.surfaces)},
                {"space", toJSON(r.space)},
                {"typography", toJSON(r.typography)},
                {"effects", toJSON(r.effects)}};
}

}  // namespace kestrune
