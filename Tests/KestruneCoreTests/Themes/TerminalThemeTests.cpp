/*
 * Checks how a terminal theme is stored, which values count as valid, and how a light variant is
 * derived from a dark one. Decoding and validation are separate steps: a theme with out-of-range
 * values still decodes, and hasValidRanges is what rejects it. The derivation tests fix exact
 * colours, so a change to the colour arithmetic shows up here.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Themes/TerminalTheme.h"

namespace kestrune {
namespace {

TEST(TerminalTheme, RoundTripAndDefaults) {
    TerminalTheme t = TerminalTheme::dracula();
    auto back = decodeJSON<TerminalTheme>(std::string_view(encodeJSON(toJSON(t))));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, t);

    // A missing field and an explicit null both give the default of 1.0. A value of the wrong type
    // does not: the string "0.5" fails the decode.
    Json j = toJSON(t);
    j.erase("opacity");
    j["fontScale"] = nullptr;
    auto d = decodeJSON<TerminalTheme>(j);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->opacity, 1.0);
    EXPECT_EQ(d->fontScale, 1.0);

    j["opacity"] = "0.5";
    EXPECT_FALSE(decodeJSON<TerminalTheme>(j));
    // The colour list has no default, so leaving it out is an error. An empty list decodes, and
    // just the range check refuses it.
    Json noAnsi = toJSON(t);
    noAnsi.erase("ansiColors");
    EXPECT_FALSE(decodeJSON<TerminalTheme>(noAnsi));
    Json emptyAnsi = toJSON(t);
    emptyAnsi["ansiColors"] = Json::array();
    auto e = decodeJSON<TerminalTheme>(emptyAnsi);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->hasValidRanges());
}

TEST(TerminalTheme, ValidRanges) {
    // Both ends of each range are included: opacity 0.2 to 1.0 and font scale 0.8 to 1.4. The
    // colour count must be exactly 16, so 15 and 17 both fail.
    struct Case {
        double opacity, fontScale;
        size_t colours;
        bool valid;
    } cases[] = {{0.2, 0.8, 16, true},   {1.0, 1.4, 16, true},   {0.19, 1.0, 16, false}, {1.01, 1.0, 16, false},
                 {1.0, 1.41, 16, false}, {1.0, 0.79, 16, false}, {1.0, 1.0, 15, false},  {1.0, 1.0, 17, false}};
    for (const auto& c : cases) {
        TerminalTheme t = TerminalTheme::catppuccin();
        t.opacity = c.opacity;
        t.fontScale = c.fontScale;
        t.ansiColors.resize(c.colours);
        EXPECT_EQ(t.hasValidRanges(), c.valid) << c.opacity << " " << c.fontScale << " " << c.colours;
        // Invalid themes must survive the round trip unchanged, because decoding neither clamps
        // numbers nor trims the list.
        auto read = decodeJSON<TerminalTheme>(toJSON(t));
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, t);
    }
}

TEST(TerminalTheme, DraculaDerivedLight) {
    TerminalTheme light = TerminalTheme::dracula().derivedLight();
    EXPECT_EQ(light.id, "dracula");
    EXPECT_EQ(light.name, "Dracula");
    EXPECT_EQ(light.opacity, 0.92);
    EXPECT_EQ(light.fontScale, 1.0);
    EXPECT_EQ(light.background.hexString(), "#CACCD6");
    EXPECT_EQ(light.foreground.hexString(), "#0D0D07");
    EXPECT_EQ(light.cursor.hexString(), "#99994D");
    EXPECT_EQ(light.selection.hexString(), "#A7A9B9");
    EXPECT_EQ(light.selection.opacity, 0.7);
    EXPECT_EQ(light.ansiColors[1].hexString(), "#FF0000");
    EXPECT_EQ(light.ansiColors[4].hexString(), "#5A6CA5");
    // Black stays dark and white light on the light background: SGR 30 text and SGR 47 fills read.
    EXPECT_EQ(light.ansiColors[0], TerminalTheme::dracula().ansiColors[0].deepened(0.5));
    EXPECT_EQ(light.ansiColors[15].hexString(), "#FFFFFF");
    EXPECT_EQ(light.ansiColors[7], TerminalTheme::dracula().ansiColors[7]);
    for (size_t black : {0u, 8u}) {
        EXPECT_LE(light.ansiColors[black].hsl().lightness, 0.5) << black;
        EXPECT_LT(light.ansiColors[black].hsl().lightness, light.background.hsl().lightness) << black;
    }
    for (size_t white : {7u, 15u}) EXPECT_GT(light.ansiColors[white].hsl().lightness, 0.8) << white;

    // The exception for white goes by slot, not by colour. Slot 17 holds a copy of slot 7 but is
    // deepened by 0.5 like an ordinary colour, and slot 16 comes out the same as slot 1.
    TerminalTheme longer = TerminalTheme::dracula();
    longer.ansiColors.push_back(longer.ansiColors[1]);
    longer.ansiColors.push_back(longer.ansiColors[7]);
    TerminalTheme derived = longer.derivedLight();
    ASSERT_EQ(derived.ansiColors.size(), 18u);
    EXPECT_EQ(derived.ansiColors[16], derived.ansiColors[1]);
    EXPECT_EQ(derived.ansiColors[17], longer.ansiColors[7].deepened(0.5));
    // Deriving must not assume that slots such as 0 or 15 exist; an empty list stays empty.
    TerminalTheme none = TerminalTheme::dracula();
    none.ansiColors.clear();
    EXPECT_TRUE(none.derivedLight().ansiColors.empty());
}

TEST(TerminalTheme, MarkCustomAndOrderedEquality) {
    TerminalTheme t = TerminalTheme::dracula();
    // Just the identity changes, so an edited theme no longer passes for the built-in while its
    // colours stay.
    t.markCustom();
    EXPECT_EQ(t.id, "custom");
    EXPECT_EQ(t.name, "Custom");
    EXPECT_EQ(t.ansiColors, TerminalTheme::dracula().ansiColors);
    TerminalTheme swapped = TerminalTheme::dracula();
    // The position of a colour is its meaning, so the same colours in another order make a
    // different theme.
    std::swap(swapped.ansiColors[1], swapped.ansiColors[2]);
    EXPECT_NE(swapped, TerminalTheme::dracula());
}

}  // namespace
}  // namespace kestrune
