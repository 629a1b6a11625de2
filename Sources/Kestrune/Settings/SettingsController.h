#pragma once
// The settings window's shell: the selected page, the search text and the alert, and one
// controller per page. Pages change preferences only through the one ThemeModel, which saves each
// change at once; what the pages show follows the model (and the stored preferences) whoever
// changed them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "Settings/AgentsPageController.h"
#include "Settings/AppearancePageController.h"
#include "Settings/DataPageController.h"
#include "Settings/ForgePageController.h"
#include "Settings/KeybindingsPageController.h"
#include "Settings/RemotesPageController.h"
#include "Settings/SettingsPanel.h"
#include "Settings/TerminalPageController.h"
#include "Settings/UpdatesPageController.h"
#include "Settings/VoicePageController.h"
#include "Support/Dates.h"
#include "Support/Result.h"
#include "Workspace/DranvelBackup.h"

#include <QQuickWindow>

namespace kestrune {

class SSHTunnelManager;
class ThemeModel;

// What the settings window needs of the application shell; the shell fills it. A hook left
// empty makes its control do nothing.
struct SettingsServices {
    using BackupReport = DataPageController::BackupReport;
    struct RestoreReport {
        DranvelBackup::Manifest manifest;
    };
    // Writes a full backup to the archive, dated `now`; the error is the text to show.
    std::function<Result<BackupReport, std::string>(const std::filesystem::path& archive, Date now)> backUp;
    // Reads what the archive holds without replacing anything; the error is the text to show.
    std::function<Result<DranvelBackup::Manifest, std::string>(const std::filesystem::path& archive)> inspectBackup;
    // Restores from the archive, all or nothing; the error is the text to show.
    std::function<Result<RestoreReport, std::string>(const std::filesystem::path& archive)> restore;
    // Checks for updates and tells `report` what came of it, in a sentence.
    std::function<void(std::function<void(const std::string& result)> report)> checkForUpdates;
    // Fetches the stable build again (or says how the package manager does it), reported alike.
    std::function<void(std::function<void(const std::string& result)> report)> reinstallStable;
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

    Q_PROPERTY(int selectedPanel READ selectedPanel NOTIFY selectedPanelChanged)
    Q_PROPERTY(QStringList panelTitles READ panelTitles CONSTANT)
    Q_PROPERTY(QStringList panelSymbols READ panelSymbols CONSTANT)
    Q_PROPERTY(QString panelTitle READ panelTitle NOTIFY selectedPanelChanged)
    Q_PROPERTY(QString panelSubtitle READ panelSubtitle NOTIFY subtitleChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool hasAlert READ hasAlert NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)

    // The pages.
    Q_PROPERTY(kestrune::AppearancePageController* appearance READ appearance CONSTANT)
    Q_PROPERTY(kestrune::TerminalPageController* terminal READ terminal CONSTANT)
    Q_PROPERTY(kestrune::KeybindingsPageController* keybindings READ keybindings CONSTANT)
    Q_PROPERTY(kestrune::DataPageController* data READ data CONSTANT)
    Q_PROPERTY(kestrune::UpdatesPageController* updates READ updates CONSTANT)
    Q_PROPERTY(kestrune::AgentsPageController* agents READ agents CONSTANT)
    Q_PROPERTY(kestrune::ForgePageController* forge READ forge CONSTANT)
    Q_PROPERTY(kestrune::VoicePageController* voice READ voice CONSTANT)
    Q_PROPERTY(kestrune::RemotesPageController* remotes READ remotes CONSTANT)

public:
    SettingsController(ThemeModel& model, SettingsServices services, SettingsPanel initialPanel = SettingsPanel::appearance,
                       QString initialSearchText = {}, QObject* parent = nullptr);
    ~SettingsController() override;

    ThemeModel& model() const { return model_; }
    const SettingsServices& services() const { return services_; }
    AppearancePageController* appearance() const { return appearance_; }
    TerminalPageController* terminal() const { return terminal_; }
    KeybindingsPageController* keybindings() const { return keybindings_; }
    DataPageController* data() const { return data_; }
    UpdatesPageController* updates() const { return updates_; }
    AgentsPageController* agents() const { return agents_; }
    ForgePageController* forge() const { return forge_; }
    VoicePageController* voice() const { return voice_; }
    RemotesPageController* remotes() const { return remotes_; }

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
    // Hands the window's keys to the shortcut recorder.
    Q_INVOKABLE void attachWindow(QQuickWindow* window);

    // The pages' files: a chosen address as a path, written atomically (the error text on
    // failure).
    static std::filesystem::path localPath(const QUrl& file);
    static std::optional<std::string> writeFile(const QUrl& file, const std::string& data);
    // The most a picked settings, profile or keybindings file may hold: each is a few KB.
    static constexpr size_t maxPickedBytes = size_t(1) << 20;
    // A picked file read on the pool, then `done` on the GUI thread with its text or why it was
    // not read ("big.json was not read: it is 10.9 MB, more than the 1.0 MB a settings file may
    // hold."). Nothing comes after the controller is gone.
    void readPicked(const QUrl& file, std::function<void(Result<std::string, std::string>)> done);
    // Picked files still being read (tests wait for none).
    int readsInFlight() const { return readsInFlight_; }

Q_SIGNALS:
    void selectedPanelChanged();
    void subtitleChanged();
    void searchTextChanged();
    void alertChanged();

private:
    ThemeModel& model_;
    SettingsServices services_;
    SettingsPanel panel_;
    QString searchText_;
    std::optional<SettingsAlert> alert_;
    int readsInFlight_ = 0;
    AppearancePageController* appearance_ = nullptr;
    TerminalPageController* terminal_ = nullptr;
    KeybindingsPageController* keybindings_ = nullptr;
    DataPageController* data_ = nullptr;
    UpdatesPageController* updates_ = nullptr;
    AgentsPageController* agents_ = nullptr;
    ForgePageController* forge_ = nullptr;
    VoicePageController* voice_ = nullptr;
    RemotesPageController* remotes_ = nullptr;
};

}  // namespace kestrune
