#include "Shell/AppDelegate.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QCoroFuture>

#include "MainWindow/WindowModel.h"
#include "Panes/TerminalHost.h"
#include "Platform/PendingDialogs.h"
#include "Platform/PoolWork.h"
#include "Platform/UserNotificationCenter.h"
#include "Platform/AppCommands.h"
#include "Shell/KestruneApp.h"
#include "Shell/UpdaterController.h"
#include "Shell/WhatsNewWindow.h"
#include "Support/AppPaths.h"
#include "Support/Log.h"

namespace kestrune {

#ifndef KESTRUNE_SELF_UPDATE
#define KESTRUNE_SELF_UPDATE 1
#endif

AppDelegate::AppDelegate() : memoryServerSupervisor_(new MemoryServerSupervisor(this)) {
    updatesFromPackageManager = !KESTRUNE_SELF_UPDATE;
    // Shown by the main window's own dialog, as every other alert of the application.
    inform = [](const QString& title, const QString& text) {
        if (auto* w = KestruneApp::window())
            if (auto* model = w->findChild<WindowModel*>()) model->confirmation()->alert(title, text);
    };
}

void AppDelegate::applicationDidFinishLaunching() {
    if (!AppPaths::mainBundleIdentifier()) return;
    UserNotificationCenter::current().didReceive = [this](const QVariantMap& info) { notificationActivated(info); };
}

void AppDelegate::notificationActivated(const QVariantMap& userInfo) {
    auto pane = userInfo.value("paneID");
    bool hasPane = pane.typeId() == QMetaType::QString;
    QString id = pane.toString();
    QMetaObject::invokeMethod(qApp, [hasPane, id] {
        if (auto* w = KestruneApp::window()) {
            w->show();
            w->raise();
            w->requestActivate();
        }
        if (hasPane) Q_EMIT AppCommands::shared().jumpToPane(id);
    }, Qt::QueuedConnection);
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    stopAutomationServer();
    memoryServerSupervisor_->stop();
}

void AppDelegate::openSettings() { KestruneApp::openSettingsWindow(); }

void AppDelegate::checkForUpdates() { checkForUpdatesReporting(inform); }

void AppDelegate::checkForUpdatesReporting(const std::function<void(const QString& title, const QString& text)>& report) {
    askUpdater(false, report);
}

void AppDelegate::reinstallStableReporting(const std::function<void(const QString& title, const QString& text)>& report) {
    askUpdater(true, report);
}

void AppDelegate::askUpdater(bool reinstall, const std::function<void(const QString& title, const QString& text)>& report) {
    auto say = [report](const QString& title, const QString& text) {
        if (report) report(title, text);
    };
    if (updatesFromPackageManager) {
        say("Software Update", reinstall ? packageManagerReinstallMessage : packageManagerUpdatesMessage);
        return;
    }
    auto* updater = KestruneApp::updater();
    if (!updater) {
        say("Software Update", reinstall ? "This build has no updater, so it cannot reinstall the stable build."
                                         : "This build has no updater, so it cannot check for updates.");
        return;
    }
    // The first answer of this check is told, once.
    auto* once = new QObject(updater);
    auto finish = [once, say](const QString& text) {
        if (once->property("told").toBool()) return;
        once->setProperty("told", true);
        say("Software Update", text);
        once->deleteLater();
    };
    connect(updater, &UpdaterController::upToDate, once, [finish, reinstall] {
        finish(reinstall ? "This is already the newest stable build." : "You have the newest version.");
    });
    connect(updater, &UpdaterController::updateReady, once, [finish](const QString& version, const QString&) {
        finish("Version " + version + " is downloaded and ready to install.");
    });
    connect(updater, &UpdaterController::failed, once, [finish](const QString& message) {
        finish("The check for updates failed: " + message);
    });
    if (reinstall) updater->reinstallStable();
    else updater->checkForUpdates();
}

void AppDelegate::openOnboarding() {
    if (openOnboardingWindow) openOnboardingWindow();
    else log::info("AppDelegate", "the onboarding window is not built yet");
}

void AppDelegate::openWhatsNew() { WhatsNewWindow::openForCurrentVersion(); }
void AppDelegate::openWorkflows() { Q_EMIT AppCommands::shared().openWorkflows(); }
void AppDelegate::newTask() { Q_EMIT AppCommands::shared().newTask(); }
void AppDelegate::openPalette() { Q_EMIT AppCommands::shared().openPalette(QString()); }
void AppDelegate::jumpToBlocked() { Q_EMIT AppCommands::shared().jumpToBlocked(); }
void AppDelegate::toggleSidebar() { Q_EMIT AppCommands::shared().toggleSidebar(); }
void AppDelegate::toggleRightSidebar() { Q_EMIT AppCommands::shared().toggleRightSidebar(); }

void AppDelegate::quitAndStopAllAgents() { stopAllThenQuit(); }

QCoro::Task<> AppDelegate::stopAllThenQuit() {
    // Their screens are kept first: the next start shows what each showed when it was stopped.
    TerminalHost::keepScreensOfRunningPanes();
    // Agents on remote hosts are stopped too; a host that does not answer in time keeps them.
    auto remote = TerminalHost::stopRemotePanes();
    // Stopping the daemon waits for its socket to go; the window keeps drawing meanwhile.
    QFuture<bool> stopping = onPool([stop = stopAllAgentsAndDaemon, remote] {
        if (!remote->wait(std::chrono::seconds(10))) log::info("AppDelegate", "a remote host did not answer the stop in time");
        stop();
        return true;
    });
    co_await stopping;
    QCoreApplication::quit();
}

}  // namespace kestrune
