#pragma once
// The one owner of a window's live workspace state. Every change goes through the state's own
// operations, emits one change signal and is saved when the window persists its state. QML reads
// the workspaces, the selected workspace's tabs and the selected tab's panes as lists keyed by
// id; a pane's terminal host (and its terminal item) lives as long as the pane does.
#include <QObject>
#include <QTimer>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/IdListModel.h"
#include "Platform/PendingDialogs.h"
#include "Workspace/LaunchRequests.h"
#include "Workspace/OrchestrationConfig.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

class AgentStatusHandler;
class ContentViewController;
class BrowserController;
class BrowserStore;
class GraphController;
class GraphStore;
class UsageTracker;
class PaneHostStore;
class PaneTerminalView;
class ThemeModel;

class WindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a window's model is made by the window")
    Q_MOC_INCLUDE("Panes/PaneTerminalView.h")
    Q_MOC_INCLUDE("Panes/UsageTracker.h")
    Q_MOC_INCLUDE("Browser/BrowserController.h")
    Q_MOC_INCLUDE("MemoryGraph/GraphController.h")
    Q_MOC_INCLUDE("MainWindow/ContentViewController.h")
    Q_PROPERTY(kestrune::IdListModel* workspaces READ workspaces CONSTANT)
    Q_PROPERTY(QString selectedWorkspacePath READ selectedWorkspacePath NOTIFY stateChanged)
    Q_PROPERTY(kestrune::IdListModel* tabs READ tabs CONSTANT)
    Q_PROPERTY(kestrune::IdListModel* panes READ panes CONSTANT)
    Q_PROPERTY(QString selectedWorkspaceID READ selectedWorkspaceID NOTIFY stateChanged)
    Q_PROPERTY(QString selectedTabID READ selectedTabID NOTIFY stateChanged)
    Q_PROPERTY(kestrune::UsageTracker* usage READ usageTracker CONSTANT)
    // The root view's behaviour: reactions, window commands, start-up work, the daemon restart.
    Q_PROPERTY(kestrune::ContentViewController* content READ content CONSTANT)
    // The dialogs the window's controllers wait on; the window shows them one at a time.
    Q_PROPERTY(kestrune::PendingConfirmation* confirmation READ confirmation CONSTANT)
    Q_PROPERTY(kestrune::PendingFolderChoice* folderChoice READ folderChoice CONSTANT)
    // The window's view state: which sheets and overlays show, the branch in the top bar and the
    // right sidebar's two stored settings.
    Q_PROPERTY(bool showPalette MEMBER showPalette_ NOTIFY viewStateChanged)
    Q_PROPERTY(QString palettePrefill MEMBER palettePrefill_ NOTIFY viewStateChanged)
    Q_PROPERTY(bool showRemoteWorkspaceSheet MEMBER showRemoteWorkspaceSheet_ NOTIFY viewStateChanged)
    Q_PROPERTY(bool showCreateWorkspaceSheet MEMBER showCreateWorkspaceSheet_ NOTIFY viewStateChanged)
    Q_PROPERTY(bool showAddHermesSheet MEMBER showAddHermesSheet_ NOTIFY viewStateChanged)
    Q_PROPERTY(bool showOrchestrateSheet MEMBER showOrchestrateSheet_ NOTIFY viewStateChanged)
    Q_PROPERTY(QString currentBranch MEMBER currentBranch_ NOTIFY viewStateChanged)
    Q_PROPERTY(bool daemonVersionBlocked MEMBER daemonVersionBlocked_ NOTIFY viewStateChanged)
    Q_PROPERTY(bool rightSidebarCollapsed READ rightSidebarCollapsed WRITE setRightSidebarCollapsed NOTIFY viewStateChanged)
    Q_PROPERTY(double rightSidebarWidth READ rightSidebarWidth WRITE setRightSidebarWidth NOTIFY viewStateChanged)
    Q_PROPERTY(QString orchestrateAgainSeedID READ orchestrateAgainSeedID NOTIFY viewStateChanged)
public:
    WindowModel(ThemeModel& theme, WorkspaceState state, bool launchesProcesses, bool persistsState,
                QObject* parent = nullptr);
    ~WindowModel() override;

    const WorkspaceState& state() const { return state_; }
    // Changes the state through its own operations; the one way anything changes it.
    void change(const std::function<void(WorkspaceState&)>& operation);
    // The state as of its last change, for other threads; null once the window is gone.
    using PublishedState = std::atomic<std::shared_ptr<const WorkspaceState>>;
    std::shared_ptr<const PublishedState> publishedState() const { return published_; }

    Q_INVOKABLE void selectWorkspace(const QString& id);
    Q_INVOKABLE void selectTab(const QString& id);
    Q_INVOKABLE QString addTab(const QString& name);
    Q_INVOKABLE QString addTerminalPane();
    Q_INVOKABLE void closePane(const QString& id);
    // The terminal item of a terminal pane of this window (owned by its host), else none.
    Q_INVOKABLE kestrune::PaneTerminalView* terminalView(const QString& paneID) const;
    // The controller of a browser pane (made on first use; the store keeps it while the pane
    // exists), and the URL the pane was created with.
    Q_INVOKABLE kestrune::BrowserController* browserController(const QString& paneID);
    Q_INVOKABLE QString browserInitialURL(const QString& paneID) const;
    BrowserStore& browsers() const { return *browsers_; }
    // The controller of a graph pane, made when the pane is first shown; kept while it exists.
    Q_INVOKABLE kestrune::GraphController* graphController(const QString& paneID);
    // The selected workspace's folder, empty without one.
    QString selectedWorkspacePath() const;

    IdListModel* workspaces() { return &workspaces_; }
    IdListModel* tabs() { return &tabs_; }
    IdListModel* panes() { return &panes_; }
    QString selectedWorkspaceID() const;
    QString selectedTabID() const;
    PaneHostStore& hosts() const { return *hosts_; }
    bool launchesProcesses() const { return launchesProcesses_; }
    ThemeModel& theme() const { return *theme_; }
    bool persistsState() const { return persistsState_; }
    // The saved status of each remote pane as the last run left it (remote panes come back idle
    // until their host tells more).
    const std::map<std::string, AgentPane::Status>& remoteStatusesBeforeStart() const { return remoteStatusesBeforeStart_; }
    // The panes shown now, in order.
    std::vector<std::string> shownPaneIDs() const;
    // When the window is first shown: the status centre reports into this window, screen
    // inference reads its hosts, and the notch overlay follows its workspaces.
    void configureOnAppear();
    AgentStatusHandler& statusHandler() { return *statusHandler_; }
    ContentViewController* content() const { return content_.get(); }
    PendingConfirmation* confirmation() { return &confirmation_; }
    PendingFolderChoice* folderChoice() { return &folderChoice_; }
    // The window's one usage tracker, handed to its panes.
    UsageTracker* usageTracker() const { return usage_.get(); }

    bool rightSidebarCollapsed() const;
    void setRightSidebarCollapsed(bool collapsed);
    double rightSidebarWidth() const;
    void setRightSidebarWidth(double width);
    // A width shown while the sidebar is dragged; stored once the drag ends (setRightSidebarWidth).
    void previewRightSidebarWidth(double width);

    // Requests the top bar and the launch palette leave for the pane area: each slot holds at
    // most one, set by the asker and taken (cleared) by the one that carries it out.
    std::optional<std::string> tabCloseRequest;
    std::optional<TaskLaunchRequest> taskLaunchRequest;
    // The goal the next Orchestrate sheet opens with: what the palette held when it was asked.
    std::string orchestrateGoal;
    std::optional<ComparisonLaunchRequest> comparisonLaunchRequest;
    void requestTabClose(const std::string& tabID);
    void requestTaskLaunch(const TaskLaunchRequest& request);
    void requestComparisonLaunch(const ComparisonLaunchRequest& request);
    // The request to open the orchestration sheet again for an orchestration tab. Each request has
    // a fresh id, so it presents a new sheet even for the same tab.
    struct OrchestrateAgainSeed {
        std::string id;
        std::string tabID;
        OrchestrationConfig config;
    };
    const std::optional<OrchestrateAgainSeed>& orchestrateAgainSeed() const { return orchestrateAgainSeed_; }
    // Whether one of the window's sheets is up; it holds the window until it is closed.
    bool sheetShown() const {
        return showRemoteWorkspaceSheet_ || showCreateWorkspaceSheet_ || showAddHermesSheet_ || showOrchestrateSheet_ ||
               orchestrateAgainSeed_.has_value();
    }
    QString orchestrateAgainSeedID() const;
    // The top bar's orchestrate-again action; nothing for a tab without an orchestration.
    Q_INVOKABLE void orchestrateAgain(const QString& tabID);
    void requestOrchestrateAgain(const std::string& tabID, const OrchestrationConfig& config);
    void setOrchestrateAgainSeed(std::optional<OrchestrateAgainSeed> seed);

    // While stateChanged() is delivered for statuses alone: the panes whose status changed.
    // Null for every other change.
    const std::set<std::string>* statusOnlyChange() const { return statusOnlyChange_ ? &*statusOnlyChange_ : nullptr; }

    // What the pane's process did, kept in the pane's state and shown as a status change is; an
    // ended process leaves its pane at rest.
    void applyPaneProcess(const std::string& paneID, const AgentPane::Process& process);

Q_SIGNALS:
    void stateChanged();
    void viewStateChanged();
    // A request slot above was set.
    void requestsChanged();

private:
    void refresh();
    void save();
    void saveStatuses();
    void scheduleSave();
    void jumpToPane(const std::string& paneID);
    // A reported status: applied at once, shown at most once per frame beat and
    // saved at most once a second, so a burst of statuses from many agents costs one refresh
    // and one write.
    void applyPaneStatus(const std::string& paneID, AgentPane::Status status);
    // The local daemon ended: every local pane whose process lived shows it ended.
    void daemonEnded();
    // Each local pane the daemon did not list but whose end was kept (by Quit and Stop All
    // Agents, or while it ran before a reboot) is stopped from the start. Remote and chat panes
    // are stopped only by that quit, which their kept file tells once the pool has read it.
    void takeKeptEnds();
    // The kept files read: the panes each says Quit and Stop All Agents stopped read stopped,
    // unless they were started or taken up meanwhile.
    void takeStoppedWithApp(const std::vector<std::pair<std::string, bool>>& read);
    // The pane's host started, adopted or ended its process: the pane's own state says so.
    void hostProcessChanged(const QString& paneID);

    ThemeModel* theme_;
    WorkspaceState state_;
    std::shared_ptr<PublishedState> published_ = std::make_shared<PublishedState>();
    bool launchesProcesses_;
    bool persistsState_;
    std::map<std::string, AgentPane::Status> remoteStatusesBeforeStart_;
    std::unique_ptr<PaneHostStore> hosts_;
    std::unique_ptr<BrowserStore> browsers_;
    std::unique_ptr<GraphStore> graphs_;
    std::unique_ptr<AgentStatusHandler> statusHandler_;
    bool configured_ = false;
    bool watchesDaemon_ = false;
    void flushStatuses();
    std::set<std::string> statusesChanged_;
    // When each pane took its status (saved beside it), from the last run's save on.
    std::map<std::string, Date> statusTakenAt_;
    std::optional<std::set<std::string>> statusOnlyChange_;
    // Statuses are saved at most once a second: agents may report hundreds a second.
    QTimer statusSave_;
    bool savePending_ = false;
    bool publishPending_ = false;  // statuses applied since the state was last published
    std::optional<double> previewedSidebarWidth_;
    std::unique_ptr<UsageTracker> usage_;
    IdListModel workspaces_, tabs_, panes_;
    PendingConfirmation confirmation_;
    PendingFolderChoice folderChoice_;
    std::unique_ptr<ContentViewController> content_;
    bool showPalette_ = false;
    QString palettePrefill_;
    bool showRemoteWorkspaceSheet_ = false;
    bool showCreateWorkspaceSheet_ = false;
    bool showAddHermesSheet_ = false;
    bool showOrchestrateSheet_ = false;
    QString currentBranch_;
    bool daemonVersionBlocked_ = false;
    size_t defaultsObserver_ = 0;
    std::optional<OrchestrateAgainSeed> orchestrateAgainSeed_;
};

}  // namespace kestrune
