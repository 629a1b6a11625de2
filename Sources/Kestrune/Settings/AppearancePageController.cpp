/*
 * Feeds the Appearance page from the theme model and turns the user's edits back into model calls.
 * A field edit copies the stored theme, changes one value, marks the copy custom and hands the
 * whole theme back. The model's signals then raise the revision and changed(), which makes QML
 * read the getters again. The notch preference lives in the user defaults instead and has its own
 * signal. The profile box keeps a name, a selected id and a status line here, and its methods
 * update these around calls to the model.
 */
#include "Settings/AppearancePageController.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QPointer>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "Settings/SettingsController.h"
#include "Settings/ThemeFields.h"
#include "Support/UserDefaults.h"
#include "Themes/ThemeProfileStore.h"

namespace kestrune {

using namespace themefields;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The model and the settings controller are held by reference, so both must outlive this page.
AppearancePageController::AppearancePageController(ThemeModel& model, SettingsController& settings, QObject* parent)
    : QObject(parent), model_(model), settings_(settings), defaults_(UserDefaults::standard()) {
    // The revision goes up before the signal, so a binding that runs on changed() already reads
    // the new number.
    auto bump = [this] {
        ++revision_;
        Q_EMIT changed();
    };
    // Both model signals lead to the same lambda. A change that raises both counts twice, which
    // does no harm, since bindings need only a number that differs.
    connect(&model_, &ThemeModel::changed, this, bump);
    connect(&model_, &ThemeModel::themeChanged, this, bump);
    // The notch preference changed elsewhere (another window, the automation socket) shows here too.
    QPointer<AppearancePageController> self(this);
    // The observer is handed the key of the preference that changed, so other keys are dropped
    // first. The returned number is what the destructor needs to unregister.
    defaultsObserver_ = defaults_.addObserver([self](const std::string& key) {
        if (key != notchKey) return;
        // The signal is queued to the application object's thread rather than emitted inside the
        // store's callback. The page may be destroyed before the queued call runs, so the pointer
        // is tested there and not when it is posted.
        QMetaObject::invokeMethod(
            qApp, [self] { if (self) Q_EMIT self->storedPreferencesChanged(); }, Qt::QueuedConnection);
    });
}

// Takes the observer out of the defaults store. A call already queued by then is stopped by the
// QPointer test in it.
AppearancePageController::~AppearancePageController() { defaults_.removeObserver(defaultsObserver_); }

QString AppearancePageController::selectedThemeID() const { return q(model_.theme().id); }

// An id for which builtInPair finds nothing leaves the current theme as it is.
void AppearancePageController::setSelectedThemeID(const QString& id) {
    if (auto* pair = builtInPair(id.toStdString())) model_.setThemePair(*pair);
}

// Runs parallel to appThemeValues(): index i here names the value at index i there, so both must
// add the custom entry under the same condition and walk the pairs in the same order. With a
// custom theme and pairs A and B the titles are Custom, A, B; with a built-in theme they are A, B.
QStringList AppearancePageController::appThemeTitles() const {
    QStringList out;
    if (model_.theme().id == "custom") out << "Custom";
    for (const auto& p : ThemePair::defaultPairs()) out << q(p.dark.name);
    return out;
}

QStringList AppearancePageController::appThemeValues() const {
    QStringList out;
    if (model_.theme().id == "custom") out << "custom";
    for (const auto& p : ThemePair::defaultPairs()) out << q(p.dark.id);
    return out;
}

// Leaves out the custom entry on purpose of its CONSTANT property: the list doesn't depend on the
// current theme.
QStringList AppearancePageController::presetIDs() const {
    QStringList out;
    for (const auto& p : ThemePair::defaultPairs()) out << q(p.dark.id);
    return out;
}

QString AppearancePageController::presetName(const QString& id) const {
    auto* p = builtInPair(id.toStdString());
    return p ? q(p->dark.name) : QString();
}

// The dark half of the pair decides; the light half is not looked at.
bool AppearancePageController::presetAnimated(const QString& id) const {
    auto* p = builtInPair(id.toStdString());
    return p && !p->dark.effects.empty();
}

// Answers for the dark half of the preset. An unknown id or key gives an invalid QColor, not
// black.
QColor AppearancePageController::presetColor(const QString& id, const QString& key) const {
    auto* p = builtInPair(id.toStdString());
    if (!p) return {};
    if (key.startsWith("terminal.")) {
        const TerminalTheme& t = cardTerminalTheme(p->dark.id);
        // The prefix "terminal." is nine characters long, so "terminal.background" leaves
        // "background".
        const QString field = key.mid(9);
        if (field == "background") return kestrune::themeColor(t.background, t.opacity);
        // The lookup gets a local copy because t is const. The colour is converted before the copy
        // goes out of scope, so no pointer into it escapes.
        TerminalTheme copy = t;
        if (auto* c = terminalField(copy, field)) return kestrune::themeColor(*c);
        return {};
    }
    KestruneTheme copy = p->dark;
    // The namespace is spelled out because the member function themeColor would otherwise hide the
    // free function of that name.
    if (auto* c = colorField(copy, key)) return kestrune::themeColor(*c);
    return {};
}

void AppearancePageController::choosePreset(const QString& id) {
    if (auto* pair = builtInPair(id.toStdString())) model_.setThemePair(*pair);
}

int AppearancePageController::appearanceMode() const { return int(model_.appearanceMode()); }

void AppearancePageController::setAppearanceMode(int mode) {
    // A mode comes from QML as a plain int. Values outside 0 to 2 are dropped before the cast, so
    // the model gets no number beyond that range.
    if (mode < 0 || mode > 2) return;
    model_.setAppearanceMode(AppearanceMode(mode));
}

void AppearancePageController::resetAppearance() { model_.reset(); }

// On unless a stored boolean says otherwise. A missing entry or one of another type, such as a
// string, reads as true; only a stored false turns it off.
bool AppearancePageController::notchOverlay() const {
    auto stored = defaults_.object(notchKey);
    return !(stored && stored->is_boolean()) || stored->get<bool>();
}

void AppearancePageController::setNotchOverlay(bool on) {
    // Stored first, so an observer that reads the preference on the notification sees it.
    defaults_.setBool(notchKey, on);
    // The hook is optional, and calling an empty std::function would throw.
    if (settings_.services().notchOverlayChanged) settings_.services().notchOverlayChanged();
    // Emitted directly so this page follows at once, without waiting for the queued signal of the
    // observer.
    Q_EMIT storedPreferencesChanged();
}

QColor AppearancePageController::themeColor(const QString& field) const {
    KestruneTheme copy = model_.storedTheme();
    if (auto* c = colorField(copy, field)) return kestrune::themeColor(*c);
    return {};
}

// Unknown fields return before the theme is marked custom, so a mistyped name changes nothing.
void AppearancePageController::setThemeColor(const QString& field, const QColor& color) {
    KestruneTheme copy = model_.storedTheme();
    auto* c = colorField(copy, field);
    if (!c) return;
    *c = rgba(color);
    // The mark has to be set before setTheme(), because the model is given this copy as it stands.
    copy.markCustom();
    model_.setTheme(copy);
}

// An unknown field reads as 0, which the caller can't tell from a real 0.
double AppearancePageController::themeNumber(const QString& field) const {
    const KestruneTheme& t = model_.storedTheme();
    // Splits at the first dot: "space.starCount" becomes the group "space" and the name
    // "starCount". Later dots stay in the name.
    const QString group = field.section('.', 0, 0), name = field.section('.', 1);
    KestruneTheme copy = t;
    if (group == "surfaces") {
        if (auto* d = surfaceField(copy, name)) return *d;
    } else if (group == "space") {
        if (name == "starCount") return double(t.space.starCount);
        if (name == "hazeCount") return double(t.space.hazeCount);
        if (name == "starOpacity") return t.space.starOpacity;
        if (name == "hazeOpacity") return t.space.hazeOpacity;
        if (name == "hazeBlur") return t.space.hazeBlur;
    } else if (field == "typography.uiScale") {
        return t.typography.uiScale;
    }
    return 0;
}

// Mirrors themeNumber(): a field added to one needs its branch in the other, or the editor shows a
// value it can't write or writes one it can't show.
void AppearancePageController::setThemeNumber(const QString& field, double value) {
    KestruneTheme copy = model_.storedTheme();
    const QString group = field.section('.', 0, 0), name = field.section('.', 1);
    bool known = true;
    if (group == "surfaces") {
        if (auto* d = surfaceField(copy, name)) *d = value;
        else known = false;
    } else if (group == "space") {
        // Counts are rounded to the nearest whole number and then clamped: 12.6 stars become 13,
        // 900 become 800 and -3 become 0. The opacities, the blur and the scale are passed on as
        // given.
        if (name == "starCount") copy.space.starCount = std::clamp<int64_t>(std::llround(value), 0, 800);
        else if (name == "hazeCount") copy.space.hazeCount = std::clamp<int64_t>(std::llround(value), 0, 24);
        else if (name == "starOpacity") copy.space.starOpacity = value;
        else if (name == "hazeOpacity") copy.space.hazeOpacity = value;
        else if (name == "hazeBlur") copy.space.hazeBlur = value;
        else known = false;
    } else if (field == "typography.uiScale") {
        copy.typography.uiScale = value;
    } else {
        known = false;
    }
    // Leaving here keeps a built-in theme from turning custom over a field that doesn't exist.
    if (!known) return;
    copy.markCustom();
    model_.setTheme(copy);
}

bool AppearancePageController::movingStars() const {
    const auto& e = model_.theme().effects;
    return std::find(e.begin(), e.end(), KestruneTheme::Effect::movingStars) != e.end();
}

void AppearancePageController::setMovingStars(bool on) {
    KestruneTheme copy = model_.storedTheme();
    auto& e = copy.effects;
    if (on) {
        // The effect is added only when absent, so switching on twice doesn't list it twice. The
        // theme is marked custom and set in either case.
        if (std::find(e.begin(), e.end(), KestruneTheme::Effect::movingStars) == e.end())
            e.push_back(KestruneTheme::Effect::movingStars);
    } else {
        // Removes every occurrence, and does nothing when there is none.
        std::erase(e, KestruneTheme::Effect::movingStars);
    }
    copy.markCustom();
    model_.setTheme(copy);
}

int AppearancePageController::backgroundMode() const { return int(model_.backgroundMode()); }

void AppearancePageController::setBackgroundMode(int mode) {
    // Only these two modes can be chosen from the page; another number is ignored.
    if (mode != int(BackgroundMode::animatedSpace) && mode != int(BackgroundMode::custom)) return;
    model_.setBackgroundMode(BackgroundMode(mode));
}

// No custom file reads as an empty string.
QString AppearancePageController::customBackgroundFile() const {
    return model_.customBackgroundFile() ? q(*model_.customBackgroundFile()) : QString();
}

double AppearancePageController::customBackgroundDim() const { return model_.customBackgroundDim(); }
void AppearancePageController::setCustomBackgroundDim(double dim) { model_.setCustomBackgroundDim(dim); }

void AppearancePageController::chooseBackgroundFile(const QUrl& file) {
    if (file.isEmpty()) return;
    // The model records the value the store returns, not the path the user picked. When the import
    // fails, the model keeps the background it had.
    auto stored = model_.backgroundStore().importBackground(SettingsController::localPath(file));
    if (!stored) {
        settings_.showAlert("Unsupported background file", "Choose an image, GIF, or MP4/MOV file.");
        return;
    }
    model_.setCustomBackgroundFile(*stored);
}

void AppearancePageController::removeBackground() {
    // Must come before the reset below, because the store learns from the model which file to
    // remove.
    model_.backgroundStore().removeCurrent(model_.customBackgroundFile());
    model_.setCustomBackgroundFile(std::nullopt);
}

// Theme profiles.

QStringList AppearancePageController::themeProfileNames() const {
    // Same order as themeProfileIDs(), so an index into one list is valid in the other.
    QStringList out;
    for (const auto& p : model_.themeProfiles()) out << q(p.name);
    return out;
}

QStringList AppearancePageController::themeProfileIDs() const {
    QStringList out;
    for (const auto& p : model_.themeProfiles()) out << q(p.id);
    return out;
}

void AppearancePageController::setThemeProfileName(const QString& name) {
    // Stops a text field bound both ways from notifying again with the name it already shows.
    if (name == themeProfileName_) return;
    themeProfileName_ = name;
    Q_EMIT themeProfileChanged();
}

void AppearancePageController::selectThemeProfile(const QString& id) {
    const ThemeProfile* found = nullptr;
    for (const auto& p : model_.themeProfiles())
        if (q(p.id) == id) {
            found = &p;
            break;
        }
    // An id that matches no profile clears only the selection; the typed name and the status stay.
    if (!found) {
        selectedThemeProfileID_.clear();
        Q_EMIT themeProfileChanged();
        return;
    }
    ThemeProfile profile = *found;  // the list changes under us as the themes are applied
    selectedThemeProfileID_ = q(profile.id);
    themeProfileName_ = q(profile.name);
    themeProfileStatus_ = "Applied " + q(profile.name);
    // The box is updated and announced before the themes are applied, so handlers of the model's
    // signals already find the new selection.
    Q_EMIT themeProfileChanged();
    model_.setThemePair(profile.appThemes);
    model_.setTerminalThemePair(profile.terminalThemes);
}

// Equal names are shown once: "Dusk" and "Dusk" give "Dusk", while "Dusk" and "Paper" give "Dusk +
// Paper".
QString AppearancePageController::defaultThemeProfileName() const {
    const std::string& app = model_.theme().name;
    const std::string& terminal = model_.terminalTheme().name;
    return app == terminal ? q(app) : q(app + " + " + terminal);
}

// Saving and exporting go by this name. One made only of spaces counts as empty and falls back to
// the default.
QString AppearancePageController::activeThemeProfileName() const {
    QString name = themeProfileName_.trimmed();
    return name.isEmpty() ? defaultThemeProfileName() : name;
}

// Trimmed again because the default name comes from the themes and hasn't been trimmed yet.
QString AppearancePageController::themeProfileFileName() const {
    return q(ThemeProfileStore::fileName(activeThemeProfileName().trimmed().toStdString()));
}

void AppearancePageController::saveThemeProfile() {
    auto saved = model_.saveThemeProfile(activeThemeProfileName().toStdString());
    // A refused save is told in the status line, not as an alert, and the selection stays.
    if (!saved) {
        themeProfileStatus_ = "Name required";
        Q_EMIT themeProfileChanged();
        return;
    }
    // Id and name are taken from the saved profile, so the box shows what the model kept rather
    // than what was typed.
    selectedThemeProfileID_ = q(saved->id);
    themeProfileName_ = q(saved->name);
    themeProfileStatus_ = "Saved " + q(saved->name);
    Q_EMIT themeProfileChanged();
}

void AppearancePageController::exportThemeProfile(const QUrl& file) {
    if (file.isEmpty()) return;
    auto exported = model_.exportThemeProfile(activeThemeProfileName().toStdString());
    if (!exported) return settings_.showAlert("Theme profile failed", exported.error().message());
    // The status changes only after the file is written; a failed write alerts with its own
    // message and leaves the old status.
    if (auto error = SettingsController::writeFile(file, exported->data)) return settings_.showAlert("Theme profile failed", *error);
    themeProfileStatus_ = "Exported " + q(exported->profile.name);
    Q_EMIT themeProfileChanged();
}

void AppearancePageController::exportThemeProfiles(const QUrl& file) {
    if (file.isEmpty()) return;
    auto exported = model_.exportThemeProfiles();
    if (!exported) return settings_.showAlert("Theme profile failed", exported.error().message());
    if (auto error = SettingsController::writeFile(file, exported->data)) return settings_.showAlert("Theme profile failed", *error);
    themeProfileStatus_ = "Exported " + QString::number(exported->profiles.size()) + " profiles";
    Q_EMIT themeProfileChanged();
}

void AppearancePageController::importThemeProfile(const QUrl& file) {
    if (file.isEmpty()) return;
    // The callback receives either the file's text or an error, and importThemeProfileText()
    // handles both.
    settings_.readPicked(file, [this](Result<std::string, std::string> data) { importThemeProfileText(std::move(data)); });
}

void AppearancePageController::importThemeProfileText(Result<std::string, std::string> data) {
    if (!data) return settings_.showAlert("Theme profile failed", data.error());
    auto imported = model_.importThemeProfiles(*data);
    if (!imported) return settings_.showAlert("Theme profile failed", imported.error().message());
    // Text that was read correctly but held no profile is not an error, so it gets a status and no
    // alert.
    if (imported->empty()) {
        themeProfileStatus_ = "No profiles imported";
        Q_EMIT themeProfileChanged();
        return;
    }
    const ThemeProfile first = imported->front();
    // The stored id: an import that met a taken id was given a fresh one.
    std::string id = first.id;
    // Looks the first imported profile up by name in the model's list; its own id serves only if
    // no name matches.
    for (const auto& p : model_.themeProfiles())
        if (sameProfileName(p.name, first.name)) {
            id = p.id;
            break;
        }
    // Only the first profile is applied, however many came in.
    model_.setThemePair(first.appThemes);
    model_.setTerminalThemePair(first.terminalThemes);
    selectedThemeProfileID_ = q(id);
    themeProfileName_ = q(first.name);
    // One profile is named in the status, as in "Imported Dusk"; three give "Imported 3 profiles".
    themeProfileStatus_ = imported->size() == 1 ? "Imported " + q(first.name)
                                                : "Imported " + QString::number(imported->size()) + " profiles";
    Q_EMIT themeProfileChanged();
}

void AppearancePageController::deleteThemeProfile() {
    // Deletion goes by the selected id, not by the name in the box, so without a selection nothing
    // happens.
    if (selectedThemeProfileID_.isEmpty()) return;
    model_.deleteThemeProfile(selectedThemeProfileID_.toStdString());
    selectedThemeProfileID_.clear();
    themeProfileName_.clear();
    themeProfileStatus_ = "Deleted profile";
    Q_EMIT themeProfileChanged();
}

QString AppearancePageController::themesFileName() const { return q(std::string(ThemeProfileStore::allFileName)); }

}  // namespace kestrune
