/*
 * Tests how theme pairs, the appearance mode and theme profiles are stored as JSON and read back,
 * and how a pair picks the theme to show. Most cases encode a value with toJSON, sometimes edit
 * the result, and decode it again, so a decoded value is checked for success before it is
 * dereferenced. The profile cases also fix when the older single-theme form is accepted in place
 * of pairs.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Themes/ThemeProfile.h"

namespace kestrune {
namespace {

// Uses different families for the application and terminal pairs, so the two are easy to tell
// apart after a round trip.
ThemeProfile sampleProfile() {
    return ThemeProfile{"A1B2", "Evening", ThemePair::dracula(), TerminalThemePair::observatory()};
}

TEST(ThemePair, RoundTripsAndMembersRequired) {
    // This trip goes through encoded text, while the terminal pair below is decoded straight from
    // the Json value, so both decodeJSON inputs are covered.
    auto pair = decodeJSON<ThemePair>(std::string_view(encodeJSON(toJSON(ThemePair::observatory()))));
    ASSERT_TRUE(pair);
    EXPECT_EQ(*pair, ThemePair::observatory());
    auto terminal = decodeJSON<TerminalThemePair>(toJSON(TerminalThemePair::catppuccin()));
    ASSERT_TRUE(terminal);
    EXPECT_EQ(*terminal, TerminalThemePair::catppuccin());

    Json onlyDark = toJSON(ThemePair::observatory());
    onlyDark.erase("light");
    EXPECT_FALSE(decodeJSON<ThemePair>(onlyDark));
    Json onlyLight = toJSON(TerminalThemePair::catppuccin());
    onlyLight.erase("dark");
    EXPECT_FALSE(decodeJSON<TerminalThemePair>(onlyLight));
}

TEST(ThemePair, IdentityAndResolution) {
    ThemePair p = ThemePair::controlRoom();
    // Only the light side is renamed, which shows that id() and name() are taken from the dark
    // side.
    p.light.id = "other";
    p.light.name = "Other";
    EXPECT_EQ(p.id(), "control-room");
    EXPECT_EQ(p.name(), "Control Room");
    KestruneTheme unreadable = p.light;
    // Text in the background's own colour has no contrast at all, so any readability adjustment in
    // resolved() would change it and break the equality below.
    unreadable.palette.textPrimary = unreadable.palette.background;
    p.light = unreadable;
    EXPECT_EQ(p.resolved(false), unreadable);  // not enforced on the way out
    EXPECT_EQ(p.resolved(true), p.dark);
    // The second argument matters only for system: dark and light give their own answer even when
    // it says the opposite.
    EXPECT_TRUE(showsDark(AppearanceMode::system, true));
    EXPECT_FALSE(showsDark(AppearanceMode::system, false));
    EXPECT_TRUE(showsDark(AppearanceMode::dark, false));
    EXPECT_FALSE(showsDark(AppearanceMode::light, true));
}

TEST(AppearanceMode, StoredTexts) {
    for (auto mode : {AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark}) {
        auto back = decodeJSON<AppearanceMode>(toJSON(mode));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, mode);
    }
    // Matching is exact: a capital letter, an unknown word and the empty string are refused rather
    // than mapped to a default.
    for (const char* text : {"Dark", "auto", ""}) {
        EXPECT_FALSE(appearanceModeFromRaw(text)) << text;
        EXPECT_FALSE(decodeJSON<AppearanceMode>(Json(text))) << text;
    }
}

TEST(ThemeProfile, RoundTripWritesCurrentKeys) {
    ThemeProfile p = sampleProfile();
    Json j = toJSON(p);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The expected order is not alphabetical, so this also relies on Json keeping keys in
    // insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "appThemes", "terminalThemes"}));
    auto back = decodeJSON<ThemeProfile>(std::string_view(encodeJSON(j)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
}

TEST(ThemeProfile, OlderSingleThemeForm) {
    KestruneTheme app = KestruneTheme::observatoryDark();
    TerminalTheme term = TerminalTheme::legacyStarship();
    Json older = {{"id", "x"}, {"name", "Old"}, {"appTheme", toJSON(app)}, {"terminalTheme", toJSON(term)}};
    auto p = decodeJSON<ThemeProfile>(older);
    ASSERT_TRUE(p) << p.error().describe();
    // The single stored theme becomes the dark side and the light side is derived from it. Writing
    // the profile again uses the pair keys, so the older keys disappear.
    EXPECT_EQ(p->appThemes, (ThemePair{app, app.derivedLight()}));
    EXPECT_EQ(p->terminalThemes, (TerminalThemePair{term, term.derivedLight()}));
    Json written = toJSON(*p);
    EXPECT_TRUE(written.contains("appThemes"));
    EXPECT_FALSE(written.contains("appTheme"));
    EXPECT_FALSE(written.contains("terminalTheme"));

    Json nullPair = older;
    // A null appThemes counts as absent and selects the older form. The terminalThemes string is
    // then not decoded, which is why its wrong type does no harm.
    nullPair["appThemes"] = nullptr;
    nullPair["terminalThemes"] = "ignored";
    EXPECT_TRUE(decodeJSON<ThemeProfile>(nullPair));
}

TEST(ThemeProfile, FormsThatFail) {
    Json current = toJSON(sampleProfile());
    Json olderTerminal = toJSON(TerminalTheme::dracula());
    Json olderApp = toJSON(KestruneTheme::observatoryDark());

    // A valid appThemes selects the current form for the whole profile, so terminalTheme cannot
    // stand in for the erased terminalThemes.
    Json noTerminalThemes = current;
    noTerminalThemes.erase("terminalThemes");
    noTerminalThemes["terminalTheme"] = olderTerminal;
    EXPECT_FALSE(decodeJSON<ThemeProfile>(noTerminalThemes));

    Json nullWithPairOnly = current;
    nullWithPairOnly["appThemes"] = nullptr;
    auto missing = decodeJSON<ThemeProfile>(nullWithPairOnly);
    ASSERT_FALSE(missing);
    // The path shows which form was tried: null appThemes led to the older one, and its appTheme
    // key is missing.
    EXPECT_EQ(missing.error().path, "appTheme");

    Json malformed = current;
    // A pair without its light side is an error, not a reason to fall back, even though both older
    // keys are present and complete.
    malformed["appThemes"] = {{"dark", olderApp}};
    malformed["appTheme"] = olderApp;
    malformed["terminalTheme"] = olderTerminal;
    EXPECT_FALSE(decodeJSON<ThemeProfile>(malformed));
}

}  // namespace
}  // namespace kestrune
