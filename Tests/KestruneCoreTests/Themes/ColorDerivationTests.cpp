/*
 * Checks the colour arithmetic from single colours up to whole themes. Hex, HSL, luminance and
 * contrast come first, then the operations built on them: flipping or deepening lightness and
 * moving a colour until it reaches a contrast ratio. The last tests apply these to themes, for a
 * light form, an AA form and a high-contrast form. Each derivation returns a new value, so the
 * tests can compare it with its source. Colours that must stay untouched are compared exactly,
 * computed ones through rounded hex or a tolerance.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Themes/KestruneTheme.h"
#include "Themes/ThemePair.h"

namespace kestrune {
namespace {

using RGBA = KestruneTheme::RGBA;

RGBA hex(uint32_t value, double opacity = 1) { return RGBA::hex(value, opacity); }

TEST(ThemeColor, HexConstructorIgnoresTopByte) {
    RGBA c = hex(0x8FBF7F);
    EXPECT_EQ(c, RGBA(143 / 255.0, 191 / 255.0, 127 / 255.0, 1));
    EXPECT_EQ(hex(0xAB8FBF7F), c);
    EXPECT_EQ(hex(0x8FBF7F, 0.3).opacity, 0.3);
}

TEST(ThemeColor, HexStringRoundsHalvesUpAndClamps) {
    // 0.5 * 255 = 127.5 rounds up to 128, which is 80 in hex. Opacity is not part of the text.
    EXPECT_EQ(RGBA(0.5, 0, 1, 0.2).hexString(), "#8000FF");
    EXPECT_EQ(RGBA(1.2, -0.1, 0.999, 1).hexString(), "#FF00FF");
    EXPECT_EQ(hex(0x6B8AFF).hexString(), "#6B8AFF");
    double nan = std::numeric_limits<double>::quiet_NaN();
    // Converting NaN to an integer is undefined in C++, so it has to be dealt with before that
    // step. Only the length is fixed here, not which digits appear.
    EXPECT_EQ(RGBA(nan, 0, 0, 1).hexString().size(), 7u);
}

TEST(ThemeColor, HSLConversion) {
    auto hsl = hex(0x336699).hsl();
    // Hue is a fraction of a full turn, not degrees. The channels are 0.2, 0.4 and 0.6, so
    // lightness is 0.8 / 2 = 0.4 and saturation 0.4 / 0.8 = 0.5.
    EXPECT_NEAR(hsl.hue, 210.0 / 360, 1e-4);
    EXPECT_NEAR(hsl.saturation, 0.5, 1e-9);
    EXPECT_NEAR(hsl.lightness, 0.4, 1e-9);
    EXPECT_NEAR(RGBA(1, 1, 0, 1).hsl().hue, 1.0 / 6, 1e-12);
    // A grey has no spread between its channels, so the hue formula would divide by zero.
    EXPECT_EQ(RGBA(0.3, 0.3, 0.3, 1).hsl().saturation, 0);
    // Round trip through HSL keeps the colour.
    RGBA back = RGBA::fromHSL(hsl.hue, hsl.saturation, hsl.lightness, 0.4);
    EXPECT_EQ(back.hexString(), "#336699");
    EXPECT_EQ(back.opacity, 0.4);
}

TEST(ThemeColor, LuminanceAndContrast) {
    RGBA black(0, 0, 0, 1), white(1, 1, 1, 1);
    // (1 + 0.05) / (0 + 0.05) = 21, the highest possible ratio; the order of the two colours does
    // not matter.
    EXPECT_DOUBLE_EQ(RGBA::contrastRatio(black, white), 21);
    EXPECT_DOUBLE_EQ(RGBA::contrastRatio(white, black), 21);
    EXPECT_DOUBLE_EQ(RGBA::contrastRatio(hex(0x336699), hex(0x336699)), 1);
    EXPECT_NEAR(hex(0x808080).relativeLuminance(), 0.2159, 1e-4);
    // The value sits exactly on the threshold between the two parts of the sRGB curve and must
    // still take the linear one, channel / 12.92.
    EXPECT_DOUBLE_EQ(RGBA(0.03928, 0, 0, 1).relativeLuminance(), 0.2126 * 0.03928 / 12.92);
    // Opacity plays no part.
    EXPECT_EQ(RGBA(1, 1, 1, 0).relativeLuminance(), 1);
}

TEST(ThemeColor, FlipAndDeepen) {
    // The ends do not swap fully: white drops to a lightness of about 0.03 and black rises to
    // about 0.97. #336699 goes from 0.4 to 0.6 and also loses some saturation, from 0.5 to about
    // 0.42.
    struct Case {
        RGBA in;
        const char* flipped;
    } cases[] = {{RGBA(1, 1, 1, 0.5), "#080808"}, {RGBA(0, 0, 0, 1), "#F7F7F7"}, {hex(0x336699), "#6E99C4"}};
    for (const auto& c : cases) {
        RGBA f = c.in.lightnessFlipped();
        EXPECT_EQ(f.hexString(), c.flipped);
        EXPECT_EQ(f.opacity, c.in.opacity);
    }
    // The argument is an upper limit for lightness: this green comes down from about 0.62 to 0.45.
    EXPECT_EQ(hex(0x8FBF7F).deepened(0.45).hexString(), "#5E9D49");
    RGBA dark = hex(0x203040);
    auto before = dark.hsl(), after = dark.deepened(0.45).hsl();
    // At about 0.19 the colour is already under the limit, so its lightness stays, but saturation
    // still grows by a tenth.
    EXPECT_NEAR(after.lightness, before.lightness, 1e-12);
    EXPECT_NEAR(after.saturation, std::min(before.saturation * 1.1, 1.0), 1e-12);
    // Zero saturation times 1.1 is still zero, so a grey takes on no tint.
    RGBA grey = hex(0xC0C0C0).deepened(0.45);
    EXPECT_EQ(grey.red, grey.green);
    EXPECT_EQ(grey.green, grey.blue);
}

TEST(ThemeColor, ContrastEnforcement) {
    RGBA white(1, 1, 1, 1), black(0, 0, 0, 1);
    // The arguments are background, wanted ratio, and the floor and ceiling for lightness. #777777
    // reaches about 4.48 on white, just short of 4.5; lowering its lightness from 0.467 to 0.447
    // is enough.
    RGBA darkened = hex(0x777777).contrastEnforced(white, 4.5, 0.1, 0.94);
    EXPECT_EQ(darkened.hexString(), "#727272");
    EXPECT_NEAR(RGBA::contrastRatio(darkened, white), 4.82, 0.01);

    // Against a dark background the colour moves the other way and gets lighter.
    RGBA lightened = hex(0x505050).contrastEnforced(hex(0x404040), 4.5, 0.1, 0.94);
    EXPECT_EQ(lightened.hexString(), "#ACACAC");
    EXPECT_NEAR(RGBA::contrastRatio(lightened, hex(0x404040)), 4.56, 0.01);

    // Only pure white reaches 21 on black, so the search ends at the ceiling: 0.94 * 255 = 239.7,
    // which is F0. The caller gets the nearest allowed colour, not an error.
    RGBA ceiling = hex(0x333333, 0.6).contrastEnforced(black, 21, 0.1, 0.94);
    EXPECT_EQ(ceiling.hexString(), "#F0F0F0");
    EXPECT_EQ(ceiling.opacity, 0.6);

    // Already readable: returned as it is, even outside floor...ceiling.
    EXPECT_EQ(white.contrastEnforced(black, 4.5, 0.1, 0.94), white);
}

KestruneTheme themeWithText(RGBA text) {
    KestruneTheme t = KestruneTheme::controlRoomLight();
    t.palette.background = hex(0xFFFFFF);
    t.palette.panel = hex(0xF0F0F0);
    t.palette.surface = hex(0xE0E0E0);
    t.palette.textPrimary = text;
    return t;
}

TEST(ThemeColor, AAEnforcementUsesWorstBackground) {
    KestruneTheme t = themeWithText(hex(0x777777));
    KestruneTheme e = t.aaEnforced();
    // On white alone #727272 was enough. The darker result shows that the hardest background,
    // #E0E0E0, decides.
    EXPECT_EQ(e.palette.textPrimary.hexString(), "#636363");
    EXPECT_NEAR(RGBA::contrastRatio(e.palette.textPrimary, hex(0xE0E0E0)), 4.58, 0.01);
    EXPECT_NEAR(RGBA::contrastRatio(e.palette.textPrimary, hex(0xFFFFFF)), 6.04, 0.01);
    // Nothing but the three text colours moves.
    KestruneTheme restored = e;
    // Copying the three text colours back and comparing whole themes catches a change in another
    // field without listing the fields.
    restored.palette.textPrimary = t.palette.textPrimary;
    restored.palette.textSecondary = t.palette.textSecondary;
    restored.palette.muted = t.palette.muted;
    EXPECT_EQ(restored, t);
    // Enforcing an enforced theme changes nothing more.
    EXPECT_EQ(e.aaEnforced(), e);
}

TEST(ThemeColor, DerivedLightKeepsIdentityAndNonColours) {
    KestruneTheme dark = KestruneTheme::observatoryDark();
    KestruneTheme light = dark.derivedLight();
    EXPECT_EQ(light.id, dark.id);
    EXPECT_EQ(light.name, dark.name);
    EXPECT_EQ(light.surfaces, dark.surfaces);
    EXPECT_EQ(light.space, dark.space);
    EXPECT_EQ(light.typography, dark.typography);
    EXPECT_EQ(light.effects, dark.effects);
    // The haze colour is carried over as it is. Backgrounds are flipped, while text, accent and
    // status colours are deepened, each with its own lightness limit.
    EXPECT_EQ(light.palette.hazeBlue, dark.palette.hazeBlue);
    EXPECT_EQ(light.palette.background, dark.palette.background.lightnessFlipped());
    EXPECT_EQ(light.palette.textSecondary, dark.palette.textSecondary.deepened(0.38));
    EXPECT_EQ(light.palette.accent, dark.palette.accent.deepened(0.52));
    EXPECT_EQ(light.status.error, dark.status.error.deepened(0.45));
}

// Every built-in theme, dark and light, in its high-contrast form: what is drawn (a translucent
// colour over the background it lies on) meets the target against every background; what met it
// already is untouched, and nothing but colours changes.
TEST(ThemeColor, HighContrastFormReachesItsTargetsOnEveryBackground) {
    // contrastRatio ignores opacity, so a translucent colour has to be blended first: white at 0.5
    // over black is drawn as mid grey and must be measured as that.
    auto shown = [](const RGBA& c, const RGBA& bg) {
        const double a = c.opacity;
        return RGBA(c.red * a + bg.red * (1 - a), c.green * a + bg.green * (1 - a), c.blue * a + bg.blue * (1 - a), 1);
    };
    for (const ThemePair& pair : ThemePair::defaultPairs()) {
        for (const KestruneTheme* theme : {&pair.dark, &pair.light}) {
            SCOPED_TRACE(theme->id + (theme == &pair.dark ? " dark" : " light"));
            const KestruneTheme h = theme->highContrastEnforced();
            const auto& p = h.palette;
            const struct {
                const char* name;
                RGBA before, after;
                double target;
            } colours[] = {{"textPrimary", theme->palette.textPrimary, p.textPrimary, 7.0},
                           {"textSecondary", theme->palette.textSecondary, p.textSecondary, 7.0},
                           {"muted", theme->palette.muted, p.muted, 4.5},
                           {"accent", theme->palette.accent, p.accent, 4.5},
                           {"border", theme->palette.border, p.border, 3.0},
                           {"borderStrong", theme->palette.borderStrong, p.borderStrong, 4.5},
                           {"error", theme->status.error, h.status.error, 4.5},
                           {"blocked", theme->status.blocked, h.status.blocked, 4.5},
                           {"running", theme->status.running, h.status.running, 4.5}};
            for (const auto& c : colours) {
                // Stays true only if the original colour met its target on all four backgrounds;
                // failing on one is reason enough for it to change.
                bool metBefore = true;
                for (const RGBA* bg : {&p.background, &p.panel, &p.surface, &p.elevated}) {
                    EXPECT_GE(RGBA::contrastRatio(shown(c.after, *bg), *bg), c.target) << c.name << " on " << bg->hexString();
                    metBefore = metBefore && RGBA::contrastRatio(shown(c.before, *bg), *bg) >= c.target;
                }
                if (metBefore) { EXPECT_EQ(c.after, c.before) << c.name; }
            }
            // With palette and status put back, the remaining fields must equal the source
            // theme's.
            KestruneTheme colourless = h;
            colourless.palette = theme->palette;
            colourless.status = theme->status;
            EXPECT_EQ(colourless, *theme);
            EXPECT_EQ(p.background, theme->palette.background);
        }
    }
}

}  // namespace
}  // namespace kestrune
