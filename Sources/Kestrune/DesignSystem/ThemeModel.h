#pragma once
// The one preferences object of the application: themes, appearance, background, key bindings,
// profiles and the agent preferences. Every assignment is written back to the standard user
// defaults at once (unless the model was made for a fixture), and observers hear of it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFuture>
#include <QObject>

#include "Chat/ChatPermissionMode.h"
#include "Support/Result.h"
#include "Themes/AgentViewPreference.h"
#include "Themes/BackgroundStore.h"
#include "Themes/KeyBindingPreferences.h"
#include "Themes/PreferenceStores.h"
#include "Themes/SettingsBackup.h"
#include "Themes/ThemePair.h"
#include "Themes/ThemeProfile.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

class ExecutorStore;
class ForgeAccountStore;
class RemoteHostStore;

struct CustomBackgroundResolved {
    std::filesystem::path url;
    BackgroundMedia media = BackgroundMedia::image;
    double dim = 0;
    bool operator==(const CustomBackgroundResolved&) const = default;
};

struct SettingsBackupExport {
    SettingsBackup backup;
    std::string data;
    std::string fileName;
};
struct KeyBindingExport {
    KeyBindingPreferences preferences;
    std::string data;
    std::string fileName;
};
struct LaunchProfileExport {
    AgentLaunchProfile profile;
    std::string data;
    std::string fileName;
};
struct LaunchProfilesExport {
    std::vector<AgentLaunchProfile> profiles;
    std::string data;
    std::string fileName;
};
struct ThemeProfileExport {
    ThemeProfile profile;
    std::string data;
    std::string fileName;
};
struct ThemeProfilesExport {
    std::vector<ThemeProfile> profiles;
    std::string data;
    std::string fileName;
};

// The stores the settings pages edit. The model only holds them: the application's are made
// and handed in by the composition root; a store left out is not there.
struct ThemeModelStores {
    ForgeAccountStore* forgeAccounts = nullptr;
    ExecutorStore* executors = nullptr;
    RemoteHostStore* remoteHosts = nullptr;
};

class ThemeModel : public QObject {
    Q_OBJECT
public:
    enum class Property {
        themePair, terminalThemePair, appearanceMode, backgroundMode, customBackgroundFile, customBackgroundDim,
        systemIsDark, keyBindings, themeProfiles, launchProfiles, defaultLaunchInWorktree, automationEnabled,
        quietAgents, agentView, chatPermissionMode, memoryJanitorEnabled, memoryNotesFolder, themeMigrationNotice,
        desktopHighContrast,
    };
    Q_ENUM(Property)

    struct Values {
        ThemePair themePair = ThemePair::controlRoom();
        KeyBindingPreferences keyBindings;
        TerminalThemePair terminalThemePair = TerminalThemePair::controlRoom();
        AppearanceMode appearanceMode = AppearanceMode::system;
        BackgroundMode backgroundMode = BackgroundMode::animatedSpace;
        std::optional<std::string> customBackgroundFile;
        double customBackgroundDim = 0.35;
        std::vector<ThemeProfile> themeProfiles;
        std::vector<AgentLaunchProfile> launchProfiles = AgentLaunchProfile::defaultProfiles();
        bool defaultLaunchInWorktree = false;
        bool automationEnabled = true;
        bool quietAgents = true;
        AgentViewPreference agentView = AgentViewPreference::terminal;
        ChatPermissionMode chatPermissionMode = ChatPermissionMode::ask;
        bool memoryJanitorEnabled = false;
        std::string memoryNotesFolder;
    };

    using Stores = ThemeModelStores;

    // Takes the values as they are (no clamp, no enforcement, no write-back). Stores passed in
    // must outlive the model.
    ThemeModel(Values values, bool persistsChanges, Stores stores = {}, QObject* parent = nullptr);
    // Every value read from the standard user defaults, in the launch order, then the stores
    // handed in; writing back.
    static std::unique_ptr<ThemeModel> loadFromDefaults(QObject* parent = nullptr);
    static Values storedValues();

    bool persistsChanges() const { return persistsChanges_; }

    const ThemePair& themePair() const { return v_.themePair; }
    void setThemePair(ThemePair pair);
    const TerminalThemePair& terminalThemePair() const { return v_.terminalThemePair; }
    void setTerminalThemePair(TerminalThemePair pair);
    AppearanceMode appearanceMode() const { return v_.appearanceMode; }
    void setAppearanceMode(AppearanceMode mode);
    BackgroundMode backgroundMode() const { return v_.backgroundMode; }
    void setBackgroundMode(BackgroundMode mode);
    const std::optional<std::string>& customBackgroundFile() const { return v_.customBackgroundFile; }
    void setCustomBackgroundFile(std::optional<std::string> name);
    double customBackgroundDim() const { return v_.customBackgroundDim; }
    void setCustomBackgroundDim(double dim);
    const BackgroundStore& backgroundStore() const { return backgroundStore_; }
    bool systemIsDark() const { return systemIsDark_; }
    void setSystemIsDark(bool dark);
    const KeyBindingPreferences& keyBindings() const { return v_.keyBindings; }
    void setKeyBindings(KeyBindingPreferences prefs);
    const std::vector<ThemeProfile>& themeProfiles() const { return v_.themeProfiles; }
    void setThemeProfiles(std::vector<ThemeProfile> profiles);
    const std::vector<AgentLaunchProfile>& launchProfiles() const { return v_.launchProfiles; }
    void setLaunchProfiles(std::vector<AgentLaunchProfile> profiles);
    bool defaultLaunchInWorktree() const { return v_.defaultLaunchInWorktree; }
    void setDefaultLaunchInWorktree(bool on);
    bool automationEnabled() const { return v_.automationEnabled; }
    void setAutomationEnabled(bool on);
    bool quietAgents() const { return v_.quietAgents; }
    void setQuietAgents(bool on);
    AgentViewPreference agentView() const { return v_.agentView; }
    void setAgentView(AgentViewPreference view);
    ChatPermissionMode chatPermissionMode() const { return v_.chatPermissionMode; }
    void setChatPermissionMode(ChatPermissionMode mode);
    bool memoryJanitorEnabled() const { return v_.memoryJanitorEnabled; }
    void setMemoryJanitorEnabled(bool on);
    const std::string& memoryNotesFolder() const { return v_.memoryNotesFolder; }
    void setMemoryNotesFolder(std::string folder);
    const std::optional<std::string>& themeMigrationNotice() const { return themeMigrationNotice_; }
    void setThemeMigrationNotice(std::optional<std::string> notice);
    ForgeAccountStore* forgeAccounts() const { return forgeAccounts_; }
    ExecutorStore* executors() const { return executors_; }
    RemoteHostStore* remoteHosts() const { return remoteHosts_; }

    // While the desktop asks for high contrast, the theme shown is the stored one with its text,
    // borders and status colours raised to the high-contrast targets; nothing stored changes.
    bool desktopHighContrast() const { return desktopHighContrast_; }
    void setDesktopHighContrast(bool on);
    // Reads the desktop's high-contrast setting on a pool thread (GIO and its settings backend
    // load there, off the start's path) and follows it when the answer comes; the future ends
    // once it has.
    QFuture<void> followDesktopContrast();

    // The members the current appearance selects: as shown, and as stored (what an editor edits).
    bool showsDark() const { return kestrune::showsDark(v_.appearanceMode, systemIsDark_); }
    const KestruneTheme& theme() const {
        return (desktopHighContrast_ ? highContrastPair_ : v_.themePair).resolved(showsDark());
    }
    const KestruneTheme& storedTheme() const { return v_.themePair.resolved(showsDark()); }
    // Replaces the stored member the appearance selects.
    void setTheme(const KestruneTheme& theme);
    const TerminalTheme& terminalTheme() const { return v_.terminalThemePair.resolved(showsDark()); }
    void setTerminalTheme(const TerminalTheme& theme);

    std::optional<CustomBackgroundResolved> activeCustomBackground() const;
    void reset();

    // Re-writes the agents' status artifacts after a stored change of the quiet preference: by
    // default the real provisioning into the instance root. Its error is logged, never shown;
    // the preference stays stored.
    using Reprovision = std::function<Result<void, std::string>(const std::filesystem::path& root, bool quiet)>;
    void setReprovision(Reprovision reprovision) { reprovision_ = std::move(reprovision); }

    // Launch profiles.
    AgentLaunchProfile addLaunchProfile();
    std::optional<AgentLaunchProfile> duplicateLaunchProfile(const std::string& id);
    void deleteLaunchProfile(const std::string& id);
    void updateLaunchProfile(const std::string& id, const std::function<void(AgentLaunchProfile&)>& mutate);
    Result<LaunchProfileExport, PreferencesError> exportLaunchProfile(const std::string& id) const;
    LaunchProfilesExport exportLaunchProfiles() const;
    Result<std::vector<AgentLaunchProfile>, PreferencesError> importLaunchProfiles(std::string_view data);
    Result<AgentLaunchProfile, PreferencesError> importLaunchProfile(std::string_view data);

    // Theme profiles.
    Result<ThemeProfile, PreferencesError> saveThemeProfile(std::string_view name);
    Result<ThemeProfileExport, PreferencesError> exportThemeProfile(std::string_view name) const;
    void deleteThemeProfile(const std::string& id);
    Result<ThemeProfilesExport, PreferencesError> exportThemeProfiles() const;
    Result<std::vector<ThemeProfile>, PreferencesError> importThemeProfiles(std::string_view data);
    Result<ThemeProfile, PreferencesError> importThemeProfile(std::string_view data);

    // Settings and key-binding files.
    Result<SettingsBackupExport, PreferencesError> exportSettings() const;
    Result<SettingsBackup, PreferencesError> importSettings(std::string_view data);
    KeyBindingExport exportKeyBindings() const;
    Result<KeyBindingPreferences, PreferencesError> importKeyBindings(std::string_view data);

Q_SIGNALS:
    // After every assignment of an observable member, with the new value in place.
    void changed(ThemeModel::Property property);
    // The resolved theme or terminal theme may differ.
    // The key bindings or the launch profiles (and so their shortcuts) changed.
    void bindingsChanged();
    void themeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void notify(Property property);
    Result<ThemeProfile, PreferencesError> currentThemeProfile(std::string_view name) const;
    void upsertThemeProfile(const ThemeProfile& profile);
    void followSystemAppearance();
    void refreshHighContrast();

    Values v_;
    bool desktopHighContrast_ = false;
    ThemePair highContrastPair_;
    bool persistsChanges_;
    BackgroundStore backgroundStore_;
    bool systemIsDark_ = true;
    std::optional<std::string> themeMigrationNotice_;
    Reprovision reprovision_;
    ForgeAccountStore* forgeAccounts_;
    ExecutorStore* executors_;
    RemoteHostStore* remoteHosts_;
};

// Whether the application's palette is a dark one (no match counts as light).
bool applicationAppearanceIsDark();

}  // namespace kestrune
