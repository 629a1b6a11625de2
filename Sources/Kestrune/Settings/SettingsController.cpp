#include "Settings/SettingsController.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLocale>
#include <QQuickWindow>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "Platform/KeyEventStroke.h"
#include "Remote/RemoteHostStore.h"
#include "Remote/SSHTunnelManager.h"
#include "Review/ForgeAccountStore.h"
#include "Settings/AgentsPageController.h"
#include "Settings/ForgePageController.h"
#include "Settings/RemotesPageController.h"
#include "Settings/VoicePageController.h"
#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"
#include "Support/BundleVersion.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"
#include "Support/UserDefaults.h"
#include "Themes/LaunchProfileStore.h"
#include "Themes/PreferenceStores.h"
#include "Themes/SettingsBackup.h"
#include "Themes/ThemeProfileStore.h"
#include "Workspace/UpdateChannel.h"

namespace kestrune {

namespace {

constexpr const char* notchKey = "Kestrune.notchOverlay";

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

std::filesystem::path pathOf(const QUrl& file) {
    return std::filesystem::path((file.isLocalFile() ? file.toLocalFile() : file.toString()).toStdString());
}

// The colour a well picked, back as a theme colour; a colour with no sRGB form is opaque white.
KestruneTheme::RGBA rgba(const QColor& picked) {
    QColor c = picked.isValid() ? picked.toRgb() : QColor();
    if (!c.isValid()) return {1, 1, 1, 1};
    return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

KestruneTheme::RGBA* paletteField(KestruneTheme& t, const QString& name) {
    static const std::map<QString, KestruneTheme::RGBA KestruneTheme::Palette::*> fields = {
        {"backdrop", &KestruneTheme::Palette::backdrop},       {"background", &KestruneTheme::Palette::background},
        {"panel", &KestruneTheme::Palette::panel},             {"surface", &KestruneTheme::Palette::surface},
        {"elevated", &KestruneTheme::Palette::elevated},       {"border", &KestruneTheme::Palette::border},
        {"borderStrong", &KestruneTheme::Palette::borderStrong}, {"muted", &KestruneTheme::Palette::muted},
        {"textSecondary", &KestruneTheme::Palette::textSecondary},
        {"textPrimary", &KestruneTheme::Palette::textPrimary}, {"accent", &KestruneTheme::Palette::accent},
        {"star", &KestruneTheme::Palette::star},               {"hazeBlue", &KestruneTheme::Palette::hazeBlue},
        {"hazeCyan", &KestruneTheme::Palette::hazeCyan},       {"hazeRed", &KestruneTheme::Palette::hazeRed},
    };
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &(t.palette.*(it->second));
}

KestruneTheme::RGBA* statusField(KestruneTheme& t, const QString& name) {
    static const std::map<QString, KestruneTheme::RGBA KestruneTheme::Status::*> fields = {
        {"running", &KestruneTheme::Status::running}, {"blocked", &KestruneTheme::Status::blocked},
        {"done", &KestruneTheme::Status::done},       {"error", &KestruneTheme::Status::error},
        {"idle", &KestruneTheme::Status::idle},
    };
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &(t.status.*(it->second));
}

// "palette.accent" / "status.running".
KestruneTheme::RGBA* colorField(KestruneTheme& t, const QString& field) {
    const QString group = field.section('.', 0, 0), name = field.section('.', 1);
    if (group == "palette") return paletteField(t, name);
    if (group == "status") return statusField(t, name);
    return nullptr;
}

double* surfaceField(KestruneTheme& t, const QString& name) {
    static const std::map<QString, double KestruneTheme::Surfaces::*> fields = {
        {"sidebarGlass", &KestruneTheme::Surfaces::sidebarGlass},
        {"sidebarSelection", &KestruneTheme::Surfaces::sidebarSelection},
        {"tabRail", &KestruneTheme::Surfaces::tabRail},
        {"inactiveTab", &KestruneTheme::Surfaces::inactiveTab},
        {"activeTab", &KestruneTheme::Surfaces::activeTab},
        {"headerGlass", &KestruneTheme::Surfaces::headerGlass},
        {"paneHeaderGlass", &KestruneTheme::Surfaces::paneHeaderGlass},
        {"inputGlass", &KestruneTheme::Surfaces::inputGlass},
        {"agentButtonGlass", &KestruneTheme::Surfaces::agentButtonGlass},
        {"dividerOpacity", &KestruneTheme::Surfaces::dividerOpacity},
    };
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &(t.surfaces.*(it->second));
}

TerminalTheme::RGBA* terminalField(TerminalTheme& t, const QString& field) {
    if (field == "background") return &t.background;
    if (field == "foreground") return &t.foreground;
    if (field == "cursor") return &t.cursor;
    if (field == "selection") return &t.selection;
    if (field.startsWith("ansi")) {
        bool ok = false;
        int i = field.mid(4).toInt(&ok);
        if (ok && i >= 0 && size_t(i) < t.ansiColors.size()) return &t.ansiColors[size_t(i)];
    }
    return nullptr;
}

const ThemePair* builtInPair(const std::string& darkID) {
    for (const auto& p : ThemePair::defaultPairs())
        if (p.dark.id == darkID) return &p;
    return nullptr;
}

const TerminalThemePair* builtInTerminalPair(const std::string& darkID) {
    for (const auto& p : TerminalThemePair::defaultPairs())
        if (p.dark.id == darkID) return &p;
    return nullptr;
}

// The terminal theme a built-in app theme card shows: the catalog's of the same id, else the first.
const TerminalTheme& cardTerminalTheme(const std::string& id) {
    if (auto* p = builtInTerminalPair(id)) return p->dark;
    return TerminalThemePair::defaultPairs().front().dark;
}

}  // namespace

SettingsController::SettingsController(ThemeModel& model, SettingsServices services, SettingsPanel initialPanel,
                                       QString initialSearchText, QObject* parent)
    : QObject(parent), model_(model), services_(std::move(services)), defaults_(UserDefaults::standard()),
      panel_(initialPanel), searchText_(std::move(initialSearchText)) {
    workspaceRows_.setParent(this);
    tabRows_.setParent(this);
    paneRows_.setParent(this);
    connect(&model_, &ThemeModel::changed, this, [this](ThemeModel::Property p) {
        ++revision_;
        Q_EMIT modelChanged();
        Q_EMIT subtitleChanged();
        if (p == ThemeModel::Property::keyBindings) refreshKeyBindings();
    });
    connect(&model_, &ThemeModel::themeChanged, this, [this] {
        ++revision_;
        Q_EMIT modelChanged();
        Q_EMIT subtitleChanged();
    });
    if (auto* forge = model_.forgeAccounts())
        connect(forge, &ForgeAccountStore::accountsChanged, this, &SettingsController::subtitleChanged);
    if (auto* hosts = model_.remoteHosts())
        connect(hosts, &RemoteHostStore::hostsChanged, this, &SettingsController::subtitleChanged);
    // A stored preference changed elsewhere (another window, the automation socket) shows here too.
    QPointer<SettingsController> self(this);
    defaultsObserver_ = defaults_.addObserver([self](const std::string& key) {
        if (key != notchKey && key != UpdateChannel::defaultsKey) return;
        QMetaObject::invokeMethod(
            qApp, [self] { if (self) Q_EMIT self->storedPreferencesChanged(); }, Qt::QueuedConnection);
    });
    refreshKeyBindings();
    agents_ = new AgentsPageController(model_, *this, this);
    forge_ = new ForgePageController(*model_.forgeAccounts(), this);
    voice_ = new VoicePageController(this);
    remotes_ = new RemotesPageController(*model_.remoteHosts(), services_.tunnels ? *services_.tunnels : SSHTunnelManager::shared(),
                                         services_.addHermes, services_.connectHermes, this);
}

SettingsController::~SettingsController() { defaults_.removeObserver(defaultsObserver_); }

// ---- shell ----

QStringList SettingsController::panelTitles() const {
    QStringList out;
    for (auto p : allSettingsPanels()) out << q(title(p));
    return out;
}

QStringList SettingsController::panelSymbols() const {
    QStringList out;
    for (auto p : allSettingsPanels()) out << q(symbolName(p));
    return out;
}

QString SettingsController::panelTitle() const { return q(title(panel_)); }
QString SettingsController::panelSubtitle() const { return q(subtitle(panel_, model_)); }

QString SettingsController::subtitleOf(int panel) const {
    if (panel < 0 || size_t(panel) >= allSettingsPanels().size()) return {};
    return q(subtitle(allSettingsPanels()[size_t(panel)], model_));
}

void SettingsController::selectPanel(int panel) {
    if (panel < 0 || size_t(panel) >= allSettingsPanels().size()) return;
    // A recording left running would swallow the keys typed on the next page.
    if (isRecording()) cancelRecording();
    panel_ = allSettingsPanels()[size_t(panel)];
    Q_EMIT selectedPanelChanged();
    Q_EMIT subtitleChanged();
    setSearchText({});
}

void SettingsController::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    Q_EMIT searchTextChanged();
    refreshKeyBindings();
}

QString SettingsController::alertTitle() const { return alert_ ? q(alert_->title) : QString(); }
QString SettingsController::alertMessage() const { return alert_ ? q(alert_->message) : QString(); }

void SettingsController::showAlert(std::string title, std::string message) {
    alert_ = SettingsAlert{std::move(title), std::move(message)};
    Q_EMIT alertChanged();
}

void SettingsController::clearAlert() {
    if (!alert_) return;
    alert_.reset();
    Q_EMIT alertChanged();
}

void SettingsController::attachWindow(QQuickWindow* window) {
    if (window_ == window) return;
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (!window) return;
    window->installEventFilter(this);
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible && isRecording()) cancelRecording();
    });
}

bool SettingsController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && isRecording()) {
        if (event->type() == QEvent::ShortcutOverride) {
            // Taken by the recorder, so no shortcut of the window fires on it.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape || keyBindingStroke(*key)) {
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            if (handleRecorderKey(*static_cast<QKeyEvent*>(event))) return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool SettingsController::handleRecorderKey(const QKeyEvent& event) {
    if (!isRecording()) return false;
    if (event.key() == Qt::Key_Escape) {
        cancelRecording();
        return true;
    }
    auto stroke = keyBindingStroke(event);
    if (!stroke) return false;
    record(*stroke);
    return true;
}

// ---- appearance ----

QString SettingsController::selectedThemeID() const { return q(model_.theme().id); }

void SettingsController::setSelectedThemeID(const QString& id) {
    if (auto* pair = builtInPair(id.toStdString())) model_.setThemePair(*pair);
}

QStringList SettingsController::appThemeTitles() const {
    QStringList out;
    if (model_.theme().id == "custom") out << "Custom";
    for (const auto& p : ThemePair::defaultPairs()) out << q(p.dark.name);
    return out;
}

QStringList SettingsController::appThemeValues() const {
    QStringList out;
    if (model_.theme().id == "custom") out << "custom";
    for (const auto& p : ThemePair::defaultPairs()) out << q(p.dark.id);
    return out;
}

QStringList SettingsController::presetIDs() const {
    QStringList out;
    for (const auto& p : ThemePair::defaultPairs()) out << q(p.dark.id);
    return out;
}

QString SettingsController::presetName(const QString& id) const {
    auto* p = builtInPair(id.toStdString());
    return p ? q(p->dark.name) : QString();
}

bool SettingsController::presetAnimated(const QString& id) const {
    auto* p = builtInPair(id.toStdString());
    return p && !p->dark.effects.empty();
}

QColor SettingsController::presetColor(const QString& id, const QString& key) const {
    auto* p = builtInPair(id.toStdString());
    if (!p) return {};
    if (key.startsWith("terminal.")) {
        const TerminalTheme& t = cardTerminalTheme(p->dark.id);
        const QString field = key.mid(9);
        if (field == "background") return kestrune::themeColor(t.background, t.opacity);
        TerminalTheme copy = t;
        if (auto* c = terminalField(copy, field)) return kestrune::themeColor(*c);
        return {};
    }
    KestruneTheme copy = p->dark;
    if (auto* c = colorField(copy, key)) return kestrune::themeColor(*c);
    return {};
}

void SettingsController::choosePreset(const QString& id) {
    if (auto* pair = builtInPair(id.toStdString())) model_.setThemePair(*pair);
}

int SettingsController::appearanceMode() const { return int(model_.appearanceMode()); }

void SettingsController::setAppearanceMode(int mode) {
    if (mode < 0 || mode > 2) return;
    model_.setAppearanceMode(AppearanceMode(mode));
}

void SettingsController::resetAppearance() { model_.reset(); }

bool SettingsController::notchOverlay() const {
    auto stored = defaults_.object(notchKey);
    return !(stored && stored->is_boolean()) || stored->get<bool>();
}

void SettingsController::setNotchOverlay(bool on) {
    // Stored first, so an observer that reads the preference on the notification sees it.
    defaults_.setBool(notchKey, on);
    if (services_.notchOverlayChanged) services_.notchOverlayChanged();
    Q_EMIT storedPreferencesChanged();
}

QColor SettingsController::themeColor(const QString& field) const {
    KestruneTheme copy = model_.theme();
    if (auto* c = colorField(copy, field)) return kestrune::themeColor(*c);
    return {};
}

void SettingsController::setThemeColor(const QString& field, const QColor& color) {
    KestruneTheme copy = model_.theme();
    auto* c = colorField(copy, field);
    if (!c) return;
    *c = rgba(color);
    copy.markCustom();
    model_.setTheme(copy);
}

double SettingsController::themeNumber(const QString& field) const {
    const KestruneTheme& t = model_.theme();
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

void SettingsController::setThemeNumber(const QString& field, double value) {
    KestruneTheme copy = model_.theme();
    const QString group = field.section('.', 0, 0), name = field.section('.', 1);
    bool known = true;
    if (group == "surfaces") {
        if (auto* d = surfaceField(copy, name)) *d = value;
        else known = false;
    } else if (group == "space") {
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
    if (!known) return;
    copy.markCustom();
    model_.setTheme(copy);
}

bool SettingsController::movingStars() const {
    const auto& e = model_.theme().effects;
    return std::find(e.begin(), e.end(), KestruneTheme::Effect::movingStars) != e.end();
}

void SettingsController::setMovingStars(bool on) {
    KestruneTheme copy = model_.theme();
    auto& e = copy.effects;
    if (on) {
        if (std::find(e.begin(), e.end(), KestruneTheme::Effect::movingStars) == e.end())
            e.push_back(KestruneTheme::Effect::movingStars);
    } else {
        std::erase(e, KestruneTheme::Effect::movingStars);
    }
    copy.markCustom();
    model_.setTheme(copy);
}

int SettingsController::backgroundMode() const { return int(model_.backgroundMode()); }

void SettingsController::setBackgroundMode(int mode) {
    if (mode != int(BackgroundMode::animatedSpace) && mode != int(BackgroundMode::custom)) return;
    model_.setBackgroundMode(BackgroundMode(mode));
}

QString SettingsController::customBackgroundFile() const {
    return model_.customBackgroundFile() ? q(*model_.customBackgroundFile()) : QString();
}

double SettingsController::customBackgroundDim() const { return model_.customBackgroundDim(); }
void SettingsController::setCustomBackgroundDim(double dim) { model_.setCustomBackgroundDim(dim); }

void SettingsController::chooseBackgroundFile(const QUrl& file) {
    if (file.isEmpty()) return;
    auto stored = model_.backgroundStore().importBackground(pathOf(file));
    if (!stored) {
        showAlert("Unsupported background file", "Choose an image, GIF, or MP4/MOV file.");
        return;
    }
    model_.setCustomBackgroundFile(*stored);
}

void SettingsController::removeBackground() {
    model_.backgroundStore().removeCurrent(model_.customBackgroundFile());
    model_.setCustomBackgroundFile(std::nullopt);
}

// ---- theme profiles ----

QStringList SettingsController::themeProfileNames() const {
    QStringList out;
    for (const auto& p : model_.themeProfiles()) out << q(p.name);
    return out;
}

QStringList SettingsController::themeProfileIDs() const {
    QStringList out;
    for (const auto& p : model_.themeProfiles()) out << q(p.id);
    return out;
}

void SettingsController::setThemeProfileName(const QString& name) {
    if (name == themeProfileName_) return;
    themeProfileName_ = name;
    Q_EMIT themeProfileChanged();
}

void SettingsController::selectThemeProfile(const QString& id) {
    const ThemeProfile* found = nullptr;
    for (const auto& p : model_.themeProfiles())
        if (q(p.id) == id) {
            found = &p;
            break;
        }
    if (!found) {
        selectedThemeProfileID_.clear();
        Q_EMIT themeProfileChanged();
        return;
    }
    ThemeProfile profile = *found;  // the list changes under us as the themes are applied
    selectedThemeProfileID_ = q(profile.id);
    themeProfileName_ = q(profile.name);
    themeProfileStatus_ = "Applied " + q(profile.name);
    Q_EMIT themeProfileChanged();
    model_.setThemePair(profile.appThemes);
    model_.setTerminalThemePair(profile.terminalThemes);
}

QString SettingsController::defaultThemeProfileName() const {
    const std::string& app = model_.theme().name;
    const std::string& terminal = model_.terminalTheme().name;
    return app == terminal ? q(app) : q(app + " + " + terminal);
}

QString SettingsController::activeThemeProfileName() const {
    QString name = themeProfileName_.trimmed();
    return name.isEmpty() ? defaultThemeProfileName() : name;
}

QString SettingsController::themeProfileFileName() const {
    return q(ThemeProfileStore::fileName(activeThemeProfileName().trimmed().toStdString()));
}

void SettingsController::saveThemeProfile() {
    auto saved = model_.saveThemeProfile(activeThemeProfileName().toStdString());
    if (!saved) {
        themeProfileStatus_ = "Name required";
        Q_EMIT themeProfileChanged();
        return;
    }
    selectedThemeProfileID_ = q(saved->id);
    themeProfileName_ = q(saved->name);
    themeProfileStatus_ = "Saved " + q(saved->name);
    Q_EMIT themeProfileChanged();
}

void SettingsController::exportThemeProfile(const QUrl& file) {
    if (file.isEmpty()) return;
    auto exported = model_.exportThemeProfile(activeThemeProfileName().toStdString());
    if (!exported) return showAlert("Theme profile failed", exported.error().message());
    if (auto error = writeFile(file, exported->data)) return showAlert("Theme profile failed", *error);
    themeProfileStatus_ = "Exported " + q(exported->profile.name);
    Q_EMIT themeProfileChanged();
}

void SettingsController::exportThemeProfiles(const QUrl& file) {
    if (file.isEmpty()) return;
    auto exported = model_.exportThemeProfiles();
    if (!exported) return showAlert("Theme profile failed", exported.error().message());
    if (auto error = writeFile(file, exported->data)) return showAlert("Theme profile failed", *error);
    themeProfileStatus_ = "Exported " + QString::number(exported->profiles.size()) + " profiles";
    Q_EMIT themeProfileChanged();
}

void SettingsController::importThemeProfile(const QUrl& file) {
    if (file.isEmpty()) return;
    auto data = readFile(file);
    if (!data) return showAlert("Theme profile failed", data.error());
    auto imported = model_.importThemeProfiles(*data);
    if (!imported) return showAlert("Theme profile failed", imported.error().message());
    if (imported->empty()) {
        themeProfileStatus_ = "No profiles imported";
        Q_EMIT themeProfileChanged();
        return;
    }
    const ThemeProfile first = imported->front();
    // The stored id: an import that met a taken id was given a fresh one.
    std::string id = first.id;
    for (const auto& p : model_.themeProfiles())
        if (sameProfileName(p.name, first.name)) {
            id = p.id;
            break;
        }
    model_.setThemePair(first.appThemes);
    model_.setTerminalThemePair(first.terminalThemes);
    selectedThemeProfileID_ = q(id);
    themeProfileName_ = q(first.name);
    themeProfileStatus_ = imported->size() == 1 ? "Imported " + q(first.name)
                                                : "Imported " + QString::number(imported->size()) + " profiles";
    Q_EMIT themeProfileChanged();
}

void SettingsController::deleteThemeProfile() {
    if (selectedThemeProfileID_.isEmpty()) return;
    model_.deleteThemeProfile(selectedThemeProfileID_.toStdString());
    selectedThemeProfileID_.clear();
    themeProfileName_.clear();
    themeProfileStatus_ = "Deleted profile";
    Q_EMIT themeProfileChanged();
}

// ---- terminal ----

QString SettingsController::selectedTerminalThemeID() const { return q(model_.terminalTheme().id); }

void SettingsController::setSelectedTerminalThemeID(const QString& id) {
    if (auto* pair = builtInTerminalPair(id.toStdString())) model_.setTerminalThemePair(*pair);
}

QStringList SettingsController::terminalThemeTitles() const {
    QStringList out;
    if (model_.terminalTheme().id == "custom") out << "Custom";
    for (const auto& p : TerminalThemePair::defaultPairs()) out << q(p.dark.name);
    return out;
}

QStringList SettingsController::terminalThemeValues() const {
    QStringList out;
    if (model_.terminalTheme().id == "custom") out << "custom";
    for (const auto& p : TerminalThemePair::defaultPairs()) out << q(p.dark.id);
    return out;
}

QStringList SettingsController::terminalPresetIDs() const {
    QStringList out;
    for (const auto& p : TerminalThemePair::defaultPairs()) out << q(p.dark.id);
    return out;
}

QString SettingsController::terminalPresetName(const QString& id) const {
    auto* p = builtInTerminalPair(id.toStdString());
    return p ? q(p->dark.name) : QString();
}

QColor SettingsController::terminalPresetColor(const QString& id, const QString& key) const {
    auto* p = builtInTerminalPair(id.toStdString());
    if (!p) return {};
    TerminalTheme copy = p->dark;
    if (auto* c = terminalField(copy, key)) return kestrune::themeColor(*c);
    return {};
}

void SettingsController::chooseTerminalPreset(const QString& id) { setSelectedTerminalThemeID(id); }
void SettingsController::resetTerminal() { model_.setTerminalThemePair(TerminalThemePair::controlRoom()); }

QColor SettingsController::terminalColor(const QString& field) const {
    TerminalTheme copy = model_.terminalTheme();
    if (auto* c = terminalField(copy, field)) return kestrune::themeColor(*c);
    return {};
}

void SettingsController::setTerminalColor(const QString& field, const QColor& color) {
    TerminalTheme copy = model_.terminalTheme();
    auto* c = terminalField(copy, field);
    if (!c) return;  // an ANSI index outside the list changes nothing
    KestruneTheme::RGBA picked = rgba(color);
    // ANSI wells offer no opacity.
    if (field.startsWith("ansi")) picked.opacity = 1;
    *c = picked;
    copy.markCustom();
    model_.setTerminalTheme(copy);
}

double SettingsController::terminalOpacity() const { return model_.terminalTheme().opacity; }

void SettingsController::setTerminalOpacity(double value) {
    TerminalTheme copy = model_.terminalTheme();
    copy.opacity = std::clamp(value, 0.2, 1.0);
    copy.markCustom();
    model_.setTerminalTheme(copy);
}

double SettingsController::terminalFontScale() const { return model_.terminalTheme().fontScale; }

void SettingsController::setTerminalFontScale(double value) {
    TerminalTheme copy = model_.terminalTheme();
    copy.fontScale = std::clamp(value, 0.8, 1.4);
    copy.markCustom();
    model_.setTerminalTheme(copy);
}

// ---- keybinds ----

int SettingsController::keyBindingProfile() const { return int(model_.keyBindings().profile); }

void SettingsController::setKeyBindingProfile(int profile) {
    if (profile < 0 || size_t(profile) >= allKeyBindingProfiles().size()) return;
    KeyBindingPreferences prefs = model_.keyBindings();
    prefs.profile = allKeyBindingProfiles()[size_t(profile)];
    setKeyBindings(std::move(prefs));
}

QStringList SettingsController::keyBindingProfileTitles() const {
    QStringList out;
    for (auto p : allKeyBindingProfiles()) out << q(title(p));
    return out;
}

QStringList SettingsController::keyBindingFilterTitles() const {
    QStringList out;
    for (auto f : allKeyBindingFilters()) out << q(title(f));
    return out;
}

void SettingsController::setKeyBindingFilter(int filter) {
    if (filter < 0 || size_t(filter) >= allKeyBindingFilters().size() || filter == int(filter_)) return;
    filter_ = allKeyBindingFilters()[size_t(filter)];
    refreshKeyBindings();
}

QString SettingsController::keyBindingSummary() const { return q(summary(filter_, model_.keyBindings())); }

bool SettingsController::keyBindingsEmpty() const {
    return workspaceRows_.count() + tabRows_.count() + paneRows_.count() == 0;
}

void SettingsController::refreshKeyBindings() {
    const auto& prefs = model_.keyBindings();
    auto actions = prefs.actions(searchText_.toStdString(), filter_ == KeyBindingFilter::modified,
                                 filter_ == KeyBindingFilter::conflicts);
    for (auto* rows : {&workspaceRows_, &tabRows_, &paneRows_})
        rows->update(actions, prefs, recordingAction_, recordedStrokes_);
    Q_EMIT keyBindingsViewChanged();
}

void SettingsController::setKeyBindings(KeyBindingPreferences prefs) { model_.setKeyBindings(std::move(prefs)); }

void SettingsController::setShortcutText(const QString& action, const QString& text) {
    auto a = keyBindingActionFromRaw(action.toStdString());
    if (!a) return;
    KeyBindingPreferences prefs = model_.keyBindings();
    prefs.setShortcut(text.toStdString(), *a);
    setKeyBindings(std::move(prefs));
}

void SettingsController::clearShortcut(const QString& action) {
    auto a = keyBindingActionFromRaw(action.toStdString());
    if (!a) return;
    KeyBindingPreferences prefs = model_.keyBindings();
    prefs.customShortcuts.erase(*a);
    setKeyBindings(std::move(prefs));
}

void SettingsController::resetKeyBindings() { setKeyBindings(KeyBindingPreferences{}); }

void SettingsController::exportKeyBindings(const QUrl& file) {
    if (file.isEmpty()) return;
    KeyBindingExport exported = model_.exportKeyBindings();
    if (auto error = writeFile(file, exported.data)) showAlert("Keybindings failed", *error);
}

void SettingsController::importKeyBindings(const QUrl& file) {
    if (file.isEmpty()) return;
    auto data = readFile(file);
    if (!data) return showAlert("Keybindings failed", data.error());
    auto imported = model_.importKeyBindings(*data);
    if (!imported) showAlert("Keybindings failed", imported.error().message());
}

QString SettingsController::recordingAction() const {
    return recordingAction_ ? q(rawValue(*recordingAction_)) : QString();
}

void SettingsController::startRecording(const QString& action) {
    auto a = keyBindingActionFromRaw(action.toStdString());
    if (!a) return;
    recordingAction_ = *a;
    recordedStrokes_.clear();
    const auto& custom = model_.keyBindings().customShortcuts;
    auto it = custom.find(*a);
    recordingOriginalShortcut_ = it == custom.end() ? std::nullopt : std::optional<std::string>(it->second);
    refreshKeyBindings();
    Q_EMIT recordingChanged();
}

void SettingsController::record(const KeyBindingStroke& stroke) {
    if (!recordingAction_) return;
    recordedStrokes_.push_back(stroke);
    while (recordedStrokes_.size() > 2) recordedStrokes_.erase(recordedStrokes_.begin());
    KeyBindingPreferences prefs = model_.keyBindings();
    prefs.setShortcut(KeyBindingShortcut{recordedStrokes_}.text(), *recordingAction_);
    setKeyBindings(std::move(prefs));
}

void SettingsController::finishRecording() {
    recordingAction_.reset();
    recordedStrokes_.clear();
    recordingOriginalShortcut_.reset();
    refreshKeyBindings();
    Q_EMIT recordingChanged();
}

void SettingsController::cancelRecording() {
    if (recordingAction_) {
        KeyBindingPreferences prefs = model_.keyBindings();
        if (recordingOriginalShortcut_) prefs.customShortcuts[*recordingAction_] = *recordingOriginalShortcut_;
        else prefs.customShortcuts.erase(*recordingAction_);
        setKeyBindings(std::move(prefs));
    }
    finishRecording();
}

// ---- agents header ----

void SettingsController::importLaunchProfiles(const QUrl& file) {
    if (file.isEmpty()) return;
    auto data = readFile(file);
    if (!data) return showAlert("Launch profile failed", data.error());
    auto imported = model_.importLaunchProfiles(*data);
    if (!imported) showAlert("Launch profile failed", imported.error().message());
}

void SettingsController::exportLaunchProfiles(const QUrl& file) {
    if (file.isEmpty()) return;
    if (auto error = writeFile(file, model_.exportLaunchProfiles().data)) showAlert("Launch profile failed", *error);
}

void SettingsController::addLaunchProfile() { model_.addLaunchProfile(); }
void SettingsController::resetLaunchProfiles() { model_.setLaunchProfiles(AgentLaunchProfile::defaultProfiles()); }
QString SettingsController::launchProfilesFileName() const { return q(std::string(LaunchProfileStore::allFileName)); }

// ---- data ----

QString SettingsController::migrationNotice() const {
    return model_.themeMigrationNotice() ? q(*model_.themeMigrationNotice()) : QString();
}

void SettingsController::dismissNotice() { model_.setThemeMigrationNotice(std::nullopt); }

void SettingsController::openOnboarding() {
    if (services_.openOnboarding) services_.openOnboarding();
}

QString SettingsController::backupFileName() const { return q(DranvelBackup::suggestedFileName(dates::now())); }

std::string SettingsController::backupReport(const SettingsServices::BackupReport& report) {
    const size_t projects = report.manifest.projects.size();
    std::string text = QLocale().formattedDataSize(report.bytes, 1, QLocale::DataSizeTraditionalFormat).toStdString();
    text += " — " + std::to_string(projects) + " project" + (projects == 1 ? "" : "s") + "\n\n";
    std::vector<std::pair<std::string, int64_t>> counts(report.manifest.counts.begin(), report.manifest.counts.end());
    std::sort(counts.begin(), counts.end());
    for (size_t i = 0; i < counts.size(); ++i) {
        if (i) text += "\n";
        text += counts[i].first + ": " + std::to_string(counts[i].second);
    }
    return text;
}

std::string SettingsController::restoreReport(const DranvelBackup::Manifest& manifest, const std::string& currentHome) {
    QDateTime taken = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(manifest.createdAt.time_since_epoch()).count());
    std::string text = "From a backup taken " + QLocale().toString(taken, QLocale::ShortFormat).toStdString() +
                       " on Dranvel " + manifest.appVersion + ".\n";
    if (manifest.homeDirectory != currentHome)
        text += "\nIt came from " + manifest.homeDirectory + ", so every stored path was relocated to this account.\n";
    text += "\nQuit and reopen Dranvel now.";
    return text;
}

void SettingsController::backUpEverything(const QUrl& file) {
    if (file.isEmpty() || !services_.backUp) return;
    auto made = services_.backUp(pathOf(file), dates::now());
    if (!made) return showAlert("Settings backup failed", made.error());
    showAlert("Backed up", backupReport(*made));
}

void SettingsController::restoreEverything(const QUrl& file) {
    if (file.isEmpty() || !services_.restore) return;
    auto restored = services_.restore(pathOf(file));
    if (!restored) return showAlert("Settings backup failed", restored.error());
    std::string home = services_.homeDirectory ? services_.homeDirectory() : paths::home().string();
    showAlert("Restored", restoreReport(restored->manifest, home));
}

void SettingsController::exportSettings(const QUrl& file) {
    if (file.isEmpty()) return;
    auto exported = model_.exportSettings();
    if (!exported) return showAlert("Settings backup failed", exported.error().message());
    if (auto error = writeFile(file, exported->data)) showAlert("Settings backup failed", *error);
}

void SettingsController::importSettings(const QUrl& file) {
    if (file.isEmpty()) return;
    auto data = readFile(file);
    if (!data) return showAlert("Settings backup failed", data.error());
    auto imported = model_.importSettings(*data);
    if (!imported) showAlert("Settings backup failed", imported.error().message());
}

QString SettingsController::settingsFileName() const { return q(std::string(SettingsBackup::fileName)); }
QString SettingsController::themesFileName() const { return q(std::string(ThemeProfileStore::allFileName)); }
QString SettingsController::keyBindingsFileName() const { return q(std::string(SettingsBackup::keyBindingsFileName)); }

void SettingsController::resetAllSettings() {
    model_.reset();
    model_.setTerminalThemePair(TerminalThemePair::controlRoom());
    model_.setKeyBindings(KeyBindingPreferences{});
    model_.setLaunchProfiles(AgentLaunchProfile::defaultProfiles());
    model_.setThemeProfiles({});
    model_.setThemeMigrationNotice(std::nullopt);
}

// ---- updates ----

QString SettingsController::updateChannel() const {
    return q(UpdateChannel::fromStored(defaults_.string(UpdateChannel::defaultsKey)).stored());
}

void SettingsController::setUpdateChannel(const QString& raw) {
    auto channel = UpdateChannel::fromRawValue(raw.toStdString());
    if (!channel) return;
    defaults_.setString(UpdateChannel::defaultsKey, channel->stored());
    Q_EMIT storedPreferencesChanged();
}

QString SettingsController::feedURL() const {
    return q(UpdateChannel::fromStored(defaults_.string(UpdateChannel::defaultsKey)).feedURL());
}

void SettingsController::checkForUpdates() {
    if (services_.checkForUpdates) services_.checkForUpdates();
}

QUrl SettingsController::stableDiskImageURL() {
    return QUrl(QString::fromUtf8(UpdateChannel::feedHost) + QStringLiteral("/download/Dranvel.dmg"));
}

void SettingsController::reinstallStable() {
    QUrl url = stableDiskImageURL();
    // Only a secure address is handed to the desktop.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return;
    if (services_.openURL) services_.openURL(url);
    else QDesktopServices::openUrl(url);
}

// ---- files ----

std::optional<std::string> SettingsController::writeFile(const QUrl& file, const std::string& data) {
    auto written = files::writeAtomically(pathOf(file), data);
    if (!written) return written.error().message;
    return std::nullopt;
}

Result<std::string, std::string> SettingsController::readFile(const QUrl& file) {
    auto read = files::readOrError(pathOf(file));
    if (!read) return unexpected(read.error().message);
    return *read;
}

}  // namespace kestrune
