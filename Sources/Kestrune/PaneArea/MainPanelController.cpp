/*
 * Runs the pane area of a window: it turns the workspace state into slots and dividers and keeps a
 * controller and terminal surface for each hosted pane. The window's state is the one source of
 * truth. Pane callbacks write to it through change, and the window's signal leads back to
 * stateChanged, which syncs controllers, lays out, drops what is gone and then publishes.
 * Status-only changes take a shorter path. The constructor fills the services with prompts and
 * stores that look up the window when called, so the controller also works before it has one.
 */
#include "PaneArea/MainPanelController.h"
#include "Panes/PaneRoom.h"
#include "Sidebar/RightSidebarController.h"
#include "Platform/KeyEventStroke.h"
#include "Remote/RemoteWorkspaces.h"

#include <algorithm>
#include <utility>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QThreadPool>
#include <cmath>
#include <filesystem>

#include "Agents/AgentSessions.h"
#include "Workspace/AttentionInbox.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "Git/Comparison.h"
#include "Panes/CheckpointQueue.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "Memory/MemoryServerConfig.h"
#include "Orchestration/RunHistoryStore.h"
#include "Orchestration/TransientLaunchProfiles.h"
#include "PaneArea/ComparisonAcceptance.h"
#include "PaneArea/ComparisonLauncher.h"
#include "PaneArea/KeyBindingEventMonitor.h"
#include "Panes/PaneDigestStore.h"
#include "PaneArea/PaneDragController.h"
#include "PaneArea/PaneDragActions.h"
#include "PaneArea/PaneTeardown.h"
#include "PaneArea/PaneGit.h"
#include "Panes/PaneProgressStore.h"
#include "Review/ComparisonStatModel.h"
#include "Review/MergeGate.h"
#include "Panes/AgentPaneController.h"
#include "Panes/AgentPaneServices.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/SessionRegistry.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Panes/TerminalSurfaceView.h"
#include "Platform/ReduceMotion.h"
#include "Platform/AppCommands.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"
#include "Workspace/SplitInherit.h"

namespace kestrune {

using K = AgentPane::Kind;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QColor color(const KestruneTheme::RGBA& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity));
}

// True for panes backed by a terminal host. A diff pane counts only without a worktree path;
// browser, graph and workflow panes never do. The layout, hostShown and reachProcess share this
// test, so a new kind is hosted as an agent unless it is listed here.
bool hostedAsAgent(const AgentPane& pane) {
    switch (pane.kind) {
    case K::diff: return !pane.worktreePath;
    case K::browser:
    case K::graph:
    case K::workflow: return false;
    default: return true;
    }
}

// The pointer leads into the given state and holds only until that state changes. Callbacks
// therefore keep the pane's ID and search again.
const AgentPane* findPane(const WorkspaceState& state, const std::string& id) {
    for (const auto& s : state.spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.id == id) return &p;
    return nullptr;
}

// One value for the whole process, shared through PaneRowMetrics. Zero means that no layout has
// measured a width yet.
double rowWidthValue = 0;

using CloseChoice = MainPanelController::CloseChoice;

QCoro::Task<CloseChoice> askCloseChoice(QPointer<PendingConfirmation> prompts, int count) {
    // With no window left to ask in, the answer is cancel, so nothing is closed or removed
    // unasked.
    if (!prompts) co_return CloseChoice::cancel;
    ConfirmationRequest request;
    request.title = "Close this comparison?";
    request.message = QString("Keep or clean up the %1 comparison worktree(s)? Clean up removes the clean ones; "
                              "any with uncommitted changes are kept.")
                          .arg(count);
    request.buttons = {"Clean up", "Keep", "Cancel"};
    request.defaultButton = 0;
    request.cancelButton = 2;
    auto asked = prompts->ask(request);
    const int chosen = co_await asked;
    // The answer is the index into the buttons above, so their order and this mapping must change
    // together. Whatever is neither 0 nor 1 counts as cancel.
    co_return chosen == 0 ? CloseChoice::cleanUp : chosen == 1 ? CloseChoice::keep : CloseChoice::cancel;
}

// A warning with one action and Cancel; true when the action was chosen.
QCoro::Task<bool> askToConfirm(QPointer<PendingConfirmation> prompts, std::string title, std::string message,
                               QString action, int defaultButton) {
    if (!prompts) co_return false;
    ConfirmationRequest request;
    request.title = q(title);
    request.message = q(message);
    request.buttons = {action, "Cancel"};
    // An index into the two buttons. The close prompts pass 1, which makes Cancel the default; the
    // accept prompt passes 0, its action.
    request.defaultButton = defaultButton;
    request.cancelButton = 1;
    request.destructiveButton = 0;
    request.warning = true;
    auto asked = prompts->ask(request);
    const int chosen = co_await asked;
    co_return chosen == 0;
}

QCoro::Task<bool> askPaneClose(QPointer<PendingConfirmation> prompts, std::string name, AgentPane::Status status,
                               bool hostDown) {
    // An unreachable host takes precedence over the status, because the last known status says
    // little about what runs there now.
    std::string message =
        hostDown ? name + "’s host cannot be reached, so it may still be working there. Closing the pane stops it "
                          "once the host answers again."
                 : name + (status == AgentPane::Status::blocked ? " is waiting for your answer." : " is still working.") +
                       " Closing the pane stops it.";
    co_return co_await askToConfirm(prompts, "Close \u201c" + name + "\u201d?", message, "Close Pane", 1);
}

QCoro::Task<bool> askTabClose(QPointer<PendingConfirmation> prompts, std::string title, std::string message) {
    co_return co_await askToConfirm(prompts, title, message, "Close Tab", 1);
}

QCoro::Task<bool> askAccept(QPointer<PendingConfirmation> prompts, std::string winner, std::string informative) {
    co_return co_await askToConfirm(prompts, "Accept " + winner + "?", informative, "Accept & Merge", 0);
}

}  // namespace

double PaneRowMetrics::rowWidth() { return rowWidthValue; }
void PaneRowMetrics::setRowWidth(double width) { rowWidthValue = width; }
// Takes one pane per 460 points of the measured row width, at least 1 and at most 5. Before any
// layout it estimates from the window less 540: a window of 1460 leaves 920, so 2. With neither
// width known it uses 740, which gives 1.
int PaneRowMetrics::maxAcross(double windowWidth) {
    double w = rowWidthValue > 0 ? rowWidthValue : windowWidth > 0 ? std::max(windowWidth - 540, 0.0) : 740;
    return std::clamp(int(std::floor(w / 460)), 1, 5);
}

// Wires the parts together without needing a window. The lambdas read window_ when they run, so
// they follow a later setWindowModel and do without a window that is gone.
MainPanelController::MainPanelController(QObject* parent)
    : QObject(parent),
      runtime_([this](const std::string& paneID) {
          if (window_) window_->hosts().close(q(paneID));
      }),
      comparisonStats_(new ComparisonStatModel(this)),
      drag_(std::make_unique<PaneDragController>()),
      checkpoints_(std::make_unique<CheckpointQueue>()),
      pool_(std::make_unique<QThreadPool>()) {
    // The teardown reaches the pane area only through these callbacks, so its changes to the state
    // take the same path as those of the panes.
    teardown_ = std::make_unique<PaneTeardown>(
        PaneTeardown::Area{
            [this]() -> const WorkspaceState& { return state(); },
            [this](const std::function<void(WorkspaceState&)>& operation) { change(operation); },
            [this](const AgentPane& pane) { abandonTrackedMemoryTask(pane); },
            [this](const std::string& paneID) { runtime_.drop(paneID); },
            [this](const AgentPane& pane, const WorkspaceSpace& space) { reachProcess(pane, space); },
            [this](const std::string& repo, const std::string& worktree) { removeWorktreeLater(repo, worktree); },
        },
        services);
    connect(&PaneProgressStore::shared(), &PaneProgressStore::changed, this, &MainPanelController::progressPillsChanged);
    connect(&PaneDigestStore::shared(), &PaneDigestStore::changed, this, &MainPanelController::digestsChanged);
    // The pane headers show the digests.
    AgentPaneServices::shared().digest = [](const std::string& paneID) -> std::optional<std::string> {
        const auto& byPane = PaneDigestStore::shared().byPane();
        auto it = byPane.find(paneID);
        if (it == byPane.end()) return std::nullopt;
        return it->second.text;
    };
    // Both ends are shared by the whole process. The unique connection keeps a second panel
    // controller from adding another notification per change.
    connect(&PaneDigestStore::shared(), &PaneDigestStore::changed, &AgentPaneStoreEvents::shared(),
            &AgentPaneStoreEvents::notify, Qt::UniqueConnection);
    AgentPaneServices::shared().refreshProgress = [](const std::string& id, K kind, const std::string& cwd) {
        PaneProgressStore::shared().refresh(id, kind, cwd);
    };
    // The dragged pane is drawn faded above its neighbours.
    connect(drag_.get(), &PaneDragController::changed, this, [this] {
        std::string moved = drag_->currentDrag() ? drag_->currentDrag()->movedID : "";
        // The drag also reports changes that leave the dragged pane the same. Only picking up,
        // dropping or switching the pane alters the fading, so only then is the area laid out
        // again.
        if (moved == draggedShown_) return;
        draggedShown_ = moved;
        relayout();
    });
    // The prompt is looked up at each request; without a window it is null and the question
    // answers itself with cancel.
    services.comparisonCloseChoice = [this](int count) {
        return askCloseChoice(window_ ? window_->confirmation() : nullptr, count);
    };
    services.confirmPaneClose = [this](const std::string& name, AgentPane::Status status, bool hostDown) {
        return askPaneClose(window_ ? window_->confirmation() : nullptr, name, status, hostDown);
    };
    services.confirmTabClose = [this](const std::string& title, const std::string& message) {
        return askTabClose(window_ ? window_->confirmation() : nullptr, title, message);
    };
    services.confirmAccept = [this](const std::string& winner, const std::string& base, int losers, int dirty,
                                    int committed) {
        return askAccept(window_ ? window_->confirmation() : nullptr, winner,
                         ComparisonAcceptance::informativeText(winner, base, losers, dirty, committed));
    };
    // The merge gate's own check, against the live state.
    services.checkoutBlockers = [this](const std::string& repoPath) {
        // Collects the names that the gate reports from each local space on this checkout, since
        // several spaces can share one path. Remote spaces are passed over: an equal path there
        // lies on another machine. An empty list means nothing blocks.
        std::vector<std::string> names;
        for (const auto& space : state().spaces)
            if (!space.remoteHostID && space.path == repoPath)
                if (auto idle = MergeGate::requireIdleCheckout(space); !idle) return idle.error().names;
        return names;
    };
    services.openPalette = [](const std::optional<std::string>& prefill) {
        Q_EMIT AppCommands::shared().openPalette(prefill ? q(*prefill) : QString());
    };
    services.sessionRecords = [] {
        std::vector<AgentSessionRecord> out;
        for (const auto& [id, r] : SessionRegistry::shared().records()) out.push_back(r);
        return out;
    };
    services.recordClosed = [](const std::string& paneID) { SessionRegistry::shared().recordClosed(paneID); };
    services.recordStatus = [](const std::string& paneID, AgentPane::Status status) {
        SessionRegistry::shared().recordStatus(paneID, status);
    };
    services.deleteCheckpoints = [this](const std::string& paneID, const std::string& cwd) {
        checkpoints_->removeAll(paneID, cwd);
    };
    services.recordRunIfAny = [](const WorkspaceTab& tab, const WorkspaceSpace& space, Date at) {
        // The lookup handed over here answers with no cost for any pane, so a run recorded on this
        // path carries none from it.
        RunHistoryStore::shared().recordIfRun(tab, space, [](const std::string&) { return std::optional<Cost>(); }, at);
    };
    drag_->actions = PaneDragActions::make({
        [this] { return window_.data(); },
        [] { return platform::systemReducesMotion(); },
        [this](PaneDropAnimation animation) {
            dropAnimation_ = animation;
            // The frames of this drop glide; later layout changes (resizes) jump.
            dropSettle_.start();
            Q_EMIT dropAnimationChanged();
        },
    });
    // One timer serves all drops. A second drop within the 450 milliseconds starts it again, so
    // the later glide gets its full time before the animation is cleared.
    dropSettle_.setSingleShot(true);
    dropSettle_.setInterval(450);
    connect(&dropSettle_, &QTimer::timeout, this, [this] {
        dropAnimation_ = {};
        Q_EMIT dropAnimationChanged();
    });
}

MainPanelController::MainPanelController(WindowModel& window, QObject* parent) : MainPanelController(parent) {
    setWindowModel(&window);
}

MainPanelController::~MainPanelController() {
    // Another panel controller may have registered itself since; its entry must stay.
    if (PaneRoom::current().owner == this) PaneRoom::current() = {};
    keyMonitor_.reset();
    // Cleared here, while all members still exist, because dropping a pane can call back into
    // window_ through the function given to runtime_.
    runtime_.clear();
}

// Moves the controller to another window, or to none with null. The same window again is ignored,
// so controllers and their terminals are not rebuilt for nothing.
void MainPanelController::setWindowModel(WindowModel* window) {
    if (window_ == window) return;
    disconnect(stateConnection_);
    // Must come before window_ is replaced: the runtime's callback closes hosts in whatever
    // window_ names, and these panes belong to the old window.
    runtime_.clear();
    window_ = window;
    if (window_) {
        // Copied before the first sync, as updateController and the deck read these copies rather
        // than the theme.
        keyBindings = window_->theme().keyBindings();
        launchProfiles = window_->theme().launchProfiles();
        stateConnection_ = connect(window_, &WindowModel::stateChanged, this, &MainPanelController::stateChanged);
        // Registers this controller as the one that judges whether a further pane fits. The
        // destructor takes the entry back by comparing the owner.
        PaneRoom::current() = {this, [this](const WorkspaceState& after) { return roomRefusal(after); }};
        // The window's add-workspace action: its folder picker.
        services.onAddWorkspace = [window = window_] { window->content()->addWorkspace(); };
        // The window's requests for the pane area: each is taken from its slot and carried out once.
        connect(window_, &WindowModel::requestsChanged, this, &MainPanelController::takeWindowRequests);
        // New bindings and profile shortcuts hold from the next key on, as a new theme does.
        auto follow = [this] {
            keyBindings = window_->theme().keyBindings();
            launchProfiles = window_->theme().launchProfiles();
            // Controllers hold copies of the theme's fonts, colours and shortcut texts, so each is
            // brought up to date before QML is told.
            syncControllers();
            refreshDeck();
            Q_EMIT themeChanged();
        };
        connect(&window_->theme(), &ThemeModel::themeChanged, this, follow);
        connect(&window_->theme(), &ThemeModel::bindingsChanged, this, follow);
        syncControllers();
        relayout();
        retain();
        // Requests may have been placed before the signal was connected, so the slots are read
        // once by hand.
        takeWindowRequests();
        refreshDeck();
    }
    // These go out for a null window too, so that QML lets go of the old content and colours.
    Q_EMIT windowModelChanged();
    publishContent();
    Q_EMIT themeChanged();
}

// Each slot is emptied before its request is carried out. Should the work change the window and
// raise the signal again, the nested call finds the slot empty and does not launch or close twice.
void MainPanelController::takeWindowRequests() {
    if (!window_) return;
    if (auto tab = std::exchange(window_->tabCloseRequest, std::nullopt)) requestTabClose(*tab);
    if (auto task = std::exchange(window_->taskLaunchRequest, std::nullopt)) requestTaskLaunch(*task);
    if (auto comparison = std::exchange(window_->comparisonLaunchRequest, std::nullopt)) requestComparisonLaunch(*comparison);
}

const WorkspaceState& MainPanelController::state() const {
    // Stands in while there is no window, so callers always get a valid reference and see a
    // workspace without spaces.
    static const WorkspaceState none{};
    return window_ ? window_->state() : none;
}

void MainPanelController::change(const std::function<void(WorkspaceState&)>& operation) {
    // Without a window the operation does not run at all; callers must not count on its side
    // effects.
    if (window_) window_->change(operation);
}

// MARK: - Content and layout

MainPanelController::ContentKind MainPanelController::contentKind() const {
    const WorkspaceState& s = state();
    // No selected space is Empty. With a space, a tab that has panes shows them, and a missing tab
    // or one without panes shows the deck.
    if (!s.selectedSpace()) return ContentKind::Empty;
    const WorkspaceTab* tab = s.selectedTab();
    return tab && !tab->panes.empty() ? ContentKind::Panes : ContentKind::Deck;
}

QString MainPanelController::contentID() const {
    const WorkspaceTab* tab = state().selectedTab();
    return tab ? q(tab->id) : QString("empty");
}

// Has two paths. A change of statuses alone touches only the panes named; everything else runs the
// full sequence below, whose order matters.
void MainPanelController::stateChanged() {
    // Statuses alone: only their panes and the mention lists of their tabs change.
    if (const auto* changed = window_ ? window_->statusOnlyChange() : nullptr) {
        applyStatuses(*changed);
        // Of what is published only the shown tab's comparison names statuses.
        const WorkspaceTab* shown = state().selectedTab();
        // Statuses of panes in other tabs leave the published values as they are, so they need no
        // comparison at all.
        if (shown && std::any_of(shown->panes.begin(), shown->panes.end(), [&](const AgentPane& p) { return changed->count(p.id) > 0; }))
            publishContent();
        return;
    }
    // New panes get their controllers before their views; gone ones lose their views first.
    syncControllers();
    relayout();
    retain();
    refreshDeck();
    publishContent();
}

// Compares what QML should see with what it was last given and signals only the difference, so it
// may be called after any change. The kind is compared with the ID because a tab keeps its ID when
// its first pane turns the deck into panes.
void MainPanelController::publishContent() {
    std::pair content{contentKind(), contentID()};
    if (content != shownContent_) {
        shownContent_ = content;
        Q_EMIT contentChanged();
    }
    QVariantList comparison = comparisonPaneList();
    if (comparison != shownComparison_) {
        shownComparison_ = std::move(comparison);
        Q_EMIT comparisonChanged();
    }
}

void MainPanelController::refreshDeck() {
    // A hidden deck is not refreshed, which spares the session lookup on ordinary state changes.
    // It catches up when the content turns to the deck.
    if (contentKind() != ContentKind::Deck) return;
    const WorkspaceSpace* space = state().selectedSpace();
    // Recent sessions need a folder, so a space without a path uses the home folder.
    deck_.refresh(launchProfiles, keyBindings, space && space->path ? *space->path : paths::home().string());
    // Only a local space without a path is named here. A remote one is not folderless in this
    // sense and gets the empty string.
    deck_.setFolderlessName(space && !space->path && !space->isRemote() ? QString::fromStdString(space->name) : QString());
}

QVariantMap MainPanelController::progressPills() const { return PaneProgressStore::shared().pills(); }
QVariantMap MainPanelController::digests() const { return PaneDigestStore::shared().digests(); }

void MainPanelController::retain() {
    // Gathers the panes of all spaces and tabs, not just the shown one, because panes out of sight
    // keep their controllers.
    std::set<std::string> ids;
    for (const auto& s : state().spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes) ids.insert(p.id);
    // Drops runtimes whose pane has left the state, whichever way it left. Panes closed in regular
    // fashion and panes of a removed tab end up here alike.
    for (const auto& id : runtime_.paneIDs())
        if (!ids.count(id)) runtime_.drop(id);
    // Hosts that never had a view go at once.
    if (window_) {
        std::set<QString> keep;
        for (const auto& id : ids) keep.insert(q(id));
        // Panes still winding down are gone from the state but need their hosts a little longer,
        // so their IDs are kept as well.
        for (const auto& id : runtime_.dyingIDs()) keep.insert(q(id));
        window_->hosts().retainOnly(keep);
    }
    PaneDigestStore::shared().retainOnly(ids);
}

void MainPanelController::setArea(double width, double height) {
    // Views can report the same size repeatedly; only a real change costs a layout.
    if (!area_.setArea(width, height)) return;
    // While the deck or nothing is shown, the width is not taken as a row width.
    if (contentKind() == ContentKind::Panes) PaneRowMetrics::setRowWidth(width);
    relayout();
}

void MainPanelController::setOrigin(double x, double y) {
    // Only the frames pane drags hit-test move; the views' rows stay as they are.
    if (area_.setOrigin(x, y)) drag_->paneFrames = area_.windowFrames();
}

// Tries the layout of a state that has not been applied yet and returns the text to show, or
// nothing when the panes fit. One slot below either minimum is enough to refuse.
std::optional<std::string> MainPanelController::roomRefusal(const WorkspaceState& after) const {
    const WorkspaceTab* tab = after.selectedTab();
    // Without a measured area nothing can be judged, so nothing is refused. The content kind is
    // that of the current state, so the first pane of an empty tab passes.
    if (!tab || area_.width() <= 0 || area_.height() <= 0 || contentKind() != ContentKind::Panes) return std::nullopt;
    // The tab laid out as it would be, in the area as it is now.
    PaneAreaLayout probe = area_;
    // The probe is a copy, so trying the change leaves the shown layout alone. The header's height
    // is taken off as in relayout; the host is fixed, as only the frames are read.
    PaneAreaLayout::Placement placement;
    placement.top = comparisonPanes(*tab) ? comparisonHeaderHeightValue : 0;
    placement.host = [](const AgentPane&) { return PaneSlotModel::Host::Agent; };
    probe.update(tab->id, tab, placement);
    for (const auto& row : probe.slotRows())
        if (row.frame.width < PaneRoom::minimumWidth || row.frame.height < PaneRoom::minimumHeight)
            return "There is no room for another pane in this tab: its panes would be smaller than " +
                   std::to_string(int(PaneRoom::minimumWidth)) + " by " + std::to_string(int(PaneRoom::minimumHeight)) +
                   " points. Close a pane, open a new tab, or make the window larger.";
    return std::nullopt;
}

// Computes the slots and dividers from the state and hands them to QML. It also creates missing
// controllers for panes in view, so it can be called whenever size, state or drag changes.
void MainPanelController::relayout() {
    const WorkspaceState& s = state();
    const WorkspaceTab* tab = s.selectedTab();
    const WorkspaceSpace* space = s.selectedSpace();
    // Null for the deck and the empty content; the layout is then updated without a tab to show.
    const WorkspaceTab* shown = contentKind() == ContentKind::Panes ? tab : nullptr;
    PaneAreaLayout::Placement placement;
    if (shown) {
        if (area_.width() > 0) PaneRowMetrics::setRowWidth(area_.width());
        placement.top = comparisonPanes(*shown) ? comparisonHeaderHeightValue : 0;
        // A drag needs somewhere to go: another pane in the tab or another tab in the space. A
        // lone pane in a space with two tabs can be dragged; in a space with one tab it cannot.
        placement.canDrag = shown->panes.size() >= 2 || (space && space->tabs.size() > 1);
        placement.dragged = drag_->currentDrag() ? drag_->currentDrag()->movedID : "";
        // A remote pane whose host has no record waits: it is never run on this machine.
        bool waiting = space && space->remoteHostID && !remoteClient(*space);
        placement.host = [waiting](const AgentPane& pane) {
            using Host = PaneSlotModel::Host;
            return hostedAsAgent(pane) ? (waiting ? Host::Connecting : Host::Agent) : Host::Later;
        };
    }
    area_.update(tab ? tab->id : "", shown, placement);
    if (shown && space) {
        // Pointers into the state's panes, used only within this block.
        std::map<std::string, const AgentPane*> byID;
        for (const auto& p : shown->panes) byID[p.id] = &p;
        // The slot's controllers, made here rather than by its view, before its row is added.
        bool hosted = false;
        for (const auto& row : area_.slotRows()) {
            const AgentPane& pane = *byID.at(row.paneID);
            // Panes out of view are left alone here and get their host when a later layout brings
            // them into view.
            if (row.inView && !runtime_.controller(pane.id)) {
                hostShown(pane, *space, *shown);
                hosted = true;
            }
            // Set before setSlotRows below, because a view created for a new row looks for its
            // controllers right away.
            slots_.parts(q(pane.id))
                ->set(diffController(pane, *space), workflowCanvasController(pane, *space),
                      row.host == PaneSlotModel::Host::Agent ? checkpointsController(pane, *space) : nullptr);
        }
        // New controllers start without mentions, and one refresh after the loop serves the whole
        // tab.
        if (hosted) updateMentions(*shown);
    }
    slots_.setSlotRows(area_.slotModelRows());
    dividers_.setRows(area_.dividerModelRows());
    updateDiffControllers();
    // The drag tests against window coordinates, so its frames must follow each layout.
    drag_->paneFrames = area_.windowFrames();
}

void MainPanelController::dividerDragStart(const QString& splitID) { area_.dividerDragStart(splitID.toStdString()); }

void MainPanelController::dividerDrag(const QString& splitID, int index, double offset, double usable) {
    // During the drag the new sizes live only in area_. The state is not touched on each move,
    // which keeps every step down to one layout.
    area_.dividerDrag(splitID.toStdString(), index, offset, usable);
    relayout();
}

void MainPanelController::dividerDragEnd(const QString& splitID) {
    auto stored = area_.dividerDragEnd(splitID.toStdString());
    // Nothing to store means the drag changed no split, so the state stays unchanged.
    if (!stored) return;
    change([&](WorkspaceState& s) { s.setSelectedTabPaneSplitFractions(stored->second, stored->first); });
    relayout();
}

// MARK: - Hosting

void MainPanelController::syncControllers() {
    // First refreshes the controllers that exist, in all tabs, then makes those that the selected
    // tab needs. It does not remove any; retain does that after the layout.
    const WorkspaceState& s = state();
    const WorkspaceSpace* space = s.selectedSpace();
    const WorkspaceTab* tab = s.selectedTab();
    // Panes of other tabs keep their controllers, with their latest records.
    for (const auto& sp : s.spaces)
        for (const auto& t : sp.tabs)
            for (const auto& p : t.panes)
                if (auto* c = runtime_.controller(p.id)) updateController(*c, p, sp, t);
    // Runs on each way out, the early return included, and after the loop below, so the mention
    // lists are refreshed once new controllers exist.
    auto mentions = qScopeGuard([&] {
        for (const auto& sp : s.spaces)
            for (const auto& t : sp.tabs) updateMentions(t);
    });
    if (!space || !tab) return;
    // A pane out of view is hosted as a pane of another tab is, until the layout gives it room;
    // but a new one starts its program at once, as it would in view, so that it can be reached.
    for (const auto& p : tab->panes) {
        // Fresh means never run: nothing to adopt, no exit code from an earlier session, still
        // idle, and of a kind that starts by itself. A restored pane with an exit code therefore
        // waits until it is in view.
        const bool fresh = !p.adoptsProcess && !p.restoredExitCode && p.status == AgentPane::Status::idle &&
                           (p.kind == K::terminal || p.autoStart);
        // Read before hostShown, which may create the controller and would make every pane look
        // known.
        const bool known = runtime_.controller(p.id) != nullptr;
        if (!known && !fresh && !area_.inView(p.id)) continue;
        hostShown(p, *space, *tab);
        // Only a controller made just now, without a view to start it, is started here. For a pane
        // in view the view's appearance does this, and starting it here too would do it twice.
        if (auto* c = runtime_.controller(p.id); c && !known && !c->hasAppeared() && !area_.inView(p.id))
            c->startDefaultTerminal();
    }
}

// Gives a pane its host and controller if its kind has one. Calling it again for a known pane is
// fine: a local one keeps its controller, a remote one also has its tunnel bound afresh.
void MainPanelController::hostShown(const AgentPane& p, const WorkspaceSpace& space, const WorkspaceTab& tab) {
    if (!hostedAsAgent(p)) return;
    // A remote pane's host follows its tunnel's client, bound again at every build.
    if (space.remoteHostID) {
        auto client = remoteClient(space);
        // Without a client no controller is made, and relayout shows the slot as connecting. A
        // later sync or layout tries again.
        if (!client) return;
        window_->hosts().host(q(p.id), client)->setRemoteTunnel(RemoteWorkspaces::shared().tunnel(*space.remoteHostID));
    }
    ensureController(p, space, tab);
}

// Creates just a host, without controller or view, for a pane that was never shown. The teardown
// uses this to get at a process that may still be running for it.
void MainPanelController::reachProcess(const AgentPane& pane, const WorkspaceSpace& space) {
    if (!window_ || !hostedAsAgent(pane) || window_->hosts().existingHost(q(pane.id))) return;
    // A remote pane is reached through its tunnel; without one its host cannot be told.
    auto client = remoteClient(space);
    if (space.remoteHostID && !client) return;
    window_->hosts().host(q(pane.id), std::move(client));
}

// Null has two meanings: the space is local, or its remote host has no client. Callers that must
// not run a remote pane on this machine check remoteHostID as well.
std::shared_ptr<DaemonPTYClient> MainPanelController::remoteClient(const WorkspaceSpace& space) const {
    if (!space.remoteHostID) return nullptr;
    return RemoteWorkspaces::shared().client(*space.remoteHostID);
}

// Returns the pane's controller, building it with host, callbacks and terminal surface on the
// first call. Needs a window. The callbacks capture the pane's ID instead of the record, as the
// record is replaced with each state change.
AgentPaneController* MainPanelController::ensureController(const AgentPane& pane, const WorkspaceSpace& space,
                                                           const WorkspaceTab& tab) {
    if (auto* existing = runtime_.controller(pane.id)) return existing;
    TerminalHost* host = window_->hosts().host(q(pane.id), remoteClient(space));
    if (space.remoteHostID) host->setRemoteTunnel(RemoteWorkspaces::shared().tunnel(*space.remoteHostID));
    // Before its view hears the host: an end from before the restart is no new event.
    // What it showed last, kept when it ended or when "Quit and Stop All Agents" ended it, comes
    // once it is read.
    if (!space.remoteHostID && !pane.adoptsProcess) host->showKeptEnd(pane.restoredExitCode);
    auto controller = std::make_unique<AgentPaneController>(pane, host);
    // The unique pointer is moved into the runtime store below; this plain one stays usable for
    // the rest of the method and the return.
    AgentPaneController* c = controller.get();
    // QML receives this object from an invokable method, and its engine may otherwise claim it and
    // delete it during garbage collection.
    QQmlEngine::setObjectOwnership(c, QQmlEngine::CppOwnership);
    std::string id = pane.id;
    auto& cb = c->callbacks;
    cb.isPresent = [this, id] { return containsPane(id); };
    cb.onRename = [this, id](const std::optional<std::string>& name) {
        change([&](WorkspaceState& st) { st.renameAgentPane(id, name); });
    };
    cb.onMemoryTaskChange = [this, id](const std::optional<PaneMemoryTask>& task) { updateTrackedMemoryTask(task, id); };
    cb.runningSiblingsInSameRepo = [this, id] {
        // Looked up when asked, so the count follows the current state; a pane that is gone has no
        // siblings.
        const AgentPane* p = findPane(state(), id);
        return p ? runningSiblings(*p) : 0;
    };
    cb.onSplit = [this, id](PaneLayout layout, bool pickAnother, const std::string& model) {
        if (!pickAnother) {
            splitPane(layout, id, model);
            return;
        }
        // Selects this pane first, so the palette opens with it as the selected one.
        change([&](WorkspaceState& st) { st.selectAgentPane(id); });
        if (services.openPalette) services.openPalette(std::nullopt);
    };
    cb.onClose = [this, id] {
        // Deferred: the pane's own view is what asks, and closing destroys it.
        QMetaObject::invokeMethod(this, [this, id] { closePaneAsking(id); }, Qt::QueuedConnection);
    };
    cb.onActivate = [this, id] { change([&](WorkspaceState& st) { st.selectAgentPane(id); }); };
    c->mentionSource = [this, id] { return mentionList(id); };
    cb.onStatusChange = [this, id](AgentPane::Status status) {
        // The session record is written before the state, so whatever reacts to the state change
        // finds the new status recorded.
        services.recordStatus(id, status);
        change([&](WorkspaceState& st) { st.updateAgentPaneStatus(id, status); });
    };

    auto surface = std::make_unique<PaneRuntimeStore::Surface>();
    surface->surface.host = host;
    surface->coordinator = surface->surface.makeCoordinator();
    if (PaneTerminalView* view = surface->surface.makeView(*surface->coordinator)) {
        QQmlEngine::setObjectOwnership(view, QQmlEngine::CppOwnership);
        (void)view;
    }
    // A pane that is not shown still reports its process's status.
    surface->status = connect(host, &TerminalHost::statusChanged, this, [this, id, host] {
        auto* ctl = agentController(id);
        if (!ctl || ctl->hasAppeared()) return;
        auto mapped = ctl->paneStatusForHost(host->status());
        if (mapped) change([&](WorkspaceState& s) { s.updateAgentPaneStatus(id, *mapped); });
    });
    // Must precede updateController, which finds the surface through the store to give it font and
    // colours.
    runtime_.add(pane.id, std::move(controller), std::move(surface));
    updateController(*c, pane, space, tab);
    return c;
}

QFont MainPanelController::terminalFont(const TerminalTheme& theme) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The theme scales a base of 12 points: a scale of 1.5 gives 18.
    font.setPointSizeF(12.0 * theme.fontScale);
    return font;
}

// Copies everything a controller needs from the pane, its space, its tab and the theme. It runs at
// each sync, so all values must be set both ways: what no longer holds is cleared, not left from
// the last call.
void MainPanelController::updateController(AgentPaneController& c, const AgentPane& pane, const WorkspaceSpace& space,
                                           const WorkspaceTab& tab) {
    c.launchProfile = launchProfile(pane);
    c.workspacePath = pane.worktreePath ? pane.worktreePath : space.path;
    // A pane in a worktree works there but keeps the space's folder as its memory project. With
    // space /a and worktree /w the paths are /w and /a; without a worktree they are /a and none.
    c.memoryProject = pane.worktreePath ? space.path : std::nullopt;
    c.remoteHostID = space.remoteHostID;
    c.tabID = tab.id;
    c.closePaneHelp = closePaneHelp(keyBindings);
    bool launches = window_ && window_->launchesProcesses();
    // Terminals start regardless of the pane's flag, other kinds only with it, and neither does in
    // a window that launches no processes.
    c.autoStart = launches && (pane.kind == K::terminal || pane.autoStart);
    // Review needs a folder on this machine, so remote panes and those without any path lose the
    // callback.
    bool local = !space.remoteHostID && (pane.worktreePath || space.path);
    std::string id = pane.id;
    if (local)
        c.callbacks.onReview = [this, id] { openDiffPane(q(id)); };
    else
        c.callbacks.onReview = nullptr;
    // Skips records that are equal, since a sync visits all panes although few have changed.
    if (!(c.pane() == pane)) c.setPane(pane);
    // Active takes both: selected within its tab, and that tab being the shown one. Each tab has
    // its own selected pane, so the first test alone would activate one per tab.
    c.setActive(tab.selectedPaneID == pane.id && state().selectedTab() && state().selectedTab()->id == tab.id);
    if (auto* found = runtime_.surface(pane.id); found && window_) {
        PaneRuntimeStore::Surface& s = *found;
        const TerminalTheme& theme = window_->theme().terminalTheme();
        s.surface.font = terminalFont(theme);
        s.surface.foreground = color(theme.foreground);
        s.surface.background = color(theme.background);
        s.surface.cursor = color(theme.cursor);
        s.surface.selection = color(theme.selection);
        s.surface.opacity = theme.opacity;
        // The surface lives on between calls; without clearing, the sixteen or so colours would
        // pile up at each sync.
        s.surface.ansiColors.clear();
        for (const auto& a : theme.ansiColors) s.surface.ansiColors.push_back({a.red, a.green, a.blue, a.opacity});
        s.surface.isActive = c.isActive();
        s.surface.onFocus = c.callbacks.onActivate;
        if (auto* view = s.surface.host ? s.surface.host->terminalView() : nullptr) s.surface.update(*view, *s.coordinator);
    }
}

void MainPanelController::updateMentions(const WorkspaceTab& tab) {
    for (const auto& p : tab.panes)
        if (auto* c = runtime_.controller(p.id)) c->refreshMentions();
}

// Mentions offer the other panes of the pane's tab, diff panes left out, in the tab's order.
QVariantList MainPanelController::mentionList(const std::string& paneID) const {
    for (const auto& space : state().spaces)
        for (const auto& tab : space.tabs) {
            // A pane belongs to one tab, so the first tab that holds it settles the answer.
            if (!tab.pane(paneID)) continue;
            auto refs = RightSidebarController::mentionablePanes(tab.panes);
            // A pane does not offer itself.
            std::erase_if(refs, [&](const AssistantPaneRef& r) { return r.id == paneID; });
            return RightSidebarController::toVariant(refs);
        }
    return {};
}

void MainPanelController::applyStatuses(const std::set<std::string>& paneIDs) {
    for (const auto& space : state().spaces)
        for (const auto& tab : space.tabs) {
            // Collected per tab, so several changed panes in one tab cost a single refresh of its
            // mention lists.
            bool touched = false;
            for (const auto& p : tab.panes) {
                if (!paneIDs.count(p.id)) continue;
                touched = true;
                // Panes without a controller need nothing here; they get the current record when
                // one is made.
                if (auto* c = runtime_.controller(p.id); c && !(c->pane() == p)) c->setPane(p);
            }
            if (touched) updateMentions(tab);
        }
}

QObject* MainPanelController::paneController(const QString& paneID) const { return agentController(paneID.toStdString()); }

AgentPaneController* MainPanelController::agentController(const std::string& paneID) const {
    return runtime_.controller(paneID);
}

QQuickItem* MainPanelController::terminalItem(const QString& paneID) const {
    auto* c = agentController(paneID.toStdString());
    if (!c || !c->host()) return nullptr;
    PaneTerminalView* view = c->host()->terminalView();
    // Set at each request, since handing the item to QML could otherwise pass its ownership to the
    // engine while the host still uses it.
    QQmlEngine::setObjectOwnership(view, QQmlEngine::CppOwnership);
    return view;
}

void MainPanelController::selectPane(const QString& paneID) {
    change([&](WorkspaceState& s) { s.selectAgentPane(paneID.toStdString()); });
}

QColor MainPanelController::brandTint(const QString& kind) {
    static const std::map<QString, QColor> table = {
        {"opencode", QColor(127, 179, 166)}, {"claude", QColor(217, 119, 87)}, {"codex", QColor(16, 163, 127)},
        {"kimi", QColor(142, 124, 230)},     {"hermes", QColor(224, 166, 60)}, {"grok", QColor(187, 191, 199)},
    };
    auto it = table.find(kind);
    // An unknown kind yields an invalid colour rather than black, so a caller can tell that there
    // is no tint.
    return it == table.end() ? QColor() : it->second;
}

std::string MainPanelController::closePaneHelp(const KeyBindingPreferences& keys) {
    std::string help = "Close pane";
    // An unbound or unreadable shortcut leaves just "Close pane".
    if (auto shortcut = KeyBindingShortcut::parse(keys.shortcutText(KeyBindingAction::closePane)))
        help += "   " + platformShortcutText(*shortcut).toStdString();
    return help;
}

// Built anew on each read, with default theme values while there is no window. The keys are the
// names QML looks up, and "idle" deliberately shares the value of "muted".
QVariantMap MainPanelController::palette() const {
    KestruneTheme theme = window_ ? window_->theme().theme() : KestruneTheme{};
    const auto& p = theme.palette;
    return {{"background", color(p.background)}, {"panel", color(p.panel)},         {"elevated", color(p.elevated)},
            {"border", color(p.border)},         {"borderStrong", color(p.borderStrong)}, {"muted", color(p.muted)},
            {"textSecondary", color(p.textSecondary)}, {"textPrimary", color(p.textPrimary)},
            {"accent", color(p.accent)},         {"backdrop", color(p.backdrop)},
            {"running", color(theme.status.running)}, {"blocked", color(theme.status.blocked)},
            {"done", color(theme.status.done)},  {"failed", color(theme.status.error)}, {"idle", color(p.muted)},
            {"uiScale", themeTextScale(theme)}, {"dividerOpacity", theme.surfaces.dividerOpacity},
            {"terminalBackground", window_ ? color(window_->theme().terminalTheme().background) : QColor("#14161d")},
            {"terminalOpacity", window_ ? window_->theme().terminalTheme().opacity : 1.0}};
}

bool MainPanelController::reduceMotion() const { return platform::systemReducesMotion(); }

// Gives QML a plain name for the current drop. Once the settle timer has cleared the animation,
// later frame changes no longer count as part of that drop.
QString MainPanelController::dropAnimationKind() const {
    switch (dropAnimation_.kind) {
    case PaneDropAnimation::Kind::tabEaseOut: return "tab";
    case PaneDropAnimation::Kind::paneSpring: return "spring";
    case PaneDropAnimation::Kind::none: break;
    }
    return "none";
}

// MARK: - Alert

void MainPanelController::showAlert(const std::string& title, const std::string& message) {
    // There is one alert at a time; a new one replaces an alert still open.
    alert_ = std::make_pair(title, message);
    Q_EMIT alertChanged();
}

void MainPanelController::dismissAlert() {
    // Dismissing twice sends no second signal.
    if (!alert_) return;
    alert_.reset();
    Q_EMIT alertChanged();
}

}  // namespace kestrune
