/*
 * Carries out the application's commands: menu slots, update checks, notification clicks and two
 * ways of shutting down. The constructor gives the replaceable callbacks defaults that look the
 * main window up when called, so they work before a window exists and may be swapped later. Update
 * requests meet in askUpdater, which answers through a report callback. stopAllThenQuit depends
 * most on order: panes' state is written first, then remote daemons are stopped, then
 * stopAllAgentsAndDaemon runs, and the quit comes after that work has returned to the coroutine.
 * applicationWillTerminate is the ordinary shutdown and runs its steps once.
 */
#include "Shell/AppDelegate.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QCoroFuture>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DaemonWire/DaemonPTYClient.h"
#include "MainWindow/WindowModel.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/HostRequestQueue.h"
#include "Panes/PaneHostStore.h"
#include "Panes/TerminalHost.h"
#include "Platform/PendingDialogs.h"
#include "Platform/PoolWork.h"
#include "Platform/UserNotificationCenter.h"
#include "Platform/AppCommands.h"
#include "Shell/KestruneApp.h"
#include "Shell/UpdaterController.h"
#include "Shell/WhatsNewWindow.h"
#include "Remote/RemoteWorkspaces.h"
#include "Support/AppPaths.h"
#include "Support/Log.h"
#include "Support/UserDefaults.h"
#include "Workspace/RemoteHost.h"

namespace kestrune {

#ifndef KESTRUNE_SELF_UPDATE
// The build may define this beforehand. With 0 the constructor sets updatesFromPackageManager, and
// askUpdater then answers with a fixed message instead of asking an updater.
#define KESTRUNE_SELF_UPDATE 1
#endif

AppDelegate::AppDelegate() : memoryServerSupervisor_(new MemoryServerSupervisor(this)) {
    updatesFromPackageManager = !KESTRUNE_SELF_UPDATE;
    // Shown by the main window's own dialog, as every other alert of the application.
    inform = [](const QString& title, const QString& text) {
        // The window is looked up on each call, not captured, as it may not exist yet when the
        // delegate is made. With no window or no model the message is dropped.
        if (auto* w = KestruneApp::window())
            if (auto* model = w->findChild<WindowModel*>()) model->confirmation()->alert(title, text);
    };
    windowModel = []() -> WindowModel* {
        auto* w = KestruneApp::window();
        return w ? w->findChild<WindowModel*>() : nullptr;
    };
    // Goes through the windowModel member at call time, so replacing windowModel also changes
    // which workspaces are searched for hosts. No model gives an empty list, and the quit then has
    // no remote daemon to stop.
    remoteHostsInUse = [this] {
        WindowModel* model = windowModel ? windowModel() : nullptr;
        return model ? remoteHostsOf(model->state()) : std::vector<RemoteHostPanes>{};
    };
    tellBeforeQuit = [](QString title, QString text) -> QCoro::Task<> {
        auto* w = KestruneApp::window();
        auto* model = w ? w->findChild<WindowModel*>() : nullptr;
        // Awaited, so the caller resumes only once the alert is done with. Without a model the
        // task finishes at once and does not hold up the quit.
        if (model) co_await model->confirmation()->alert(title, text, true);
    };
}

// Builds one entry per remote host ID used by the workspaces, joining three sources: the stored
// hosts for the label, the shared client for the connection, and the panes of the workspaces on
// that host for the names.
std::vector<AppDelegate::RemoteHostPanes> AppDelegate::remoteHostsOf(const WorkspaceState& state) {
    std::vector<RemoteHostPanes> out;
    const auto hosts = RemoteHostsStore::load(UserDefaults::standard());
    for (const auto& id : RemoteWorkspaces::remoteHostIDs(state.spaces)) {
        // The ID stands in as the label until a stored host with a non-empty label replaces it, so
        // the text shown to the user always has something to call the host.
        RemoteHostPanes entry{id, RemoteWorkspaces::shared().client(id), {}};
        for (const auto& h : hosts)
            if (h.id == id && !h.label.empty()) entry.label = h.label;
        for (const auto& space : state.spaces)
            if (space.remoteHostID == id)
                for (const auto& tab : space.tabs)
                    for (const auto& pane : tab.panes)
                        if (pane.kind != AgentPane::Kind::browser && pane.kind != AgentPane::Kind::graph &&
                            pane.kind != AgentPane::Kind::workflow)
                            entry.paneNames.push_back(AgentStatusHandler::displayName(pane));
        // A host without a client is left out, which lets stopAllThenQuit call through each client
        // without a null check. A replacement for remoteHostsInUse has to keep to this.
        if (entry.client) out.push_back(std::move(entry));
    }
    return out;
}

// One sentence per host, joined by spaces. A host "build" with panes "api" and "web" gives "build
// could not be reached, so its daemon and api, web keep running there."
QString AppDelegate::leftRunningText(const std::vector<RemoteHostPanes>& unreached) {
    QStringList parts;
    for (const auto& h : unreached) {
        QStringList names;
        for (const auto& n : h.paneNames) names << QString::fromStdString(n);
        parts << QString::fromStdString(h.label) + " could not be reached, so its daemon" +
                     (names.isEmpty() ? QString() : " and " + names.join(", ")) + " keep running there.";
    }
    return parts.join(" ");
}

void AppDelegate::applicationDidFinishLaunching() {
    if (!AppPaths::mainBundleIdentifier()) return;
    UserNotificationCenter::current().didReceive = [this](const QVariantMap& info) { notificationActivated(info); };
}

void AppDelegate::notificationActivated(const QVariantMap& userInfo) {
    auto pane = userInfo.value("paneID");
    // The type is checked because toString() would also turn a number into text. A click without a
    // string paneID still brings the window forward but jumps nowhere.
    bool hasPane = pane.typeId() == QMetaType::QString;
    QString id = pane.toString();
    // Queued on the application object, so the window is touched from the event loop of its thread
    // and not inside the notification callback. Only values are captured, as the map is gone by
    // then.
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
    // Set before the steps run, so a second call, even one made while they are running, returns at
    // once.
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
    // Holds its own copy of the report callback, since the updater may answer long after the
    // caller's reference has ended. An empty callback is allowed and makes the check silent.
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
    // An answer is told only if none was told before. The property is needed beside deleteLater(),
    // which takes effect back in the event loop: a second signal arriving before that would
    // otherwise report again.
    auto finish = [once, say](const QString& text) {
        if (once->property("told").toBool()) return;
        once->setProperty("told", true);
        say("Software Update", text);
        once->deleteLater();
    };
    // The three connections use the helper object as their context, so deleting it removes them
    // together and a later check does not report through this one. They are made before the
    // updater is started, so an answer given during the start is heard too.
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

// The returned task is dropped on purpose: QCoro starts it at once and lets it run on, so the slot
// returns at the first suspension and the event loop stays free. The delegate must outlive the
// wait, as tellBeforeQuit is read after it.
void AppDelegate::quitAndStopAllAgents() { stopAllThenQuit(); }

QCoro::Task<> AppDelegate::stopAllThenQuit() {
    // Their screens are kept first: the next start shows what each showed when it was stopped.
    auto screens = TerminalHost::keepScreensOfRunningPanes();
    std::shared_ptr<PaneHostStore::KeptWrites> keeping;
    // Stays null when there is no window model, so the wait on it below is guarded.
    if (WindowModel* model = windowModel ? windowModel() : nullptr) keeping = model->hosts().keepUnhostedAsStopped(model->state().spaces);
    // Agents on remote hosts are stopped too, and their hosts' daemons with every pane, shown or
    // not; a host that does not answer in time keeps them, and the user is told which.
    auto remote = TerminalHost::stopRemotePanes();
    auto hosts = remoteHostsInUse ? remoteHostsInUse() : std::vector<RemoteHostPanes>{};
    // The wait blocks a thread for as long as the hosts and the files take: on the request pool,
    // whose threads are for that, not the global one the screens are written on.
    QFuture<std::vector<RemoteHostPanes>> stopping = onPool([stop = stopAllAgentsAndDaemon, remote, hosts, wait = remoteStopWait,
                                                              screens, keeping, keptWait = keptWait] {
        // Written before the daemon goes, so that nothing it ends is read as having run on.
        using namespace std::chrono;
        // One time limit covers both writes. With keptWait at 10000 ms, screens that take 7 s
        // leave the panes 3 s; if the screens use it all, left() gives 0 rather than a negative
        // wait.
        const auto keptBy = steady_clock::now() + keptWait;
        const auto left = [&] { return std::max(milliseconds(0), duration_cast<milliseconds>(keptBy - steady_clock::now())); };
        if (!screens->wait(left()))
            log::error("AppDelegate", "the screens of the running panes were not all kept within " +
                                          std::to_string(keptWait.count()) + " ms; the next start may show some as they were");
        if (keeping && !keeping->wait(left()))
            log::error("AppDelegate", "the panes not shown were not all kept as stopped within " +
                                          std::to_string(keptWait.count()) + " ms; the next start may show some as they were");
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // Running out of time here is only logged: the daemons are asked to shut down regardless,
        // and their answers decide which hosts are reported as left running.
        if (!remote->wait(wait)) log::info("AppDelegate", "a remote host did not answer the stop in time");
        // Each host on a thread of its own: one that hangs holds up no other.
        struct Ask {
            std::mutex mutex;
            std::condition_variable done;
            std::vector<int> answered;  // 1 stopped, 0 not reached, -1 not yet
            std::vector<bool> settled;  // gone, or no longer waited for
        };
        // Shared with the detached threads, which may still be writing their results after the
        // wait below has given up and this function has returned.
        auto ask = std::make_shared<Ask>();
        ask->answered.assign(hosts.size(), -1);
        ask->settled.assign(hosts.size(), false);
        // The daemons get what is left of the remote wait, but at least 2 s. Of 10 s, a pane stop
        // that took 3 s leaves 7 s; one that took 9 s leaves 2 s, not 1 s.
        const auto waitUntil = std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2));
        for (size_t i = 0; i < hosts.size(); ++i)
            std::thread([ask, i, client = hosts[i].client, waitUntil] {
                const bool ok = bool(client->call<OKResult>(PTYDaemonMethod::shutdown, NoParams{}));
                {
                    // The answer is recorded before the daemon is seen to be gone. If time runs
                    // out in between, the host still counts as stopped and is not named to the
                    // user.
                    std::lock_guard lock(ask->mutex);
                    ask->answered[i] = ok ? 1 : 0;
                }
                // While its panes end (it kills what is left after 2 s) it goes on answering and
                // lists them as running: a start meanwhile would find the host's daemon about to
                // go, and take what it says for the host's. So the quit waits until it is gone.
                if (ok) {
                    AutomationClient probe(client->socketPath(), 2);
                    // A hello that fails is taken as the daemon being gone. The time limit ends
                    // the loop as well, so the thread does not poll a daemon that stays up
                    // forever.
                    while (std::chrono::steady_clock::now() < waitUntil &&
                           probe.call<PTYHelloResult>(rawValue(PTYDaemonMethod::hello), NoParams{}))
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                std::lock_guard lock(ask->mutex);
                ask->settled[i] = true;
                ask->done.notify_all();
            }).detach();
        std::vector<RemoteHostPanes> unreached;
        {
            std::unique_lock lock(ask->mutex);
            // With no hosts the condition holds at once and nothing is waited for. The predicate
            // also covers threads that settled before the wait began.
            ask->done.wait_until(lock, waitUntil, [&] {
                return std::all_of(ask->settled.begin(), ask->settled.end(), [](bool s) { return s; });
            });
            // Read under the lock, as late threads may still write. Both 0 (failed) and -1 (no
            // answer in time) count as unreached.
            for (size_t i = 0; i < hosts.size(); ++i)
                if (ask->answered[i] != 1) {
                    log::info("AppDelegate", "could not stop the daemon on " + hosts[i].label);
                    unreached.push_back(hosts[i]);
                }
        }
        // Comes last, after the state is written and the remote hosts are dealt with, and runs
        // whether or not a host was reached.
        stop();
        return unreached;
    }, HostRequestQueue::requestPool(), "AppDelegate");
    const auto unreached = co_await stopping;
    if (!unreached.empty() && tellBeforeQuit)
        co_await tellBeforeQuit("Some agents keep running", leftRunningText(unreached));
    QCoreApplication::quit();
}

}  // namespace kestrune
