/*
 * Checks what the preference stores return when stored values are missing, unreadable, out of
 * range or in an older form. The stores work on the standard UserDefaults, which the fixture
 * replaces with a throwaway instance, so a test can plant raw values under a key and then call
 * load. Steps inside one test build on each other, since planted values stay until they are
 * overwritten or removed. The file name and settings backup tests touch no defaults and run
 * without the fixture.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/UserDefaults.h"
#include "Themes/BackgroundStore.h"
#include "Themes/LaunchProfileStore.h"
#include "Themes/PreferenceStores.h"
#include "Themes/SettingsBackup.h"
#include "Themes/ThemeProfileStore.h"

namespace kestrune {
namespace {

// GoogleTest makes a new fixture object for each test, so values planted by one test do not reach
// the next.
class PreferenceStores : public ::testing::Test {
protected:
    void SetUp() override {
        // The override must be in place before the test body runs, or load and save would work on
        // the real user defaults.
        defaults_ = UserDefaults::throwaway();
        UserDefaults::overrideStandard(defaults_);
    }
    void TearDown() override { UserDefaults::overrideStandard(nullptr); }
    UserDefaults& defaults() { return *defaults_; }
    // Null until SetUp has run; defaults() dereferences it without a check.
    std::shared_ptr<UserDefaults> defaults_;
};

// Text in the panel's own colour has a contrast of 1:1, which fails AA, so aaEnforced has to
// change this theme. The id is left to the caller because migration decides by it.
KestruneTheme lowContrast(std::string id) {
    KestruneTheme t = KestruneTheme::controlRoomDark();
    t.id = std::move(id);
    t.name = "Mine";
    t.palette.textPrimary = t.palette.panel;
    return t;
}

TEST_F(PreferenceStores, ThemePairFallbacksAndMigration) {
    // With nothing stored, the default pair is returned without a notice; a first start is not an
    // error.
    EXPECT_EQ(ThemeStore::load(), ThemePair::controlRoom());
    EXPECT_FALSE(ThemeStore::lastMigrationNotice());

    // Unreadable data also gives the default pair, but sets a notice and leaves the stored bytes
    // as they were, so loading does not destroy them.
    defaults().setData(ThemeStore::key, "not json");
    EXPECT_EQ(ThemeStore::load(), ThemePair::controlRoom());
    EXPECT_EQ(ThemeStore::lastMigrationNotice(), std::string(ThemeStore::unreadableNotice));
    EXPECT_EQ(defaults().data(ThemeStore::key), "not json");
    defaults().remove(ThemeStore::key);

    // A legacy theme with a known id becomes the matching built-in pair and its stored colours are
    // ignored: this one carries control room colours under the id "dracula" and loads as Dracula.
    // The raw legacy text goes to backupKey.
    std::string legacy = encodeJSON(toJSON(lowContrast("dracula")));
    defaults().setData(ThemeStore::legacyKey, legacy);
    EXPECT_EQ(ThemeStore::load(), ThemePair::dracula());
    EXPECT_EQ(defaults().data(ThemeStore::backupKey), legacy);
    defaults().setData(ThemeStore::legacyKey, encodeJSON(toJSON(lowContrast("frosted-space"))));
    EXPECT_EQ(ThemeStore::load(), ThemePair::observatory());
    EXPECT_EQ(defaults().data(ThemeStore::backupKey), legacy);  // the first backup stays

    // An unknown id keeps its own colours. The light half is derived from the theme as stored and
    // then enforced, not derived from the enforced dark half, so swapping the two steps could give
    // other colours.
    KestruneTheme custom = lowContrast("custom");
    defaults().setData(ThemeStore::legacyKey, encodeJSON(toJSON(custom)));
    ThemePair migrated = ThemeStore::load();
    EXPECT_EQ(migrated.dark, custom.aaEnforced());
    EXPECT_EQ(migrated.light, custom.derivedLight().aaEnforced());
    // Loading does not write the migrated pair; the current key stays empty until save is called.
    EXPECT_FALSE(defaults().has(ThemeStore::key));

    // The legacy value is still there, so this also shows that a saved pair takes precedence over
    // it.
    ThemeStore::save(ThemePair::catppuccin());
    EXPECT_EQ(ThemeStore::load(), ThemePair::catppuccin());
}

TEST_F(PreferenceStores, TerminalPairFallbacks) {
    TerminalThemePair bad = TerminalThemePair::dracula();
    // Removing one of the 16 ANSI colours makes the light half invalid, and one bad half rejects
    // the whole pair.
    bad.light.ansiColors.pop_back();
    TerminalThemeStore::save(bad);
    EXPECT_EQ(TerminalThemeStore::load(), TerminalThemePair::controlRoom());
    EXPECT_EQ(TerminalThemeStore::normalizedPair(bad).error(), ThemeProfileError::invalidTerminalTheme);

    TerminalTheme faint = TerminalTheme::catppuccin();
    faint.id = "mine";
    // 0.1 is below the lowest valid opacity of 0.2, so the legacy theme is refused and no backup
    // is made.
    faint.opacity = 0.1;
    defaults().setData(TerminalThemeStore::legacyKey, encodeJSON(toJSON(faint)));
    EXPECT_EQ(TerminalThemeStore::load(), TerminalThemePair::controlRoom());
    EXPECT_FALSE(defaults().has(TerminalThemeStore::backupKey));

    // The legacy starship theme maps to the observatory pair. The invalid pair saved earlier does
    // not stop the legacy value from being read.
    defaults().setData(TerminalThemeStore::legacyKey, encodeJSON(toJSON(TerminalTheme::legacyStarship())));
    EXPECT_EQ(TerminalThemeStore::load(), TerminalThemePair::observatory());
    EXPECT_TRUE(defaults().has(TerminalThemeStore::backupKey));
    // At 0.5 the same theme is in range, and with an id that is not built in it is paired with a
    // derived half instead of being replaced.
    faint.opacity = 0.5;
    defaults().setData(TerminalThemeStore::legacyKey, encodeJSON(toJSON(faint)));
    EXPECT_EQ(TerminalThemeStore::load(), TerminalThemePair::paired(faint));
}

TEST_F(PreferenceStores, SimpleValues) {
    EXPECT_EQ(AppearanceStore::load(), AppearanceMode::system);
    // Raw values match by exact case: "Dark" is unknown and reads as system, while save writes
    // "dark".
    defaults().setString(AppearanceStore::key, "Dark");
    EXPECT_EQ(AppearanceStore::load(), AppearanceMode::system);
    AppearanceStore::save(AppearanceMode::dark);
    EXPECT_EQ(defaults().string(AppearanceStore::key), "dark");

    // A missing dim is 0.35, and stored values are clamped to 0 through 0.8 on load: 2.0 gives 0.8
    // and -1 gives 0.
    EXPECT_EQ(BackgroundStore::loadDim(), 0.35);
    defaults().setDouble("Kestrune.customBackgroundDim", 2.0);
    EXPECT_EQ(BackgroundStore::loadDim(), 0.8);
    defaults().setDouble("Kestrune.customBackgroundDim", -1);
    EXPECT_EQ(BackgroundStore::loadDim(), 0);
    EXPECT_EQ(BackgroundStore::loadMode(), BackgroundMode::animatedSpace);
    defaults().setString("Kestrune.backgroundMode", "custom");
    EXPECT_EQ(BackgroundStore::loadMode(), BackgroundMode::custom);

    EXPECT_TRUE(LaunchPrefsStore::loadAutomationEnabled());
    // A string is not taken as a boolean, so "no" leaves automation at its default of on. A real
    // false is needed to turn it off.
    defaults().setString("Kestrune.automationEnabled", "no");
    EXPECT_TRUE(LaunchPrefsStore::loadAutomationEnabled());
    defaults().setBool("Kestrune.automationEnabled", false);
    EXPECT_FALSE(LaunchPrefsStore::loadAutomationEnabled());
    EXPECT_EQ(MemoryNotesFolderStore::load(), "");
}

TEST_F(PreferenceStores, KeyBindingsNormalised) {
    KeyBindingPreferences prefs{KeyBindingProfile::vim, {}};
    // The preferences keep text as typed, but a trip through the store trims it and drops blank
    // overrides, so newTab goes back to its vim default.
    prefs.setShortcut(" cmd+opt+b ", KeyBindingAction::newBrowser);
    prefs.setShortcut("   ", KeyBindingAction::newTab);
    KeyBindingStore::save(prefs);
    KeyBindingPreferences loaded = KeyBindingStore::load();
    EXPECT_EQ(loaded.profile, KeyBindingProfile::vim);
    EXPECT_EQ(loaded.customShortcuts, (std::map<KeyBindingAction, std::string>{{KeyBindingAction::newBrowser, "cmd+opt+b"}}));
    // This is valid JSON but not an object, and it resets both the profile and the overrides to
    // the native defaults.
    defaults().setData(KeyBindingStore::key, "[]");
    EXPECT_EQ(KeyBindingStore::load(), (KeyBindingPreferences{KeyBindingProfile::native, {}}));
}

TEST_F(PreferenceStores, ThemeProfilesNormaliseAndDropBadOnes) {
    // An empty id is replaced by a generated one of 36 characters, the length of a UUID in text
    // form.
    ThemeProfile good{"", "  Space ", ThemePair::controlRoom(), TerminalThemePair::controlRoom()};
    auto n = ThemeProfileStore::normalized(good);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->name, "Space");
    EXPECT_EQ(n->id.size(), 36u);
    ThemeProfile spaced = good;
    // Names are trimmed but a non-empty id is kept exactly, spaces included, because changing it
    // would make it a different id.
    spaced.id = " X ";
    EXPECT_EQ(ThemeProfileStore::normalized(spaced)->id, " X ");

    // This profile breaks two rules at once, which shows the order of the checks: the name is
    // reported first, and the font scale of 1.41, above the limit of 1.4, appears once the name is
    // filled in.
    ThemeProfile blankAndInvalid = good;
    blankAndInvalid.name = "  ";
    blankAndInvalid.terminalThemes.light.fontScale = 1.41;
    EXPECT_EQ(ThemeProfileStore::normalized(blankAndInvalid).error(), ThemeProfileError::emptyName);
    blankAndInvalid.name = "x";
    EXPECT_EQ(ThemeProfileStore::normalized(blankAndInvalid).error(), ThemeProfileError::invalidTerminalTheme);

    // Both copies share the id of n, so the two that load also show that a repeated id does not
    // remove a theme profile. The blank name of b drops b alone, and the order of the others is
    // kept.
    ThemeProfile a = *n, c = *n;
    a.name = "A";
    c.name = "C";
    ThemeProfile b = a;
    b.name = "";
    ThemeProfileStore::save({a, b, c});
    auto loaded = ThemeProfileStore::load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].name, "A");
    EXPECT_EQ(loaded[1].name, "C");
    EXPECT_EQ(ThemeProfileStore::fileName(""), "Kestrune Theme.kestrune-theme.json");
    EXPECT_EQ(ThemeProfileStore::fileName("Self Test"), "Self Test.kestrune-theme.json");
}

// Letters, digits and spaces stay, other characters become one "-" each, and a blank name falls
// back to a default. The count goes by visible character, not by byte or code point: "***" gives
// three dashes, but an emoji joined from several code points gives one.
TEST(ProfileFileName, CharacterRules) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"bun dev copy", "bun dev copy.kestrune-agent.json"},
        {"a+ 1", "a- 1.kestrune-agent.json"},
        {"", "Kestrune Agent.kestrune-agent.json"},
        {"   ", "Kestrune Agent.kestrune-agent.json"},
        {"***", "---.kestrune-agent.json"},
        {"a/:b", "a--b.kestrune-agent.json"},
        {"caf\xC3\xA9", "caf\xC3\xA9.kestrune-agent.json"},
        {"e\xCC\x81 x", "e\xCC\x81 x.kestrune-agent.json"},                  // a letter with a combining mark
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "-.kestrune-agent.json"},  // one emoji, several code points
    };
    for (const auto& c : cases) EXPECT_EQ(LaunchProfileStore::fileName(c.name), c.file) << c.name;
}

// A valid terminal profile that differs just by id and name, so the tests choose which ids
// collide.
AgentLaunchProfile custom(std::string id, std::string name) {
    AgentLaunchProfile p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = AgentPane::Kind::terminal;
    p.command = "bun dev";
    return p;
}

TEST_F(PreferenceStores, LaunchProfilesMergeWithBuiltIns) {
    const auto& builtIns = AgentLaunchProfile::defaultProfiles();
    ASSERT_EQ(builtIns.size(), 8u);
    // Shares its id with a built-in but has a different kind, to show which fields a user may
    // override.
    AgentLaunchProfile claude = custom("claude", "  my claude ");
    claude.kind = AgentPane::Kind::codex;
    claude.shortcut = " cmd+opt+e ";
    AgentLaunchProfile secondClaude = custom("claude", "dropped");
    AgentLaunchProfile blankName = custom("x1", "");
    blankName.kind = AgentPane::Kind::codex;
    blankName.command = "";
    // Five profiles go in and eleven come out: the first claude merges into its built-in slot, the
    // second is dropped, and the other three follow the eight built-ins.
    LaunchProfileStore::save({claude, secondClaude, blankName, custom("dup", "one"), custom("dup", "two")});
    auto loaded = LaunchProfileStore::load();
    ASSERT_EQ(loaded.size(), 11u);
    // The user's name and shortcut are kept, trimmed, but the kind goes back from codex to claude,
    // since a built-in's kind is not up to the stored data.
    EXPECT_EQ(loaded[2].name, "my claude");
    EXPECT_EQ(loaded[2].kind, AgentPane::Kind::claude);
    EXPECT_TRUE(loaded[2].isBuiltIn);
    EXPECT_EQ(loaded[2].shortcut, "cmd+opt+e");
    EXPECT_EQ(loaded[0], builtIns[0]);
    // A blank name is filled from the kind, while an empty command is left empty.
    EXPECT_EQ(loaded[8].name, "codex");
    EXPECT_EQ(loaded[8].command, "");
    // Repeated ids are treated differently outside the built-ins: both "dup" profiles stay, in
    // stored order.
    EXPECT_EQ(loaded[9].name, "one");
    EXPECT_EQ(loaded[10].name, "two");

    defaults().setData(LaunchProfileStore::key, "{\"not\":\"an array\"}");
    EXPECT_EQ(LaunchProfileStore::load(), builtIns);

    // The shell profile stored with the former default runs the user's login shell; a command
    // the user chose is kept.
    for (const auto& [stored, expected] : std::vector<std::pair<std::string, std::string>>{
             {"zsh -il", builtIns[0].command},
             {"/usr/bin/zsh -il", "/usr/bin/zsh -il"},
             {"zsh", "zsh"},
             {"/usr/bin/fish -il --private", "/usr/bin/fish -il --private"},
             {"tmux new -A", "tmux new -A"}}) {
        AgentLaunchProfile terminal = builtIns[0];
        terminal.command = stored;
        // Written straight to the key and not through save, so load alone must do the replacing.
        // The match is on the whole text: "zsh -il" is replaced, but "zsh" and "/usr/bin/zsh -il"
        // are not.
        defaults().setData(LaunchProfileStore::key, encodeLaunchProfiles({terminal}));
        EXPECT_EQ(LaunchProfileStore::load()[0].command, expected) << stored;
    }

    // The second argument lists the ids already taken. A built-in gets a new id although
    // "terminal" is not in that list, since keeping it would merge the import into the built-in on
    // the next load. Other profiles change id just when theirs is taken.
    auto imported = LaunchProfileStore::normalizedForImport(builtIns[0], {"A"});
    EXPECT_NE(imported.id, "terminal");
    EXPECT_FALSE(imported.isBuiltIn);
    EXPECT_EQ(imported.kind, AgentPane::Kind::terminal);
    EXPECT_EQ(LaunchProfileStore::normalizedForImport(custom("free", "f"), {"A"}).id, "free");
    EXPECT_NE(LaunchProfileStore::normalizedForImport(custom("A", "f"), {"A"}).id, "A");
}

TEST(SettingsBackup, VersionRules) {
    SettingsBackup b;
    b.themePair = ThemePair::observatory();
    b.terminalThemePair = TerminalThemePair::dracula();
    b.appearanceMode = AppearanceMode::dark;
    b.launchProfiles = AgentLaunchProfile::defaultProfiles();
    std::string text = prettySortedJSON(toJSON(b));
    auto back = decodeJSON<SettingsBackup>(std::string_view(text));
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, b);
    std::vector<std::string> keys;
    Json parsed = Json::parse(text);
    for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
    // The complete set of top-level keys in sorted order; a field added to the backup has to be
    // added here as well.
    EXPECT_EQ(keys, (std::vector<std::string>{"appearanceMode", "keyBindings", "launchProfiles", "terminalThemePair",
                                              "themePair", "themeProfiles", "version"}));

    // Version 1 held single themes, which are expanded to pairs on reading. Its appearanceMode is
    // ignored, so "dark" comes back as system, and the result carries version 2.
    Json v1 = {{"version", 1},
               {"theme", toJSON(KestruneTheme::observatoryDark())},
               {"terminalTheme", toJSON(TerminalTheme::dracula())},
               {"appearanceMode", "dark"},
               {"keyBindings", toJSON(b.keyBindings)},
               {"themeProfiles", Json::array()},
               {"launchProfiles", Json::array()}};
    auto old = decodeJSON<SettingsBackup>(v1);
    ASSERT_TRUE(old) << old.error().describe();
    EXPECT_EQ(old->themePair, ThemePair::paired(KestruneTheme::observatoryDark()));
    EXPECT_EQ(old->terminalThemePair, TerminalThemePair::dracula());
    EXPECT_EQ(old->appearanceMode, AppearanceMode::system);
    EXPECT_EQ(old->version, 2);

    // Without a version the data is read as version 1, so the first thing found missing is that
    // format's "theme" field, even though themePair is present.
    Json noVersion = toJSON(b);
    noVersion.erase("version");
    auto missing = decodeJSON<SettingsBackup>(noVersion);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().path, "theme");

    // A higher version is read by the version 2 rules and comes back as version 2. A missing
    // appearanceMode there falls back to system instead of failing.
    Json v3 = toJSON(b);
    v3["version"] = 3;
    v3.erase("appearanceMode");
    auto later = decodeJSON<SettingsBackup>(v3);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->version, 2);
    EXPECT_EQ(later->appearanceMode, AppearanceMode::system);
}

}  // namespace
}  // namespace kestrune
