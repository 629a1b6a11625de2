/*
 * Runs ThemeModel against a scratch UserDefaults and checks two things after each setter: what the
 * model reports and what reached the defaults. The constructor's second argument decides whether
 * changes are stored, so false gives an in-memory model and true one whose writes loadFromDefaults
 * or a store's load can read back. The tests cover appearance, contrast enforcement, backgrounds,
 * quiet agents, launch and theme profiles, and export followed by import. Several of them replace
 * process-wide state, namely the log sink and KESTRUNE_ROOT, and must put it back before the
 * locals they captured go out of scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Agents/AgentStatusArtifacts.h"
#include "AppFixture.h"
#include "DesignSystem/ThemeModel.h"
#include "Support/LoginShell.h"
#include "Remote/RemoteHostStore.h"
#include "Review/ExecutorStore.h"
#include "Review/ForgeAccountStore.h"
#include "Support/Log.h"
#include "TestSupport.h"
#include "Themes/LaunchProfileStore.h"
#include "Themes/ThemeProfileStore.h"
#include "Workspace/InstanceRoot.h"
#include "Shell/CompositionRoot.h"

namespace kestrune {
namespace {

using testing::ScratchDefaults;
using P = ThemeModel::Property;

// Gives text and background the same colour, a contrast ratio of 1:1, so the theme cannot pass an
// AA check and enforcement has to change it.
KestruneTheme unreadable(KestruneTheme t) {
    t.palette.textPrimary = t.palette.background;
    return t;
}

// The scratch defaults are a member, so they are in place before SetUp starts the application and
// before a test body builds its model. Each test gets a new fixture object and therefore begins
// with defaults of its own.
class ThemeModelTest : public ::testing::Test {
protected:
    void SetUp() override { testing::app(); }
    ScratchDefaults scratch;
    UserDefaults& defaults() { return *scratch.defaults; }
};

TEST_F(ThemeModelTest, AppearanceSelectsMembersWithoutWriting) {
    ThemeModel m({}, true);
    m.setAppearanceMode(AppearanceMode::system);
    // Setting the mode may have written this key. Removing it lets the later check for empty
    // defaults speak for the setSystemIsDark calls alone.
    defaults().remove(AppearanceStore::key);
    m.setSystemIsDark(true);
    EXPECT_EQ(m.theme(), m.themePair().dark);
    EXPECT_EQ(m.terminalTheme(), m.terminalThemePair().dark);
    m.setSystemIsDark(false);
    EXPECT_EQ(m.theme(), m.themePair().light);
    EXPECT_EQ(m.terminalTheme(), m.terminalThemePair().light);
    // Following the system from dark to light picks the other member of both pairs but is not a
    // preference of the user, so nothing may be stored.
    EXPECT_TRUE(defaults().keys().empty());

    m.setAppearanceMode(AppearanceMode::light);
    // In light mode setTheme replaces the light member of the pair. The dark member must still
    // equal the control room one afterwards, so an edit never leaks into the other appearance.
    KestruneTheme edited = m.theme();
    edited.markCustom();
    m.setTheme(edited);
    EXPECT_EQ(m.themePair().light.id, "custom");
    EXPECT_EQ(m.themePair().dark, ThemePair::controlRoom().dark);
}

TEST_F(ThemeModelTest, ThemePairIsEnforcedBeforeItIsSaved) {
    ThemeModel m({}, true);
    int pairChanges = 0;
    // The comparison yields 0 or 1, so the counter moves for themePair notifications and ignores
    // those of other properties.
    QObject::connect(&m, &ThemeModel::changed, [&](P p) { pairChanges += p == P::themePair; });
    ThemePair raw{unreadable(KestruneTheme::observatoryDark()), KestruneTheme::observatoryLight()};
    m.setThemePair(raw);
    // The model holds the corrected pair rather than the one it was given, and the saved JSON
    // below must match it. Otherwise the next start would load unreadable colours.
    EXPECT_EQ(m.themePair(), raw.aaEnforced());
    EXPECT_EQ(pairChanges, 2);  // the raw pair, then the enforced one
    auto saved = decodeJSON<ThemePair>(std::string_view(*defaults().data(ThemeStore::key)));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, raw.aaEnforced());
}

TEST_F(ThemeModelTest, DimClampAndPersistence) {
    {
        // The in-memory model still clamps, since 1.5 becomes 0.8, but leaves no key behind. Its
        // scope ends before the storing model is built on the same defaults.
        ThemeModel fixture({}, false);
        fixture.setBackgroundMode(BackgroundMode::custom);
        fixture.setCustomBackgroundFile("abc.mp4");
        fixture.setCustomBackgroundDim(1.5);
        EXPECT_EQ(fixture.customBackgroundDim(), 0.8);
        EXPECT_TRUE(defaults().keys().empty());
    }
    ThemeModel m({}, true);
    m.setBackgroundMode(BackgroundMode::custom);
    m.setCustomBackgroundFile("abc.mp4");
    m.setCustomBackgroundDim(1.5);
    // The clamped number is what gets stored, so the 0.8 ceiling holds for readers of the key as
    // well.
    EXPECT_EQ(defaults().number("Kestrune.customBackgroundDim"), 0.8);
    m.setCustomBackgroundDim(-0.2);
    EXPECT_EQ(m.customBackgroundDim(), 0);
    // The previous step left the dim at 0. Going back to 1.5 makes the reload prove that a stored
    // 0.8 is read, not merely a zero.
    m.setCustomBackgroundDim(1.5);
    auto again = ThemeModel::loadFromDefaults();
    EXPECT_EQ(again->backgroundMode(), BackgroundMode::custom);
    EXPECT_EQ(again->customBackgroundFile(), "abc.mp4");
    EXPECT_EQ(again->customBackgroundDim(), 0.8);
    // Clearing the file removes the key altogether instead of storing an empty string, so has()
    // can tell that no file is chosen.
    m.setCustomBackgroundFile(std::nullopt);
    EXPECT_FALSE(defaults().has("Kestrune.customBackgroundFile"));
}

TEST_F(ThemeModelTest, ActiveCustomBackground) {
    ThemeModel m({}, false);
    std::filesystem::path source = testing::makeTempDir("bg") / "sky.png";
    testing::writeFile(source, "png");
    // The import returns a name relative to the app's background directory. That name is what the
    // model keeps, and the url is rebuilt from the directory when the background is asked for.
    auto stored = m.backgroundStore().importBackground(source);
    ASSERT_TRUE(stored);
    m.setCustomBackgroundFile(*stored);
    m.setCustomBackgroundDim(0.5);
    EXPECT_FALSE(m.activeCustomBackground());  // mode is still the animated backdrop
    m.setBackgroundMode(BackgroundMode::custom);
    auto active = m.activeCustomBackground();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->media, BackgroundMedia::image);
    EXPECT_EQ(active->dim, 0.5);
    EXPECT_EQ(active->url, BackgroundStore::appDirectory() / *stored);

    // A name that climbs out of the background directory yields no background, although the mode
    // is still custom.
    m.setCustomBackgroundFile("../sky.png");
    EXPECT_FALSE(m.activeCustomBackground());
    m.setCustomBackgroundFile(*stored);
    // The mode and the name are valid again here, so the missing file alone makes the result
    // empty. The lookup therefore checks the disk at the time of the call.
    std::filesystem::remove(active->url);
    EXPECT_FALSE(m.activeCustomBackground());
}

TEST_F(ThemeModelTest, ResetAndQuietAgents) {
    ThemeModel m({}, true);
    m.setThemePair(ThemePair::dracula());
    m.setAppearanceMode(AppearanceMode::dark);
    m.setTerminalThemePair(TerminalThemePair::catppuccin());
    // Reset covers the theme pair and the appearance mode. The terminal pair is a separate choice
    // and has to survive it.
    m.reset();
    EXPECT_EQ(m.themePair(), ThemePair::controlRoom());
    EXPECT_EQ(m.appearanceMode(), AppearanceMode::system);
    EXPECT_EQ(m.terminalThemePair(), TerminalThemePair::catppuccin());

    std::vector<bool> provisioned;
    std::vector<std::string> logged;
    log::setSink([&](const std::string& line) { logged.push_back(line); });
    m.setReprovision([&](const std::filesystem::path&, bool quiet) -> Result<void, std::string> {
        provisioned.push_back(quiet);
        return unexpected(std::string("disk full"));
    });
    // The failure is logged once and does not undo the setting: the stored value is false although
    // provisioning reported a full disk.
    m.setQuietAgents(false);
    log::setSink(nullptr);
    EXPECT_EQ(defaults().boolean("Kestrune.quietAgents"), false);
    EXPECT_EQ(provisioned, std::vector<bool>{false});
    ASSERT_EQ(logged.size(), 1u);
    // rfind with position 0 can match at the start only, so a result of 0 means the line begins
    // with this prefix.
    EXPECT_EQ(logged[0].rfind("ThemeModel: ", 0), 0u) << logged[0];
}

TEST_F(ThemeModelTest, QuietAgentsChangeReprovisionsTheInstanceRoot) {
    const std::filesystem::path root = workspace::instanceRoot();
    const auto hooks = AgentStatusArtifacts::hooksSettingsURL(root);
    {
        // A model that does not store its settings must not write artifacts into the instance root
        // either.
        ThemeModel fixture({}, false);
        fixture.setQuietAgents(true);
        EXPECT_FALSE(std::filesystem::exists(hooks));
    }
    ThemeModel m({}, true);
    m.setQuietAgents(true);
    ASSERT_TRUE(std::filesystem::exists(hooks));
    // The fallback is true, so a file lacking the key would fail here. Quiet has to write verbose
    // as an explicit false.
    EXPECT_EQ(Json::parse(testing::readFile(hooks)).value("verbose", true), false);
    EXPECT_TRUE(std::filesystem::is_directory(AgentStatusArtifacts::statusDirectory(root)));
    m.setQuietAgents(false);
    // Turning quiet off drops the key rather than writing true, which leaves the choice to whoever
    // reads the file.
    EXPECT_FALSE(Json::parse(testing::readFile(hooks)).contains("verbose"));

    // A root that cannot hold the artifacts: logged under the model's name, the preference kept.
    const std::filesystem::path blocked = testing::makeTempDir("root") / "file";
    // A regular file stands where a directory is needed, so creating anything beneath it fails
    // whatever rights the user running the test has.
    testing::writeFile(blocked, "not a folder");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // replaced the variable.
    const std::string saved = std::getenv("KESTRUNE_ROOT");
    ::setenv("KESTRUNE_ROOT", blocked.c_str(), 1);
    std::vector<std::string> logged;
    log::setSink([&](const std::string& line) { logged.push_back(line); });
    m.setQuietAgents(true);
    // The sink refers to a local vector. It is taken out before the assertions, as a failing
    // ASSERT returns at once and would leave the sink behind.
    log::setSink(nullptr);
    ::setenv("KESTRUNE_ROOT", saved.c_str(), 1);
    EXPECT_EQ(defaults().boolean("Kestrune.quietAgents"), true);
    EXPECT_TRUE(m.quietAgents());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("ThemeModel: re-provisioning the agent status artifacts failed: ", 0), 0u) << logged[0];
}

TEST_F(ThemeModelTest, ChatPermissionModeIsStoredAsItsWireWord) {
    ThemeModel m({}, true);
    EXPECT_EQ(m.chatPermissionMode(), ChatPermissionMode::ask);
    m.setChatPermissionMode(ChatPermissionMode::autoRun);
    // The stored word is not the enumerator's name: autoRun is written as "auto". Renaming the
    // enumerator must not change the word, or saved preferences stop matching.
    EXPECT_EQ(defaults().string("Kestrune.chatPermissionMode"), "auto");
    EXPECT_EQ(ThemeModel::loadFromDefaults()->chatPermissionMode(), ChatPermissionMode::autoRun);
    m.setChatPermissionMode(ChatPermissionMode::ask);
    EXPECT_EQ(defaults().string("Kestrune.chatPermissionMode"), "ask");
    // Matching is case-sensitive. "Auto" is no known word, so loading falls back to ask, the mode
    // that does not run things by itself.
    defaults().setString("Kestrune.chatPermissionMode", "Auto");
    EXPECT_EQ(ThemeModel::loadFromDefaults()->chatPermissionMode(), ChatPermissionMode::ask);
}

TEST_F(ThemeModelTest, HoldsTheStoresItIsGivenAndTheShellGivesTheApplicationsOwn) {
    auto other = UserDefaults::throwaway();
    // These stores are declared outside the inner scope, so they outlive the model that is given
    // pointers to them.
    ForgeAccountStore forge(other.get(), "dev.tulvar.Kestrune.test.forge");
    ExecutorStore executors(other.get());
    RemoteHostStore hosts(other.get());
    {
        ThemeModel given({}, false, {&forge, &executors, &hosts});
        EXPECT_EQ(given.forgeAccounts(), &forge);
        EXPECT_EQ(given.executors(), &executors);
        EXPECT_EQ(given.remoteHosts(), &hosts);
    }
    // The third constructor argument may be left out. The model then has no remote host store, and
    // callers have to expect null.
    EXPECT_EQ(ThemeModel({}, false).remoteHosts(), nullptr);
    EXPECT_EQ(forge.service(), "dev.tulvar.Kestrune.test.forge");  // still alive: the model did not own it

    RemoteHost host{"0a1b2c3d", "box", "me@box", std::nullopt, std::nullopt, std::nullopt,
                    RemoteHost::defaultRemoteSocketPath, std::nullopt};
    // Both lists are written before the standard model is built, because its stores are expected
    // to show them without a further load.
    ASSERT_TRUE(RemoteHostsStore::save({host}, defaults()));
    defaults().setData(ForgeAccountStore::defaultsKey,
                       R"([{"id":"github:h","host":"h","kind":"github","label":"h"}])");
    auto standard = CompositionRoot::standardThemeModel();
    ASSERT_TRUE(standard->forgeAccounts() && standard->remoteHosts());
    EXPECT_EQ(standard->forgeAccounts()->service(), "dev.tulvar.Kestrune.forge");
    EXPECT_EQ(&standard->forgeAccounts()->defaults(), &defaults());
    ASSERT_EQ(standard->forgeAccounts()->accounts().size(), 1u);
    EXPECT_EQ(standard->executors(), &ExecutorStore::shared());
    EXPECT_EQ(standard->remoteHosts()->hosts(), std::vector<RemoteHost>{host});
    // Here ownership is the reverse of the model given its stores: the account store is a QObject
    // child of the model and is deleted with it.
    EXPECT_EQ(standard->forgeAccounts()->parent(), standard.get());
}

TEST_F(ThemeModelTest, LaunchProfileOperations) {
    ThemeModel m({}, true);
    AgentLaunchProfile added = m.addLaunchProfile();
    EXPECT_EQ(added.name, "custom");
    EXPECT_EQ(added.command, loginshell::terminalCommand());
    EXPECT_FALSE(added.isBuiltIn);
    // Eight built-in profiles plus the added one. Additions go to the end, which is why index 8 is
    // read after the reload below.
    ASSERT_EQ(m.launchProfiles().size(), 9u);

    // The edits are taken as typed, with the blanks around the shortcut and the empty command.
    // Trimming happens later, on export and in what a reload returns.
    m.updateLaunchProfile(added.id, [](AgentLaunchProfile& p) {
        p.name = "bun dev";
        p.shortcut = " cmd+opt+b ";
        p.resumeCommand = "bun resume";
        p.command = "";
    });
    // A copy gets a new id, " copy" after its name and the same shortcut, but not the resume
    // command.
    auto copy = m.duplicateLaunchProfile(added.id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name, "bun dev copy");
    EXPECT_EQ(copy->shortcut, " cmd+opt+b ");
    EXPECT_FALSE(copy->resumeCommand);
    EXPECT_NE(copy->id, added.id);

    // For a built-in profile the change of kind is dropped and the deletion refused. The count
    // goes from 9 to 10 through the duplicate alone.
    m.updateLaunchProfile("terminal", [](AgentLaunchProfile& p) { p.kind = AgentPane::Kind::claude; });
    EXPECT_EQ(m.launchProfiles()[0].kind, AgentPane::Kind::terminal);
    m.deleteLaunchProfile("terminal");
    EXPECT_EQ(m.launchProfiles().size(), 10u);

    auto exported = m.exportLaunchProfile(copy->id);
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->fileName, "bun dev copy.kestrune-agent.json");
    EXPECT_EQ(Json::parse(exported->data)["shortcut"], "cmd+opt+b");
    auto imported = m.importLaunchProfile(exported->data);
    ASSERT_TRUE(imported);
    // Importing a profile that is already present adds another under a fresh id, so it cannot
    // overwrite the one it was exported from.
    EXPECT_NE(imported->id, copy->id);
    EXPECT_FALSE(imported->isBuiltIn);

    auto reloaded = LaunchProfileStore::load();
    EXPECT_EQ(reloaded[8].command, "");
    EXPECT_EQ(reloaded[8].shortcut, "cmd+opt+b");

    m.deleteLaunchProfile(imported->id);
    EXPECT_EQ(m.importLaunchProfile("[]").error().message(), "Launch profile was not found.");
    EXPECT_EQ(m.exportLaunchProfile("nope").error().message(), "Launch profile was not found.");
    size_t before = m.launchProfiles().size();
    // The list import is given a single object here. It fails as a whole and leaves the number of
    // profiles unchanged.
    EXPECT_FALSE(m.importLaunchProfiles(R"({"id":"a","name":"b","kind":"terminal","command":"x"})"));
    EXPECT_EQ(m.launchProfiles().size(), before);

    ThemeModel other({}, false);
    auto all = m.exportLaunchProfiles();
    EXPECT_EQ(all.fileName, "Kestrune Agents.kestrune-agents.json");
    auto copies = other.importLaunchProfiles(all.data);
    ASSERT_TRUE(copies);
    for (const auto& p : *copies) EXPECT_FALSE(p.isBuiltIn);
    // Imported profiles are appended to the eight built-in ones without merging, and none of them
    // counts as built-in even if the source did.
    EXPECT_EQ(other.launchProfiles().size(), 8 + all.profiles.size());
}

TEST_F(ThemeModelTest, ThemeProfileOperations) {
    ThemeModel m({}, true);
    EXPECT_EQ(m.saveThemeProfile("  ").error().message(), "Theme profile name cannot be empty.");
    auto saved = m.saveThemeProfile("Self Test");
    ASSERT_TRUE(saved);
    m.setThemePair(ThemePair::dracula());
    // Names are compared without regard to case, so this overwrites the first profile. The id
    // stays, while the spelling and the colours become the new ones.
    auto again = m.saveThemeProfile("SELF TEST");
    ASSERT_TRUE(again);
    ASSERT_EQ(m.themeProfiles().size(), 1u);
    EXPECT_EQ(m.themeProfiles()[0].id, saved->id);
    EXPECT_EQ(m.themeProfiles()[0].name, "SELF TEST");

    auto exported = m.exportThemeProfile("Self Test");
    ASSERT_TRUE(exported);
    // The file name uses the spelling passed in, not the stored "SELF TEST", and the import below
    // brings the profile back under that spelling.
    EXPECT_EQ(exported->fileName, "Self Test.kestrune-theme.json");
    // Moves the model away from Dracula, so that finding Dracula after the import can come from
    // the file alone.
    m.setThemePair(ThemePair::observatory());
    auto applied = m.importThemeProfile(exported->data);
    ASSERT_TRUE(applied);
    EXPECT_EQ(m.themePair(), ThemePair::dracula());
    ASSERT_EQ(m.themeProfiles().size(), 1u);
    EXPECT_EQ(m.themeProfiles()[0].name, "Self Test");

    // An imported id another profile has is replaced, so deleting one never removes the other;
    // the id of the profile replaced by name stays free for the import.
    const std::string selfTestID = m.themeProfiles()[0].id;
    // All three profiles sent to the import carry the id of the existing one. "self test" replaces
    // it by name and keeps the id, while "Other" and "Third" must each receive another.
    ThemeProfile other = m.themeProfiles()[0];
    other.name = "Other";
    ThemeProfile otherAgain = other;
    otherAgain.name = "Third";
    ThemeProfile replacement = other;
    replacement.name = "self test";
    auto imported = m.importThemeProfiles(encodeJSON(toJSON(std::vector<ThemeProfile>{other, otherAgain, replacement})));
    ASSERT_TRUE(imported);
    ASSERT_EQ(m.themeProfiles().size(), 3u);
    EXPECT_EQ(m.themeProfiles()[0].name, "self test");
    EXPECT_EQ(m.themeProfiles()[0].id, selfTestID);
    EXPECT_NE(m.themeProfiles()[1].id, selfTestID);
    EXPECT_NE(m.themeProfiles()[2].id, m.themeProfiles()[1].id);
    EXPECT_EQ((*imported)[1].id, m.themeProfiles()[2].id);  // the returned profiles carry the new ids
    EXPECT_EQ(ThemeProfileStore::load(), m.themeProfiles());
    // With ids kept distinct, deleting by id removes one entry. If the import had kept the
    // duplicates, "Other" and "Third" would go too.
    m.deleteThemeProfile(selfTestID);
    ASSERT_EQ(m.themeProfiles().size(), 2u);
    EXPECT_EQ(m.themeProfiles()[0].name, "Other");

    TerminalThemePair bad = m.terminalThemePair();
    // The model accepts this opacity for display, but saving a profile with it is refused, so
    // invalid terminal colours do not get into the profile list.
    bad.dark.opacity = 0.1;
    m.setTerminalThemePair(bad);
    EXPECT_EQ(m.saveThemeProfile("x").error().message(), "Theme profile terminal colors are invalid.");
    EXPECT_EQ(m.importThemeProfile("[]").error().message(), "Theme profile was not found.");
}

TEST_F(ThemeModelTest, SettingsExportAndImport) {
    // The source stores nothing, so what the target ends up with must have travelled through the
    // exported text.
    ThemeModel source({}, false);
    source.setThemePair(ThemePair::catppuccin());
    source.setTerminalThemePair(TerminalThemePair::frostedDark());
    source.setAppearanceMode(AppearanceMode::dark);
    KeyBindingPreferences prefs{KeyBindingProfile::tmux, {}};
    prefs.setShortcut(" cmd+y ", KeyBindingAction::newTab);
    source.setKeyBindings(prefs);
    ASSERT_TRUE(source.saveThemeProfile("space"));
    source.addLaunchProfile();
    auto exported = source.exportSettings();
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->fileName, "Kestrune Settings.kestrune-settings.json");
    const Json written = Json::parse(exported->data);
    std::vector<std::string> topLevel;
    for (const auto& [key, value] : written.items()) topLevel.push_back(key);
    // The complete list of top-level keys is pinned. A setting added to or dropped from the file
    // fails here, which makes a change of format a deliberate one.
    EXPECT_EQ(topLevel, (std::vector<std::string>{"appearanceMode", "keyBindings", "launchProfiles", "terminalThemePair",
                                              "themePair", "themeProfiles", "version"}));

    ThemeModel target({}, true);
    auto imported = target.importSettings(exported->data);
    ASSERT_TRUE(imported) << imported.error().message();
    EXPECT_EQ(*imported, exported->backup);
    // The binding was set as " cmd+y " and comes back without the blanks.
    EXPECT_EQ(target.keyBindings().customShortcuts.at(KeyBindingAction::newTab), "cmd+y");
    EXPECT_EQ(target.appearanceMode(), AppearanceMode::dark);
    EXPECT_EQ(AppearanceStore::load(), AppearanceMode::dark);

    Json bad = Json::parse(exported->data);
    bad["terminalThemePair"]["dark"]["ansiColors"].erase(0);
    // The theme pair is valid and different, while the terminal pair lacks a colour. If the import
    // applied parts as it went, the target would already show Observatory; it still shows
    // Catppuccin, so checking comes first.
    bad["themePair"] = toJSON(ThemePair::observatory());
    auto refused = target.importSettings(bad.dump());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Theme profile terminal colors are invalid.");
    EXPECT_EQ(target.themePair(), ThemePair::catppuccin());

    Json lowContrast = Json::parse(exported->data);
    ThemePair raw{unreadable(KestruneTheme::observatoryDark()), KestruneTheme::observatoryLight()};
    lowContrast["themePair"] = toJSON(raw);
    auto enforced = target.importSettings(lowContrast.dump());
    ASSERT_TRUE(enforced);
    // The returned backup is what the file said, and the model holds the contrast-corrected pair.
    // Callers that want the colours in use must ask the model.
    EXPECT_EQ(enforced->themePair, raw);
    EXPECT_EQ(target.themePair(), raw.aaEnforced());

    // The shortcuts are one flat array of alternating action and shortcut. A shortcut of blanks
    // counts as none, so the pair is dropped and the import still succeeds.
    auto keys = target.importKeyBindings(R"({"profile":"native","customShortcuts":["newTab","   "]})");
    ASSERT_TRUE(keys);
    EXPECT_TRUE(target.keyBindings().customShortcuts.empty());
    EXPECT_EQ(target.exportKeyBindings().fileName, "Kestrune Keybindings.kestrune-keybindings.json");
}

}  // namespace
}  // namespace kestrune
