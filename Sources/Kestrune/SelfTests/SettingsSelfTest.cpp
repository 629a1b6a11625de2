/*
 * Drives the settings models and the settings view through edits, exports, imports and reloads in
 * a private home folder, and turns the first failed check into one stderr line and status 1. The
 * scratch home must exist before any model, since models load their values from the defaults it
 * overrides and borrow its stores. One working model is made by the key-binding step and handed on
 * to the launch-profile, file, theme-profile and view steps, so their order counts; the other
 * steps build their own. Persistence is tested by editing a model made with `persists` true and
 * loading a second one from the stored values.
 */
#include "SelfTests/SettingsSelfTest.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "Remote/RemoteHostStore.h"
#include "Review/ForgeAccountStore.h"
#include "SelfTests/SelfTestSupport.h"
#include "Settings/SettingsController.h"
#include "Settings/SettingsPanel.h"
#include "Support/UUID.h"
#include "Support/UserDefaults.h"
#include "Review/ExecutorStore.h"
#include "Themes/PreferenceStores.h"

namespace kestrune::SettingsSelfTest {

namespace {

namespace fs = std::filesystem;

// Carries the reason from a failed check up to run(). The unwinding on the way destroys any open
// view window and the scratch home, so a failed run cleans up like a passed one.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws instead of returning, so the steps have no status to hand back; `reason` becomes the end
// of the printed failure line.
void check(bool condition, const char* reason) {
    if (!condition) throw Failure(reason);
}

// A scratch home: the defaults, the data folders, the instance root and the temporary folder all
// live in a private folder that goes with the run, so the user's settings are never touched, even
// when the run is killed half-way.
class Scratch {
public:
    // The order matters: the folder is made while TMPDIR still has its old value, the old
    // variables are saved before the first is replaced, and the stores come last because they take
    // the raw pointer of the defaults.
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "kestrune-settings-selftest-XXXXXX").string();
        // mkdtemp() replaces the six X in place and creates the folder, so it needs a writable
        // string, and `pattern` holds the real name only after the call.
        if (!::mkdtemp(pattern.data())) throw Failure("scratch folder could not be made");
        folder_ = pattern;
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "KESTRUNE_ROOT", "TMPDIR"}) {
            const char* old = std::getenv(name);
            // A variable that was unset is saved as nullopt, not as empty text, so that the
            // destructor can unset it again instead of leaving it set to nothing.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("HOME", folder_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        ::setenv("KESTRUNE_ROOT", (folder_ / "root").c_str(), 1);
        ::setenv("TMPDIR", folder_.c_str(), 1);
        defaults_ = UserDefaults::throwaway();
        // Replaces the standard defaults until the destructor clears the override, so models that
        // load stored values read this throwaway set.
        UserDefaults::overrideStandard(defaults_);
        forge_ = std::make_unique<ForgeAccountStore>(defaults_.get(), "dev.tulvar.Kestrune.forge.selftest-" + uuid::make());
        hosts_ = std::make_unique<RemoteHostStore>(defaults_.get());
    }
    // Takes things down in the reverse direction: the stores go while the defaults they point to
    // are still alive, the override is lifted before the reference held here is dropped, and the
    // environment is put back before the folder is removed. Errors of the removal are ignored, as
    // a destructor must not throw.
    ~Scratch() {
        forge_.reset();
        hosts_.reset();
        UserDefaults::overrideStandard(nullptr);
        defaults_.reset();
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    UserDefaults& defaults() { return *defaults_; }
    // The forge and host stores are lent as raw pointers, so a model built with them must go
    // before this object does. The executor store is the shared one and does not belong to the
    // scratch home.
    ThemeModel::Stores stores() { return {forge_.get(), &ExecutorStore::shared(), hosts_.get()}; }

private:
    fs::path folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::shared_ptr<UserDefaults> defaults_;
    std::unique_ptr<ForgeAccountStore> forge_;
    std::unique_ptr<RemoteHostStore> hosts_;
};

using Values = ThemeModel::Values;

// Starts from the values now in the defaults and lets `given` change some, so a field it leaves
// alone keeps what an earlier step stored. With an empty `given` the model holds the stored values
// as loaded, which is what the reload checks rely on. `persists` is true where a later model has
// to read the edits back.
std::unique_ptr<ThemeModel> makeModel(Scratch& scratch, const std::function<void(Values&)>& given, bool persists) {
    Values v = ThemeModel::storedValues();
    if (given) given(v);
    return std::make_unique<ThemeModel>(std::move(v), persists, scratch.stores());
}

AgentLaunchProfile profile(std::string id, std::string name, AgentPane::Kind kind, std::string command,
                           std::optional<std::string> shortcut = std::nullopt) {
    AgentLaunchProfile p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = kind;
    p.command = std::move(command);
    p.shortcut = std::move(shortcut);
    return p;
}

// Null when no profile has the ID. The pointer leads into the list that launchProfiles() gives, so
// callers look the profile up again after an edit instead of keeping it.
const AgentLaunchProfile* findProfile(const ThemeModel& m, const std::string& id) {
    for (const auto& p : m.launchProfiles())
        if (p.id == id) return &p;
    return nullptr;
}

double contrast(const KestruneTheme::RGBA& a, const KestruneTheme::RGBA& b) {
    return KestruneTheme::RGBA::contrastRatio(a, b);
}

// Tries three text colours on three backgrounds, nine pairs in all, and one miss fails the theme.
// 4.5 is the WCAG AA ratio for normal text and 3.0 the one for large text; `muted` is held to the
// lower. A text colour equal to its background has a ratio of 1 and fails both.
bool meetsAA(const KestruneTheme& t) {
    for (const auto* bg : {&t.palette.background, &t.palette.panel, &t.palette.surface}) {
        if (contrast(t.palette.textPrimary, *bg) < 4.5) return false;
        if (contrast(t.palette.textSecondary, *bg) < 4.5) return false;
        if (contrast(t.palette.muted, *bg) < 3.0) return false;
    }
    return true;
}

// Every text an item tree shows: texts, field strings (empty ones too), button titles and
// accessible names.
void textLabels(QQuickItem* item, std::vector<std::string>& out) {
    // An invisible item ends the walk for its whole subtree, so text on hidden pages or in
    // collapsed sections does not count as shown.
    if (!item || !item->isVisible()) return;
    const QMetaObject* meta = item->metaObject();
    // inherits() compares class names up the chain of base classes, so fields derived in QML are
    // recognised without Qt's private headers.
    const bool isField = item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
    // Labels, fields and buttons share no public base class with a text, so the property is looked
    // up by name and items without it are passed over.
    if (meta->indexOfProperty("text") >= 0) {
        QString text = item->property("text").toString();
        if (isField || !text.isEmpty()) out.push_back(text.toStdString());
    }
    for (QQuickItem* child : item->childItems()) textLabels(child, out);
}

// Compares whole strings, case included: "Container" would not find "Container Executors".
bool contains(const std::vector<std::string>& texts, const std::string& wanted) {
    return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

// One settings view in a 980 × 660 window, laid out at once.
struct ViewWindow {
    QQuickWindow window;
    // Must outlive the view, whose bindings use it: the destructor body deletes the view before
    // the members are destroyed.
    std::unique_ptr<SettingsController> controller;
    // A raw pointer, yet owned here and deleted in the destructor.
    QQuickItem* view = nullptr;

    // Makes the page with its controller, puts it in the window and turns the main loop for 0.1 s,
    // so that bindings, layout and list delegates can settle before a caller reads sizes or texts.
    ViewWindow(QQmlEngine& engine, ThemeModel& model, SettingsPanel panel, const QString& search) {
        controller = std::make_unique<SettingsController>(model, SettingsServices{}, panel, search);
        window.resize(980, 660);
        QQmlComponent component(&engine, QUrl("qrc:/Kestrune/Settings/SettingsView.qml"));
        // Initial properties are set before the component completes, so bindings find the
        // controller at their first evaluation instead of a null one.
        QObject* made = component.createWithInitialProperties({{"controller", QVariant::fromValue(controller.get())}});
        view = qobject_cast<QQuickItem*>(made);
        if (!view) {
            // The destructor does not run when a constructor throws, so an object that is not an
            // item must be deleted here. If creation gave nothing, deleting null does no harm.
            delete made;
            throw Failure("settings view could not be made");
        }
        // Tells the engine not to collect the item, since the destructor deletes it.
        QQmlEngine::setObjectOwnership(view, QQmlEngine::CppOwnership);
        // Sets the visual parent alone; without it the item would not be drawn or be found by
        // texts(), and ownership stays with this struct.
        view->setParentItem(window.contentItem());
        view->setSize(QSizeF(980, 660));
        window.show();
        SelfTestSupport::runFor(0.1);
    }
    ~ViewWindow() {
        // The view goes first, while its controller and window still exist; the item leaves the
        // window's item tree as it is deleted.
        delete view;
        window.close();
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        textLabels(window.contentItem(), out);
        return out;
    }
};

// Sends a tmux profile with one custom shortcut through export, decoding and normalising. It also
// creates `working`, the model that later steps go on using. That model starts with default
// bindings, so the shortcut found in it at the end can only have come from the import.
void keyBindings(Scratch& scratch, ThemeModel& source, std::unique_ptr<ThemeModel>& working) {
    KeyBindingPreferences fixture;
    fixture.profile = KeyBindingProfile::tmux;
    // The text has blanks around it, and the result must be "ctrl+g" whichever stage of the path
    // removes them.
    fixture.setShortcut(" ctrl+g ", KeyBindingAction::newTerminal);
    source.setKeyBindings(fixture);
    working = makeModel(scratch, [](Values& v) { v.keyBindings = KeyBindingPreferences{}; }, false);
    auto exported = source.exportKeyBindings();
    // Goes through the exported text instead of handing the struct over, so a field lost in
    // writing or in reading shows up in the comparison.
    auto decoded = decodeJSON<KeyBindingPreferences>(std::string_view(exported.data));
    check(decoded.has_value(), "keybinding import/export failed");
    KeyBindingPreferences normalized = KeyBindingStore::normalized(*decoded);
    working->setKeyBindings(normalized);
    KeyBindingPreferences expected;
    expected.profile = KeyBindingProfile::tmux;
    // Written straight into the map, not through setShortcut(), so the expected value does not
    // depend on the trimming under test.
    expected.customShortcuts[KeyBindingAction::newTerminal] = "ctrl+g";
    check(normalized == expected, "keybinding import/export failed");
    check(working->keyBindings().shortcutText(KeyBindingAction::newTerminal) == "ctrl+g",
          "keybinding import/export failed");
}

// Exports one model filled with known themes, bindings and profiles, and imports the data into a
// second one made from the stored values in dark mode. Neither persists, so the exported data is
// the one path between them.
void fullSettings(Scratch& scratch) {
    KeyBindingPreferences fixture;
    fixture.profile = KeyBindingProfile::tmux;
    fixture.setShortcut(" ctrl+g ", KeyBindingAction::newTerminal);
    ThemeProfile themeProfile{"backup-theme", "backup theme", ThemePair::dracula(), TerminalThemePair::catppuccin()};
    AgentLaunchProfile agent = profile("backup-agent", "backup agent", AgentPane::Kind::terminal, "echo backup");
    auto source = makeModel(scratch, [&](Values& v) {
        v.themePair = ThemePair::dracula();
        v.keyBindings = fixture;
        v.terminalThemePair = TerminalThemePair::catppuccin();
        v.themeProfiles = {themeProfile};
        v.launchProfiles = {agent};
    }, false);
    auto target = makeModel(scratch, [](Values& v) { v.appearanceMode = AppearanceMode::dark; }, false);
    const char* reason = "full settings import/export failed";
    auto exported = source->exportSettings();
    check(exported.has_value(), reason);
    check(target->importSettings(exported->data).has_value(), reason);
    // The import may apply the pair with AA contrast enforced or keep Dracula's dark theme as it
    // is; both are accepted. showsDark() tells which half of the enforced pair the target should
    // be using.
    check(target->theme() == ThemePair::dracula().aaEnforced().resolved(target->showsDark()) ||
              target->theme() == ThemePair::dracula().dark,
          reason);
    check(target->terminalTheme() == TerminalThemePair::catppuccin().resolved(target->showsDark()), reason);
    check(target->keyBindings().shortcutText(KeyBindingAction::newTerminal) == "ctrl+g", reason);
    // Requires exactly one profile, so one that is imported twice or lost fails as well.
    check(target->themeProfiles().size() == 1 && target->themeProfiles()[0].name == "backup theme", reason);
    const AgentLaunchProfile* restored = findProfile(*target, "backup-agent");
    check(restored && restored->command == "echo backup", reason);
}

// What launchFiles() needs once launchProfiles() is done. `added` is a snapshot from before the
// edits, so its ID is the part to rely on; `copy` has the edited values.
struct LaunchState {
    AgentLaunchProfile added;
    AgentLaunchProfile copy;
};

// Adds a profile to the working model, edits it, duplicates it and then empties its command. Both
// profiles stay in the model, where launchFiles() exports the copy and deletes the first.
LaunchState launchProfiles(ThemeModel& working) {
    LaunchState s;
    s.added = working.addLaunchProfile();
    working.updateLaunchProfile(s.added.id, [](AgentLaunchProfile& p) {
        p.name = "bun dev";
        p.command = "bun run dev";
        p.kind = AgentPane::Kind::terminal;
        // The blanks must stay as typed while the profile is edited in the model. They go later:
        // an import turns this text into "cmd+opt+b", which launchFiles() checks.
        p.shortcut = " cmd+opt+b ";
    });
    const AgentLaunchProfile* updated = findProfile(working, s.added.id);
    check(updated && updated->name == "bun dev" && updated->command == "bun run dev" &&
              updated->shortcut == std::optional<std::string>(" cmd+opt+b "),
          "launch profile was not updated");
    // Asks for another kind on a built-in profile; the kind must still be terminal afterwards.
    working.updateLaunchProfile("terminal", [](AgentLaunchProfile& p) { p.kind = AgentPane::Kind::claude; });
    const AgentLaunchProfile* builtIn = findProfile(working, "terminal");
    check(builtIn && builtIn->kind == AgentPane::Kind::terminal, "built-in launch profile kind was changed");
    auto copy = working.duplicateLaunchProfile(s.added.id);
    const char* dup = "launch profile was not duplicated";
    check(copy.has_value(), dup);
    // A copy gets its own ID but takes over kind, command and shortcut, blanks included, and does
    // not count as built-in.
    check(copy->id != s.added.id && copy->kind == AgentPane::Kind::terminal && copy->command == "bun run dev" &&
              copy->shortcut == std::optional<std::string>(" cmd+opt+b ") && !copy->isBuiltIn,
          dup);
    // The returned value alone would not prove that the model stored the copy, so the entry in its
    // list is compared too.
    const AgentLaunchProfile* stored = findProfile(working, copy->id);
    check(stored && *stored == *copy, dup);
    s.copy = *copy;
    // Clearing the field is a normal stage of typing a new command, so the model must not put a
    // default back here. The copy was made earlier and keeps "bun run dev", which launchFiles()
    // expects.
    working.updateLaunchProfile(s.added.id, [](AgentLaunchProfile& p) { p.command.clear(); });
    const AgentLaunchProfile* emptied = findProfile(working, s.added.id);
    check(emptied && emptied->command.empty(), "launch profile editor restored empty command while editing");
    return s;
}

// Edits a profile in a persisting model and reads it back through a fresh one. The emptied command
// must come back empty, not as a default, and " cmd+opt+e " must come back without its blanks.
void launchPersistence(Scratch& scratch) {
    auto persisting = makeModel(scratch, [](Values& v) {
        v.themePair = ThemePair::observatory();
        v.terminalThemePair = TerminalThemePair::observatory();
        v.launchProfiles = {profile("empty-command", "empty command", AgentPane::Kind::terminal, "zsh -il", " cmd+opt+e ")};
    }, true);
    persisting->updateLaunchProfile("empty-command", [](AgentLaunchProfile& p) { p.command.clear(); });
    // Shares nothing with the first model but the stored defaults, so what it holds was really
    // written.
    auto reloaded = makeModel(scratch, {}, false);
    const AgentLaunchProfile* p = findProfile(*reloaded, "empty-command");
    check(p && p->command.empty(), "empty launch profile command was not persisted");
    check(p->shortcut == std::optional<std::string>("cmd+opt+e"), "launch profile shortcut was not normalized and persisted");
}

// Stores a custom background and reads it back through a second model. The dim value 1.5 is above
// the limit and must come back as 0.8; the check does not tell whether setting or loading cuts it
// down.
void background(Scratch& scratch) {
    auto persisting = makeModel(scratch, {}, true);
    persisting->setBackgroundMode(BackgroundMode::custom);
    persisting->setCustomBackgroundFile("abc.mp4");
    persisting->setCustomBackgroundDim(1.5);
    auto reloaded = makeModel(scratch, {}, false);
    check(reloaded->backgroundMode() == BackgroundMode::custom &&
              reloaded->customBackgroundFile() == std::optional<std::string>("abc.mp4") &&
              reloaded->customBackgroundDim() == 0.8,
          "custom background fields did not round-trip");
}

// Continues with the model and profiles that launchProfiles() left: a single export and import,
// the import of a built-in, a bulk transfer between two models of its own, and last a deletion.
void launchFiles(Scratch& scratch, ThemeModel& working, const LaunchState& s) {
    const char* single = "launch profile import/export failed";
    auto exported = working.exportLaunchProfile(s.copy.id);
    check(exported.has_value(), single);
    auto imported = working.importLaunchProfile(exported->data);
    check(imported.has_value(), single);
    // The exported profile is still in the same model, so the import must get a new ID. Over the
    // whole path of duplicate, export and import, the name gains "copy" once and the shortcut
    // loses its blanks.
    check(imported->id != s.copy.id && imported->name == "bun dev copy" && imported->command == "bun run dev" &&
              imported->shortcut == std::optional<std::string>("cmd+opt+b") && !imported->isBuiltIn,
          single);

    const char* builtIn = "imported built-in launch profile was not made custom";
    // A built-in that arrives as a file must become a custom profile with its own ID. Otherwise
    // two entries would share an ID, and a lookup such as findProfile() would reach just the
    // first.
    auto fromBuiltIn = working.importLaunchProfile(encodeJSON(toJSON(AgentLaunchProfile::defaultProfiles().front())));
    check(fromBuiltIn.has_value(), builtIn);
    check(fromBuiltIn->id != "terminal" && fromBuiltIn->kind == AgentPane::Kind::terminal && !fromBuiltIn->isBuiltIn,
          builtIn);

    const char* bulk = "bulk launch profile import/export failed";
    auto bulkSource = makeModel(scratch, [](Values& v) {
        v.themePair = ThemePair::observatory();
        v.terminalThemePair = TerminalThemePair::observatory();
        v.launchProfiles = {profile("one", "one", AgentPane::Kind::terminal, "echo one"),
                            profile("two", "two", AgentPane::Kind::codex, "codex --search", "cmd+opt+2")};
    }, false);
    // The target already holds the default profiles, so the import has to add to them: the count
    // must be the defaults plus 2, while an import that replaced the list would leave 2.
    auto bulkTarget = makeModel(scratch, [](Values& v) {
        v.themePair = ThemePair::observatory();
        v.terminalThemePair = TerminalThemePair::observatory();
        v.launchProfiles = AgentLaunchProfile::defaultProfiles();
    }, false);
    auto all = bulkSource->exportLaunchProfiles();
    auto back = bulkTarget->importLaunchProfiles(all.data);
    check(back.has_value(), bulk);
    check(back->size() == 2 && (*back)[0].name == "one" && (*back)[1].name == "two" && !(*back)[0].isBuiltIn &&
              !(*back)[1].isBuiltIn,
          bulk);
    check(bulkTarget->launchProfiles().size() == AgentLaunchProfile::defaultProfiles().size() + 2, bulk);

    // Uses the ID from the snapshot, which the edits did not change.
    working.deleteLaunchProfile(s.added.id);
    check(!findProfile(working, s.added.id), "launch profile was not deleted");
}

// Saves the working model's themes as a profile, moves to other themes, and applies the remembered
// pairs to get back. After that come a single and a bulk transfer and the deletion by ID.
void themeProfiles(Scratch& scratch, ThemeModel& working) {
    (void)working.saveThemeProfile("Self Test");
    const ThemeProfile* saved = nullptr;
    for (const auto& p : working.themeProfiles())
        if (p.name == "Self Test") saved = &p;
    check(saved, "theme profile was not saved");
    // A copy, because `saved` points into the model's list and the import and deletion below
    // change that list.
    ThemeProfile remembered = *saved;

    KestruneTheme theme = working.theme();
    TerminalTheme terminal = working.terminalTheme();
    // Moves both themes away first; without this the comparison below would hold even if applying
    // the pairs did nothing.
    working.setTheme(ThemePair::dracula().dark);
    working.setTerminalTheme(TerminalThemePair::dracula().dark);
    working.setThemePair(remembered.appThemes);
    working.setTerminalThemePair(remembered.terminalThemes);
    check(working.theme() == theme && working.terminalTheme() == terminal, "theme profile was not applied");

    const char* single = "theme profile import/export failed";
    auto exported = working.exportThemeProfile("Self Test");
    check(exported.has_value(), single);
    auto imported = working.importThemeProfile(exported->data);
    check(imported.has_value() && imported->name == "Self Test", single);

    const char* bulk = "bulk theme profile import/export failed";
    auto source = makeModel(scratch, [](Values& v) {
        v.themeProfiles = {ThemeProfile{"space", "space", ThemePair::observatory(), TerminalThemePair::observatory()},
                           ThemeProfile{"purple", "purple", ThemePair::dracula(), TerminalThemePair::dracula()}};
    }, false);
    // Starts with an empty list, so the import must give exactly two profiles, in the order in
    // which the source held them.
    auto target = makeModel(scratch, [](Values& v) { v.themeProfiles.clear(); }, false);
    auto all = source->exportThemeProfiles();
    check(all.has_value(), bulk);
    auto back = target->importThemeProfiles(all->data);
    check(back.has_value() && back->size() == 2 && (*back)[0].name == "space" && (*back)[1].name == "purple", bulk);
    check(target->themeProfiles().size() == 2 && target->themeProfiles()[0].name == "space" &&
              target->themeProfiles()[1].name == "purple",
          bulk);

    working.deleteThemeProfile(remembered.id);
    // Looks for the ID and not the name, since the profile imported above is also called "Self
    // Test".
    for (const auto& p : working.themeProfiles()) check(p.id != remembered.id, "theme profile was not deleted");
}

// Each block has its own window, so one page is gone before the next is made and texts() cannot
// pick up words from an earlier one. The engine is declared first and outlives them all.
void settingsView(ThemeModel& working) {
    QQmlEngine engine;
    ThemeSingleton::of(engine)->setModel(&working);
    {
        ViewWindow w(engine, working, SettingsPanel::appearance, {});
        // The implicit size is what the page asks for, not the 980 × 660 it is given: a width of
        // 979 fails, and so does a height of 661.
        const double width = w.view->implicitWidth(), height = w.view->implicitHeight();
        check(width > 0 && height > 0, "empty fitting size");
        check(width >= 980, "settings view is too narrow for fixed controls");
        check(height <= 660, "settings view is still too tall");
    }
    {
        ViewWindow w(engine, working, SettingsPanel::agents, "no-such-agent-profile");
        auto texts = w.texts();
        check(contains(texts, "No matching agent profiles"), "agent search empty state was not shown");
        // A search narrows the whole page: a section that names nothing of it stays out.
        check(!contains(texts, "Container Executors"), "container executors section shown under a search it does not match");
    }
    {
        // The search word is in lower case and must still bring up "Container Executors", so
        // matching has to ignore case.
        ViewWindow w(engine, working, SettingsPanel::agents, "container");
        check(contains(w.texts(), "Container Executors"), "container executors section was not shown");
    }
    // Set before the window is made, so the page has it from the start, and cleared after the
    // block, as the model belongs to the caller.
    working.setThemeMigrationNotice("Test migration notice");
    {
        ViewWindow w(engine, working, SettingsPanel::data, {});
        auto texts = w.texts();
        check(contains(texts, "Test migration notice"), "data migration notice was not shown");
        check(contains(texts, "Reset all settings"), "data reset control was not shown");
    }
    working.setThemeMigrationNotice(std::nullopt);
}

// Gives both halves of a pair text in the background colour, a contrast of 1, and requires AA
// contrast by both ways in: setting the pair on a live model and loading it from the defaults. The
// bad pair stays in the defaults afterwards, so a step added after this one would load it.
void contrastChecks(Scratch& scratch) {
    ThemePair low = ThemePair::observatory();
    for (KestruneTheme* t : {&low.dark, &low.light})
        t->palette.muted = t->palette.textSecondary = t->palette.textPrimary = t->palette.background;
    auto live = makeModel(scratch, {}, false);
    live->setThemePair(low);
    check(meetsAA(live->themePair().dark) && meetsAA(live->themePair().light), "custom theme was not AA-enforced live");
    // Written past the model, which would already have raised the contrast; this way the loading
    // code meets the bad pair itself.
    scratch.defaults().setData("Kestrune.themePair", encodeJSON(toJSON(low)));
    auto reloaded = makeModel(scratch, {}, false);
    check(meetsAA(reloaded->themePair().dark) && meetsAA(reloaded->themePair().light),
          "persisted low-contrast theme was not AA-enforced on load");
}

}  // namespace

int32_t run() {
    SelfTestSupport::ensureApplication();
    try {
        // Declared before the models, so it outlives those that borrow its stores. As it lives
        // inside the try block, the user's environment is back in place before the failure line is
        // printed.
        Scratch scratch;
        auto source = makeModel(scratch, [](Values& v) {
            v.themePair = ThemePair::observatory();
            v.terminalThemePair = TerminalThemePair::observatory();
            v.appearanceMode = AppearanceMode::dark;
            v.themeProfiles.clear();
            v.launchProfiles = AgentLaunchProfile::defaultProfiles();
        }, false);
        std::vector<std::string> titles;
        for (auto p : allSettingsPanels()) titles.push_back(title(p));
        // Compares order as well as names, so adding, renaming or moving a panel means changing
        // this list too.
        check(titles == std::vector<std::string>{"Appearance", "Terminal", "Agents", "Voice", "Keybinds", "Forge",
                                                 "Remotes", "Data", "Updates"},
              "settings panels are not correct");
        // Null until keyBindings() fills it. The later steps dereference it, so that call must
        // come before them.
        std::unique_ptr<ThemeModel> working;
        keyBindings(scratch, *source, working);
        fullSettings(scratch);
        LaunchState launch = launchProfiles(*working);
        launchPersistence(scratch);
        background(scratch);
        launchFiles(scratch, *working, launch);
        themeProfiles(scratch, *working);
        settingsView(*working);
        contrastChecks(scratch);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "settings self-test failed; %s\n", failure.what());
        return 1;
    }
    std::printf("settings self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::SettingsSelfTest
