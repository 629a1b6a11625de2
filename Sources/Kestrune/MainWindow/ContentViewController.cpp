/*
 * Ties the window's model to the work around it: folder choice, git branches, the terminal daemon,
 * remote panes, the memory janitor and the question asked when a quit is held. Changes of the
 * model arrive through stateChanged, and results go back through window_.change or as named
 * properties of the window. Most outside calls go through the functions in services, which the
 * constructor fills. Slow git and daemon work runs on a shared pool inside coroutines; these hold
 * a QPointer to the controller and test it after waiting, since the controller may have gone
 * meanwhile.
 */
#include "MainWindow/ContentViewController.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>

#include "MainWindow/LauncherBadge.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceFolderPicker.h"
#include "Memory/MemoryServerConfig.h"
#include "MemoryGraph/JanitorRunner.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/ScreenStatusInference.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Platform/PoolWork.h"
#include "Remote/RemotePaneCloses.h"
#include "Workspace/AttentionInbox.h"
#include "Remote/RemoteWorkspaces.h"
#include "Review/GitWorktree.h"
#include "Review/MergeGate.h"
#include "Platform/AppCommands.h"
#include "Platform/QuitSignals.h"
#include "Support/Log.h"
#include "Support/UserDefaults.h"
#include "Themes/PreferenceStores.h"
#include "Workspace/MemoryJanitor.h"
#include "Panes/EndedScreenStore.h"
#include "Panes/PaneHostStore.h"
#include "Panes/TerminalHost.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

namespace {

// The window's blocking work (git, the daemon restart): a pool that outlives every window and
// waits for its work when the application ends.
QThreadPool& windowWork() {
    static QThreadPool pool;
    return pool;
}

}  // namespace

ContentViewController::ContentViewController(WindowModel& window, QObject* parent) : QObject(parent), window_(window) {
    services.chooseFolder = [this] { return WorkspaceFolderPicker::chooseFolder(window_.folderChoice()); };
    services.setBadge = [](int count) { LauncherBadge::set(count); };
    services.reattachRemotes = [](const std::vector<WorkspaceSpace>& spaces,
                                  std::function<void(const std::set<std::string>&)> flipRunning) {
        RemoteWorkspaces::shared().reattach(spaces, std::move(flipRunning));
    };
    services.currentBranch = [](const std::string& folder) { return GitBranch::current(folder); };
    services.blockedByVersionMismatch = [] { return PTYDaemonSupervisor::shared().blockedByVersionMismatch(); };
    services.restartDaemon = [] { return DaemonRestart::run(PTYDaemonSupervisor::shared()); };
    services.ensureDaemon = [] { return PTYDaemonSupervisor::shared().ensureRunning(); };
    services.runJanitor = [](Date now) { JanitorRunner::shared().run(now); };
    // A memory server without a loadable configuration counts as unreachable.
    services.memoryServerReachable = [](Date now) {
        auto config = MemoryServerConfig::load(MemoryServerConfig::defaultURL());
        return config && config->isReachable(now);
    };
    services.now = [] { return dates::now(); };

    // The current selection and blocked count are taken as the starting point, so the first
    // stateChanged reacts to real differences only. The badge itself is not set here;
    // configureOnAppear does that.
    const WorkspaceState& state = window_.state();
    lastSelectedSpaceID_ = state.selectedSpaceID;
    lastBadge_ = state.blockedPaneCount();
    window_.setProperty("daemonVersionBlocked", services.blockedByVersionMismatch());

    connect(&window_, &WindowModel::stateChanged, this, &ContentViewController::stateChanged);
    listenToCommands();
    // The interval is in milliseconds. The timer only asks whether a run is due; runJanitorIfDue
    // decides, so a tick often does nothing.
    janitorTimer_.setInterval(janitorCheckSeconds * 1000);
    connect(&janitorTimer_, &QTimer::timeout, this, &ContentViewController::runJanitorIfDue);
    janitorTimer_.start();
    watchUnsavedChanges(UnsavedChanges::shared());
}

// The name is matched at run time. Qt does not reject an unknown one but makes a dynamic property
// of it, so a misspelt name would go unnoticed.
void ContentViewController::setViewState(const char* name, const QVariant& value) { window_.setProperty(name, value); }

// Zero and negative counts give an empty label, and 3 gives "3".
QString ContentViewController::badgeLabel(int count) { return count >= 1 ? QString::number(count) : QString(); }

// Compares the model with the last values seen, because the signal does not say what changed.
void ContentViewController::stateChanged() {
    const WorkspaceState& state = window_.state();
    if (int blocked = state.blockedPaneCount(); blocked != lastBadge_) {
        lastBadge_ = blocked;
        services.setBadge(blocked);
    }
    if (state.selectedSpaceID != lastSelectedSpaceID_) {
        // Remembered before window_.change below, so that a stateChanged raised by marking the
        // workspace read finds no new selection and does not come round again.
        lastSelectedSpaceID_ = state.selectedSpaceID;
        refreshBranch();
        // state refers to the model that is about to change, so the id is copied first.
        std::string id = state.selectedSpaceID;
        window_.change([&](WorkspaceState& s) { s.markRead(id); });
    }
}

// Brings the window's surroundings up to date when it appears. The badge is set even if the count
// is unchanged, since the constructor only recorded it. Remote panes are reattached only in a
// window that launches processes.
void ContentViewController::configureOnAppear() {
    refreshBranch();
    lastBadge_ = window_.state().blockedPaneCount();
    services.setBadge(lastBadge_);
    window_.configureOnAppear();
    if (window_.launchesProcesses() && services.reattachRemotes) {
        // The callbacks below are stored in a shared object that can outlive this controller, so
        // those that need it hold a guarded pointer and answer with an empty result once it has
        // gone.
        QPointer<ContentViewController> self(this);
        // Remote status words and session reports reach the status centre, for the panes of that
        // host's workspaces only.
        auto& remotes = RemoteWorkspaces::shared();
        // A question's word that comes after its answer is dropped where every report is taken.
        remotes.onStatus = [](const std::string& paneID, AgentPane::Status status) {
            // The handler is looked up at each report, not when the callback is installed, so one
            // set later is still used; with none set the report is dropped.
            if (auto& report = AgentStatusCenter::shared().onStatus) report(paneID, status);
        };
        remotes.onNotes = [](const std::string& paneID, AgentPane::Status status, const RemoteWorkspaces::Notes& notes) {
            AgentStatusCenter::shared().holdNotes(paneID, status, notes.retry, notes.failure);
        };
        remotes.panesOfHost = [self](const std::string& hostID) {
            std::set<std::string> ids;
            if (!self) return ids;
            for (const auto& space : self->window_.state().spaces)
                if (space.remoteHostID == hostID)
                    for (const auto& tab : space.tabs)
                        for (const auto& pane : tab.panes) ids.insert(pane.id);
            return ids;
        };
        remotes.onSessionReport = [](const std::string& paneID, const std::string& report) {
            if (auto& take = AgentStatusCenter::shared().onSessionReport) take(paneID, report);
        };
        remotes.acceptsToken = [](const std::string& paneID, const std::string& token, std::string_view what) {
            return AgentStatusCenter::shared().acceptsToken(paneID, token, what);
        };
        remotes.paneStatus = [self](const std::string& paneID) -> std::optional<AgentPane::Status> {
            if (!self) return std::nullopt;
            for (const auto& space : self->window_.state().spaces)
                for (const auto& tab : space.tabs)
                    for (const auto& pane : tab.panes)
                        if (pane.id == paneID) return pane.status;
            return std::nullopt;
        };
        remotes.statusesBeforeStart = window_.remoteStatusesBeforeStart();
        // The panes the window came up with, at its first showing only: those started since
        // read what this run saw of them.
        if (!remotePanesTaken_) {
            // Set on the first pass, so that a later appearance does not add panes opened since
            // then to the restored ones.
            remotePanesTaken_ = true;
            for (const auto& space : window_.state().spaces)
                if (space.remoteHostID)
                    for (const auto& tab : space.tabs)
                        for (const auto& pane : tab.panes) restoredRemotePanes_.insert(pane.id);
        }
        // Comes after the callbacks and the set of restored panes are in place, as the reattaching
        // may use both.
        services.reattachRemotes(window_.state().spaces, [self](const std::set<std::string>& panes) {
            if (self) self->takeReattachedPanes(panes);
        });
        // Panes closed while their host was down end there once it answers, also after a restart.
        RemotePaneCloses::shared().resume();
    }
    runJanitorIfDue();
}

void ContentViewController::takeReattachedPanes(const std::set<std::string>& running) {
    // A live process says nothing of its turn: a pane the last run knew reads what it was then
    // until its host tells more; one it never knew reads as a local one adopted does (an agent at
    // work, a shell at rest).
    const auto& before = window_.remoteStatusesBeforeStart();
    // All the panes are handled in one change of the model rather than one change each.
    window_.change([&](WorkspaceState& s) {
        for (const auto& id : running) {
            // Erasing the id is also the test: it gives 0 for a pane that was not restored or was
            // taken before, so a restored pane is taken at most once, however often its host
            // reports it.
            if (!restoredRemotePanes_.erase(id)) continue;
            // The pane may have been closed while its host was being reached; its id has been used
            // up all the same.
            const AgentPane* pane = s.findPane(id);
            if (!pane) continue;
            // Started by this run before its host answered: its program says what it does.
            if (const TerminalHost* host = window_.hosts().existingHost(QString::fromStdString(id));
                host && (host->launchInFlight() || (host->status().isRunning() && !host->adoptedProcess())))
                continue;
            // Its process runs on its host, whatever this machine kept of it.
            s.updateAgentPaneProcess(id, AgentPane::Process::running());
            // The process is marked as running, so the screen kept for an ended one no longer
            // applies.
            EndedScreenStore::forget(EndedScreenStore::defaultFolder(), id);
            // A status known from before the start wins for every kind of pane. Without one, an
            // agent is set to running and a shell keeps the status it has.
            if (auto saved = before.find(id); saved != before.end()) s.updateAgentPaneStatus(id, saved->second);
            // A shell whose process runs is at its prompt as likely as not: only agents are
            // taken to be at work until their words say otherwise.
            else if (AttentionInbox::isAgent(pane->kind)) s.updateAgentPaneStatus(id, AgentPane::Status::running);
        }
    });
}

// Decides from its arguments alone. Every switch has to be on; with no recorded run the janitor is
// due at once, and a run exactly dueInterval seconds old already counts as due.
bool ContentViewController::janitorDue(bool launchesProcesses, bool automationEnabled, bool janitorEnabled,
                                       bool reachable, std::optional<Date> lastRun, Date now) {
    if (!launchesProcesses || !automationEnabled || !janitorEnabled || !reachable) return false;
    // A last run in the future is not due either.
    return !lastRun || (*lastRun <= now && std::chrono::duration<double>(now - *lastRun).count() >= MemoryJanitor::dueInterval);
}

// The local switches are read first, so the server is not asked when the janitor is turned off.
// One value of now serves the whole check, from the server to the run itself.
void ContentViewController::runJanitorIfDue() {
    if (!window_.launchesProcesses() || !LaunchPrefsStore::loadAutomationEnabled()) return;
    if (!UserDefaults::standard().boolValue("Kestrune.memoryJanitorEnabled")) return;
    Date now = services.now();
    if (!services.memoryServerReachable(now)) return;
    // The four switches have been tested above and are passed as true; what is left to decide is
    // the time since the last run.
    if (!janitorDue(true, true, true, true, LaunchPrefsStore::loadLastJanitorRun(), now)) return;
    services.runJanitor(now);
}

// Remote workspaces and those without a folder have no local branch to read, so their label is
// emptied at once.
void ContentViewController::refreshBranch() {
    const WorkspaceSpace* space = window_.state().selectedSpace();
    // Counted up before the early return, so that a read still under way for the previous
    // workspace is outdated too. If read 4 is running when a remote workspace is selected, the
    // count becomes 5 and the answer of read 4 is dropped instead of filling the emptied label.
    int generation = ++branchGeneration_;
    if (!space || space->remoteHostID || !space->path) {
        setViewState("currentBranch", QString());
        Q_EMIT branchRefreshed();
        return;
    }
    readBranch(space->id, *space->path, generation);
}

// git off the GUI thread; a newer refresh wins over an older one still reading.
QCoro::Task<> ContentViewController::readBranch(std::string spaceID, std::string folder, int generation) {
    QPointer<ContentViewController> self(this);
    // The function and the folder are copied into the work, so the pool thread touches no member
    // of the controller. The coroutine takes its own parameters by value for a like reason: it
    // goes on after its caller has returned.
    auto reading = onPool([read = services.currentBranch, folder] { return read(folder); }, windowWork());
    std::optional<std::string> branch = co_await reading;
    // self is tested first, because branchGeneration_ can be read only while the controller
    // exists. An outdated read ends without branchRefreshed.
    if (!self || generation != branchGeneration_) co_return;
    setViewState("currentBranch", QString::fromStdString(branch.value_or("")));
    // The workspace is looked up again by its id, as it may have been removed or changed during
    // the read. Without a branch there is nothing to compare, so the drift check is left out.
    if (branch)
        if (const auto* now = window_.state().space(spaceID)) (void)MergeGate::shared().drift.check(*now, *branch);
    Q_EMIT branchRefreshed();
}

// The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
void ContentViewController::addWorkspace() { addWorkspaceAsking(); }

QCoro::Task<> ContentViewController::addWorkspaceAsking() {
    QPointer<ContentViewController> self(this);
    auto choosing = services.chooseFolder();
    auto folder = co_await choosing;
    // No folder means that nothing was chosen, and the state is left as it is.
    if (!self || !folder) co_return;
    addWorkspace(*folder);
}

void ContentViewController::addWorkspace(const std::string& folder) {
    window_.change([&](WorkspaceState& s) { s.addWorkspace(folder); });
    // If the change also moved the selection, stateChanged may have started a read already; the
    // generation count lets this later one win.
    refreshBranch();
}

// Searches all tabs of the selected workspace, not the other workspaces, and returns a copy that
// stays valid when the state changes.
std::optional<AgentPane> ContentViewController::pane(const std::string& paneID) const {
    const WorkspaceSpace* space = window_.state().selectedSpace();
    if (!space) return std::nullopt;
    for (const auto& tab : space->tabs)
        for (const auto& p : tab.panes)
            if (p.id == paneID) return p;
    return std::nullopt;
}

// An unknown pane and a pane without a name both read "pane".
QString ContentViewController::paneName(const QString& paneID) const {
    auto p = pane(paneID.toStdString());
    return p && p->name ? QString::fromStdString(*p->name) : QStringLiteral("pane");
}

QString ContentViewController::paneSymbol(const QString& paneID) const {
    auto p = pane(paneID.toStdString());
    return p ? QString::fromStdString(std::string(symbolName(p->kind))) : QStringLiteral("square.dashed");
}

// Either reason is enough, so the banner stays after a failed restart even when no version
// mismatch is reported.
bool ContentViewController::showsDaemonBanner() const {
    return window_.property("daemonVersionBlocked").toBool() || !restartError_.isEmpty();
}

void ContentViewController::stopAllAndRestartDaemon() {
    // A counter rather than a flag: when two restarts overlap, the end of the first takes it from
    // 2 to 1 and a restart still counts as under way.
    ++restarting_;
    // The old error goes before the signal, so a listener that reads the banner does not find the
    // last failure during a new attempt.
    restartError_.clear();
    Q_EMIT daemonRestartChanged();
    restartDaemon();
}

QCoro::Task<> ContentViewController::restartDaemon() {
    QPointer<ContentViewController> self(this);
    auto restarting = onPool([restart = services.restartDaemon] { return restart(); }, windowWork());
    DaemonRestart::Outcome outcome = co_await restarting;
    if (!self) co_return;
    --restarting_;
    // An outcome without an error gives an empty text, which also ends that reason for the banner.
    // Both the text and the property have to be set before the signal, since showsDaemonBanner
    // reads them.
    restartError_ = QString::fromStdString(outcome.error.value_or(""));
    setViewState("daemonVersionBlocked", outcome.blocked);
    Q_EMIT daemonRestartChanged();
}

// Names only the kinds that ended: 2 and 1 give "2 agents and 1 shell", 0 and 1 give "1 shell".
// With 0 and 0 the agents are still named, as "0 agents", so the sentence is never left without a
// count.
QString ContentViewController::daemonStoppedMessage(int endedAgents, int endedShells, bool restartFailed) {
    auto counted = [](int n, const char* one, const char* many) {
        return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
    };
    QStringList parts;
    if (endedAgents > 0 || endedShells == 0) parts << counted(endedAgents, "agent", "agents");
    if (endedShells > 0) parts << counted(endedShells, "shell", "shells");
    QString text = QStringLiteral("The terminal daemon stopped; %1 ended").arg(parts.join(QStringLiteral(" and ")));
    if (restartFailed) text += QStringLiteral(". No new daemon could be started, so new panes cannot start");
    return text;
}

QString ContentViewController::daemonStoppedText() const {
    return daemonStopped_ ? daemonStoppedMessage(endedAgents_, endedShells_, daemonRestartFailed_) : QString();
}

void ContentViewController::daemonStopped(int endedAgents, int endedShells) {
    // Ends that follow one another before the banner was dismissed add up.
    endedAgents_ = daemonStopped_ ? endedAgents_ + endedAgents : endedAgents;
    // Both sums read daemonStopped_ as it was before this call, so the flag is set after them. An
    // end of 2 agents and 1 shell followed by one of 1 agent gives 3 and 1.
    endedShells_ = daemonStopped_ ? endedShells_ + endedShells : endedShells;
    daemonStopped_ = true;
    // A new stop clears the failure noted for an earlier restart.
    daemonRestartFailed_ = false;
    Q_EMIT daemonStoppedChanged();
}

// The answer may come after the banner was dismissed, and is then ignored. A daemon that runs
// again does not close the banner; it only takes away the sentence about the failed start.
void ContentViewController::daemonRestarted(bool running) {
    if (!daemonStopped_) return;
    daemonRestartFailed_ = !running;
    Q_EMIT daemonStoppedChanged();
}

void ContentViewController::dismissDaemonStopped() {
    if (!daemonStopped_) return;
    daemonStopped_ = false;
    // The counts are cleared with the flag, so the next stop starts from zero.
    endedAgents_ = 0;
    endedShells_ = 0;
    daemonRestartFailed_ = false;
    Q_EMIT daemonStoppedChanged();
}

void ContentViewController::restartStoppedDaemon() { ensureStoppedDaemon(); }

QCoro::Task<> ContentViewController::ensureStoppedDaemon() {
    QPointer<ContentViewController> self(this);
    auto ensuring = onPoolOr(false, [ensure = services.ensureDaemon] { return ensure(); }, windowWork(),
                             "ContentView");
    bool running = co_await ensuring;
    // The banner may have been dismissed during the wait; daemonRestarted tests for that itself.
    if (self) daemonRestarted(running);
}

// Can be called again with another source. The connections to the old one are cut first, so
// signals are neither taken from it nor doubled when the same source is given twice.
void ContentViewController::watchUnsavedChanges(UnsavedChanges& changes) {
    if (unsaved_) disconnect(unsaved_, nullptr, this, nullptr);
    unsaved_ = &changes;
    connect(&changes, &UnsavedChanges::changed, this, &ContentViewController::unsavedChangesChanged);
    // The question shares unsavedChangesChanged with the banner, so one signal renews both texts.
    connect(&changes, &UnsavedChanges::quitHeld, this, [this] {
        quitQuestionShown_ = true;
        Q_EMIT unsavedChangesChanged();
    });
    // The texts depend on the source, so listeners have to read them again after the switch.
    Q_EMIT unsavedChangesChanged();
}

QString ContentViewController::unsavedChangesText() const { return unsaved_ ? unsaved_->bannerText() : QString(); }

QString ContentViewController::quitQuestionText() const { return unsaved_ ? unsaved_->quitMessage() : QString(); }

void ContentViewController::dismissUnsavedChanges() {
    if (unsaved_) unsaved_->dismissBanner();
}

void ContentViewController::retryUnsavedChanges() {
    if (unsaved_) unsaved_->retryNow();
}

// Takes one answer for each question. The flag is cleared before anything else happens, so a
// second click, or a call made while quitting, finds no open question. Refusing is passed on to
// QuitSignals, which otherwise would not learn that the quit was called off.
void ContentViewController::answerQuit(bool quit) {
    if (!quitQuestionShown_) return;
    quitQuestionShown_ = false;
    Q_EMIT unsavedChangesChanged();
    if (quit && unsaved_) unsaved_->quitAnyway();
    if (!quit) QuitSignals::quitCancelled();
}

// The commands object is shared by the application. Each connection has this controller as its
// context, so Qt drops it when the controller goes.
void ContentViewController::listenToCommands() {
    auto& commands = AppCommands::shared();
    connect(&commands, &AppCommands::toggleRightSidebar, this,
            [this] { window_.setRightSidebarCollapsed(!window_.rightSidebarCollapsed()); });
    connect(&commands, &AppCommands::jumpToBlocked, this,
            [this] { window_.change([](WorkspaceState& s) { s.selectNextBlockedPane(); }); });
    connect(&commands, &AppCommands::daemonVersionMismatchChanged, this, [this] {
        // The property is written before the signal because listeners read it through
        // showsDaemonBanner.
        setViewState("daemonVersionBlocked", services.blockedByVersionMismatch());
        Q_EMIT daemonRestartChanged();
    });
    // The palette would open under a sheet, out of reach: the sheet holds the window.
    connect(&commands, &AppCommands::newTask, this, [this] {
        if (!window_.sheetShown()) setViewState("showPalette", true);
    });
    connect(&commands, &AppCommands::openPalette, this, [this](const QString& prefill) {
        if (window_.sheetShown()) return;
        // The text is set before the palette is shown, so that it is already there when the
        // palette opens.
        setViewState("palettePrefill", prefill);
        setViewState("showPalette", true);
    });
    connect(&commands, &AppCommands::connectHermes, this, [this](const QString& command) {
        window_.change([&](WorkspaceState& s) { s.addTerminalPane(command.toStdString(), std::nullopt); });
    });
    connect(&commands, &AppCommands::addHermes, this, [this] { setViewState("showAddHermesSheet", true); });
    connect(&commands, &AppCommands::openWorkflows, this,
            [this] { window_.change([](WorkspaceState& s) { s.openWorkflowPane(); }); });
}

}  // namespace kestrune
