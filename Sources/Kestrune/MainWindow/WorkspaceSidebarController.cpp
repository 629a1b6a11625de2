/*
 * Feeds the workspace sidebar: it turns the window's workspace state and several shared stores
 * into two row models, one of workspaces and one of panes that want attention, and carries out
 * what the user does on them. Input flows one way: an action edits the state through change(), the
 * window's stateChanged signal comes back, and rebuildRows computes the rows anew. Slow work runs
 * in coroutines or on a worker, so after a wait they check that the controller still lives and
 * look workspaces up again. Calls to the outside go through the replaceable functions in services,
 * which the constructor fills.
 */
#include "MainWindow/WorkspaceSidebarController.h"

#include <algorithm>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include <filesystem>

#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "DesignSystem/ThemeRendering.h"
#include "MainWindow/AttentionRoster.h"
#include "MainWindow/PRStatusChipValues.h"
#include "MainWindow/RowDecorations.h"
#include "MainWindow/SpaceRowValues.h"
#include "MainWindow/WorkspaceContextMenu.h"
#include "MainWindow/WorkspaceStatusHelpers.h"
#include "Platform/ProcessStart.h"
#include "MainWindow/PaneAreaTeardown.h"
#include "Panes/PaneDigestStore.h"
#include "Panes/PaneHostStore.h"
#include "Panes/TerminalHost.h"
#include "Panes/AgentPaneServices.h"
#include "Panes/TurnEndings.h"
#include "Panes/AttentionAcks.h"
#include "Panes/UsageTracker.h"
#include "Remote/SSHTunnelManager.h"
#include "Review/ForgeService.h"
#include "Review/GitWorktree.h"
#include "Review/MergeGate.h"
#include "Review/PRStatusModel.h"
#include "Review/PendingMergeCenter.h"
#include "Review/ReviewWork.h"
#include "Platform/AppCommands.h"
#include "Support/AppPaths.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"
#include "Workspace/AttentionInbox.h"

namespace kestrune {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The pointer leads into the state's own list, so it holds only until the workspaces change. Code
// that waits for an answer copies what it needs first or searches again by id afterwards. Null
// when the id is not, or no longer, in the list.
const WorkspaceSpace* findSpace(const WorkspaceState& state, const std::string& id) {
    for (const auto& s : state.spaces)
        if (s.id == id) return &s;
    return nullptr;
}

// Two spellings of one folder compare equal after this: "/work/app//" and "/work/app" both give
// "/work/app". The size check keeps the root: "/" stays "/" and does not become empty.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Calls itself for the nested items, so a submenu arrives as a list within its entry, to whatever
// depth the menu has; the recursion ends at entries without items.
QVariantList menuItems(const std::vector<WorkspaceContextMenu::Item>& items) {
    QVariantList out;
    for (const auto& item : items) {
        using K = WorkspaceContextMenu::Item::Kind;
        QString kind = item.kind == K::action ? "action" : item.kind == K::separator ? "separator" : "submenu";
        out.push_back(QVariantMap{{"kind", kind},
                                  {"action", q(item.action)},
                                  {"title", q(item.title)},
                                  {"checked", item.checked},
                                  {"destructive", item.destructive},
                                  {"items", menuItems(item.items)}});
    }
    return out;
}

// The file manager may take its time to start, or hang: the window keeps running while it answers.
QCoro::Task<bool> revealInFileManager(std::string path) {
    // A URI as the interface takes it: blanks and other characters escaped.
    QString url = QUrl::fromLocalFile(q(path)).toString(QUrl::FullyEncoded);
    // First way: ask the desktop's file manager over the session bus to show the item itself,
    // selected in its folder. The second argument is a startup id, which may be empty.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{url} << QString();
    // The call gives up after 3 seconds, and a timeout counts as an error like a missing service
    // does, so both lead on to the opener below.
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call, 3000));
    // A call that has failed at once, for instance without a session bus, is already finished
    // here. Waiting for its signal is left out then, and the error check decides directly.
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (!watcher.isError()) co_return true;
    // No file manager answers on the bus: the desktop's opener may show the folder that holds
    // it. Only its exit status says whether anything did (a started opener with no handler for
    // folders shows nothing), so it is waited for; one still busy after a while showed it.
    QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) co_return false;
    // Started off the GUI thread: the start itself waits for the opener's exec.
    std::function<void(QProcess&)> setUp = [opener, folder = q(std::filesystem::path(path).parent_path().string())](QProcess& p) {
        p.setProgram(opener);
        p.setArguments({folder});
        // All three streams go to the null device: the opener neither reads this program's input
        // nor writes into its output, and no pipe has to be drained while it runs.
        p.setStandardInputFile(QProcess::nullDevice());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
    };
    QCoro::Task<QProcess*> starting = processstart::start(std::move(setUp), qApp);
    // Held through a QPointer because the process object can be deleted while this coroutine is
    // suspended. It is tested after each of the two waits that follow, before it is used.
    QPointer<QProcess> opening = co_await starting;
    if (!opening) co_return false;
    QCoro::Task<bool> startedOrNot = processstart::started(opening);
    const bool running = co_await startedOrNot;
    if (!opening) co_return false;
    QProcess& process = *opening;
    // Not running has two meanings. A process that never started has no useful exit code, so it
    // counts as nothing shown; one that started and ended quickly is judged by its exit, where
    // only a normal exit with code 0 means the folder was shown.
    if (!running) {
        // Failed to start, or already ended: then its status says whether it showed anything.
        const bool ran = process.error() != QProcess::FailedToStart;
        opening->deleteLater();
        co_return ran && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    // Waits up to 5 seconds without blocking the event loop. False means that the opener is still
    // running, which is taken as success; its object must then outlive this coroutine, so its
    // deletion is tied to its finished signal.
    auto waiting = qCoro(process).waitForFinished(5000);
    if (!co_await waiting) {
        // Still running: it shows the folder itself; it goes when it ends, not with us.
        QObject::connect(opening, &QProcess::finished, opening, &QObject::deleteLater);
        co_return true;
    }
    opening->deleteLater();
    co_return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The texts are taken by value because they must live in the coroutine while the user decides;
// references to a caller's strings could dangle by then. Without a window to ask in, or when the
// choice is dismissed, the result is nullopt, which callers treat as cancelled.
QCoro::Task<std::optional<std::string>> chooseIn(QPointer<PendingFolderChoice> folders, std::string start,
                                                 std::string message, std::string button) {
    if (!folders) co_return std::nullopt;
    auto choosing = folders->choose(q(message), q(start), q(button));
    std::optional<QString> chosen = co_await choosing;
    if (!chosen) co_return std::nullopt;
    co_return chosen->toStdString();
}

// With no window to ask in the answer is no, so an action that needs consent does not go ahead
// unasked.
QCoro::Task<bool> confirmIn(QPointer<PendingConfirmation> prompts, std::string message, std::string informative,
                            std::string button) {
    if (!prompts) co_return false;
    auto asked = prompts->confirm(q(message), q(informative), q(button));
    const bool confirmed = co_await asked;
    co_return confirmed;
}

// A destructive question whose default (Return) is Cancel.
QCoro::Task<bool> confirmCloseIn(QPointer<PendingConfirmation> prompts, std::string message, std::string informative,
                                 std::string button) {
    if (!prompts) co_return false;
    ConfirmationRequest request{q(message), q(informative), {q(button), QStringLiteral("Cancel")}, 1, 1, 0, true};
    auto asked = prompts->ask(std::move(request));
    const int chosen = co_await asked;
    // The answer is the index of the button: 0 is the one named by the caller, 1 is Cancel.
    // Comparing with 0 makes every other result keep things as they are.
    co_return chosen == 0;
}

QCoro::Task<> alertIn(QPointer<PendingConfirmation> prompts, bool warning, std::string message,
                      std::string informative) {
    if (!prompts) co_return;
    auto shown = prompts->alert(q(message), q(informative), warning);
    co_await shown;
}

// The targets and their origin remotes, read off the GUI thread.
struct TargetRead {
    std::vector<PRStatusModel::Target> targets;
    // Keyed by repository path. A repository whose origin cannot be read has no entry here though
    // it stays among the targets, so runTargets finds no forge host for it and openChip does
    // nothing there.
    std::map<std::string, std::string> origins;
};

}  // namespace

WorkspaceSidebarController::WorkspaceSidebarController(QObject* parent) : QObject(parent) {
    // The error_code overload does not throw when a path cannot be examined, such as one below an
    // unreadable folder; such a path counts as absent.
    services.exists = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    };
    // This and the dialog functions below look at window_ when they are called, not now: the
    // window is set after construction and may be exchanged. Each passes a null dialog when there
    // is none, and the helper then answers without asking.
    services.chooseFolder = [this](const std::string& start, const std::string& message, const std::string& button) {
        return chooseIn(window_ ? window_->folderChoice() : nullptr, start, message, button);
    };
    services.confirm = [this](const std::string& message, const std::string& informative, const std::string& button) {
        return confirmIn(window_ ? window_->confirmation() : nullptr, message, informative, button);
    };
    services.confirmClose = [this](const std::string& message, const std::string& informative, const std::string& button) {
        return confirmCloseIn(window_ ? window_->confirmation() : nullptr, message, informative, button);
    };
    // A pane with a terminal host is live while its process runs; one never shown, by its status
    // or the process it adopts from the daemon.
    services.isLive = [this](const AgentPane& pane) {
        // An existing terminal host has the last word: if its process has ended the pane is not
        // live, even when its stored status still says running. Only a pane without a host falls
        // back on the status.
        if (window_)
            if (TerminalHost* host = window_->hosts().existingHost(q(pane.id))) return host->status().isRunning();
        return pane.status != AgentPane::Status::idle || pane.adoptsProcess;
    };
    services.alert = [this](bool warning, const std::string& message, const std::string& informative) {
        return alertIn(window_ ? window_->confirmation() : nullptr, warning, message, informative);
    };
    services.reveal = revealInFileManager;
    services.copy = [](const std::string& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(q(text));
    };
    services.openURL = [](const std::string& url) { QDesktopServices::openUrl(QUrl(q(url))); };
    // Starts git and waits for it, so it must not run on the GUI thread; runTargets calls it on a
    // worker. On a detached head git answers with the word HEAD instead of a branch name.
    services.branchOf = [](const std::string& repoPath) -> std::optional<std::string> {
        auto out = GitWorktree::run({"rev-parse", "--abbrev-ref", "HEAD"}, repoPath, {0}, std::chrono::seconds(20));
        if (!out) return std::nullopt;
        return *out;
    };
    services.originURL = [](const std::string& repoPath) { return ForgeService::originURL(repoPath); };
    // Takes everything it needs as arguments and blocks while it works; the relocate coroutine
    // runs it on a worker for that reason.
    services.relocate = [](const std::string& from, const std::string& to, const std::vector<WorkspaceSpace>& spaces) {
        return WorkspaceRelocation::relocate(from, to, spaces, AppPaths::instanceRoot());
    };
    services.forgeService = [] { return ForgeService::application(); };
    services.now = [] { return dates::now(); };

    // rebuildRows reads each of these stores afresh. A change in one of them does not tell which
    // rows it touches, so it causes a full rebuild rather than the partial one that stateChanged
    // can ask for.
    connect(&AttentionAcks::shared(), &AttentionAcks::paneIDsChanged, this, &WorkspaceSidebarController::rebuild);
    connect(&AttentionAcks::shared(), &AttentionAcks::runPaneIDsChanged, this, &WorkspaceSidebarController::rebuild);
    connect(&PendingMergeCenter::shared(), &PendingMergeCenter::changed, this, &WorkspaceSidebarController::rebuild);
    connect(&PaneDigestStore::shared(), &PaneDigestStore::changed, this, &WorkspaceSidebarController::rebuild);
    connect(&TurnRetries::shared(), &TurnRetries::changed, this, &WorkspaceSidebarController::rebuild);
    // A new tunnel has to be watched before the rebuild, so that its later state changes reach the
    // rows too.
    connect(&SSHTunnelManager::shared(), &SSHTunnelManager::tunnelsChanged, this, [this] {
        watchTunnels();
        rebuild();
    });
    connect(&AppCommands::shared(), &AppCommands::toggleSidebar, this, &WorkspaceSidebarController::toggleCollapsed);
    // Every view bound to the two keys sees the same values.
    defaultsObserver_ = UserDefaults::standard().addObserver([this](const std::string& key) {
        if (key == collapsedKey)
            QMetaObject::invokeMethod(this, [this] { Q_EMIT collapsedChanged(); }, Qt::QueuedConnection);
        if (key == rosterCollapsedKey)
            QMetaObject::invokeMethod(this, [this] { Q_EMIT rosterCollapsedChanged(); }, Qt::QueuedConnection);
    });
    // Picks up the tunnels that exist already; those added later come through tunnelsChanged.
    watchTunnels();
    // Memory moves that a relocation left behind while the memory server was down are tried again
    // every 10 seconds. The first try comes one interval after construction.
    pendingMemories_ = new QTimer(this);
    pendingMemories_->setInterval(std::chrono::seconds(10));
    connect(pendingMemories_, &QTimer::timeout, this, [this] { retryPendingMemories(); });
    pendingMemories_->start();
}

// The observer captures this object, so it has to be removed before the object goes; a later
// change of a default would otherwise call into freed memory.
WorkspaceSidebarController::~WorkspaceSidebarController() { UserDefaults::standard().removeObserver(defaultsObserver_); }

void WorkspaceSidebarController::setPendingMemoryRetry(std::chrono::milliseconds every) {
    pendingMemories_->setInterval(every);
}

// One tick of the timer. With no pending file it ends after a single file lookup, which is the
// usual case. movingMemories_ covers a retry that takes longer than the interval: ticks that come
// meanwhile return at once instead of queueing more retries. The flag is cleared only if the
// controller still exists after the wait.
QCoro::Task<> WorkspaceSidebarController::retryPendingMemories() {
    const auto root = AppPaths::instanceRoot();
    std::error_code ec;
    if (movingMemories_ || !std::filesystem::exists(WorkspaceRelocation::pendingMemoryFile(root), ec)) co_return;
    QPointer<WorkspaceSidebarController> self(this);
    movingMemories_ = true;
    auto moving = WorkspaceRelocation::movePendingMemoriesInBackground(root);
    co_await moving;
    if (self) self->movingMemories_ = false;
}

// May be called as often as the list changes: the insert reports whether the tunnel is new, and
// only a new one is connected. Without the set, a tunnel present during three calls would have
// three connections, and one state change would rebuild the rows three times.
void WorkspaceSidebarController::watchTunnels() {
    // A tunnel is never removed, so each is connected once.
    for (auto* tunnel : SSHTunnelManager::shared().findChildren<SSHTunnel*>())
        if (watchedTunnels_.insert(tunnel).second)
            connect(tunnel, &SSHTunnel::stateChanged, this, &WorkspaceSidebarController::rebuild);
}

namespace {
// A snapshot of which panes call for attention and with what status. setWindowModel takes one as
// the starting point, and stateChanged compares the next with it to see what is news.
std::map<std::string, AgentPane::Status> alertingStatuses(const std::vector<WorkspaceSpace>& spaces) {
    std::map<std::string, AgentPane::Status> statuses;
    const std::set<std::string> alerting = AttentionInbox::alertingAgentPaneIDs(spaces);
    for (const auto& space : spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes)
                if (alerting.count(pane.id)) statuses[pane.id] = pane.status;
    return statuses;
}
}  // namespace

// Switches the sidebar to another window, or to none with null. The old window's connections are
// cut first, so that it can no longer change these rows, and the rebuild at the end either shows
// the new state or empties both models.
void WorkspaceSidebarController::setWindowModel(WindowModel* window) {
    if (window_ == window) return;
    for (const auto& c : windowConnections_) disconnect(c);
    windowConnections_.clear();
    window_ = window;
    if (window_) {
        // The only connection that goes to stateChanged, which can limit itself to changed
        // statuses and keeps the acknowledgements in step. The ones below go straight to a full
        // rebuild.
        windowConnections_ << connect(window_, &WindowModel::stateChanged, this, &WorkspaceSidebarController::stateChanged);
        // An agent whose program ends leaves the workspace's count, whatever its status says.
        windowConnections_ << connect(&window_->hosts(), &PaneHostStore::hostStatusChanged, this, &WorkspaceSidebarController::rebuild);
        windowConnections_ << connect(&window_->theme(), &ThemeModel::themeChanged, this, &WorkspaceSidebarController::rebuild);
        if (auto* usage = window_->usageTracker())
            windowConnections_ << connect(usage, &UsageTracker::usageChanged, this, &WorkspaceSidebarController::rebuild);
        // A private model is made only when the window offers none. Once made it is kept for later
        // windows, and prStatus() still prefers a window's own model over it.
        if (!prStatus()) ownPRStatus_ = std::make_unique<PRStatusModel>();
        windowConnections_ << connect(prStatus(), &PRStatusModel::entriesChanged, this, &WorkspaceSidebarController::rebuild);
        // The starting points are taken from the new window before its first change arrives. Left
        // over from the old window, they would make the first change look like new workspaces and
        // a moved focus.
        const WorkspaceState& s = window_->state();
        lastSpaceIDs_.clear();
        for (const auto& space : s.spaces) lastSpaceIDs_.push_back(space.id);
        lastAlerting_ = alertingStatuses(s.spaces);
        auto focused = AttentionRoster::focusedPane(s);
        lastFocusedPaneID_ = focused ? std::optional<std::string>(focused->paneID) : std::nullopt;
    }
    rebuild();
    Q_EMIT windowModelChanged();
    // The sidebar is shown: its targets are read once now.
    if (window_) refreshPRTargets();
}

void WorkspaceSidebarController::setPaneArea(QObject* paneArea) {
    if (paneArea_ == paneArea) return;
    paneArea_ = paneArea;
    Q_EMIT paneAreaChanged();
}

const WorkspaceState* WorkspaceSidebarController::state() const { return window_ ? &window_->state() : nullptr; }

// Without a window the operation is dropped, not kept for later. The rows are not touched here;
// they follow when the window reports the change.
void WorkspaceSidebarController::change(const std::function<void(WorkspaceState&)>& operation) {
    if (window_) window_->change(operation);
}

// Reads the window's dynamic "prStatus" property at each call. An unset property or an object of
// another type gives null in the cast and leads to the private model, which is itself null until a
// window without a shared model has been set.
PRStatusModel* WorkspaceSidebarController::prStatus() const {
    if (window_)
        if (auto* shared = qobject_cast<PRStatusModel*>(window_->property("prStatus").value<QObject*>())) return shared;
    return ownPRStatus_.get();
}

bool WorkspaceSidebarController::collapsed() const {
    return UserDefaults::standard().boolean(collapsedKey).value_or(false);
}

void WorkspaceSidebarController::setCollapsed(bool value) {
    // Equal is not enough to skip the write, because a missing key also reads as false. With no
    // key stored, setCollapsed(false) still writes false, so the choice becomes explicit; a second
    // setCollapsed(false) then does nothing.
    if (value == collapsed() && UserDefaults::standard().has(collapsedKey)) return;
    UserDefaults::standard().setBool(collapsedKey, value);
    Q_EMIT collapsedChanged();
}

bool WorkspaceSidebarController::rosterCollapsed() const {
    return UserDefaults::standard().boolean(rosterCollapsedKey).value_or(false);
}

void WorkspaceSidebarController::setRosterCollapsed(bool value) {
    if (value == rosterCollapsed() && UserDefaults::standard().has(rosterCollapsedKey)) return;
    UserDefaults::standard().setBool(rosterCollapsedKey, value);
    Q_EMIT rosterCollapsedChanged();
}

void WorkspaceSidebarController::toggleCollapsed() { setCollapsed(!collapsed()); }
void WorkspaceSidebarController::toggleRoster() { setRosterCollapsed(!rosterCollapsed()); }

void WorkspaceSidebarController::select(const QString& spaceID) {
    std::string id = spaceID.toStdString();
    change([&](WorkspaceState& s) { s.selectedSpaceID = id; });
}

// The hovered id is part of the row values, so entering another row costs a rebuild; entering the
// same one again does not.
void WorkspaceSidebarController::hoverEnter(const QString& spaceID) {
    if (hovered_ == spaceID) return;
    hovered_ = spaceID;
    rebuild();
}

void WorkspaceSidebarController::hoverLeave(const QString& spaceID) {
    // A late leave of the previous row must not clear the row entered since.
    if (hovered_ != spaceID) return;
    hovered_.clear();
    rebuild();
}

// Tries three ways in order and uses the first that is there: the window's content, a listener on
// addWorkspaceRequested, then a folder question of its own. The early returns matter, since going
// on would ask the user twice.
void WorkspaceSidebarController::addLocalFolder() {
    // The window's own action: it asks for the folder and refreshes the branch.
    if (window_ && window_->content()) {
        window_->content()->addWorkspace();
        return;
    }
    if (isSignalConnected(QMetaMethod::fromSignal(&WorkspaceSidebarController::addWorkspaceRequested))) {
        Q_EMIT addWorkspaceRequested();
        return;
    }
    // Nobody else offers the action: ask for the folder here.
    addFolderAsking();
}

QCoro::Task<> WorkspaceSidebarController::addFolderAsking() {
    QPointer<WorkspaceSidebarController> self(this);
    auto choosing = services.chooseFolder(std::string(), "Choose a project folder", "Add");
    auto folder = co_await choosing;
    // The controller is tested before the answer is used, because it may have gone while the
    // dialog was open. A dismissed dialog and an empty path both add nothing.
    if (!self || !folder || folder->empty()) co_return;
    std::string path = *folder;
    change([&](WorkspaceState& s) { s.addWorkspace(path); });
}

void WorkspaceSidebarController::addRemoteWorkspace() {
    if (window_) window_->setProperty("showRemoteWorkspaceSheet", true);
}

void WorkspaceSidebarController::createWorkspace() {
    if (window_) window_->setProperty("showCreateWorkspaceSheet", true);
}

// Works the roster out again instead of trusting the clicked row, so a pane that has left the
// roster since is ignored. The item found supplies the workspace and tab that focusPane needs
// besides the pane.
void WorkspaceSidebarController::activateRosterItem(const QString& paneID) {
    const WorkspaceState* s = state();
    if (!s) return;
    std::string id = paneID.toStdString();
    auto items = AttentionRoster::items(*s, PendingMergeCenter::shared().confirmations(),
                                        AttentionAcks::shared().paneIDs(), MergeGate::shared().drift,
                                        AttentionAcks::shared().runPaneIDs(), TurnRetries::shared().paneIDs());
    for (const auto& item : items) {
        if (item.paneID != id) continue;
        change([&](WorkspaceState& st) { st.focusPane(item.spaceID, item.tabID, item.paneID); });
        // Read after focusPane and not before: that change can bring stateChanged to run, which
        // may rewrite the acknowledged set, and an older copy would undo this when written back.
        auto acks = AttentionAcks::shared().paneIDs();
        acks.insert(item.paneID);
        AttentionAcks::shared().setPaneIDs(std::move(acks));
        return;
    }
}

void WorkspaceSidebarController::syncAcknowledgement() {
    if (const WorkspaceState* s = state())
        AttentionAcks::shared().setPaneIDs(AttentionRoster::syncedAcknowledgement(*s, AttentionAcks::shared().paneIDs()));
}

// Compares the new state with the snapshots from the last change, then replaces them. The
// comparisons must come before the replacements, or nothing would ever look changed.
void WorkspaceSidebarController::stateChanged() {
    const WorkspaceState* s = state();
    if (!s) return;
    std::vector<std::string> ids;
    for (const auto& space : s->spaces) ids.push_back(space.id);
    // The lists are compared in order, so reordering workspaces counts as a change just as adding
    // or closing one does; a renamed workspace with the same id does not.
    bool idsChanged = ids != lastSpaceIDs_;
    lastSpaceIDs_ = std::move(ids);
    auto alerting = alertingStatuses(s->spaces);
    auto focused = AttentionRoster::focusedPane(*s);
    std::optional<std::string> focusedID = focused ? std::optional<std::string>(focused->paneID) : std::nullopt;
    bool ackInputsChanged = alerting != lastAlerting_ || focusedID != lastFocusedPaneID_;
    // Seeing a pane blocked is not seeing its turn end: a pane gone from blocked to done (or back)
    // without a word between, which a quick turn's status file can lose, is news again.
    std::set<std::string> turned;
    // Only panes alerting both before and now with a different status count. If a pane was blocked
    // and acknowledged and is now done, its id is taken out of the acknowledged set; a pane that
    // has just begun to alert was not in the old snapshot and is left alone.
    for (const auto& [id, status] : alerting)
        if (auto was = lastAlerting_.find(id); was != lastAlerting_.end() && was->second != status) turned.insert(id);
    if (!turned.empty()) {
        auto acks = AttentionAcks::shared().paneIDs();
        for (const auto& id : turned) acks.erase(id);
        AttentionAcks::shared().setPaneIDs(std::move(acks));
    }
    lastAlerting_ = std::move(alerting);
    lastFocusedPaneID_ = std::move(focusedID);
    // Runs after the turned panes have lost their acknowledgement, so that the sync starts from
    // the corrected set.
    if (ackInputsChanged) syncAcknowledgement();
    if (idsChanged) refreshPRTargets();
    // When only statuses changed this passes the ids of their panes and few rows are computed; a
    // null pointer means that anything may have changed and all rows are built.
    rebuildRows(window_->statusOnlyChange());
}

void WorkspaceSidebarController::rebuild() { rebuildRows(nullptr); }

// Computes the workspace rows and then the roster. With null it replaces all workspace rows; with
// a set of pane ids it updates only rows those statuses can affect. The roster is computed in full
// either way, because its items are needed first to know which workspaces call for attention.
void WorkspaceSidebarController::rebuildRows(const std::set<std::string>* statusesOf) {
    const WorkspaceState* s = state();
    if (!s) {
        rows_.setRows({});
        roster_.setRows({});
        Q_EMIT rowsChanged();
        return;
    }
    const KestruneTheme& theme = window_->theme().theme();
    const auto& acks = AttentionAcks::shared().paneIDs();
    auto items = AttentionRoster::items(*s, PendingMergeCenter::shared().confirmations(), acks, MergeGate::shared().drift,
                                        AttentionAcks::shared().runPaneIDs(), TurnRetries::shared().paneIDs());
    std::set<std::string> attention;
    for (const auto& item : items) attention.insert(item.spaceID);
    PRStatusModel* pr = prStatus();
    // Static so that the reference taken below stays valid when there is no model to read entries
    // from.
    static const std::map<std::string, PRStatusModel::Entry> noEntries;
    const auto& entries = pr ? pr->entries() : noEntries;
    const auto& digests = PaneDigestStore::shared().byPane();
    UsageTracker* usage = window_->usageTracker();
    SpaceRowValues::RollupFunction rollup;
    if (usage)
        rollup = [usage](const std::vector<std::string>& ids) {
            auto e = usage->rollup(ids);
            return SpaceRowValues::Rollup{e.usage, e.cost};
        };
    // Read for remote workspaces only: a window of local ones rebuilds at each status.
    std::optional<std::vector<RemoteHost>> hosts;

    // An agent whose program has ended, now or before the restart, is no longer one of the
    // workspace's agents: its pane only shows how it ended.
    // Counted are the agents whose process lives (or may, on a host not reached now).
    auto unreachable = [this](const AgentPane& pane, const WorkspaceSpace& space) {
        return space.remoteHostID &&
               window_->hosts().presence(pane, space.remoteHostID) == PaneHostStore::Presence::unreachable;
    };
    // The order of the tests decides. A pane known to be gone from its host has ended; a chat pane
    // has not, whatever its terminal says; a terminal host that has left idle is judged by whether
    // it exited. Only when none of these tells anything does an exit code kept from before a
    // restart count.
    auto ended = [this](const AgentPane& pane, const WorkspaceSpace& space) {
        if (window_->hosts().presence(pane, space.remoteHostID) == PaneHostStore::Presence::gone) return true;
        // A chat runs its program per turn: its terminal's ended process tells nothing.
        if (auto& chat = AgentPaneServices::shared().hasChatConversation; chat && chat(pane.id)) return false;
        if (TerminalHost* host = window_->hosts().existingHost(q(pane.id)); host && host->status().kind != TerminalHost::Status::Kind::idle)
            return host->status().kind == TerminalHost::Status::Kind::exited;
        return pane.restoredExitCode.has_value();
    };

    // After statuses alone only the rows of the workspaces they are in can change, and those
    // whose call for attention the roster changed; the rest keep their values.
    auto unchanged = [&](const WorkspaceSpace& space) {
        if (!statusesOf) return false;
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes)
                if (statusesOf->count(pane.id)) return false;
        // Attention can change without a status in this workspace changing, for example when a
        // pane is acknowledged. A row stored with needsAttention false is therefore computed again
        // if the roster now names its workspace, and the other way round.
        return rows_.row(q(space.id)).value("needsAttention").toBool() == (attention.count(space.id) > 0);
    };
    std::vector<SidebarRowsModel::Row> rows;
    for (const WorkspaceSpace* ordered : s->spacesInOrder()) {
        const WorkspaceSpace& space = *ordered;
        if (unchanged(space)) continue;
        // Three overlapping lists: known holds each reachable agent, told leaves out those that
        // read as stopped, and working leaves out those whose program has ended. One running
        // agent, one ended and one on an unreachable host give known 2, working 1 and unknown 1.
        std::vector<AgentPane::Status> working, known, told;
        int unknown = 0;  // agents on a host not reached now: what they do is not known
        int stopped = 0;  // told as stopped, not by their last status
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes) {
                if (!AttentionInbox::isAgent(pane.kind)) continue;
                if (unreachable(pane, space)) {
                    ++unknown;
                    continue;
                }
                known.push_back(pane.status);
                if (window_->hosts().readsStopped(pane, space.remoteHostID)) ++stopped;
                else told.push_back(pane.status);
                if (!ended(pane, space)) working.push_back(pane.status);
            }
        // Heaviest first. The sort is stable, so agents of equal weight keep the order of their
        // tabs and panes and the dots do not swap places between rebuilds.
        auto byWeight = [](AgentPane::Status a, AgentPane::Status b) {
            return SpaceRowValues::statusWeight(a) > SpaceRowValues::statusWeight(b);
        };
        std::stable_sort(known.begin(), known.end(), byWeight);
        // The dots stand for the agents the count names: an ended one has neither, so a row of
        // ended agents shows no dot without a word.
        std::stable_sort(working.begin(), working.end(), byWeight);
        auto dots = SpaceRowValues::dots(working, unknown);
        QVariantList dotList;
        for (auto status : dots.shown)
            dotList.push_back(QVariantMap{{"color", themeColor(WorkspaceStatus::paneStatusColor(status, theme))},
                                          {"pulses", status == AgentPane::Status::blocked}});
        for (int i = 0; i < dots.unknown; ++i)
            dotList.push_back(QVariantMap{{"color", themeColor(theme.palette.muted)}, {"pulses", false}, {"unknown", true}});
        // A workspace none of whose agents can be asked shows no activity it only remembers.
        WorkspaceActivity activity = unknown > 0 && known.empty() ? WorkspaceActivity::idle : space.activity();
        auto usageText = SpaceRowValues::usageRollup(space, rollup);
        // Taken from known, not working: an agent that failed and then ended has no dot any more
        // but still determines worstColor. With no reachable agent there is no worst status, and
        // the faint muted colour is used.
        auto worst = SpaceRowValues::worst(known);
        bool needsAttention = attention.count(space.id) > 0;
        QVariantMap row{
            {"id", q(space.id)},
            {"name", q(space.name)},
            // A local folder as the panes show theirs; a remote host's home is not this one.
            {"detail", q(space.remoteHostID ? space.detail : paths::abbreviateWithTilde(space.detail))},
            {"unread", space.unreadSince.has_value()},
            {"remote", space.remoteHostID.has_value()},
            {"pinned", space.pinned},
            {"selected", space.id == s->selectedSpaceID},
            {"hovering", q(space.id) == hovered_},
            {"needsAttention", needsAttention},
            {"activityColor", themeColor(WorkspaceStatus::activityColor(activity, theme))},
            {"railOpacity", activity == WorkspaceActivity::idle ? 0.22 : 1.0},
            {"dots", dotList},
            {"hiddenDots", dots.hidden},
            {"summary", q(SpaceRowValues::statusSummary(told, stopped))},
            {"countLabel", q(SpaceRowValues::agentCountLabel(working, unknown))},
            {"unknownHelp", unknown > 0 ? q(PaneHostStore::unreachableWord(space.remoteHostID)) : QString()},
            {"usage", q(usageText.value_or(""))},
            {"showRollup", !working.empty() || unknown > 0 || usageText.has_value()},
            {"tintColor", themeColor(WorkspaceStatus::tintColor(space.tint, theme))},
            {"tooltip", q(SpaceRowValues::newestDigest(space, digests).value_or(""))},
            {"monogram", q(SpaceRowValues::monogram(space.name))},
            {"worstColor", worst ? themeColor(WorkspaceStatus::paneStatusColor(*worst, theme))
                                 : themeColor(theme.palette.muted, 0.35)},
            {"hasPR", SpaceRowValues::hasPR(space, entries)},
        };
        // Stays empty when the workspace has no chip, and is stored either way, so the key is
        // present in every row.
        QString chipKind;
        if (const auto* entry = SpaceRowValues::chipEntry(space, entries)) {
            auto look = PRStatusChipValues::look(*entry);
            using LK = PRStatusChipValues::Look::Kind;
            chipKind = look.kind == LK::warning ? "warning" : look.kind == LK::pullRequest ? "pr" : "";
            row["chipSymbol"] = q(look.symbol);
            row["chipTooltip"] = q(look.tooltip);
            row["chipCount"] = look.unresolved;
            // The status is read only for a pull request. A warning carries just its symbol,
            // tooltip and count, and its entry need not hold a status.
            if (look.kind == LK::pullRequest) {
                row["chipColor"] = themeColor(PRStatusChipValues::stateColor(entry->status->state, theme));
                auto checks = PRStatusChipValues::checksColor(entry->status->checks, theme);
                row["chipChecks"] = checks.has_value();
                row["chipChecksColor"] = checks ? themeColor(*checks) : QColor(Qt::transparent);
            }
        }
        row["chipKind"] = chipKind;
        if (space.remoteHostID) {
            // Loaded at the first remote row and reused for the others of this pass.
            if (!hosts) hosts = RemoteHostsStore::load(UserDefaults::standard());
            auto badge = RowDecorations::remoteBadge(*space.remoteHostID, *hosts, SSHTunnelManager::shared());
            row["tunnelState"] = q(badge.badgeState);
            row["tunnelTooltip"] = q(badge.tooltip);
            row["hostDown"] = badge.down;
        }
        rows.push_back({q(space.id), std::move(row)});
    }
    // Single rows can be exchanged only while the model holds one for each workspace. With 3 rows
    // and 4 workspaces the partial update is given up and everything is built. That second call
    // passes null and so cannot come back here; it also fills the roster and emits the signal,
    // hence the return.
    if (statusesOf && rows_.count() == int(s->spaces.size())) {
        for (auto& row : rows) rows_.setRow(std::move(row));
    } else if (statusesOf) {
        rebuildRows(nullptr);  // the rows are not the workspaces': all of them again
        return;
    } else {
        rows_.setRows(std::move(rows));
    }

    auto focused = AttentionRoster::focusedPane(*s);
    std::vector<SidebarRowsModel::Row> rosterRows;
    for (const auto& item : items) {
        // The text is settled in steps, the later ones winning: the pane's digest, then how an
        // unfinished turn ended, then a retry in progress for a running pane, and last the word
        // for a host that cannot be reached.
        auto digest = digests.find(item.paneID);
        QString digestText = digest == digests.end() ? QString() : q(digest->second.text);
        // A turn that did not finish: its row says how it ended, never the last reply, an earlier turn's.
        if (auto ending = TurnEndings::shared().find(item.paneID);
            ending && (item.status == AgentPane::Status::done || item.status == AgentPane::Status::failed))
            digestText = q(TurnEndings::describe(*ending));
        if (item.status == AgentPane::Status::running)
            if (auto retry = TurnRetries::shared().find(item.paneID)) digestText = q(TurnRetries::describe(*retry));
        QString status = q(std::string(wireName(item.status)));
        QString help;
        // Its host not reached, the pane's last word may no longer hold: it says so instead.
        if (const WorkspaceSpace* space = s->space(item.spaceID); space && space->remoteHostID)
            if (const AgentPane* pane = s->findPane(item.paneID); pane && unreachable(*pane, *space)) {
                const QString word = q(PaneHostStore::unreachableWord(space->remoteHostID));
                digestText = word.left(1).toUpper() + word.mid(1);
                // Built before status is overwritten on the next line, since the tooltip names the
                // last status that was known.
                help = digestText + " (last known: " + status + ")";
                status = "unknown";
            }
        rosterRows.push_back({q(item.paneID),
                              QVariantMap{{"id", q(item.paneID)},
                                          {"name", q(item.name)},
                                          {"subtitle", q(AttentionRoster::subtitle(item))},
                                          {"digest", digestText},
                                          {"status", status},
                                          {"help", help},
                                          {"focused", AttentionRoster::isFocused(item, focused)}}});
    }
    roster_.setRows(std::move(rosterRows));
    // Emitted once, after both models are up to date, so a listener does not see new workspace
    // rows beside an old roster.
    Q_EMIT rowsChanged();
}

QVariantList WorkspaceSidebarController::contextMenu(const QString& spaceID) const {
    const WorkspaceState* s = state();
    const WorkspaceSpace* space = s ? findSpace(*s, spaceID.toStdString()) : nullptr;
    if (!space) return {};
    // The existence test is handed in, so the menu can depend on whether the folder is still there
    // at the moment it opens.
    return menuItems(WorkspaceContextMenu::items(*space, services.exists));
}

// Looks the workspace up again, since it may have gone while the menu was open. Actions that need
// a folder are guarded by the path; without one they match no branch and nothing happens. The
// coroutines started here are not waited for and report to the user themselves.
void WorkspaceSidebarController::perform(const QString& spaceIDText, const QString& actionText) {
    const WorkspaceState* s = state();
    std::string spaceID = spaceIDText.toStdString(), action = actionText.toStdString();
    const WorkspaceSpace* space = s ? findSpace(*s, spaceID) : nullptr;
    if (!space) return;
    if (action == "reveal" && space->path) {
        reveal(*space->path);
    } else if (action == "relocate") {
        relocate(spaceID);
    } else if (action == "copyPath" && space->path) {
        services.copy(*space->path);
    } else if (action == "pin") {
        change([&](WorkspaceState& st) { st.togglePin(spaceID); });
    } else if (action == "unread") {
        Date now = services.now();
        change([&](WorkspaceState& st) { st.markUnread(spaceID, now); });
    } else if (action == "read") {
        change([&](WorkspaceState& st) { st.markRead(spaceID); });
    } else if (action.rfind("tint:", 0) == 0) {
        // The five characters of "tint:" are cut off and the rest is looked up by name:
        // "tint:blue" asks for "blue". A name that is not in the table changes nothing.
        auto tint = tintNames().value(action.substr(5));
        if (!tint) return;
        change([&](WorkspaceState& st) { st.setWorkspaceTint(*tint, spaceID); });
    } else if (action == "close") {
        closeWorkspace(spaceID);
    }
}

QCoro::Task<> WorkspaceSidebarController::reveal(std::string path) {
    QPointer<WorkspaceSidebarController> self(this);
    auto revealing = services.reveal(path);
    const bool shown = co_await revealing;
    // Nothing more is said when the folder was shown. The controller is needed for the alert,
    // because services belongs to it.
    if (shown || !self) co_return;
    auto alerting = services.alert(true, "No file manager is available",
                                   "Nothing on this system could show \u201c" + path + "\u201d. Its path can be copied instead.");
    co_await alerting;
}

// Closes a workspace in three steps: ask if something would be lost, tear down its panes, then
// remove it from the state. An idle workspace without comparison worktrees closes without a
// question.
QCoro::Task<> WorkspaceSidebarController::closeWorkspace(std::string spaceID) {
    QPointer<WorkspaceSidebarController> self(this);
    const WorkspaceState* s = state();
    const WorkspaceSpace* found = s ? findSpace(*s, spaceID) : nullptr;
    if (!found) co_return;
    // A copy, because the question below can stay open while the state changes, and because
    // tearing down panes may change the very list that is being walked.
    WorkspaceSpace space = *found;
    // Asked whenever the close stops a process or may remove a comparison's worktrees, naming
    // each; Return keeps everything.
    auto busy = WorkspaceContextMenu::busyAgents(space.tabs);
    auto others = WorkspaceContextMenu::otherLive(space.tabs, services.isLive);
    const bool comparisons = WorkspaceContextMenu::holdsComparisonWorktrees(space.tabs);
    if (!busy.empty() || !others.empty() || comparisons) {
        auto asked = services.confirmClose(WorkspaceContextMenu::closeMessage(space.name),
                                           WorkspaceContextMenu::closeInformative(busy, others, comparisons),
                                           "Close Workspace");
        const bool confirmed = co_await asked;
        if (!self || !confirmed || !state()) co_return;
        // The workspace as it is now: it may have changed, or gone, while the user chose.
        found = findSpace(*state(), spaceID);
        if (!found) co_return;
        space = *found;
    }
    // Each tab goes the way a closed tab goes: its panes' tasks, worktrees, checkpoints and
    // records with it. Tabs of a workspace not shown close pane by pane, which finds their
    // workspace's repository wherever they are.
    if (auto* area = dynamic_cast<PaneAreaTeardown*>(paneArea_.data())) {
        bool shown = state()->selectedSpaceID == spaceID;
        for (const auto& tab : space.tabs) {
            if (shown) {
                area->tearDownShownTab(tab);
            } else {
                for (const auto& pane : tab.panes) area->closeHiddenPane(pane.id);
            }
        }
    }
    // Last, because the teardown above still has to find the panes and their workspace in the
    // state.
    change([&](WorkspaceState& st) { st.closeWorkspace(spaceID); });
}

// Asks for the new folder, asks for confirmation, moves what is keyed to the old path on a worker,
// and only then points the workspace at the new one. The name and the old path are copied before
// the first wait, as the workspace pointer may not survive it.
QCoro::Task<> WorkspaceSidebarController::relocate(std::string spaceID) {
    QPointer<WorkspaceSidebarController> self(this);
    // Lets a listener know that the attempt is over, also when it was turned down or cancelled. It
    // captures by reference, which holds because both live in the coroutine's frame.
    auto finish = [&] {
        if (self) Q_EMIT self->relocateFinished();
    };
    const WorkspaceState* s = state();
    const WorkspaceSpace* space = s ? findSpace(*s, spaceID) : nullptr;
    // A remote workspace, one without a path and a request made while a relocation is running are
    // turned down before anything is asked.
    if (!space || space->remoteHostID || !space->path || relocating_) {
        finish();
        co_return;
    }
    std::string name = space->name, from = *space->path;
    // The dialog opens in the folder that holds the project. The slash has to go first: the parent
    // of "/work/app/" is "/work/app", while that of "/work/app" is "/work".
    std::string start = std::filesystem::path(withoutTrailingSlash(from)).parent_path().string();
    auto choosing = services.chooseFolder(start, WorkspaceContextMenu::panelMessage(name), "Relocate");
    auto chosen = co_await choosing;
    if (!self) co_return;
    // Choosing the same folder again counts as cancelling, with or without a slash at the end.
    if (!chosen || chosen->empty() || withoutTrailingSlash(*chosen) == withoutTrailingSlash(from)) {
        finish();
        co_return;
    }
    std::string to = *chosen;
    auto asked = services.confirm(WorkspaceContextMenu::confirmMessage(name),
                                  WorkspaceContextMenu::confirmInformative(from, to), "Relocate");
    const bool confirmed = co_await asked;
    if (!self) co_return;
    if (!confirmed) {
        finish();
        co_return;
    }
    if (!state()) co_return;
    relocating_ = true;
    relocatingText_ = q("Relocating \u201C" + name + "\u201D\u2026");
    Q_EMIT relocatingChanged();
    // The worker gets its own copies of the function, the paths and the workspaces and does not
    // touch this object, which may go or change while the files are moved. The workspaces are
    // copied here, on the GUI thread.
    auto work = services.relocate;
    QFuture<WorkspaceRelocation::Report> running =
        ReviewWork::run([work, from, to, spaces = state()->spaces] { return work(from, to, spaces); });
    WorkspaceRelocation::Report report = co_await running;
    if (!self) co_return;
    relocating_ = false;
    relocatingText_.clear();
    Q_EMIT relocatingChanged();
    // One error is enough to leave the workspace at its old path, even if the report says that
    // some things have moved. Memories that are merely pending do not prevent the change; the
    // timer sends them later.
    if (report.errors.empty()) change([&](WorkspaceState& st) { st.setWorkspacePath(to, spaceID); });
    auto result = WorkspaceContextMenu::result(name, report);
    auto shown = services.alert(result.warning, result.message, result.informative);
    // Waited for, so relocateFinished comes only after the user has dismissed the result.
    co_await shown;
    finish();
}

void WorkspaceSidebarController::openChip(const QString& spaceID) {
    const WorkspaceState* s = state();
    const WorkspaceSpace* space = s ? findSpace(*s, spaceID.toStdString()) : nullptr;
    PRStatusModel* pr = prStatus();
    if (!space || !pr) return;
    const auto* entry = SpaceRowValues::chipEntry(*space, pr->entries());
    if (!entry || !entry->status) return;
    // The hosts are those that the last runTargets worked out from the origins, so a chip opens
    // nothing before that read is done or when the origin has no known host. The link must also
    // pass mayOpen against that host.
    auto host = forgeHosts_.find(*space->path);
    if (host == forgeHosts_.end()) return;
    if (PRStatusChipValues::mayOpen(entry->status->url, host->second)) services.openURL(entry->status->url);
}

// Without a forge service, a state or a status model there is nothing to read for. Each accepted
// call takes a new generation number, which makes a read still under way out of date.
void WorkspaceSidebarController::refreshPRTargets() {
    ForgeService* service = services.forgeService ? services.forgeService() : nullptr;
    const WorkspaceState* s = state();
    if (!service || !s || !prStatus()) return;
    runTargets(++targetGeneration_, s->spaces);
}

QCoro::Task<> WorkspaceSidebarController::runTargets(uint64_t generation, std::vector<WorkspaceSpace> spaces) {
    QPointer<WorkspaceSidebarController> self(this);
    // Copied so that the worker calls its own functions and does not reach into services, which
    // belongs to the GUI thread's object.
    auto branchOf = services.branchOf;
    auto originURL = services.originURL;
    QFuture<TargetRead> reading = ReviewWork::run([spaces = std::move(spaces), branchOf, originURL] {
        TargetRead read;
        read.targets = PRStatusChipValues::targets(spaces, branchOf);
        for (const auto& t : read.targets)
            if (auto url = originURL(t.repoPath)) read.origins[t.repoPath] = *url;
        return read;
    });
    TargetRead read = co_await reading;
    // Reads can finish out of order. If the workspaces change twice, generations 1 and 2 run side
    // by side; the result of 1 is dropped whenever it comes, because the counter already stands at
    // 2.
    if (!self || generation != targetGeneration_) co_return;
    // Both are looked up again: the service or the model found before the read may have been
    // replaced or gone while git ran.
    ForgeService* service = services.forgeService ? services.forgeService() : nullptr;
    PRStatusModel* model = prStatus();
    if (!service || !model) co_return;
    // Emptied first, so that a repository no longer among the targets does not keep its host.
    forgeHosts_.clear();
    for (const auto& [repo, url] : read.origins)
        if (auto remote = service->remote(url)) forgeHosts_[repo] = remote->host;
    // Targets and service are in place before the triggers and the refresh start, so the refresh
    // works on this read and not on the previous one.
    model->targets = std::move(read.targets);
    model->service = service;
    model->installTriggers();
    model->refreshAll();
    Q_EMIT prTargetsRefreshed();
}

}  // namespace kestrune
