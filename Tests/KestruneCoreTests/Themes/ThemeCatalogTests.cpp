/*
 * Checks the built-in application and terminal theme pairs against fixed ids, names and colours.
 * Pairs come from static accessors, so a case compares one accessor with another, with a raw theme
 * or with literals. The two hexes() overloads flatten a theme into hex strings in a fixed order,
 * which the expected lists for the derived light themes follow. Those strings carry no opacity, so
 * opacities and non-colour members are compared separately.
 */
#include <thread>

#include <gtest/gtest.h>

#include "Themes/ThemePair.h"

namespace kestrune {
namespace {

using RGBA = KestruneTheme::RGBA;

TEST(ThemeCatalog, PairsInOrderWithSharedIdentity) {
    const char* ids[] = {"control-room", "observatory", "catppuccin", "frosted-dark", "dracula"};
    const char* names[] = {"Control Room", "Observatory", "Catppuccin", "Frosted Dark", "Dracula"};
    const auto& pairs = ThemePair::defaultPairs();
    const auto& terminals = TerminalThemePair::defaultPairs();
    // The sizes are asserted, not just expected, because the loop below indexes both lists up to 4
    // and would read past the end of a shorter one.
    ASSERT_EQ(pairs.size(), 5u);
    ASSERT_EQ(terminals.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(pairs[i].dark.id, ids[i]);
        EXPECT_EQ(pairs[i].dark.name, names[i]);
        EXPECT_EQ(pairs[i].light.id, ids[i]);
        EXPECT_EQ(pairs[i].light.name, names[i]);
        EXPECT_EQ(terminals[i].dark.id, ids[i]);
        EXPECT_EQ(terminals[i].dark.name, names[i]);
        EXPECT_EQ(terminals[i].light.id, ids[i]);
        EXPECT_NE(terminals[i].dark, TerminalTheme::legacyStarship());
    }
    // The list is handed out by const reference, so the change is made on a copy; the shared entry
    // must still equal controlRoom() afterwards.
    ThemePair copy = pairs[0];
    copy.dark.markCustom();
    EXPECT_EQ(ThemePair::defaultPairs()[0], ThemePair::controlRoom());
}

TEST(ThemeCatalog, FirstUseFromManyThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element and the vector does
    // not reallocate under them. The lambda takes i by value because the loop goes on changing it.
    std::vector<std::string> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = ThemePair::defaultPairs()[4].light.palette.accent.hexString(); });
    // Joining orders the writes to seen before the comparison; a std::thread destroyed while still
    // joinable would also end the process.
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, "#700CFD");
}

TEST(ThemeCatalog, EnforcementChangesExactlyTheListedColours) {
    EXPECT_EQ(ThemePair::controlRoom().dark, KestruneTheme::controlRoomDark());
    EXPECT_EQ(ThemePair::controlRoom().light, KestruneTheme::controlRoomLight());

    // Starts from the unadjusted theme, copies over the one colour that may differ, then compares
    // the whole theme: equality proves that muted is the sole difference. The light theme below
    // gets the same treatment with textSecondary.
    KestruneTheme obs = KestruneTheme::observatoryDark();
    EXPECT_EQ(ThemePair::observatory().dark.palette.muted.hexString(), "#6A647B");
    obs.palette.muted = ThemePair::observatory().dark.palette.muted;
    EXPECT_EQ(ThemePair::observatory().dark, obs);

    KestruneTheme obsLight = KestruneTheme::observatoryLight();
    EXPECT_EQ(ThemePair::observatory().light.palette.textSecondary.hexString(), "#69637A");
    obsLight.palette.textSecondary = ThemePair::observatory().light.palette.textSecondary;
    EXPECT_EQ(ThemePair::observatory().light, obsLight);

    EXPECT_EQ(ThemePair::dracula().dark.palette.textSecondary.hexString(), "#8995BA");
    EXPECT_EQ(ThemePair::catppuccin().dark.palette.textSecondary.hexString(), "#A6ADC8");
    // Compared as a number because hex would hide rounding: 0.118 * 255 is about 30.09 and prints
    // as 1E, while a value rebuilt from that byte would be 30 / 255, about 0.1176.
    EXPECT_EQ(ThemePair::catppuccin().dark.palette.backdrop.red, 0.118);
    EXPECT_EQ(KestruneTheme::controlRoomDark().palette.accent, RGBA(107 / 255.0, 138 / 255.0, 1.0, 1));
}

// Gives fifteen palette colours, then five status colours. The expected lists below are
// positional, so a change of order here must be matched in them: muted is 8th, accent 11th, and
// running, blocked, done, error and idle are 16th to 20th.
std::vector<std::string> hexes(const KestruneTheme& t) {
    const auto& p = t.palette;
    const auto& s = t.status;
    std::vector<std::string> out;
    for (const RGBA* c : {&p.backdrop, &p.background, &p.panel, &p.surface, &p.elevated, &p.border, &p.borderStrong,
                          &p.muted, &p.textSecondary, &p.textPrimary, &p.accent, &p.star, &p.hazeBlue, &p.hazeCyan,
                          &p.hazeRed, &s.running, &s.blocked, &s.done, &s.error, &s.idle})
        out.push_back(c->hexString());
    return out;
}

TEST(ThemeCatalog, DerivedLightApplicationThemes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(hexes(ThemePair::catppuccin().light),
              (V{"#D2D2E0", "#E5E5ED", "#D2D2E0", "#DBDBE6", "#BCBDCD", "#A7A9B9", "#070F45", "#556190", "#48527A",
                 "#0E152F", "#0A68FF", "#0E152F", "#89B4FA", "#94E3D5", "#F38BA8", "#39B72E", "#DF9C06", "#39B72E",
                 "#D90C45", "#556190"}));
    EXPECT_EQ(hexes(ThemePair::frostedDark().light),
              (V{"#F5F6F9", "#F5F6FA", "#F6F6F9", "#F0F1F4", "#D5D7DF", "#AAB1C2", "#52618C", "#5A668C", "#4C5676",
                 "#161D2C", "#2D5CDC", "#222F49", "#5C709E", "#426E85", "#754257", "#5A9D49", "#BA872B", "#5A9D49",
                 "#BC2942", "#5A668C"}));
    EXPECT_EQ(hexes(ThemePair::dracula().light),
              (V{"#CACCD6", "#DFE0E5", "#CACCD6", "#DFE0E5", "#A7A9B9", "#606E98", "#320E64", "#516194", "#45527D",
                 "#0D0D07", "#700CFD", "#0D0D07", "#8BE9FD", "#50FA7B", "#FF79C6", "#00E63A", "#D3E600", "#00E63A",
                 "#E60000", "#516194"}));
    const ThemePair& c = ThemePair::catppuccin();
    EXPECT_EQ(c.light.palette.panel.opacity, 0.7);
    // A derived light theme keeps the dark theme's surfaces, space, typography and effects, which
    // the hex lists cannot show.
    EXPECT_EQ(c.light.surfaces, c.dark.surfaces);
    EXPECT_EQ(c.light.space, c.dark.space);
    EXPECT_EQ(c.light.typography, c.dark.typography);
    EXPECT_EQ(c.light.effects, c.dark.effects);
    EXPECT_EQ(ThemePair::frostedDark().dark.space.starCount, 80);
    EXPECT_TRUE(ThemePair::frostedDark().dark.effects.empty());
    EXPECT_EQ(ThemePair::observatory().dark.typography.displayDesign, KestruneTheme::FontDesignToken::serif);
}

std::vector<std::string> hexes(const TerminalTheme& t) {
    std::vector<std::string> out{t.background.hexString(), t.foreground.hexString(), t.cursor.hexString(),
                                 t.selection.hexString()};
    // The ANSI colours follow the four named ones in index order; the expected lists hold twenty
    // entries, so sixteen of them are ANSI.
    for (const auto& c : t.ansiColors) out.push_back(c.hexString());
    return out;
}

TEST(ThemeCatalog, DerivedLightTerminalThemes) {
    using V = std::vector<std::string>;
    struct Case {
        const TerminalThemePair& pair;
        V colours;
        double opacity;
    } cases[] = {
        {TerminalThemePair::controlRoom(),
         {"#EDEEF2", "#101116", "#0030E6", "#0B2589", "#252C3A", "#EC3D13", "#4DB353", "#E59D1A", "#0035FF", "#6B38C7",
          "#42ACBD", "#C7CAD1", "#71798E", "#F3410C", "#45BA4D", "#F0A20F", "#002EFF", "#7135CA", "#37B5C8", "#F5F6F8"},
         1.0},
        {TerminalThemePair::catppuccin(),
         {"#D2D2E0", "#0E162F", "#B9432D", "#9193A5", "#44465B", "#F10E4D", "#3FCB34", "#F8AD07", "#0061FF", "#750AF5",
          "#2FD0B5", "#BAC2DE", "#575A71", "#F10E4D", "#3FCB34", "#F8AD07", "#0061FF", "#750AF5", "#2FD0B5", "#CDD6F4"},
         0.9},
        {TerminalThemePair::frostedDark(),
         {"#F0F1F6", "#161C2C", "#204BC6", "#8891AE", "#121723", "#D52A40", "#62AD52", "#CA9535", "#3761C8", "#853EC1",
          "#49A2B6", "#D1D8EB", "#4B5470", "#E41B32", "#5CB847", "#D99B26", "#2659D9", "#882FD0", "#3DAEC2", "#ECF0FA"},
         0.72},
        {TerminalThemePair::dracula(),
         {"#CACCD6", "#0D0D07", "#99994D", "#A7A9B9", "#20222D", "#FF0000", "#00FF41", "#EAFF00", "#5A6CA5", "#FF0093",
          "#00D2FF", "#F8F8F2", "#5A6CA5", "#FF0000", "#00FF49", "#FFFF00", "#4D66B2", "#FF00B4", "#00FFFF", "#FFFFFF"},
         0.92},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexes(c.pair.light), c.colours) << c.pair.id();
        EXPECT_EQ(c.pair.light.opacity, c.opacity);
        EXPECT_EQ(c.pair.light.fontScale, 1.0);
        EXPECT_EQ(c.pair.light.id, c.pair.dark.id);
        // Hex leaves opacity out, so this checks that the selection's opacity is carried over from
        // the dark theme.
        EXPECT_EQ(c.pair.light.selection.opacity, c.pair.dark.selection.opacity);
    }
    // Observatory is not in the table because its light side is compared whole with a separate
    // light theme.
    EXPECT_EQ(TerminalThemePair::observatory().light, TerminalTheme::observatoryLight());
}

}  // namespace
}  // namespace kestrune
