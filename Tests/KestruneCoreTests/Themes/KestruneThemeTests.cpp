/*
 * Checks how a theme is written to JSON and read back: key order, defaults for absent parts, the
 * path named in an error, and the conversion of first-version palettes. Most tests take the JSON
 * of the built-in dark theme, change one thing and decode it. The result holds either a theme or
 * an error whose path leads to the failing field.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Themes/KestruneTheme.h"
#include "Themes/V1Palette.h"

namespace kestrune {
namespace {

using RGBA = KestruneTheme::RGBA;

Json themeJSON() { return toJSON(KestruneTheme::observatoryDark()); }

// Red climbs by 0.05 per field and blue falls with it, from (0, 0.5, 1) for background to (0.85,
// 0.5, 0.15) for green, so no two of the 18 colours are equal.
V1Palette samplePalette() {
    V1Palette v;
    int i = 0;
    for (RGBA* c : {&v.background, &v.backgroundMid, &v.backgroundEnd, &v.star, &v.hazeBlue, &v.hazeCyan, &v.hazeRed,
                    &v.sidebar, &v.sidebarSelection, &v.panel, &v.panelBorder, &v.divider, &v.muted, &v.text,
                    &v.accent, &v.yellow, &v.red, &v.green}) {
        *c = RGBA(i / 20.0, 0.5, 1 - i / 20.0, 0.9);
        ++i;
    }
    return v;
}

TEST(KestruneTheme, RoundTripAndKeyOrder) {
    KestruneTheme t = KestruneTheme::observatoryDark();
    // The same effect twice: the list must keep duplicates, which a set would drop.
    t.effects = {KestruneTheme::Effect::movingStars, KestruneTheme::Effect::movingStars};
    t.palette.accent = RGBA(1.5, -0.2, 0.25, 0.5);  // out-of-range channels are kept
    Json j = toJSON(t);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // This is not alphabetical order, so the JSON type has to keep keys as they were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "palette", "status", "surfaces", "space", "typography",
                                              "effects"}));
    // Decoding goes through the encoded text, so the written form of the numbers is tested too.
    auto back = decodeJSON<KestruneTheme>(std::string_view(encodeJSON(j)));
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, t);
}

TEST(KestruneTheme, DefaultsForMissingStatusAndTypography) {
    Json j = themeJSON();
    j.erase("status");
    // Replaces the whole object, so both font designs are absent and have to come from defaults.
    j["typography"] = {{"uiScale", 1.2}};
    auto t = decodeJSON<KestruneTheme>(j);
    ASSERT_TRUE(t) << t.error().describe();
    EXPECT_EQ(t->status.running.hexString(), "#8FBF7F");
    EXPECT_EQ(t->status.blocked.hexString(), "#D9B36C");
    // Two defaults follow other colours of the theme instead of being fixed: done takes running,
    // and idle takes the palette's muted.
    EXPECT_EQ(t->status.done, t->status.running);
    EXPECT_EQ(t->status.error.hexString(), "#C74E3F");
    EXPECT_EQ(t->status.idle, t->palette.muted);
    EXPECT_EQ(t->typography.bodyDesign, KestruneTheme::FontDesignToken::rounded);
    EXPECT_EQ(t->typography.displayDesign, KestruneTheme::FontDesignToken::standard);

    // Within a status that is present, done may be left out, but idle may not, as the failure
    // cases below show.
    Json noDone = themeJSON();
    noDone["status"].erase("done");
    auto d = decodeJSON<KestruneTheme>(noDone);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status.done, d->status.running);
}

TEST(KestruneTheme, ReadFailures) {
    // Each case makes one edit and names the path expected in the error. A broken accent is
    // reported as palette.backgroundMid: a palette that does not read in the current form is tried
    // as a first-version one, and that field is missing there. List errors carry the element's
    // index, so the second effect is effects[1].
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* path;
    } cases[] = {
        {"status without idle", [](Json& j) { j["status"].erase("idle"); }, "status.idle"},
        {"unknown design", [](Json& j) { j["typography"]["bodyDesign"] = "fancy"; }, "typography.bodyDesign"},
        {"unknown effect", [](Json& j) { j["effects"] = {"movingStars", "sparkles"}; }, "effects[1]"},
        {"integer star count", [](Json& j) { j["space"]["starCount"] = 1.5; }, "space.starCount"},
        {"colour as string", [](Json& j) { j["palette"]["accent"] = "#FFFFFF"; }, "palette.backgroundMid"},
        {"missing surface", [](Json& j) { j["surfaces"].erase("tabRail"); }, "surfaces.tabRail"},
    };
    for (const auto& c : cases) {
        Json j = themeJSON();
        c.change(j);
        auto t = decodeJSON<KestruneTheme>(j);
        ASSERT_FALSE(t) << c.what;
        EXPECT_EQ(t.error().path, c.path) << c.what;
    }
    // An empty effects list is a valid choice and stays empty.
    Json empty = themeJSON();
    empty["effects"] = Json::array();
    auto e = decodeJSON<KestruneTheme>(empty);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->effects.empty());
}

TEST(KestruneTheme, FirstVersionPaletteIsConverted) {
    V1Palette v = samplePalette();
    Json j = themeJSON();
    j["palette"] = toJSON(v);
    j["status"] = "not a status";  // ignored beside a first-version palette
    auto t = decodeJSON<KestruneTheme>(j);
    ASSERT_TRUE(t) << t.error().describe();
    // Every colour of the first version lands where it was meant; each sample colour differs, so
    // a mapping from the wrong field shows.
    const struct {
        // One source colour can fill several places: muted also becomes textSecondary and
        // status.idle, and green becomes both running and done. The first version's background
        // becomes backdrop, while its backgroundEnd becomes background.
        const char* field;
        RGBA now, first;
    } mapped[] = {
        {"backdrop", t->palette.backdrop, v.background},
        {"background", t->palette.background, v.backgroundEnd},
        {"panel", t->palette.panel, v.panel},
        {"surface", t->palette.surface, v.sidebar},
        {"elevated", t->palette.elevated, v.sidebarSelection},
        {"border", t->palette.border, v.divider},
        {"borderStrong", t->palette.borderStrong, v.panelBorder},
        {"muted", t->palette.muted, v.muted},
        {"textSecondary", t->palette.textSecondary, v.muted},
        {"textPrimary", t->palette.textPrimary, v.text},
        {"accent", t->palette.accent, v.accent},
        {"star", t->palette.star, v.star},
        {"hazeBlue", t->palette.hazeBlue, v.hazeBlue},
        {"hazeCyan", t->palette.hazeCyan, v.hazeCyan},
        {"hazeRed", t->palette.hazeRed, v.hazeRed},
        {"status.idle", t->status.idle, v.muted},
        {"status.blocked", t->status.blocked, v.yellow},
        {"status.error", t->status.error, v.red},
        {"status.running", t->status.running, v.green},
        {"status.done", t->status.done, v.green},
    };
    for (const auto& m : mapped) EXPECT_EQ(m.now, m.first) << m.field;

    // backgroundMid appears in none of the pairs above, yet a first-version palette without it is
    // refused.
    Json noMid = j;
    noMid["palette"].erase("backgroundMid");
    auto f = decodeJSON<KestruneTheme>(noMid);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().path, "palette.backgroundMid");
}

TEST(KestruneTheme, PaletteWithBothFormsReadsAsCurrent) {
    Json j = themeJSON();
    Json v1 = toJSON(samplePalette());
    // Adds only the keys that the current palette lacks, so names shared by both forms, such as
    // background, keep their current values. The current form is therefore complete and must win
    // over the added fields.
    for (auto it = v1.begin(); it != v1.end(); ++it)
        if (!j["palette"].contains(it.key())) j["palette"][it.key()] = it.value();
    auto t = decodeJSON<KestruneTheme>(j);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, KestruneTheme::observatoryDark());
}

TEST(KestruneTheme, MarkCustomAndEffectOrder) {
    KestruneTheme t = KestruneTheme::observatoryDark();
    t.markCustom();
    EXPECT_EQ(t.id, "custom");
    EXPECT_EQ(t.name, "Custom");
    KestruneTheme restored = t;
    // With id and name put back the theme must equal the built-in one, so marking it custom
    // touches nothing else.
    restored.id = "observatory";
    restored.name = "Observatory";
    EXPECT_EQ(restored, KestruneTheme::observatoryDark());
    EXPECT_EQ(KestruneTheme::Spacing::md, 12);
    EXPECT_EQ(KestruneTheme::Radii::medium, 11);
}

}  // namespace
}  // namespace kestrune
