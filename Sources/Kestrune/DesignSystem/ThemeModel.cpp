/*
 * Keeps the application's preferences in one Values struct and sends changes through setters that
 * assign, call notify and, when persistsChanges_ is set, write the value to its store afterwards.
 * The profile operations build a changed copy of a list and give it to the matching setter, so
 * signalling and saving stay in one place. Imports decode and check the whole input before they
 * call a setter, so a rejected file leaves the model as it was. The system's dark state and the
 * desktop's contrast setting come from outside, affect which theme is shown and are not saved.
 */
#include "DesignSystem/ThemeModel.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QFuture>
#include <QThreadPool>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "Agents/AgentStatusArtifacts.h"
#include "Platform/DesktopSettings.h"
#include "Platform/PoolWork.h"
#include "Support/Log.h"
#include "Support/Unicode.h"
#include "Support/UserDefaults.h"
#include "Support/UUID.h"
#include "Themes/LaunchProfileStore.h"
#include "Themes/ThemeProfileStore.h"
#include "Workspace/InstanceRoot.h"

namespace kestrune {

namespace {

UserDefaults& defaults() { return UserDefaults::standard(); }

// Reduces the provisioning error to its message, which is the error type Reprovision expects. The
// constructor installs this as the default reprovision_ callback.
Result<void, std::string> provisionStatusArtifacts(const std::filesystem::path& root, bool quiet) {
    auto written = AgentStatusArtifacts::provision(root, quiet);
    if (!written) return unexpected(written.error().message);
    return {};
}

}  // namespace

// Judges by contrast, not by a theme name: a window colour of lightness 40 under text of lightness
// 220 is dark, because 40 < 220. Equal lightness counts as light, and so does running without a
// QGuiApplication, where there is no palette to read.
bool applicationAppearanceIsDark() {
    if (!qGuiApp) return false;
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// The values are stored without going through the setters, so construction neither signals nor
// saves. The store pointers are kept as given, and a null one is handed out as null by its
// accessor.
ThemeModel::ThemeModel(Values values, bool persistsChanges, Stores stores, QObject* parent)
    : QObject(parent), v_(std::move(values)), persistsChanges_(persistsChanges),
      backgroundStore_(BackgroundStore::appDirectory()), reprovision_(provisionStatusArtifacts),
      forgeAccounts_(stores.forgeAccounts), executors_(stores.executors), remoteHosts_(stores.remoteHosts) {
    // The values are complete by now. With loadFromDefaults this means ThemeStore::load has
    // already run, since storedValues() is evaluated before the constructor is entered, so the
    // notice is read after that load and not before it.
    themeMigrationNotice_ = ThemeStore::lastMigrationNotice();
    // Assigned directly instead of through setSystemIsDark, because no observer can be connected
    // yet. It replaces the header's default of true before anything can read it.
    systemIsDark_ = applicationAppearanceIsDark();
    followSystemAppearance();
}

// Gathers a full set of values without needing a model. The quiet preference comes through
// storedQuietAgents(), the same reader setQuietAgents uses after it has written a new value.
ThemeModel::Values ThemeModel::storedValues() {
    Values v;
    v.themePair = ThemeStore::load();
    v.keyBindings = KeyBindingStore::load();
    v.terminalThemePair = TerminalThemeStore::load();
    v.appearanceMode = AppearanceStore::load();
    v.backgroundMode = BackgroundStore::loadMode();
    v.customBackgroundFile = BackgroundStore::loadFile();
    v.customBackgroundDim = BackgroundStore::loadDim();
    v.themeProfiles = ThemeProfileStore::load();
    v.launchProfiles = LaunchProfileStore::load();
    v.defaultLaunchInWorktree = defaults().boolValue("Kestrune.defaultLaunchInWorktree");
    v.automationEnabled = LaunchPrefsStore::loadAutomationEnabled();
    v.quietAgents = storedQuietAgents();
    v.agentView = agentview::stored();
    v.chatPermissionMode = chatpermission::stored();
    v.memoryJanitorEnabled = defaults().boolValue("Kestrune.memoryJanitorEnabled");
    v.memoryNotesFolder = MemoryNotesFolderStore::load();
    return v;
}

// The model made here writes its changes back. It is given an empty Stores, so forgeAccounts(),
// executors() and remoteHosts() return null on it.
std::unique_ptr<ThemeModel> ThemeModel::loadFromDefaults(QObject* parent) {
    return std::make_unique<ThemeModel>(storedValues(), true, Stores{}, parent);
}

void ThemeModel::followSystemAppearance() {
    // Palette changes are delivered to the application object, so the filter has to sit there. Qt
    // drops the filter by itself when the model is destroyed. Without an application the model
    // keeps the appearance it read at construction.
    if (qGuiApp) qGuiApp->installEventFilter(this);
}

bool ThemeModel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange) {
        // The palette has settled only after the event has been delivered everywhere.
        QPointer<ThemeModel> self(this);
        // A zero timer runs on the next turn of the event loop, after the current delivery has
        // finished. With this as its context, the call is dropped if the model is destroyed first.
        QTimer::singleShot(0, this, [self] {
            if (self) self->setSystemIsDark(applicationAppearanceIsDark());
        });
    }
    // The base implementation returns false, so the event is watched but not consumed and the
    // application still handles it.
    return QObject::eventFilter(watched, event);
}

// Emits the specific signal first and then the grouped one, so a themeChanged or bindingsChanged
// listener runs after the changed listeners. The five properties tested first are the inputs of
// theme() and terminalTheme(). A new property that affects either must be added there, or views
// listening to themeChanged alone will keep the old colours.
void ThemeModel::notify(Property property) {
    Q_EMIT changed(property);
    if (property == Property::themePair || property == Property::terminalThemePair ||
        property == Property::appearanceMode || property == Property::systemIsDark ||
        property == Property::desktopHighContrast)
        Q_EMIT themeChanged();
    if (property == Property::keyBindings || property == Property::launchProfiles) Q_EMIT bindingsChanged();
}

// Observers may hear of one assignment twice: first with the pair as given, then with the
// contrast-enforced pair if enforcement altered it. What gets saved is the pair after enforcement,
// so a restart loads the colours that were last announced.
void ThemeModel::setThemePair(ThemePair pair) {
    v_.themePair = std::move(pair);
    // Must come before notify: while high contrast is on, theme() reads highContrastPair_, and an
    // observer repainting on the signal would otherwise get the previous colours.
    refreshHighContrast();
    notify(Property::themePair);
    // One enforcement pass: enforcing again does not always reach a fixed point.
    ThemePair enforced = v_.themePair.aaEnforced();
    if (!(enforced == v_.themePair)) {
        v_.themePair = std::move(enforced);
        // The derived pair was computed from the unenforced colours above, so it has to be
        // computed again before the second signal.
        refreshHighContrast();
        notify(Property::themePair);
    }
    if (persistsChanges_) ThemeStore::save(v_.themePair);
}

void ThemeModel::refreshHighContrast() {
    // The derived pair is left out of date while high contrast is off. That is harmless because
    // theme() does not read it then, and switching high contrast on computes it anew.
    if (desktopHighContrast_) highContrastPair_ = v_.themePair.highContrastEnforced();
}

void ThemeModel::setDesktopHighContrast(bool on) {
    // Unlike the plain setters, this one stays silent when the value is the same, which also
    // spares recomputing the derived pair.
    if (on == desktopHighContrast_) return;
    // The flag has to be set before the refresh, because refreshHighContrast does nothing while it
    // is false.
    desktopHighContrast_ = on;
    refreshHighContrast();
    notify(Property::desktopHighContrast);
}

QFuture<void> ThemeModel::followDesktopContrast() {
    QFuture<bool> asks = onPoolOr(false, [] { return platform::desktopAsksHighContrast(); },
                                  *QThreadPool::globalInstance(), "DesktopContrast");
    // Passing this as the context runs the continuation on the model's own thread, where it may
    // change state and emit signals. The query itself runs on the pool and touches no member.
    return asks.then(this, [this](bool on) { setDesktopHighContrast(on); });
}

void ThemeModel::setTerminalThemePair(TerminalThemePair pair) {
    v_.terminalThemePair = std::move(pair);
    notify(Property::terminalThemePair);
    if (persistsChanges_) TerminalThemeStore::save(v_.terminalThemePair);
}

void ThemeModel::setAppearanceMode(AppearanceMode mode) {
    v_.appearanceMode = mode;
    notify(Property::appearanceMode);
    if (persistsChanges_) AppearanceStore::save(mode);
}

void ThemeModel::setBackgroundMode(BackgroundMode mode) {
    v_.backgroundMode = mode;
    notify(Property::backgroundMode);
    if (persistsChanges_) defaults().setString("Kestrune.backgroundMode", rawValue(mode));
}

void ThemeModel::setCustomBackgroundFile(std::optional<std::string> name) {
    v_.customBackgroundFile = std::move(name);
    notify(Property::customBackgroundFile);
    if (persistsChanges_) BackgroundStore::saveFile(v_.customBackgroundFile);
}

// The value as given is assigned and signalled first, and a second signal follows if clamping
// changed it. A listener must therefore cope with a dim outside the range for a moment. The
// clamped number is the one saved.
void ThemeModel::setCustomBackgroundDim(double dim) {
    v_.customBackgroundDim = dim;
    notify(Property::customBackgroundDim);
    double clamped = clampBackgroundDim(dim);
    if (!(clamped == v_.customBackgroundDim)) {
        v_.customBackgroundDim = clamped;
        notify(Property::customBackgroundDim);
    }
    if (persistsChanges_) defaults().setDouble("Kestrune.customBackgroundDim", clamped);
}

// Signals even when the value is the same, so a palette change that keeps the appearance dark
// still leads to themeChanged. Nothing is written, as this state belongs to the running system.
void ThemeModel::setSystemIsDark(bool dark) {
    systemIsDark_ = dark;
    notify(Property::systemIsDark);
}

void ThemeModel::setKeyBindings(KeyBindingPreferences prefs) {
    v_.keyBindings = std::move(prefs);
    notify(Property::keyBindings);
    if (persistsChanges_) KeyBindingStore::save(v_.keyBindings);
}

void ThemeModel::setThemeProfiles(std::vector<ThemeProfile> profiles) {
    v_.themeProfiles = std::move(profiles);
    notify(Property::themeProfiles);
    if (persistsChanges_) ThemeProfileStore::save(v_.themeProfiles);
}

// Stores the list exactly as given. Keeping the built-in profiles and unique ids is left to the
// callers, such as deleteLaunchProfile and importLaunchProfiles.
void ThemeModel::setLaunchProfiles(std::vector<AgentLaunchProfile> profiles) {
    v_.launchProfiles = std::move(profiles);
    notify(Property::launchProfiles);
    if (persistsChanges_) LaunchProfileStore::save(v_.launchProfiles);
}

void ThemeModel::setDefaultLaunchInWorktree(bool on) {
    v_.defaultLaunchInWorktree = on;
    notify(Property::defaultLaunchInWorktree);
    if (persistsChanges_) defaults().setBool("Kestrune.defaultLaunchInWorktree", on);
}

void ThemeModel::setAutomationEnabled(bool on) {
    v_.automationEnabled = on;
    notify(Property::automationEnabled);
    if (persistsChanges_) defaults().setBool("Kestrune.automationEnabled", on);
}

// A model that does not persist returns right after the signal, so a fixture never rewrites the
// status artifacts on disk.
void ThemeModel::setQuietAgents(bool on) {
    v_.quietAgents = on;
    notify(Property::quietAgents);
    if (!persistsChanges_) return;
    // Has to precede the reprovisioning, which takes its quiet argument from storedQuietAgents()
    // and not from the parameter. In the other order the artifacts would be written for the
    // previous setting.
    defaults().setBool("Kestrune.quietAgents", on);
    // An empty function set through setReprovision switches the rewriting off. Calling an empty
    // std::function would throw.
    if (!reprovision_) return;
    auto result = reprovision_(workspace::instanceRoot(), storedQuietAgents());
    if (!result) log::error("ThemeModel", "re-provisioning the agent status artifacts failed: " + result.error());
}

void ThemeModel::setAgentView(AgentViewPreference view) {
    v_.agentView = view;
    notify(Property::agentView);
    if (persistsChanges_) defaults().setString(agentview::defaultsKey, agentview::rawValue(view));
}

void ThemeModel::setChatPermissionMode(ChatPermissionMode mode) {
    v_.chatPermissionMode = mode;
    notify(Property::chatPermissionMode);
    if (persistsChanges_) defaults().setString(chatpermission::defaultsKey, chatpermission::rawValue(mode));
}

void ThemeModel::setMemoryJanitorEnabled(bool on) {
    v_.memoryJanitorEnabled = on;
    notify(Property::memoryJanitorEnabled);
    if (persistsChanges_) defaults().setBool("Kestrune.memoryJanitorEnabled", on);
}

void ThemeModel::setMemoryNotesFolder(std::string folder) {
    v_.memoryNotesFolder = std::move(folder);
    notify(Property::memoryNotesFolder);
    if (persistsChanges_) defaults().setString("Kestrune.memoryNotesFolder", v_.memoryNotesFolder);
}

void ThemeModel::setThemeMigrationNotice(std::optional<std::string> notice) {
    themeMigrationNotice_ = std::move(notice);
    notify(Property::themeMigrationNotice);
}

// Replaces one half of the pair: with showsDark() true, pair.dark takes the new theme and
// pair.light is carried over. The whole pair then passes through setThemePair, so enforcement
// applies to both halves.
void ThemeModel::setTheme(const KestruneTheme& theme) {
    ThemePair pair = v_.themePair;  // the stored pair: the high-contrast form is never stored
    (showsDark() ? pair.dark : pair.light) = theme;
    setThemePair(std::move(pair));
}

void ThemeModel::setTerminalTheme(const TerminalTheme& theme) {
    TerminalThemePair pair = v_.terminalThemePair;
    (showsDark() ? pair.dark : pair.light) = theme;
    setTerminalThemePair(std::move(pair));
}

// Gives a result when custom mode is on, a file name is set, the store yields a path, the file
// exists and its kind is recognised. If one of these fails the caller gets nullopt, and the stored
// preference is left alone, so a file that comes back is picked up again on the next call.
std::optional<CustomBackgroundResolved> ThemeModel::activeCustomBackground() const {
    if (v_.backgroundMode != BackgroundMode::custom || !v_.customBackgroundFile) return std::nullopt;
    auto url = backgroundStore_.url(*v_.customBackgroundFile);
    std::error_code ec;
    // The error_code overload makes a file system error read as a missing file instead of throwing
    // out of a const getter.
    if (!url || !std::filesystem::exists(*url, ec)) return std::nullopt;
    auto media = classifyBackground(*v_.customBackgroundFile);
    if (!media) return std::nullopt;
    // Clamped again because the constructor accepts the dim unclamped, so the stored value need
    // not have passed through setCustomBackgroundDim.
    return CustomBackgroundResolved{*url, *media, clampBackgroundDim(v_.customBackgroundDim)};
}

// Restores the app theme pair and the appearance mode, and both are saved by their setters.
// Terminal themes, background, key bindings and profiles keep their values.
void ThemeModel::reset() {
    setThemePair(ThemePair::controlRoom());
    setAppearanceMode(AppearanceMode::system);
}

// ---- launch profiles ----

AgentLaunchProfile ThemeModel::addLaunchProfile() {
    // The new entry goes to the end of the list under a fresh id. Several added profiles may all
    // be called "custom", so callers must tell them apart by id.
    AgentLaunchProfile p;
    p.id = uuid::make();
    p.name = "custom";
    p.kind = AgentPane::Kind::terminal;
    p.command = defaultLaunchCommand(AgentPane::Kind::terminal);
    auto list = v_.launchProfiles;
    list.push_back(p);
    setLaunchProfiles(std::move(list));
    return p;
}

// A profile named "Build" yields "Build copy" at the end of the list, with its own id. The
// isBuiltIn flag is not carried over. An unknown id returns nullopt without a signal or a save.
std::optional<AgentLaunchProfile> ThemeModel::duplicateLaunchProfile(const std::string& id) {
    for (const auto& source : v_.launchProfiles) {
        if (source.id != id) continue;
        AgentLaunchProfile copy;
        copy.id = uuid::make();
        copy.name = source.name + " copy";
        copy.kind = source.kind;
        copy.command = source.command;
        copy.shortcut = source.shortcut;
        auto list = v_.launchProfiles;
        list.push_back(copy);
        // This replaces the vector the loop is walking, so source is no longer valid afterwards.
        // Returning at once is what keeps the loop sound.
        setLaunchProfiles(std::move(list));
        return copy;
    }
    return std::nullopt;
}

// A built-in profile stays even when its id matches. The setter runs in every case, so an id that
// matches nothing still causes a signal and a save.
void ThemeModel::deleteLaunchProfile(const std::string& id) {
    std::vector<AgentLaunchProfile> list;
    for (const auto& p : v_.launchProfiles)
        if (p.id != id || p.isBuiltIn) list.push_back(p);
    setLaunchProfiles(std::move(list));
}

// The callback edits a copy, so observers never see a half-edited profile. An unknown id means the
// callback is not called at all.
void ThemeModel::updateLaunchProfile(const std::string& id, const std::function<void(AgentLaunchProfile&)>& mutate) {
    for (size_t i = 0; i < v_.launchProfiles.size(); ++i) {
        if (v_.launchProfiles[i].id != id) continue;
        AgentLaunchProfile copy = v_.launchProfiles[i];
        mutate(copy);
        // Whatever the callback did, a built-in profile keeps its kind and its built-in mark. Its
        // other fields, such as name and command, stay as edited.
        if (const auto* b = LaunchProfileStore::builtIn(copy.id)) {
            copy.kind = b->kind;
            copy.isBuiltIn = true;
        }
        auto list = v_.launchProfiles;
        list[i] = std::move(copy);
        setLaunchProfiles(std::move(list));
        return;
    }
}

Result<LaunchProfileExport, PreferencesError> ThemeModel::exportLaunchProfile(const std::string& id) const {
    for (const auto& p : v_.launchProfiles) {
        if (p.id != id) continue;
        // Normalizes a copy for the file, so exporting leaves the stored profile untouched. The
        // file name follows the normalized name, matching the one inside the data.
        AgentLaunchProfile n = LaunchProfileStore::normalized(p);
        return LaunchProfileExport{n, prettySortedJSON(toJSON(n)), LaunchProfileStore::fileName(n.name)};
    }
    return unexpected(PreferencesError::of(LaunchProfileError::missingProfile));
}

LaunchProfilesExport ThemeModel::exportLaunchProfiles() const {
    std::vector<AgentLaunchProfile> list;
    for (const auto& p : v_.launchProfiles) list.push_back(LaunchProfileStore::normalized(p));
    // The text must be encoded before the list is moved into the result below.
    std::string data = encodeLaunchProfiles(list);
    return LaunchProfilesExport{std::move(list), std::move(data), LaunchProfileStore::allFileName};
}

// One unreadable or nameless entry rejects the whole file, since the checks finish before the list
// is touched. Accepted profiles are appended and none of the existing ones is replaced.
Result<std::vector<AgentLaunchProfile>, PreferencesError> ThemeModel::importLaunchProfiles(std::string_view data) {
    auto read = LaunchProfileStore::decodedProfiles(data);
    if (!read) return unexpected(PreferencesError::decoding(read.error()));
    // A nameless profile would arrive under its kind's name, reading as the built-in one.
    for (const auto& p : *read)
        if (unicode::trimmed(p.name).empty()) return unexpected(PreferencesError::of(LaunchProfileError::unnamedProfile));
    std::set<std::string> taken;
    for (const auto& p : v_.launchProfiles) taken.insert(p.id);
    std::vector<AgentLaunchProfile> imported;
    for (const auto& p : *read) {
        imported.push_back(LaunchProfileStore::normalizedForImport(p, taken));
        // Ids handed out earlier in the same file count as taken too. If a file carries one id
        // twice, the second entry is normalized against a set that already holds the id given to
        // the first.
        taken.insert(imported.back().id);
    }
    auto list = v_.launchProfiles;
    list.insert(list.end(), imported.begin(), imported.end());
    setLaunchProfiles(std::move(list));
    return imported;
}

// Adds every profile in the data, not just the first, and returns the first as it was stored.
// Valid data with no profiles gives missingProfile.
Result<AgentLaunchProfile, PreferencesError> ThemeModel::importLaunchProfile(std::string_view data) {
    auto imported = importLaunchProfiles(data);
    if (!imported) return unexpected(imported.error());
    if (imported->empty()) return unexpected(PreferencesError::of(LaunchProfileError::missingProfile));
    return imported->front();
}

// ---- theme profiles ----

Result<ThemeProfile, PreferencesError> ThemeModel::currentThemeProfile(std::string_view name) const {
    // Surrounding space is dropped before the name is compared or stored, so "  Dusk " and "Dusk"
    // refer to the same profile.
    std::string trimmed = unicode::trimmed(name);
    if (trimmed.empty()) return unexpected(PreferencesError::of(ThemeProfileError::emptyName));
    // Saving under a name already in use takes over that profile's id, so references by id survive
    // an overwrite. An empty id marks that no match was found and leads to a fresh one.
    std::string id;
    for (const auto& p : v_.themeProfiles)
        if (sameProfileName(p.name, trimmed)) {
            id = p.id;
            break;
        }
    if (id.empty()) id = uuid::make();
    // Captures the stored pairs, so a profile saved while the desktop asks for high contrast does
    // not contain the raised colours.
    auto n = ThemeProfileStore::normalized(ThemeProfile{id, trimmed, v_.themePair, v_.terminalThemePair});
    if (!n) return unexpected(PreferencesError::of(n.error()));
    return *n;
}

// Names decide identity here, not ids. The first profile of the same name is overwritten in its
// place in the list, including its id, and a new name goes to the end.
void ThemeModel::upsertThemeProfile(const ThemeProfile& profile) {
    auto list = v_.themeProfiles;
    bool replaced = false;
    for (auto& p : list)
        if (sameProfileName(p.name, profile.name)) {
            p = profile;
            replaced = true;
            break;
        }
    if (!replaced) list.push_back(profile);
    setThemeProfiles(std::move(list));
}

// A failed snapshot, for example from a blank name, is returned as the error and the list stays as
// it was.
Result<ThemeProfile, PreferencesError> ThemeModel::saveThemeProfile(std::string_view name) {
    auto profile = currentThemeProfile(name);
    if (profile) upsertThemeProfile(*profile);
    return profile;
}

Result<ThemeProfileExport, PreferencesError> ThemeModel::exportThemeProfile(std::string_view name) const {
    auto profile = currentThemeProfile(name);
    if (!profile) return unexpected(profile.error());
    return ThemeProfileExport{*profile, prettySortedJSON(toJSON(*profile)), ThemeProfileStore::fileName(profile->name)};
}

// Removes all entries with this id, which is why importThemeProfiles takes care that two profiles
// do not share one.
void ThemeModel::deleteThemeProfile(const std::string& id) {
    std::vector<ThemeProfile> list;
    for (const auto& p : v_.themeProfiles)
        if (p.id != id) list.push_back(p);
    setThemeProfiles(std::move(list));
}

// A single profile that cannot be normalized fails the whole export, so the caller never gets a
// file that silently lacks some profiles.
Result<ThemeProfilesExport, PreferencesError> ThemeModel::exportThemeProfiles() const {
    std::vector<ThemeProfile> list;
    for (const auto& p : v_.themeProfiles) {
        auto n = ThemeProfileStore::normalized(p);
        if (!n) return unexpected(PreferencesError::of(n.error()));
        list.push_back(std::move(*n));
    }
    std::string data = prettySortedJSON(toJSON(list));
    return ThemeProfilesExport{std::move(list), std::move(data), ThemeProfileStore::allFileName};
}

Result<std::vector<ThemeProfile>, PreferencesError> ThemeModel::importThemeProfiles(std::string_view data) {
    auto read = ThemeProfileStore::decodedProfiles(data);
    if (!read) return unexpected(PreferencesError::decoding(read.error()));
    // All entries are normalized before the first is stored, so an invalid last entry cannot leave
    // the earlier ones behind.
    std::vector<ThemeProfile> normalized;
    for (const auto& p : *read) {
        auto n = ThemeProfileStore::normalized(p);
        if (!n) return unexpected(PreferencesError::of(n.error()));
        normalized.push_back(std::move(*n));
    }
    for (auto& p : normalized) {
        // An id another profile already has gets a fresh one, so deleting one never removes both.
        // The profile this one replaces by name gives its id up.
        const ThemeProfile* replaced = nullptr;
        // Searched anew for each entry because the pointer leads into v_.themeProfiles, which
        // upsertThemeProfile replaces at the end of each round.
        for (const auto& existing : v_.themeProfiles)
            if (sameProfileName(existing.name, p.name)) {
                replaced = &existing;
                break;
            }
        // Take stored profiles "Dusk" with id 1 and "Dawn" with id 2. Importing "Dusk" with id 2
        // replaces the first, but id 2 belongs to "Dawn", so the import gets a new id. Importing
        // "Dusk" with id 1 keeps it, as its only holder is the one being replaced.
        const bool taken = std::any_of(v_.themeProfiles.begin(), v_.themeProfiles.end(),
                                       [&](const ThemeProfile& e) { return &e != replaced && e.id == p.id; });
        if (taken) p.id = uuid::make();
        // Stores, signals and saves once per entry, so later entries are compared with earlier
        // ones from the same file. Of two with the same name, the later one stays in the model
        // while the returned list holds both.
        upsertThemeProfile(p);
    }
    return normalized;
}

// Stores every profile in the data and then applies the first to the app and the terminal. The
// result is the profile as imported, while the active app theme may differ from it after contrast
// enforcement.
Result<ThemeProfile, PreferencesError> ThemeModel::importThemeProfile(std::string_view data) {
    auto imported = importThemeProfiles(data);
    if (!imported) return unexpected(imported.error());
    if (imported->empty()) return unexpected(PreferencesError::of(ThemeProfileError::missingProfile));
    ThemeProfile first = imported->front();
    setThemePair(first.appThemes);
    setTerminalThemePair(first.terminalThemes);
    return first;
}

// ---- settings and key-binding files ----

Result<SettingsBackupExport, PreferencesError> ThemeModel::exportSettings() const {
    // Covers themes, appearance, key bindings and both kinds of profile. Background and agent
    // preferences are not put into the backup. A terminal pair or theme profile that cannot be
    // normalized fails the export as a whole.
    SettingsBackup b;
    b.version = 2;
    b.themePair = v_.themePair;
    auto terminal = TerminalThemeStore::normalizedPair(v_.terminalThemePair);
    if (!terminal) return unexpected(PreferencesError::of(terminal.error()));
    b.terminalThemePair = *terminal;
    b.appearanceMode = v_.appearanceMode;
    b.keyBindings = KeyBindingStore::normalized(v_.keyBindings);
    for (const auto& p : v_.themeProfiles) {
        auto n = ThemeProfileStore::normalized(p);
        if (!n) return unexpected(PreferencesError::of(n.error()));
        b.themeProfiles.push_back(std::move(*n));
    }
    b.launchProfiles = LaunchProfileStore::merged(v_.launchProfiles);
    // Serialized while b is still intact, since the next statement moves it into the result.
    std::string data = prettySortedJSON(toJSON(b));
    return SettingsBackupExport{std::move(b), std::move(data), SettingsBackup::fileName};
}

// Works in two phases: everything that can fail runs on the local backup, and the model is changed
// afterwards. A bad theme profile therefore cannot leave new colours beside old key bindings.
Result<SettingsBackup, PreferencesError> ThemeModel::importSettings(std::string_view data) {
    auto decoded = decodeJSON<SettingsBackup>(data);
    if (!decoded) return unexpected(PreferencesError::decoding(decoded.error()));
    SettingsBackup b = std::move(*decoded);
    auto terminal = TerminalThemeStore::normalizedPair(b.terminalThemePair);
    if (!terminal) return unexpected(PreferencesError::of(terminal.error()));
    b.keyBindings = KeyBindingStore::normalized(b.keyBindings);
    std::vector<ThemeProfile> profiles;
    for (const auto& p : b.themeProfiles) {
        auto n = ThemeProfileStore::normalized(p);
        if (!n) return unexpected(PreferencesError::of(n.error()));
        profiles.push_back(std::move(*n));
    }
    b.themeProfiles = std::move(profiles);
    b.launchProfiles = LaunchProfileStore::merged(b.launchProfiles);

    // No step from here on can return an error. Each setter signals and saves separately, so
    // observers briefly see a mix of imported and previous settings.
    setThemePair(b.themePair);
    setTerminalThemePair(b.terminalThemePair);
    setAppearanceMode(b.appearanceMode);
    setKeyBindings(b.keyBindings);
    setThemeProfiles(b.themeProfiles);
    setLaunchProfiles(b.launchProfiles);
    // The returned backup is marked as version 2 whatever number the file carried, the same
    // version exportSettings writes.
    b.version = 2;
    return b;
}

KeyBindingExport ThemeModel::exportKeyBindings() const {
    // The file gets normalized bindings while the model keeps its own unchanged.
    KeyBindingPreferences n = KeyBindingStore::normalized(v_.keyBindings);
    std::string data = prettySortedJSON(toJSON(n));
    return KeyBindingExport{std::move(n), std::move(data), SettingsBackup::keyBindingsFileName};
}

Result<KeyBindingPreferences, PreferencesError> ThemeModel::importKeyBindings(std::string_view data) {
    auto decoded = decodeJSON<KeyBindingPreferences>(data);
    if (!decoded) return unexpected(PreferencesError::decoding(decoded.error()));
    // The same normalized value is stored and returned, so the caller can show exactly what took
    // effect. A decoding error returns before this and keeps the current bindings.
    KeyBindingPreferences n = KeyBindingStore::normalized(*decoded);
    setKeyBindings(n);
    return n;
}

}  // namespace kestrune
