#pragma once
// The application delegate: owns the memory-server supervisor, answers the menu actions, turns a
// notification click into a jump to its pane, and shuts down what the application started.
#include <QCoroTask>
#include <QObject>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Shell/MemoryServerSupervisor.h"

namespace kestrune {

class DaemonPTYClient;
struct WorkspaceState;
class WindowModel;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate();

    MemoryServerSupervisor& memoryServerSupervisor() { return *memoryServerSupervisor_; }

    // Collaborators owned by other parts of the application; replaceable.
    std::function<void()> stopAutomationServer = [] {};
    // Stops every pane and the terminal-session daemon and returns once it is gone.
    std::function<void()> stopAllAgentsAndDaemon = [] {};
    std::function<void()> openOnboardingWindow;
    // The remote hosts the window's workspaces are on: "Quit and Stop All Agents" stops each
    // one's daemon with its panes, and names those left running on a host it cannot reach.
    struct RemoteHostPanes {
        std::string label;
        std::shared_ptr<DaemonPTYClient> client;
        std::vector<std::string> paneNames;
    };
    std::function<std::vector<RemoteHostPanes>()> remoteHostsInUse;
    // The main window's model, whose panes "Quit and Stop All Agents" keeps as stopped.
    std::function<WindowModel*()> windowModel;
    // Says, before the application quits, what was left running; returns once it was read.
    std::function<QCoro::Task<>(QString title, QString text)> tellBeforeQuit;
    // How long a remote host is given to answer the stop.
    std::chrono::milliseconds remoteStopWait{10000};
    // How long the panes kept as stopped are given to be written: a file system that hangs keeps
    // no one from quitting.
    std::chrono::milliseconds keptWait{10000};
    // The text that names the hosts that could not be reached and what runs on them.
    static QString leftRunningText(const std::vector<RemoteHostPanes>& unreached);
    static std::vector<RemoteHostPanes> remoteHostsOf(const WorkspaceState& state);

    // A build for a distribution's package has no self-updater: its updates come from the
    // system's package manager, and "Check for Updates…" says so.
    bool updatesFromPackageManager = false;
    static constexpr const char* packageManagerUpdatesMessage =
        "This copy of Kestrune was installed by the system's package manager, which also "
        "installs its updates.";
    static constexpr const char* packageManagerReinstallMessage =
        "This copy of Kestrune was installed by the system's package manager, which installs "
        "only stable releases. To reinstall it, run: sudo apt install --reinstall kestrune";
    // Shows an informational message; replaceable in tests.
    std::function<void(const QString& title, const QString& text)> inform;

    // When the run loop starts: a process with a bundle identifier receives the clicks on its
    // desktop notifications.
    void applicationDidFinishLaunching();
    // A click on one of our desktop notifications.
    void notificationActivated(const QVariantMap& userInfo);
    // The ordinary shutdown: the automation socket, then a memory server we started.
    void applicationWillTerminate();

    // The check, with what came of it told to `report` (title, text) once it is known.
    void checkForUpdatesReporting(const std::function<void(const QString& title, const QString& text)>& report);
    // The stable build fetched again (Settings ▸ Updates), reported the same way.
    void reinstallStableReporting(const std::function<void(const QString& title, const QString& text)>& report);

public Q_SLOTS:
    void openSettings();
    void checkForUpdates();
    void openOnboarding();
    void openWhatsNew();
    void openWorkflows();
    void newTask();
    void openPalette();
    void jumpToBlocked();
    void toggleSidebar();
    void toggleRightSidebar();
    void quitAndStopAllAgents();

private:
    QCoro::Task<> stopAllThenQuit();
    void askUpdater(bool reinstall, const std::function<void(const QString& title, const QString& text)>& report);
    MemoryServerSupervisor* memoryServerSupervisor_;
    bool terminated_ = false;
};

}  // namespace kestrune
