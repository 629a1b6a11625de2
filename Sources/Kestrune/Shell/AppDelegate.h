#pragma once
// The application delegate: owns the memory-server supervisor, answers the menu actions, turns a
// notification click into a jump to its pane, and shuts down what the application started.
#include <QObject>
#include <QVariantMap>
#include <functional>

#include "Shell/MemoryServerSupervisor.h"

namespace kestrune {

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

    // When the run loop starts: a process with a bundle identifier receives the clicks on its
    // desktop notifications.
    void applicationDidFinishLaunching();
    // A click on one of our desktop notifications.
    void notificationActivated(const QVariantMap& userInfo);
    // The ordinary shutdown: the automation socket, then a memory server we started.
    void applicationWillTerminate();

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
    MemoryServerSupervisor* memoryServerSupervisor_;
    bool terminated_ = false;
};

}  // namespace kestrune
