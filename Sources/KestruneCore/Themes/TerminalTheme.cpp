/*
 * Holds the written-out terminal themes, turns dark ones into light ones and moves themes to and
 * from JSON. The built-in themes go through one helper that converts plain hex numbers to colours,
 * and each is built once, on first use. Reading checks that the fields are there but not their
 * ranges, so a theme that came from JSON has to pass hasValidRanges separately.
 */
#include "Themes/TerminalTheme.h"

#include <initializer_list>
#include <nlohmann/json.hpp>

namespace kestrune {

using RGBA = KestruneTheme::RGBA;

// Only the identity changes; colours, opacity and font scale stay, so an edited built-in theme no
// longer answers to its old id.
void TerminalTheme::markCustom() {
    id = "custom";
    name = "Custom";
}

// Works on a copy, so whatever is not reassigned below carries over. The count of ANSI colours,
// the opacity and the font scale are unchanged, so the result passes hasValidRanges exactly when
// the source does.
TerminalTheme TerminalTheme::derivedLight() const {
    TerminalTheme light = *this;
    light.background = background.lightnessFlipped();
    light.foreground = foreground.lightnessFlipped();
    light.cursor = cursor.deepened(0.45);
    light.selection = selection.lightnessFlipped();
    // Programs pick black (0, 8) as dark and white (7, 15) as light whatever the background: the
    // whites stay as they are and the blacks deepen with the colours, so black text and white
    // backgrounds stay legible on the light pane.
    for (size_t i = 0; i < light.ansiColors.size(); ++i) {
        // The loop follows the list's own length because a theme just read from JSON can be paired
        // before its length is checked: 3 colours give 3, and an empty list stays empty. In a full
        // list index 7 is copied, while index 1 is deepened.
        bool white = i == 7 || i == 15;
        light.ansiColors[i] = white ? ansiColors[i] : ansiColors[i].deepened(0.5);
    }
    return light;
}

// Both ends are included: opacity 0.2 passes and 0.19 fails. A NaN fails too, since every
// comparison with it is false.
bool TerminalTheme::hasValidRanges() const {
    return ansiColors.size() == 16 && opacity >= 0.2 && opacity <= 1.0 && fontScale >= 0.8 && fontScale <= 1.4;
}

bool fromJSON(const Json& j, TerminalTheme& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    TerminalTheme t;
    if (!(o && o.map("id", t.id) && o.map("name", t.name) && o.map("background", t.background) &&
          o.map("foreground", t.foreground) && o.map("cursor", t.cursor) && o.map("selection", t.selection) &&
          o.mapOr("opacity", t.opacity) && o.mapOr("fontScale", t.fontScale) && o.map("ansiColors", t.ansiColors)))
        return false;
    r = std::move(t);
    return true;
}

Json toJSON(const TerminalTheme& r) {
    return Json{{"id", r.id},
                {"name", r.name},
                {"background", toJSON(r.background)},
                {"foreground", toJSON(r.foreground)},
                {"cursor", toJSON(r.cursor)},
                {"selection", toJSON(r.selection)},
                {"opacity", r.opacity},
                {"fontScale", r.fontScale},
                {"ansiColors", toJSON(r.ansiColors)}};
}

namespace {

// Colours are 24-bit RGB numbers without alpha. The selection alone has its own opacity, as make
// gives the other three full opacity.
struct Colors {
    uint32_t background, foreground, cursor, selection;
    double selectionOpacity;
};

// The position in `ansi` becomes the ANSI index, so the first entry is colour 0 and the last of
// sixteen is colour 15. The count is not checked here; a list of another length would give a theme
// that fails hasValidRanges.
TerminalTheme make(const char* id, const char* name, Colors c, double opacity, std::initializer_list<uint32_t> ansi) {
    TerminalTheme t;
    t.id = id;
    t.name = name;
    t.background = RGBA::hex(c.background, 1);
    t.foreground = RGBA::hex(c.foreground, 1);
    t.cursor = RGBA::hex(c.cursor, 1);
    t.selection = RGBA::hex(c.selection, c.selectionOpacity);
    t.opacity = opacity;
    t.fontScale = 1.0;
    for (uint32_t hex : ansi) t.ansiColors.push_back(RGBA::hex(hex, 1));
    return t;
}

}  // namespace

const TerminalTheme& TerminalTheme::legacyStarship() {
    // The inner braces fill Colors in order: background 0x060816, foreground 0xD6DEFF, cursor
    // 0x8EA8FF, then selection 0x5869A8 at opacity 0.45. The 0.86 after them is the opacity of the
    // theme itself.
    static const TerminalTheme t =
        make("starship", "Starship", {0x060816, 0xD6DEFF, 0x8EA8FF, 0x5869A8, 0.45}, 0.86,
             {0x14182A, 0xEF586A, 0xA6DD7E, 0xEDBC56, 0x8FA9FF, 0xC791FF, 0x79D7EE, 0xD6DEFF, 0x535A7E, 0xFF7182,
              0xBCEF92, 0xFFD576, 0xA6BCFF, 0xDAAAFF, 0x99E8FA, 0xF4F7FF});
    return t;
}

const TerminalTheme& TerminalTheme::catppuccin() {
    static const TerminalTheme t =
        make("catppuccin", "Catppuccin", {0x1E1E2E, 0xCDD6F4, 0xF5E0DC, 0x585B70, 0.55}, 0.9,
             {0x45475A, 0xF38BA8, 0xA6E3A1, 0xF9E2AF, 0x89B4FA, 0xCBA6F7, 0x94E2D5, 0xBAC2DE, 0x585B70, 0xF38BA8,
              0xA6E3A1, 0xF9E2AF, 0x89B4FA, 0xCBA6F7, 0x94E2D5, 0xCDD6F4});
    return t;
}

const TerminalTheme& TerminalTheme::frostedDark() {
    static const TerminalTheme t =
        make("frosted-dark", "Frosted Dark", {0x080A10, 0xD1D8EB, 0x9EB2EB, 0x4E587A, 0.42}, 0.72,
             {0x131722, 0xDA6675, 0x92C288, 0xD3B070, 0x8BA2DA, 0xB58ED6, 0x7CB8C5, 0xD1D8EB, 0x4D556E, 0xEA808C,
              0xA9D69F, 0xE4C385, 0xA0B5EA, 0xC8A3E6, 0x91CDD8, 0xECF0FA});
    return t;
}

const TerminalTheme& TerminalTheme::dracula() {
    static const TerminalTheme t =
        make("dracula", "Dracula", {0x282A36, 0xF8F8F2, 0xF8F8F2, 0x44475A, 0.7}, 0.92,
             {0x21222C, 0xFF5555, 0x50FA7B, 0xF1FA8C, 0x6272A4, 0xFF79C6, 0x8BE9FD, 0xF8F8F2, 0x6272A4, 0xFF6E6E,
              0x69FF94, 0xFFFFA5, 0x8292C4, 0xFF92DF, 0xA4FFFF, 0xFFFFFF});
    return t;
}

const TerminalTheme& TerminalTheme::controlRoomDark() {
    static const TerminalTheme t =
        make("control-room", "Control Room", {0x0C0E13, 0xE8EAF0, 0x6B8AFF, 0x6B8AFF, 0.3}, 1.0,
             {0x262C39, 0xE86A4C, 0x69B96E, 0xE0A63C, 0x6B8AFF, 0xA78BD9, 0x5FB3C0, 0xC7CAD1, 0x8A90A0, 0xF08464,
              0x83CC88, 0xEDBB5C, 0x8BA0FF, 0xBFA6E4, 0x7FCBD6, 0xF5F6F8});
    return t;
}

const TerminalTheme& TerminalTheme::observatoryDark() {
    static const TerminalTheme t =
        make("observatory", "Observatory", {0x100F15, 0xEDE9E3, 0xFF7A59, 0x403C4D, 0.5}, 1.0,
             {0x1C1A24, 0xC74E3F, 0x8FBF7F, 0xD9B36C, 0x7E9CC9, 0xB58AC9, 0x7FB8B0, 0xC9C3BB, 0x655F75, 0xE06A5B,
              0xA6D19A, 0xE8C688, 0x9CB8E0, 0xCBA6DB, 0x9CCFC7, 0xEDE9E3});
    return t;
}

// Shares its id and name with observatoryDark because the two are members of one pair. Colour 0
// equals the foreground 0x322E3C here, whereas in the dark theme it is colour 15 that equals the
// foreground.
const TerminalTheme& TerminalTheme::observatoryLight() {
    static const TerminalTheme t =
        make("observatory", "Observatory", {0xFBF8F1, 0x322E3C, 0xE85D3A, 0xD8D0BF, 0.6}, 1.0,
             {0x322E3C, 0xC0442F, 0x5A9A4E, 0xB9862E, 0x4A6FA5, 0x8A5AA5, 0x3F8C82, 0x6E6880, 0x8B8496, 0xD9604A,
              0x6FAE62, 0xCC9A40, 0x6288BE, 0xA273BE, 0x56A398, 0xEAE5D9});
    return t;
}

}  // namespace kestrune
