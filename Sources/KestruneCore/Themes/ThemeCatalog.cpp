// The built-in themes: four written-out application themes, three dark themes reached only
// through their pairs, and the five dark/light pairs derived from them.
#include <mutex>

#include "Themes/ThemePair.h"

namespace kestrune {

using RGBA = KestruneTheme::RGBA;
using Font = KestruneTheme::FontDesignToken;

namespace {

// The default opacity lets the tables below write opaque colours as a single number.
RGBA hex(uint32_t value, double opacity = 1) { return RGBA::hex(value, opacity); }
// Channels are fractions of one: 0.118, 0.118, 0.18 times 255 rounds to 30, 30, 46, which is the
// 0x1E1E2E used as the background of the Catppuccin terminal theme.
RGBA dec(double r, double g, double b, double opacity = 1) { return RGBA(r, g, b, opacity); }

// The fifteen palette colours and five status colours, in declaration order.
struct Colors {
    // The tables below fill these by position, and as all members have the same type, two swapped
    // entries still compile and simply show up as wrong colours. Keep this order and the tables in
    // step.
    RGBA backdrop, background, panel, surface, elevated, border, borderStrong, muted, textSecondary, textPrimary,
        accent, star, hazeBlue, hazeCyan, hazeRed;
    RGBA running, blocked, done, error, idle;
};

// Builds a theme from what differs between the built-in ones: colours, space values, fonts and
// whether stars move. The rest is fixed here, so changing it changes every theme in this catalog.
KestruneTheme make(const char* id, const char* name, const Colors& c, KestruneTheme::Space space, Font body,
                   Font display, bool movingStars) {
    KestruneTheme t;
    t.id = id;
    t.name = name;
    t.palette = {c.backdrop, c.background, c.panel,  c.surface, c.elevated, c.border,   c.borderStrong, c.muted,
                 c.textSecondary, c.textPrimary, c.accent, c.star, c.hazeBlue, c.hazeCyan, c.hazeRed};
    t.status = {c.running, c.blocked, c.done, c.error, c.idle};
    // The same surface values go to all the themes built here.
    t.surfaces = {0.06, 0.22, 0.08, 0.05, 0.92, 0.06, 0.14, 0.2, 0.12, 0.72};
    t.space = space;
    t.typography = {1.0, body, display};
    // Without moving stars the effects keep their default value.
    if (movingStars) t.effects = {KestruneTheme::Effect::movingStars};
    return t;
}

// The colours as written, before any contrast adjustment. It stays local to this file so that
// other code gets this theme through ThemePair::catppuccin, which adjusts it. Entries eight, nine
// and twenty are equal, so muted text, secondary text and the idle status share one colour.
const KestruneTheme& catppuccinSource() {
    static const KestruneTheme t = make(
        "catppuccin", "Catppuccin",
        {dec(0.118, 0.118, 0.18), dec(0.067, 0.067, 0.106), dec(0.118, 0.118, 0.18, 0.7),
         dec(0.094, 0.094, 0.145, 0.74), dec(0.192, 0.196, 0.267, 0.82), dec(0.267, 0.278, 0.353, 0.62),
         dec(0.706, 0.745, 0.996, 0.76), dec(0.651, 0.678, 0.784), dec(0.651, 0.678, 0.784),
         dec(0.804, 0.839, 0.957), dec(0.537, 0.706, 0.98), dec(0.804, 0.839, 0.957, 0.82), dec(0.537, 0.706, 0.98),
         dec(0.58, 0.89, 0.835), dec(0.953, 0.545, 0.659), dec(0.651, 0.89, 0.631), dec(0.976, 0.886, 0.686),
         dec(0.651, 0.89, 0.631), dec(0.953, 0.545, 0.659), dec(0.651, 0.678, 0.784)},
        {220, 0.72, 7, 0.82, 58}, Font::rounded, Font::standard, true);
    return t;
}

// Has space values but no moving stars, unlike the other two source themes. Its star colour is
// also fainter, at opacity 0.42 against 0.82 and 0.84.
const KestruneTheme& frostedDarkSource() {
    static const KestruneTheme t = make(
        "frosted-dark", "Frosted Dark",
        {dec(0.01, 0.012, 0.018), dec(0.006, 0.008, 0.014), dec(0.02, 0.022, 0.032, 0.66), dec(0.04, 0.044, 0.06, 0.7),
         dec(0.12, 0.13, 0.17, 0.82), dec(0.23, 0.26, 0.34, 0.48), dec(0.43, 0.5, 0.7, 0.62), dec(0.52, 0.56, 0.68),
         dec(0.52, 0.56, 0.68), dec(0.82, 0.85, 0.92), dec(0.62, 0.7, 0.92), dec(0.7, 0.76, 0.88, 0.42),
         dec(0.36, 0.44, 0.62), dec(0.26, 0.43, 0.52), dec(0.46, 0.26, 0.34), dec(0.57, 0.76, 0.52),
         dec(0.84, 0.69, 0.42), dec(0.57, 0.76, 0.52), dec(0.85, 0.43, 0.5), dec(0.52, 0.56, 0.68)},
        {80, 0.42, 4, 0.58, 72}, Font::rounded, Font::standard, false);
    return t;
}

// Running and done share the green 0.314, 0.98, 0.482, which is also the cyan haze. The error
// colour 1.0, 0.333, 0.333 is distinct from the red haze 1.0, 0.475, 0.776.
const KestruneTheme& draculaSource() {
    static const KestruneTheme t = make(
        "dracula", "Dracula",
        {dec(0.157, 0.165, 0.212), dec(0.098, 0.102, 0.129), dec(0.157, 0.165, 0.212, 0.7),
         dec(0.098, 0.102, 0.129, 0.74), dec(0.267, 0.278, 0.353, 0.82), dec(0.384, 0.447, 0.643, 0.58),
         dec(0.741, 0.576, 0.976, 0.82), dec(0.384, 0.447, 0.643), dec(0.384, 0.447, 0.643),
         dec(0.973, 0.973, 0.949), dec(0.741, 0.576, 0.976), dec(0.973, 0.973, 0.949, 0.84),
         dec(0.545, 0.914, 0.992), dec(0.314, 0.98, 0.482), dec(1.0, 0.475, 0.776), dec(0.314, 0.98, 0.482),
         dec(0.945, 0.98, 0.549), dec(0.314, 0.98, 0.482), dec(1.0, 0.333, 0.333), dec(0.384, 0.447, 0.643)},
        {220, 0.72, 7, 0.82, 58}, Font::rounded, Font::standard, true);
    return t;
}

}  // namespace

// Returns the colours as written, while ThemePair::controlRoom holds the adjusted ones, so the two
// need not compare equal. The borders are white at opacity 0.12 and 0.2, which lets them take
// their tone from whatever lies behind them.
const KestruneTheme& KestruneTheme::controlRoomDark() {
    static const KestruneTheme t = make(
        "control-room", "Control Room",
        {hex(0x07080B), hex(0x0C0E13), hex(0x13161D), hex(0x1B1F29), hex(0x262C39), hex(0xFFFFFF, 0.12),
         hex(0xFFFFFF, 0.2), hex(0x8A90A0), hex(0xB4BAC6), hex(0xF5F6F8), hex(0x6B8AFF), hex(0xF5F6F8, 0.45),
         hex(0x2A3344), hex(0x24363A), hex(0x3A2A30), hex(0xE0A63C), hex(0xE86A4C), hex(0x69B96E), hex(0xD75449),
         hex(0x8A90A0)},
        {0, 0, 0, 0, 0}, Font::standard, Font::standard, false);
    return t;
}

// Mirrors the dark theme with black borders, at the higher opacities 0.16 and 0.26. The three
// hazes share one colour. As in the dark theme, running (0xB07514) and done (0x3F8F45) differ,
// where the other themes here use one colour for both.
const KestruneTheme& KestruneTheme::controlRoomLight() {
    static const KestruneTheme t = make(
        "control-room", "Control Room",
        {hex(0xE4E1DA), hex(0xFAFAF9), hex(0xF2F0EA), hex(0xE9E6DF), hex(0xFFFFFF), hex(0x000000, 0.16),
         hex(0x000000, 0.26), hex(0x6B7078), hex(0x454A52), hex(0x1A1C20), hex(0x515BC4), hex(0x1A1C20, 0.22),
         hex(0xD4D0C6), hex(0xD4D0C6), hex(0xD4D0C6), hex(0xB07514), hex(0xC24F30), hex(0x3F8F45), hex(0xC0402F),
         hex(0x8A8E96)},
        {0, 0, 0, 0, 0}, Font::standard, Font::standard, false);
    return t;
}

// The two Observatory themes are the only ones here with a serif display font. Running and done
// share 0x8FBF7F.
const KestruneTheme& KestruneTheme::observatoryDark() {
    static const KestruneTheme t = make(
        "observatory", "Observatory",
        {hex(0x0E0D12), hex(0x100F15), hex(0x14131A), hex(0x1C1A24), hex(0x1F1D28), hex(0x242130), hex(0x2A2733),
         hex(0x655F75), hex(0x9A93A8), hex(0xEDE9E3), hex(0xFF7A59), hex(0xEDE9E3, 0.5), hex(0x403C4D),
         hex(0x403C4D), hex(0x403C4D), hex(0x8FBF7F), hex(0xD9B36C), hex(0x8FBF7F), hex(0xC74E3F), hex(0x655F75)},
        {90, 0.35, 0, 0, 0}, Font::standard, Font::serif, true);
    return t;
}

// Keeps the fonts, the moving stars and the first space value 90 of the dark theme, but lowers the
// second from 0.35 to 0.25 and the star opacity from 0.5 to 0.25.
const KestruneTheme& KestruneTheme::observatoryLight() {
    static const KestruneTheme t = make(
        "observatory", "Observatory",
        {hex(0xEAE5D9), hex(0xFBF8F1), hex(0xF7F3EA), hex(0xF0EBDF), hex(0xFFFDF8), hex(0xC9C0AD), hex(0xB8AE99),
         hex(0x6E6880), hex(0x6E6880), hex(0x322E3C), hex(0xE85D3A), hex(0x322E3C, 0.25), hex(0xC9C1B0),
         hex(0xC9C1B0), hex(0xC9C1B0), hex(0x5A9A4E), hex(0xB9862E), hex(0x5A9A4E), hex(0xC0442F), hex(0xA39B8C)},
        {90, 0.25, 0, 0, 0}, Font::standard, Font::serif, true);
    return t;
}

// The dark theme goes first, as the members are filled by position. Each is adjusted on its own,
// because contrast depends on that theme's own backgrounds. Calling the theme functions from
// inside a local static means they are built on demand, whatever the initialisation order of other
// globals.
const ThemePair& ThemePair::controlRoom() {
    static const ThemePair p{KestruneTheme::controlRoomDark().aaEnforced(), KestruneTheme::controlRoomLight().aaEnforced()};
    return p;
}

const ThemePair& ThemePair::observatory() {
    static const ThemePair p{KestruneTheme::observatoryDark().aaEnforced(), KestruneTheme::observatoryLight().aaEnforced()};
    return p;
}

// The light theme derives from the source as written, not from the adjusted dark one, so
// corrections meant for dark backgrounds do not leak into it. The adjustment comes after the
// derivation because deriving changes the colours.
const ThemePair& ThemePair::catppuccin() {
    static const ThemePair p{catppuccinSource().aaEnforced(), catppuccinSource().derivedLight().aaEnforced()};
    return p;
}

const ThemePair& ThemePair::frostedDark() {
    static const ThemePair p{frostedDarkSource().aaEnforced(), frostedDarkSource().derivedLight().aaEnforced()};
    return p;
}

const ThemePair& ThemePair::dracula() {
    static const ThemePair p{draculaSource().aaEnforced(), draculaSource().derivedLight().aaEnforced()};
    return p;
}

// Holds copies of the five pairs. The order matches TerminalThemePair::defaultPairs, so the same
// index gives the same id in both lists; add or move entries in both.
const std::vector<ThemePair>& ThemePair::defaultPairs() {
    static const std::vector<ThemePair> pairs{controlRoom(), observatory(), catppuccin(), frostedDark(), dracula()};
    return pairs;
}

// Unlike the application theme, the terminal theme has no written-out light version, so it is
// derived. Its whites 0xC7CAD1 and 0xF5F6F8 therefore pass into the light member unchanged.
const TerminalThemePair& TerminalThemePair::controlRoom() {
    static const TerminalThemePair p = paired(TerminalTheme::controlRoomDark());
    return p;
}

// Takes the written-out light theme instead of deriving one, so a change to the dark colours does
// not reach the light member.
const TerminalThemePair& TerminalThemePair::observatory() {
    static const TerminalThemePair p{TerminalTheme::observatoryDark(), TerminalTheme::observatoryLight()};
    return p;
}

const TerminalThemePair& TerminalThemePair::catppuccin() {
    static const TerminalThemePair p = paired(TerminalTheme::catppuccin());
    return p;
}

const TerminalThemePair& TerminalThemePair::frostedDark() {
    static const TerminalThemePair p = paired(TerminalTheme::frostedDark());
    return p;
}

const TerminalThemePair& TerminalThemePair::dracula() {
    static const TerminalThemePair p = paired(TerminalTheme::dracula());
    return p;
}

const std::vector<TerminalThemePair>& TerminalThemePair::defaultPairs() {
    static const std::vector<TerminalThemePair> pairs{controlRoom(), observatory(), catppuccin(), frostedDark(),
                                                      dracula()};
    return pairs;
}

}  // namespace kestrune
