#pragma once
// The pane area of a window: what it shows (no workspace, the launch deck, or the selected tab's
// panes along its split tree with their dividers), one agent pane controller per hosted pane,
// and the operations that launch, split, move and close panes and tabs. Every change of the
// window's state goes through its WindowModel; git work runs on worker threads and is awaited.
// A pane keeps its controller, terminal host and terminal item for as long as it exists. Parts of
// their own: the shown tab's layout and its rows (PaneAreaLayout), the panes' runtime objects
// (PaneRuntimeStore), the launch deck (LaunchDeckModel), the acceptance of a comparison's winner
// (ComparisonAcceptance), the closing of panes and tabs (PaneTeardown) and the controllers each
// slot's view shows (PaneSlotParts).
#include <QColor>
#include <QFont>
#include <QThreadPool>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "MainWindow/PaneAreaTeardown.h"
#include "PaneArea/PaneDragActions.h"
#include "Workspace/LaunchRequests.h"
#include "PaneArea/LaunchDeckModel.h"
#include "PaneArea/PaneAreaItemModel.h"
#include "PaneArea/PaneRuntimeStore.h"
#include "PaneArea/PaneSlotParts.h"
#include "PaneArea/PaneAreaLayout.h"
#include "Agents/AgentSessions.h"
#include "Panes/PaneMemoryTask.h"
#include "Review/ReviewPrompt.h"
#include "Themes/KeyBindingPreferences.h"
#include "Themes/TerminalTheme.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/WorkspaceState.h"

class QQuickItem;

namespace kestrune {

class CheckpointQueue;
class CheckpointsController;
class DiffPaneController;
class WorkflowCanvasController;
class DaemonPTYClient;

class AgentPaneController;
class KeyBindingEventMonitor;
class PaneDragController;
class PaneTeardown;
class WindowModel;

// The width of the pane stack last shown; 0 until one was shown.
namespace PaneRowMetrics {
double rowWidth();
void setRowWidth(double width);
// The most panes placed side by side: floor(W / 460) within 1...5, W being the row width, else
// the main window's width less 540, else 740.
int maxAcross(double windowWidth);
}  // namespace PaneRowMetrics

class MainPanelController : public QObject, public PaneAreaTeardown {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("MainWindow/WindowModel.h")
    Q_MOC_INCLUDE("PaneArea/PaneDragController.h")
    Q_PROPERTY(kestrune::WindowModel* windowModel READ windowModel WRITE setWindowModel NOTIFY windowModelChanged)
    Q_PROPERTY(ContentKind contentKind READ contentKind NOTIFY contentChanged)
    Q_PROPERTY(QString contentID READ contentID NOTIFY contentChanged)
    Q_PROPERTY(kestrune::PaneSlotModel* paneSlots READ paneSlots CONSTANT)
    Q_PROPERTY(kestrune::PaneAreaItemModel* dividers READ dividers CONSTANT)
    Q_PROPERTY(QVariantList comparisonPanes READ comparisonPaneList NOTIFY comparisonChanged)
    Q_PROPERTY(double comparisonHeaderHeight READ comparisonHeaderHeight CONSTANT)
    Q_PROPERTY(QObject* comparisonStats READ comparisonStats CONSTANT)
    Q_PROPERTY(bool alertVisible READ alertVisible NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    Q_PROPERTY(kestrune::LaunchDeckModel* deck READ deck CONSTANT)
    Q_PROPERTY(QVariantMap palette READ palette NOTIFY themeChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion CONSTANT)
    Q_PROPERTY(int pendingWork READ pendingWork NOTIFY pendingWorkChanged)
    Q_PROPERTY(kestrune::PaneDragController* drag READ drag CONSTANT)
    // How the latest drop's change is shown while it settles: "none", "tab" or "spring".
    Q_PROPERTY(QString dropAnimation READ dropAnimationKind NOTIFY dropAnimationChanged)
    // Pane id -> {label, help, steps}; pane id -> digest line.
    Q_PROPERTY(QVariantMap progressPills READ progressPills NOTIFY progressPillsChanged)
    Q_PROPERTY(QVariantMap digests READ digests NOTIFY digestsChanged)

public:
    // What the area shows: no workspace, the launch deck of an empty tab, or the tab's panes.
    enum class ContentKind { Empty, Deck, Panes };
    Q_ENUM(ContentKind)
    enum class CloseChoice { keep, cleanUp, cancel };
    static constexpr double comparisonHeaderHeightValue = 40;

    // What the pane area asks of the rest of the application; tests put their own in place.
    struct Services {
        // Asked of the user through the window's dialogs; the area waits without blocking.
        std::function<QCoro::Task<CloseChoice>(int count)> comparisonCloseChoice;
        // Whether to close an agent pane that is working or waiting for an answer.
        // `hostDown`: its host is not reached, so whether it works is not known.
        std::function<QCoro::Task<bool>(const std::string& name, AgentPane::Status status, bool hostDown)> confirmPaneClose;
        // Whether to close a tab one of whose agents works or waits for an answer.
        std::function<QCoro::Task<bool>(const std::string& title, const std::string& message)> confirmTabClose;
        // Losers holding uncommitted changes and losers holding only commits of their own are kept.
        std::function<QCoro::Task<bool>(const std::string& winner, const std::string& base, int losers,
                                        int dirtyLosers, int committedLosers)>
            confirmAccept;
        std::function<void(const std::optional<std::string>& prefill)> openPalette;
        std::function<void()> onAddWorkspace = [] {};
        std::function<void(const std::string& paneID)> recordClosed = [](const std::string&) {};
        std::function<void(const std::string& paneID, AgentPane::Status)> recordStatus = [](const std::string&, AgentPane::Status) {};
        std::function<std::vector<AgentSessionRecord>()> sessionRecords = [] { return std::vector<AgentSessionRecord>(); };
        std::function<void(const std::string& paneID, const std::string& cwd)> deleteCheckpoints;
        std::function<void(const WorkspaceTab&, const WorkspaceSpace&, Date)> recordRunIfAny;
        // The names of agents busy in the main checkout of a repository; empty when it is idle.
        std::function<std::vector<std::string>(const std::string& repoPath)> checkoutBlockers =
            [](const std::string&) { return std::vector<std::string>(); };
    };

    explicit MainPanelController(QObject* parent = nullptr);
    MainPanelController(WindowModel& window, QObject* parent = nullptr);
    ~MainPanelController() override;

    Services services;
    KeyBindingPreferences keyBindings;
    std::vector<AgentLaunchProfile> launchProfiles;

    WindowModel* windowModel() const { return window_; }
    void setWindowModel(WindowModel* window);
    const WorkspaceState& state() const;
    void change(const std::function<void(WorkspaceState&)>& operation);

    // What the area shows and the content's identity (the shown tab's id).
    ContentKind contentKind() const;
    QString contentID() const;
    PaneSlotModel* paneSlots() { return &slots_; }
    PaneAreaItemModel* dividers() { return &dividers_; }
    double comparisonHeaderHeight() const { return comparisonHeaderHeightValue; }
    PaneDragController* drag() const { return drag_.get(); }
    const PaneDropAnimation& dropAnimationValue() const { return dropAnimation_; }
    QString dropAnimationKind() const;

    // The view's size and its origin in the window.
    Q_INVOKABLE void setArea(double width, double height);
    Q_INVOKABLE void setOrigin(double x, double y);
    const PaneAreaLayout& areaLayout() const { return area_; }

    // Runtime objects of a shown pane.
    Q_INVOKABLE QObject* paneController(const QString& paneID) const;
    Q_INVOKABLE QQuickItem* terminalItem(const QString& paneID) const;
    QObject* comparisonStats() const { return comparisonStats_; }
    // Types a review comment into the diff pane's review target and submits it.
    ReviewPrompt::Delivery sendReviewComment(const std::string& text, const std::string& diffPaneID);
    AgentPaneController* agentController(const std::string& paneID) const;

    // Divider drags of the split `splitID`.
    Q_INVOKABLE void dividerDragStart(const QString& splitID);
    Q_INVOKABLE void dividerDrag(const QString& splitID, int index, double offset, double usable);
    Q_INVOKABLE void dividerDragEnd(const QString& splitID);

    // Requests of the window, each carried out once.
    void requestTabClose(const std::string& tabID);
    void requestTaskLaunch(const TaskLaunchRequest& request);
    void requestComparisonLaunch(const ComparisonLaunchRequest& request);

    // Launches and splits.
    void launchWorktreePane(const AgentLaunchProfile& profile);
    void splitPane(PaneLayout layout, const std::optional<std::string>& sourcePaneID, const std::string& model);
    AgentLaunchProfile launchProfile(const std::string& id, AgentPane::Kind fallback) const;
    std::optional<AgentLaunchProfile> launchProfile(const AgentPane& pane) const;
    std::optional<std::vector<AgentPane>> comparisonPanes(const WorkspaceTab& tab) const;

    // Closing: every way of closing a pane goes through closePane.
    Q_INVOKABLE void closePane(const QString& paneID);
    // A pane closed after its work was merged or discarded keeps its checkpoints.
    void closePane(const std::string& paneID, bool keepCheckpoints = false);
    void closeSelectedPane();
    // `keepWorktrees` stay even when clean (comparison losers that hold commits of their own).
    void teardownTab(const WorkspaceTab& tab, bool cleanupWorktrees, const std::set<std::string>& keepWorktrees = {});
    void tearDownShownTab(const WorkspaceTab& tab) override { teardownTab(tab, true); }
    void closeHiddenPane(const std::string& paneID) override { closePane(paneID); }
    bool containsPane(const std::string& paneID) const;
    int runningSiblings(const AgentPane& pane) const;

    // Comparison winner and diff review.
    Q_INVOKABLE void openDiffPane(const QString& paneID);
    Q_INVOKABLE void acceptWinner(const QString& paneID);
    std::optional<AgentPane> reviewTarget(const std::optional<std::string>& sourcePaneID, const std::string& worktree) const;
    ReviewPrompt::Delivery sendPromptToAgent(const std::string& text, const std::string& worktreePath);
    void closeDiffAndAgent(const std::string& worktreePath, const std::string& diffPaneID);

    // Memory tasks.
    void updateTrackedMemoryTask(const std::optional<PaneMemoryTask>& task, const std::string& paneID);
    void abandonTrackedMemoryTask(const AgentPane& pane);
    const std::map<std::string, PaneMemoryTask>& trackedMemoryTasks() const { return memoryTasks_; }

    // Key bindings.
    void performKeyBindingAction(KeyBindingAction action);
    void launchProfileShortcut(const AgentLaunchProfile& profile);
    // Watches the key presses of `window` while the area is shown.
    Q_INVOKABLE void installKeyMonitor(QObject* window);

    // The launch deck and the placeholder.
    Q_INVOKABLE void launchChip(const QString& profileID);
    Q_INVOKABLE void openPalette(const QString& prefill);
    Q_INVOKABLE void addWorkspace();
    Q_INVOKABLE void selectPane(const QString& paneID);
    LaunchDeckModel* deck() { return &deck_; }

    // The alert.
    bool alertVisible() const { return alert_.has_value(); }
    QString alertTitle() const { return alert_ ? QString::fromStdString(alert_->first) : QString(); }
    QString alertMessage() const { return alert_ ? QString::fromStdString(alert_->second) : QString(); }
    Q_INVOKABLE void dismissAlert();
    void showAlert(const std::string& title, const std::string& message);

    QVariantMap palette() const;
    bool reduceMotion() const;
    int pendingWork() const { return pendingWork_; }
    QVariantList comparisonPaneList() const;
    QVariantMap progressPills() const;
    QVariantMap digests() const;

    // The brand colour of an agent kind ("claude"), invalid for the other kinds.
    Q_INVOKABLE static QColor brandTint(const QString& kind);
    static std::string closePaneHelp(const KeyBindingPreferences& keys);
    // The font every terminal pane shows under a terminal theme.
    static QFont terminalFont(const TerminalTheme& theme);

Q_SIGNALS:
    void dropAnimationChanged();
    void windowModelChanged();
    // Each only when its value changed: the state changes far more often than what these show.
    void contentChanged();
    void comparisonChanged();
    void alertChanged();
    void themeChanged();
    void pendingWorkChanged();
    void progressPillsChanged();
    void digestsChanged();

private:
    void stateChanged();
    // Signals the content and the comparison header when they changed.
    void publishContent();
    void takeWindowRequests();
    void retain();
    void relayout();
    // Why the state `after` would leave a pane of the shown tab too small; none when it fits.
    std::optional<std::string> roomRefusal(const WorkspaceState& after) const;
    // The deck's chips and recent sessions, while the deck shows.
    void refreshDeck();
    void syncControllers();
    void updateMentions(const WorkspaceTab& tab);
    QVariantList mentionList(const std::string& paneID) const;
    void applyStatuses(const std::set<std::string>& paneIDs);
    // A pane of the shown tab in view: its host bound and its controller made, once.
    void hostShown(const AgentPane& pane, const WorkspaceSpace& space, const WorkspaceTab& tab);
    AgentPaneController* ensureController(const AgentPane& pane, const WorkspaceSpace& space, const WorkspaceTab& tab);
    // The daemon client of a remote workspace's host (its tunnel started); none for a local one.
    std::shared_ptr<DaemonPTYClient> remoteClient(const WorkspaceSpace& space) const;
    void reachProcess(const AgentPane& pane, const WorkspaceSpace& space);
    void updateController(AgentPaneController& controller, const AgentPane& pane, const WorkspaceSpace& space,
                          const WorkspaceTab& tab);
    // The controllers a shown pane's view reads from its slot's parts, each made once: a diff
    // pane's while it is in the shown tab, a workflow pane's board editor while it is in any tab,
    // a local agent pane's checkpoints while it is in the shown tab. Null for other panes.
    DiffPaneController* diffController(const AgentPane& pane, const WorkspaceSpace& space);
    WorkflowCanvasController* workflowCanvasController(const AgentPane& pane, const WorkspaceSpace& space);
    CheckpointsController* checkpointsController(const AgentPane& pane, const WorkspaceSpace& space);
    // Removes a closed pane's worktree off the GUI thread; nobody waits for it.
    void removeWorktreeLater(const std::string& repo, const std::string& worktree);
    std::optional<std::string> localRepo() const;
    // Blocking work on the area's own pool, counted in `pendingWork` while it runs. The caller
    // checks its own lifetime after the await.
    template <class F>
    auto onAreaPool(F f) -> QCoro::Task<decltype(f())>;
    QCoro::Task<> closeTabAsking(std::string tabID);
    // The user's close of a pane: an agent at work or waiting for an answer is asked about first.
    QCoro::Task<> closePaneAsking(std::string paneID);
    QCoro::Task<> launchTask(TaskLaunchRequest request);
    QCoro::Task<> launchComparison(ComparisonLaunchRequest request);
    QCoro::Task<> launchInWorktree(AgentLaunchProfile profile);
    QCoro::Task<> accept(std::string paneID);
    // Work whose result nobody waits for; it still ends with the area.
    template <class F>
    QCoro::Task<> inBackground(F f);

    QPointer<WindowModel> window_;
    PaneSlotModel slots_;
    PaneAreaItemModel dividers_;
    LaunchDeckModel deck_;
    PaneAreaLayout area_;
    std::string draggedShown_;
    // What the view was last told.
    std::optional<std::pair<ContentKind, QString>> shownContent_;
    QVariantList shownComparison_;
    // Runtime objects of a pane that is gone outlive its view: they are released once the view
    // let go of them.
    PaneRuntimeStore runtime_;
    // Typed where the controllers' headers are included.
    std::map<std::string, QPointer<QObject>> diffControllers_;
    std::map<std::string, QPointer<QObject>> canvasControllers_;
    std::map<std::string, QPointer<QObject>> checkpointControllers_;
    QObject* comparisonStats_ = nullptr;
    void updateDiffControllers();
    std::map<std::string, PaneMemoryTask> memoryTasks_;
    std::optional<std::pair<std::string, std::string>> alert_;
    std::unique_ptr<PaneDragController> drag_;
    std::unique_ptr<PaneTeardown> teardown_;
    PaneDropAnimation dropAnimation_;
    QTimer dropSettle_;
    std::unique_ptr<KeyBindingEventMonitor> keyMonitor_;
    int pendingWork_ = 0;
    QMetaObject::Connection stateConnection_;
    // Last: each waits for its work when the area goes.
    std::unique_ptr<CheckpointQueue> checkpoints_;
    std::unique_ptr<QThreadPool> pool_;
};

}  // namespace kestrune
