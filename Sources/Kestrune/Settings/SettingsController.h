#pragma once
// The settings window's state and actions: the selected page, the search text, the alert, the
// theme-profile box, the shortcut recorder and every page's controls. Pages change preferences
// only through the one ThemeModel, which saves each change at once; what the pages show follows
// the model (and the stored preferences) whoever changed them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "Settings/AgentsPageController.h"
#include "Settings/ForgePageController.h"
#include "Settings/KeyBindingFilter.h"
#include "Settings/KeyBindingRowsModel.h"
#include "Settings/RemotesPageController.h"
#include "Settings/SettingsPanel.h"
#include "Settings/VoicePageController.h"
#include "Support/Dates.h"
#include "Support/Result.h"
#include "Workspace/DranvelBackup.h"

#include <QQuickWindow>
class QKeyEvent;

namespace kestrune {

class SSHTunnelManager;
class ThemeModel;
class UserDefaults;

// What the settings window needs of the application shell; the shell fills it. A hook left
// empty makes its control do nothing.
struct SettingsServices {
    struct BackupReport {
        DranvelBackup::Manifest manifest;
        int64_t bytes = 0;
    };
    struct RestoreReport {
        DranvelBackup::Manifest manifest;
    };
    // Writes a full backup to the archive, dated `now`; the error is the text to show.
    std::function<Result<BackupReport, std::string>(const std::filesystem::path& archive, Date now)> backUp;
    // Restores from the archive, all or nothing; the error is the text to show.
    std::function<Result<RestoreReport, std::string>(const std::filesystem::path& archive)> restore;
    std::function<void()> checkForUpdates;
    std::function<void()> openOnboarding;
    // After the notch preference was stored.
    std::function<void()> notchOverlayChanged;
    // Opens an address with the desktop's handler; unset: QDesktopServices.
    std::function<void(const QUrl&)> openURL;
    // The home folder a restored backup is compared against; unset: the current one.
    std::function<std::string()> homeDirectory;
    // After the automation preference changed: start or stop the automation socket.
    std::function<void(bool on)> automationEnabledChanged;
    // "Add Hermes agent…" and a host row's "Connect to Hermes" (the command to run in a pane).
    std::function<void()> addHermes;
    std::function<void(const std::string& command)> connectHermes;
    // The remote hosts' tunnels; unset: the application's.
    SSHTunnelManager* tunnels = nullptr;
};

class SettingsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application shell")

    // Shell.
    Q_PROPERTY(int selectedPanel READ selectedPanel NOTIFY selectedPanelChanged)
    Q_PROPERTY(QStringList panelTitles READ panelTitles CONSTANT)
    Q_PROPERTY(QStringList panelSymbols READ panelSymbols CONSTANT)
    Q_PROPERTY(QString panelTitle READ panelTitle NOTIFY selectedPanelChanged)
    Q_PROPERTY(QString panelSubtitle READ panelSubtitle NOTIFY subtitleChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool hasAlert READ hasAlert NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)

    // The pages with state of their own.
    Q_PROPERTY(kestrune::AgentsPageController* agents READ agents CONSTANT)
    Q_PROPERTY(kestrune::ForgePageController* forge READ forge CONSTANT)
    Q_PROPERTY(kestrune::VoicePageController* voice READ voice CONSTANT)
    Q_PROPERTY(kestrune::RemotesPageController* remotes READ remotes CONSTANT)

    // Counts every change of the model, for bindings that read it through functions.
    Q_PROPERTY(int revision READ revision NOTIFY modelChanged)

    // Appearance.
    Q_PROPERTY(QString selectedThemeID READ selectedThemeID WRITE setSelectedThemeID NOTIFY modelChanged)
    Q_PROPERTY(QStringList appThemeTitles READ appThemeTitles NOTIFY modelChanged)
    Q_PROPERTY(QStringList appThemeValues READ appThemeValues NOTIFY modelChanged)
    Q_PROPERTY(QStringList presetIDs READ presetIDs CONSTANT)
    Q_PROPERTY(int appearanceMode READ appearanceMode WRITE setAppearanceMode NOTIFY modelChanged)
    Q_PROPERTY(bool notchOverlay READ notchOverlay WRITE setNotchOverlay NOTIFY storedPreferencesChanged)
    Q_PROPERTY(bool movingStars READ movingStars WRITE setMovingStars NOTIFY modelChanged)
    Q_PROPERTY(int backgroundMode READ backgroundMode WRITE setBackgroundMode NOTIFY modelChanged)
    Q_PROPERTY(QString customBackgroundFile READ customBackgroundFile NOTIFY modelChanged)
    Q_PROPERTY(double customBackgroundDim READ customBackgroundDim WRITE setCustomBackgroundDim NOTIFY modelChanged)

    // Theme profiles.
    Q_PROPERTY(QStringList themeProfileNames READ themeProfileNames NOTIFY modelChanged)
    Q_PROPERTY(QStringList themeProfileIDs READ themeProfileIDs NOTIFY modelChanged)
    Q_PROPERTY(QString themeProfileName READ themeProfileName WRITE setThemeProfileName NOTIFY themeProfileChanged)
    Q_PROPERTY(QString selectedThemeProfileID READ selectedThemeProfileID WRITE selectThemeProfile NOTIFY themeProfileChanged)
    Q_PROPERTY(QString themeProfileStatus READ themeProfileStatus NOTIFY themeProfileChanged)
    Q_PROPERTY(QString defaultThemeProfileName READ defaultThemeProfileName NOTIFY modelChanged)
    Q_PROPERTY(QString themeProfileFileName READ themeProfileFileName NOTIFY themeProfileChanged)

    // Terminal.
    Q_PROPERTY(QString selectedTerminalThemeID READ selectedTerminalThemeID WRITE setSelectedTerminalThemeID NOTIFY modelChanged)
    Q_PROPERTY(QStringList terminalThemeTitles READ terminalThemeTitles NOTIFY modelChanged)
    Q_PROPERTY(QStringList terminalThemeValues READ terminalThemeValues NOTIFY modelChanged)
    Q_PROPERTY(QStringList terminalPresetIDs READ terminalPresetIDs CONSTANT)
    Q_PROPERTY(double terminalOpacity READ terminalOpacity WRITE setTerminalOpacity NOTIFY modelChanged)
    Q_PROPERTY(double terminalFontScale READ terminalFontScale WRITE setTerminalFontScale NOTIFY modelChanged)

    // Keybinds.
    Q_PROPERTY(int keyBindingProfile READ keyBindingProfile WRITE setKeyBindingProfile NOTIFY modelChanged)
    Q_PROPERTY(int keyBindingFilter READ keyBindingFilter WRITE setKeyBindingFilter NOTIFY keyBindingsViewChanged)
    Q_PROPERTY(QString keyBindingSummary READ keyBindingSummary NOTIFY keyBindingsViewChanged)
    Q_PROPERTY(bool keyBindingsEmpty READ keyBindingsEmpty NOTIFY keyBindingsViewChanged)
    Q_PROPERTY(QString recordingAction READ recordingAction NOTIFY recordingChanged)
    Q_PROPERTY(kestrune::KeyBindingRowsModel* workspaceRows READ workspaceRows CONSTANT)
    Q_PROPERTY(kestrune::KeyBindingRowsModel* tabRows READ tabRows CONSTANT)
    Q_PROPERTY(kestrune::KeyBindingRowsModel* paneRows READ paneRows CONSTANT)

    // Data.
    Q_PROPERTY(QString migrationNotice READ migrationNotice NOTIFY modelChanged)
    Q_PROPERTY(bool canOpenOnboarding READ canOpenOnboarding CONSTANT)
    Q_PROPERTY(QString backupFileName READ backupFileName NOTIFY selectedPanelChanged)

    // Updates.
    Q_PROPERTY(QString updateChannel READ updateChannel WRITE setUpdateChannel NOTIFY storedPreferencesChanged)
    Q_PROPERTY(QString feedURL READ feedURL NOTIFY storedPreferencesChanged)

public:
    SettingsController(ThemeModel& model, SettingsServices services, SettingsPanel initialPanel = SettingsPanel::appearance,
                       QString initialSearchText = {}, QObject* parent = nullptr);
    ~SettingsController() override;

    ThemeModel& model() const { return model_; }
    const SettingsServices& services() const { return services_; }
    AgentsPageController* agents() const { return agents_; }
    ForgePageController* forge() const { return forge_; }
    VoicePageController* voice() const { return voice_; }
    RemotesPageController* remotes() const { return remotes_; }
    int revision() const { return revision_; }

    // Shell.
    int selectedPanel() const { return int(panel_); }
    SettingsPanel panel() const { return panel_; }
    QStringList panelTitles() const;
    QStringList panelSymbols() const;
    QString panelTitle() const;
    QString panelSubtitle() const;
    Q_INVOKABLE QString subtitleOf(int panel) const;
    // A sidebar press: the panel, and an empty search, every time.
    Q_INVOKABLE void selectPanel(int panel);
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    const std::optional<SettingsAlert>& alert() const { return alert_; }
    bool hasAlert() const { return alert_.has_value(); }
    QString alertTitle() const;
    QString alertMessage() const;
    void showAlert(std::string title, std::string message);
    Q_INVOKABLE void clearAlert();
    // Watches the window's keys for the recorder and ends a recording when the window hides.
    Q_INVOKABLE void attachWindow(QQuickWindow* window);

    // Appearance.
    QString selectedThemeID() const;
    void setSelectedThemeID(const QString& id);
    QStringList appThemeTitles() const;
    QStringList appThemeValues() const;
    QStringList presetIDs() const;
    Q_INVOKABLE QString presetName(const QString& id) const;
    Q_INVOKABLE bool presetAnimated(const QString& id) const;
    // A colour of a built-in theme card: "palette.<field>", "status.<field>", and of its terminal
    // theme "terminal.background" (at its opacity) or "terminal.ansi<N>".
    Q_INVOKABLE QColor presetColor(const QString& id, const QString& key) const;
    Q_INVOKABLE void choosePreset(const QString& id);
    int appearanceMode() const;
    void setAppearanceMode(int mode);
    Q_INVOKABLE void resetAppearance();
    bool notchOverlay() const;
    void setNotchOverlay(bool on);
    // The current theme's fields: "palette.<name>", "status.<name>", "surfaces.<name>",
    // "space.<name>", "typography.uiScale". Every write marks the theme custom.
    Q_INVOKABLE QColor themeColor(const QString& field) const;
    Q_INVOKABLE void setThemeColor(const QString& field, const QColor& color);
    Q_INVOKABLE double themeNumber(const QString& field) const;
    Q_INVOKABLE void setThemeNumber(const QString& field, double value);
    bool movingStars() const;
    void setMovingStars(bool on);
    int backgroundMode() const;
    void setBackgroundMode(int mode);
    QString customBackgroundFile() const;
    double customBackgroundDim() const;
    void setCustomBackgroundDim(double dim);
    Q_INVOKABLE void chooseBackgroundFile(const QUrl& file);
    Q_INVOKABLE void removeBackground();

    // Theme profiles.
    QStringList themeProfileNames() const;
    QStringList themeProfileIDs() const;
    QString themeProfileName() const { return themeProfileName_; }
    void setThemeProfileName(const QString& name);
    QString selectedThemeProfileID() const { return selectedThemeProfileID_; }
    void selectThemeProfile(const QString& id);
    QString themeProfileStatus() const { return themeProfileStatus_; }
    QString defaultThemeProfileName() const;
    QString activeThemeProfileName() const;
    QString themeProfileFileName() const;
    Q_INVOKABLE void saveThemeProfile();
    Q_INVOKABLE void exportThemeProfile(const QUrl& file);
    Q_INVOKABLE void exportThemeProfiles(const QUrl& file);
    Q_INVOKABLE void importThemeProfile(const QUrl& file);
    Q_INVOKABLE void deleteThemeProfile();

    // Terminal.
    QString selectedTerminalThemeID() const;
    void setSelectedTerminalThemeID(const QString& id);
    QStringList terminalThemeTitles() const;
    QStringList terminalThemeValues() const;
    QStringList terminalPresetIDs() const;
    Q_INVOKABLE QString terminalPresetName(const QString& id) const;
    // "background", "foreground", "ansi<N>" of a built-in terminal theme's dark member.
    Q_INVOKABLE QColor terminalPresetColor(const QString& id, const QString& key) const;
    Q_INVOKABLE void chooseTerminalPreset(const QString& id);
    Q_INVOKABLE void resetTerminal();
    // The terminal theme in use: "background", "foreground", "cursor", "selection", "ansi<N>".
    Q_INVOKABLE QColor terminalColor(const QString& field) const;
    Q_INVOKABLE void setTerminalColor(const QString& field, const QColor& color);
    double terminalOpacity() const;
    void setTerminalOpacity(double value);
    double terminalFontScale() const;
    void setTerminalFontScale(double value);

    // Keybinds.
    int keyBindingProfile() const;
    void setKeyBindingProfile(int profile);
    Q_INVOKABLE QStringList keyBindingProfileTitles() const;
    Q_INVOKABLE QStringList keyBindingFilterTitles() const;
    int keyBindingFilter() const { return int(filter_); }
    void setKeyBindingFilter(int filter);
    QString keyBindingSummary() const;
    bool keyBindingsEmpty() const;
    KeyBindingRowsModel* workspaceRows() { return &workspaceRows_; }
    KeyBindingRowsModel* tabRows() { return &tabRows_; }
    KeyBindingRowsModel* paneRows() { return &paneRows_; }
    Q_INVOKABLE void setShortcutText(const QString& action, const QString& text);
    Q_INVOKABLE void clearShortcut(const QString& action);
    Q_INVOKABLE void resetKeyBindings();
    Q_INVOKABLE void exportKeyBindings(const QUrl& file);
    Q_INVOKABLE void importKeyBindings(const QUrl& file);
    QString recordingAction() const;
    bool isRecording() const { return recordingAction_.has_value(); }
    Q_INVOKABLE void startRecording(const QString& action);
    void record(const KeyBindingStroke& stroke);
    Q_INVOKABLE void finishRecording();
    Q_INVOKABLE void cancelRecording();
    // The recorder's look at one key press of the settings window; true: consumed.
    bool handleRecorderKey(const QKeyEvent& event);

    // Agents header.
    Q_INVOKABLE void importLaunchProfiles(const QUrl& file);
    Q_INVOKABLE void exportLaunchProfiles(const QUrl& file);
    Q_INVOKABLE void addLaunchProfile();
    Q_INVOKABLE void resetLaunchProfiles();
    Q_INVOKABLE QString launchProfilesFileName() const;

    // Data.
    QString migrationNotice() const;
    Q_INVOKABLE void dismissNotice();
    bool canOpenOnboarding() const { return bool(services_.openOnboarding); }
    Q_INVOKABLE void openOnboarding();
    QString backupFileName() const;
    Q_INVOKABLE void backUpEverything(const QUrl& file);
    Q_INVOKABLE void restoreEverything(const QUrl& file);
    Q_INVOKABLE void exportSettings(const QUrl& file);
    Q_INVOKABLE void importSettings(const QUrl& file);
    Q_INVOKABLE QString settingsFileName() const;
    Q_INVOKABLE QString themesFileName() const;
    Q_INVOKABLE QString keyBindingsFileName() const;
    // After the user confirmed.
    Q_INVOKABLE void resetAllSettings();

    // Updates.
    QString updateChannel() const;
    void setUpdateChannel(const QString& raw);
    QString feedURL() const;
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void reinstallStable();
    static QUrl stableDiskImageURL();

    // Writes the data atomically to the file; the error text on failure.
    static std::optional<std::string> writeFile(const QUrl& file, const std::string& data);

    // Texts of the reports, here so tests reach them.
    static std::string backupReport(const SettingsServices::BackupReport& report);
    static std::string restoreReport(const DranvelBackup::Manifest& manifest, const std::string& currentHome);

Q_SIGNALS:
    void selectedPanelChanged();
    void subtitleChanged();
    void searchTextChanged();
    void alertChanged();
    void modelChanged();
    void storedPreferencesChanged();
    void themeProfileChanged();
    void keyBindingsViewChanged();
    void recordingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshKeyBindings();
    void setKeyBindings(KeyBindingPreferences prefs);
    static Result<std::string, std::string> readFile(const QUrl& file);

    ThemeModel& model_;
    SettingsServices services_;
    UserDefaults& defaults_;
    size_t defaultsObserver_ = 0;
    SettingsPanel panel_;
    QString searchText_;
    std::optional<SettingsAlert> alert_;
    QString themeProfileName_;
    QString selectedThemeProfileID_;
    QString themeProfileStatus_;
    KeyBindingFilter filter_ = KeyBindingFilter::all;
    std::optional<KeyBindingAction> recordingAction_;
    std::vector<KeyBindingStroke> recordedStrokes_;
    std::optional<std::string> recordingOriginalShortcut_;
    KeyBindingRowsModel workspaceRows_{QStringLiteral("Workspace")};
    KeyBindingRowsModel tabRows_{QStringLiteral("Tabs")};
    KeyBindingRowsModel paneRows_{QStringLiteral("Panes")};
    QPointer<QQuickWindow> window_;
    int revision_ = 0;
    AgentsPageController* agents_ = nullptr;
    ForgePageController* forge_ = nullptr;
    VoicePageController* voice_ = nullptr;
    RemotesPageController* remotes_ = nullptr;
};

}  // namespace kestrune
