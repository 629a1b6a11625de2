#pragma once
// The application's one action layer: every automation method, executed against the live window.
// It holds a binding to the window's workspace state and its terminal-host store; every change
// reads the state, applies the core operations to a copy and writes the copy back once. Requests
// arrive as lines through handle(), which never fails: every failure becomes an error reply.
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Agents/AgentSessions.h"
#include "Agents/ApprovalBroker.h"
#include "Automation/AppActionError.h"
#include "Automation/AutomationMethodRecords.h"
#include "Automation/ClientPresence.h"
#include "Panes/PaneHostStore.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

class AppActionTable;
class CheckpointQueue;
class BrowserController;
class BrowserStore;
class PaneHostStore;
class TerminalHost;
class TerminalHostChannel;
class WindowModel;
class UsageTracker;

// What the off-thread handlers read: the window's state as of its last change and its hosts'
// channels, both usable from any thread.
struct AppActionSnapshot {
    std::shared_ptr<const WorkspaceState> state;
    std::shared_ptr<const PaneHostStore::Directory> hosts;

    // The channel of the pane a reference names; null when the pane has no host yet. Throws as
    // the GUI thread's lookups do for a pane that is not there or a name several panes share.
    std::shared_ptr<TerminalHostChannel> channel(const std::string& paneReference) const;
};

class AppActions : public QObject {
    Q_OBJECT
public:
    struct StateBinding {
        std::function<WorkspaceState()> get;
        std::function<void(const WorkspaceState&)> set;
    };
    struct PaneLocation {
        std::string spaceID;
        std::string tabID;
    };

    static constexpr double approvalTimeout = 300;
    static constexpr int64_t defaultScreenLines = 50;
    static constexpr int64_t defaultWaitSeconds = 120;
    static constexpr int64_t maxWaitSeconds = 180;
    static constexpr size_t nameLimit = 24;

    static AppActions& shared();
    explicit AppActions(Scheduler& scheduler, QObject* parent = nullptr);
    // Parks approval requests in the given broker, the one the chat panes' cards answer from.
    AppActions(Scheduler& scheduler, ApprovalBroker& approvals, QObject* parent = nullptr);
    ~AppActions() override;

    // Every binding overwrites all references; nothing unbinds.
    void bind(StateBinding state, PaneHostStore* hosts, std::vector<AgentLaunchProfile> profiles);
    // The window's state and hosts, and its launch profiles as they stand at each request.
    void bind(WindowModel& window, std::function<std::vector<AgentLaunchProfile>()> profiles = {});
    // The profiles launches resolve against: the window's, or the built-in ones when it has none.
    std::vector<AgentLaunchProfile> launchProfiles() const;
    bool isBound() const { return bool(state_.get); }
    // The window's browser store (bind(WindowModel&) sets it too); not owned.
    void bindBrowsers(BrowserStore* browsers);
    // The window's usage tracker (bind(WindowModel&) sets it too); none: usage is unbound.
    void bindUsage(UsageTracker* usage);
    ApprovalBroker& approvals() { return *approvals_; }
    // Where the status of a pane whose approval waits goes: the status centre's intake unless a
    // test puts its own in place.
    std::function<void(const std::string& paneID, AgentPane::Status status)> reportStatus;
    // The agents' session records (the session registry's, once it keeps them in memory); by
    // default read from the instance root's sessions file.
    std::function<std::vector<AgentSessionRecord>()> sessionRecords;
    // Marks a closed pane's session record closed, as the pane's own close does: the session
    // registry's unless a test puts its own in place.
    std::function<void(const std::string& paneID)> recordClosed;
    // A folder's records, newest first, at most `limit`.
    std::vector<AgentSessionRecord> recentSessions(const std::string& cwd, size_t limit,
                                                   std::optional<AgentPane::Kind> kind = std::nullopt) const;
    // Where worktrees of launches go; the instance root's "worktrees" unless a test moves it.
    std::string worktreesRoot;

    // One request line (without its line feed) in, one compact JSON reply out; empty only when the
    // reply could not be encoded.
    QCoro::Task<std::string> handle(std::string requestLine, ClientPresence client = {});
    // As handle(), for a line already parsed on another thread (null: it is not valid JSON).
    QCoro::Task<std::string> handle(std::string requestLine, std::shared_ptr<const Json> request,
                                    ClientPresence client = {});
    // Any thread: the reply of a method that can be answered from what the window publishes
    // (screens, statuses, typed text, the listing), or nothing when the request needs handle()
    // on the GUI thread.
    std::optional<std::string> handleOffMain(const std::string& requestLine) const;
    std::optional<std::string> handleOffMain(const std::string& requestLine,
                                             const std::shared_ptr<const Json>& request) const;
    // Any thread; empty until a window is bound.
    AppActionSnapshot snapshot() const;

    // Lookups over one state, in stored order.
    static std::optional<AgentPane> findPane(const std::string& paneID, const WorkspaceState& state);
    static std::optional<PaneLocation> locate(const std::string& paneID, const WorkspaceState& state);
    static std::optional<std::pair<WorkspaceSpace, AgentPane>> locateSpacePane(const std::string& paneID,
                                                                               const WorkspaceState& state);
    static std::vector<std::string> tabPaneIDs(const std::string& tabID, const WorkspaceState& state);
    // A tab reference within the selected workspace: a tab id, else a tab name ignoring case that
    // exactly one of its tabs has. Ambiguous and unknown references are refused with their lists.
    static PaneLocation resolveTab(const std::string& reference, const WorkspaceState& state);
    static std::string resolveTabID(const std::string& reference, const WorkspaceState& state);
    // A pane reference: a pane id, else a pane name that exactly one pane of any workspace has
    // (ignoring case); a name several panes share is refused with their list. A reference that
    // matches nothing comes back unchanged, for the action to report.
    static std::string resolvePaneReference(const std::string& reference, const WorkspaceState& state);
    // The same against the bound state; the reference unchanged when no state is bound.
    std::string paneReference(const std::string& reference);
    static std::string resolveWorkspace(const std::string& reference, const WorkspaceState& state);
    std::optional<WorkspaceSpace> space(const std::string& repoPath) const;
    std::optional<std::string> workspaceID(const std::string& projectPath) const;

    // The actions (each throws AppActionError, or another error for -32603).
    ListWorkspacesResult listWorkspaces();
    // Statuses as the hosts tell them (a process gone, a host not reached); as stored without.
    static ListWorkspacesResult listWorkspaces(const WorkspaceState& state, const PaneHostStore* hosts = nullptr);
    static std::string toldStatus(const AgentPane& pane, const WorkspaceSpace& space, const PaneHostStore* hosts);
    // The exit status to tell beside `told`: the program's, when it exited by itself.
    static std::optional<int64_t> toldExitCode(const AgentPane& pane, const std::string& told);
    // Whether the stored status may not be the one to tell, so that only the GUI thread answers.
    static bool statusMayNotStand(const AgentPane& pane, const WorkspaceSpace& space, const TerminalHostChannel* channel);
    CreateTabResult createTab(const std::optional<std::string>& name);
    PaneResult splitPane(const std::optional<std::string>& layout, const std::optional<std::string>& kind);
    CreateTabResult selectTab(const std::string& tab);
    CreateTabResult renameTab(const std::string& tab, const std::string& name);
    PaneResult selectPane(const std::string& paneID);
    PaneResult renamePane(const std::string& paneID, const std::string& name);
    WorkspaceResult selectWorkspace(const std::optional<std::string>& workspace, const std::optional<std::string>& direction);
    WorkspaceFlagResult workspaceFlag(const std::string& workspace, std::optional<bool> pinned, std::optional<bool> read);
    OKResult closePane(const std::string& paneID);
    CreateTabResult closeTab(const std::string& tab);
    LaunchResult launchProfile(const std::string& profile, bool worktree, const std::optional<std::string>& task,
                               const std::optional<std::string>& model, bool autonomy,
                               const std::optional<std::string>& callerPaneID, const std::optional<std::string>& spaceID);
    // A pane whose process lives in the daemon but whose view was never shown is adopted here.
    TerminalHost& runningHost(const std::string& paneID);
    // runningHost, once an adoption it started has replayed the pane's screen.
    QCoro::Task<TerminalHost*> settledHost(std::string paneID);
    // A launch into a remote workspace needs its host: waits for the host's tunnel and refuses
    // (nothing added, nothing started) when it does not come up.
    QCoro::Task<> awaitLaunchHost(std::optional<std::string> callerPaneID);
    // How long that wait lasts at most.
    double launchHostWaitSeconds = 25;
    ReadScreenResult readScreen(const std::string& paneID, std::optional<int64_t> lines);
    OKResult sendText(const std::string& paneID, const std::string& text, bool submit);
    // As sendText, answering once the daemon took the text; its refusal throws refused.
    QCoro::Task<OKResult> deliverText(std::string paneID, std::string text, bool submit);
    PaneStatusResult paneStatus(const std::string& paneID);
    QCoro::Task<PaneStatusResult> waitIdle(std::string paneID, int64_t timeoutSeconds, ClientPresence client = {});
    QCoro::Task<std::vector<PaneWaitStatus>> waitIdle(std::vector<std::string> paneIDs, int64_t timeoutSeconds,
                                                      ClientPresence client = {});
    std::optional<std::string> screenTail(const std::string& paneID, int lines);
    // The text of the agent's last reply in its own transcript, or nothing.
    std::optional<std::string> lastAgentReply(const std::string& paneID);
    ScreenshotPaneResult screenshotPane(const std::string& paneID);
    ResumeSessionResult resumeSession(const std::string& paneID, std::optional<int64_t> sessionIndex);
    CompareResult compare(const std::string& task, const std::vector<std::string>& profiles);
    InfoResult info(const std::string& topic, const std::optional<std::string>& paneID,
                    const std::optional<std::string>& workspace);
    QCoro::Task<MergeResult> merge(std::string paneID, std::optional<std::string> message, ClientPresence client = {});
    QCoro::Task<CreatePRResult> createPR(std::string paneID, std::optional<std::string> title);
    BranchStatusResult branchStatus(const std::string& paneID);
    PlanOpenResult planOpen(const std::string& path);
    PlanClaimResult planClaim(const std::string& plan, int64_t task, const std::optional<std::string>& callerPaneID);
    WorkflowListResult workflowList(const std::optional<std::string>& workspace);
    WorkflowRunStartResult workflowRun(const std::optional<std::string>& boardID, const std::optional<std::string>& board,
                                       const std::optional<std::string>& workspace);
    WorkflowStatusResult workflowStatus(const std::optional<std::string>& runID, const std::optional<std::string>& boardID,
                                        const std::optional<std::string>& workspace);
    WorkflowCancelResult workflowCancel(const std::string& runID, const std::optional<std::string>& workspace);
    QCoro::Task<AgentApprovalResult> agentApproval(AgentApprovalParams params, ClientPresence client = {});

    // Browser panes: the page work is their controller's.
    PaneResult createBrowserPane(const std::optional<std::string>& url, const std::optional<std::string>& callerPaneID);
    QCoro::Task<OKResult> browserNavigate(std::string paneID, std::string url);
    QCoro::Task<OKResult> browserClick(std::string paneID, std::string ref);
    QCoro::Task<OKResult> browserType(std::string paneID, std::string ref, std::string text);
    QCoro::Task<BrowserEvalResult> browserEval(std::string paneID, std::string script);
    QCoro::Task<BrowserSnapshotResult> browserSnapshot(std::string paneID);

    // Files a closed worker in its orchestration's ledger with the cost `cost` gives for it (zero
    // when it gives none); an id that names no pane changes nothing.
    static void stampWorkerClosed(const std::string& paneID, WorkspaceState& state,
                                  const std::function<std::optional<Cost>(const std::string&)>& cost);

    // Where plan pages are written: the instance root's cache.
    static std::string planPagePath(const std::string& planPath);
    // Reloads the browser pane that shows a plan's page, when there is one.
    void reloadPlanPane(const std::string& planPath);

    // The handler of every method, bound once; each group binds its own methods.
    static const AppActionTable& methodTable();

private:
    static void bindSessionMethods(AppActionTable& table);
    static void bindStructureMethods(AppActionTable& table);
    static void bindWorkMethods(AppActionTable& table);
    static void bindBrowserMethods(AppActionTable& table);
    static void bindOffMainMethods(AppActionTable& table);
    std::shared_ptr<BrowserController> runningBrowser(const std::string& paneID);
    WorkspaceState readState() const;
    void writeState(const WorkspaceState& state);
    std::optional<AgentLaunchProfile> resolveProfile(const std::string& word) const;
    WorkspaceSpace resolveSpace(const std::optional<std::string>& reference, const WorkspaceState& state) const;
    std::string statusWord(const std::string& paneID);
    // The status word and, for a failed turn, why it failed.
    PaneStatusResult statusOf(const std::string& paneID);
    static std::optional<std::string> failureReason(const std::string& paneID);
    void recordOutcome(const RunOutcome& outcome, const std::string& paneID);

    StateBinding state_;
    // What the window publishes for other threads; set with the binding.
    mutable std::mutex publishedMutex_;
    std::shared_ptr<const std::atomic<std::shared_ptr<const WorkspaceState>>> publishedState_;
    std::shared_ptr<const PaneHostStore::Directory> publishedHosts_;
    QPointer<PaneHostStore> hosts_;
    QPointer<BrowserStore> browsers_;
    std::function<std::vector<AgentLaunchProfile>()> launchProfiles_;
    AppActions(Scheduler& scheduler, ApprovalBroker* approvals, QObject* parent);
    std::unique_ptr<ApprovalBroker> ownApprovals_;
    ApprovalBroker* approvals_;
    std::map<std::string, std::string> planPanes_;
    QPointer<UsageTracker> usage_;
    // Closed panes' checkpoints are removed here, off the GUI thread.
    std::unique_ptr<CheckpointQueue> checkpoints_;
};

}  // namespace kestrune
