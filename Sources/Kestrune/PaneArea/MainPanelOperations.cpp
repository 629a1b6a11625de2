// The pane area's operations: launches, splits, closing panes and tabs, the comparison winner,
// diff reviews, memory tasks, key-binding actions and the launch deck.
#include <QCoreApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>
#include <QQuickWindow>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>
#include <filesystem>

#include "Workspace/AttentionInbox.h"
#include "Git/Comparison.h"
#include "PaneArea/ComparisonAcceptance.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceContextMenu.h"
#include "Memory/MemoryServerConfig.h"
#include "Orchestration/TransientLaunchProfiles.h"
#include "Canvas/WorkflowCanvasController.h"
#include "PaneArea/ComparisonLauncher.h"
#include "PaneArea/KeyBindingEventMonitor.h"
#include "PaneArea/MainPanelController.h"
#include "Panes/PaneRoom.h"
#include "Platform/PoolWork.h"
#include "Panes/PaneDigestStore.h"
#include "PaneArea/PaneDragController.h"
#include "PaneArea/PaneGit.h"
#include "PaneArea/PaneTeardown.h"
#include "Panes/PaneProgressStore.h"
#include "Panes/AgentPaneController.h"
#include "Panes/AgentPaneServices.h"
#include "Panes/PaneHostStore.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/TerminalHost.h"
#include "Review/CheckpointsController.h"
#include "Review/ComparisonStatModel.h"
#include "Review/DiffPaneController.h"
#include "Review/ForgeService.h"
#include "Review/MergeGate.h"
#include "Review/ReviewPrompt.h"
#include "Support/Paths.h"
#include "Support/Unicode.h"
#include "Workspace/SplitInherit.h"

namespace kestrune {

using K = AgentPane::Kind;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// A pane without a name of its own goes by the wire name of its kind, so the result does not
// depend on the user having named anything.
std::string nameOf(const AgentPane& pane) { return pane.name ? *pane.name : std::string(wireName(pane.kind)); }

}  // namespace


// The gate in front of work on a local repository: a remote workspace, one without a path, or no
// selected workspace gives none. A value therefore also proves that a workspace is selected, which
// launchInWorktree and accept rely on when they use selectedSpace() without a null check.
std::optional<std::string> MainPanelController::localRepo() const {
    const WorkspaceSpace* space = state().selectedSpace();
    if (!space || space->remoteHostID || !space->path) return std::nullopt;
    return space->path;
}

// MARK: - Work off the GUI thread

template <class F>
auto MainPanelController::onAreaPool(F f) -> QCoro::Task<decltype(f())> {
    // Counted until the work ends, also when it fails (the await then rethrows its exception).
    struct Counted {
        // Guarded, because the area can be deleted while the work is still running; the destructor
        // below must then leave the counter alone.
        QPointer<MainPanelController> area;
        // Runs when the coroutine body ends, by return or by exception, and before the awaiting
        // caller resumes. A caller that goes on after its await thus already sees the lowered
        // count.
        ~Counted() {
            if (!area) return;
            --area->pendingWork_;
            Q_EMIT area->pendingWorkChanged();
        }
    } counted{this};
    // Raised only once the guard exists, so the increment is matched by the guard's decrement on
    // each way out, including a throw from the lines below.
    ++pendingWork_;
    Q_EMIT pendingWorkChanged();
    // `f` is moved to a worker thread, so it has to own what it uses. The callers in this file
    // capture copies of paths, plans and profiles, not references into the state, which the GUI
    // thread may change meanwhile.
    auto future = onPool(std::move(f), *pool_, "MainPanelController");
    co_return co_await future;
}

// Goes through onAreaPool, so the work still counts in `pendingWork_`. The value `f` returns is
// dropped, which means a failure reported through it reaches nobody.
template <class F>
QCoro::Task<> MainPanelController::inBackground(F f) {
    auto running = onAreaPool(std::move(f));
    co_await running;
}

// MARK: - Requests

void MainPanelController::requestTabClose(const std::string& tabID) { closeTabAsking(tabID); }

// Asks up to two questions, first about busy agents and then about a comparison's worktrees. A
// QCoro task starts at once and runs on after its Task object is dropped, which is why
// requestTabClose can ignore it and why the id is taken by value.
QCoro::Task<> MainPanelController::closeTabAsking(std::string tabID) {
    // The area may be deleted during an await. After each one this pointer is checked before any
    // member is touched.
    QPointer<MainPanelController> self(this);
    // Returns a copy, since pointers into the state do not survive an await. Only the selected
    // workspace is searched: if the user switches to another one while a question is open, the
    // repeated lookup finds nothing and no tab is closed.
    auto findTab = [this, &tabID]() -> std::optional<WorkspaceTab> {
        const WorkspaceSpace* space = state().selectedSpace();
        if (!space) return std::nullopt;
        for (const auto& tab : space->tabs)
            if (tab.id == tabID) return tab;
        return std::nullopt;
    };
    auto tab = findTab();
    if (!tab) co_return;
    // Closing stops the tab's agents: one at work or at a question is not stopped unasked.
    if (auto busy = WorkspaceContextMenu::busyAgents({*tab}); !busy.empty() && services.confirmTabClose) {
        // Tells the message which further panes are live. A pane with a terminal host is judged by
        // whether that host runs; without one, a status other than idle or an adopted process
        // counts. An idle shell whose host runs is therefore live.
        auto others = WorkspaceContextMenu::otherLive({*tab}, [this](const AgentPane& pane) {
            if (window_)
                if (TerminalHost* host = window_->hosts().existingHost(q(pane.id))) return host->status().isRunning();
            return pane.status != AgentPane::Status::idle || pane.adoptsProcess;
        });
        auto asked = services.confirmTabClose("Close \u201c" + tab->name + "\u201d?",
                                              WorkspaceContextMenu::tabCloseInformative(busy, others));
        const bool confirmed = co_await asked;
        // With the area gone, findTab would read through a dead `this`, so this check has to
        // precede the lookup below.
        if (!self || !confirmed) co_return;
        tab = findTab();
        if (!tab) co_return;
    }
    // None means an ordinary tab, which is torn down with its worktrees cleaned up and no second
    // question. The panes are taken from the tab as it was looked up again after the first answer.
    auto panes = comparisonPanes(*tab);
    if (!panes) {
        teardownTab(*tab, true);
        co_return;
    }
    // The number covers the compared panes only, as comparisonPanes leaves diff panes out: three
    // agents and one diff pane give 3.
    auto asked = services.comparisonCloseChoice(int(panes->size()));
    CloseChoice choice = co_await asked;
    if (!self || choice == CloseChoice::cancel) co_return;
    // The tab as it is now: it may have changed, or gone, while the user chose.
    tab = findTab();
    if (!tab) co_return;
    // Both remaining answers close the tab; they differ only in the worktrees. `cleanUp` passes
    // true, `keep` passes false.
    teardownTab(*tab, choice == CloseChoice::cleanUp);
}

void MainPanelController::requestTaskLaunch(const TaskLaunchRequest& request) { launchTask(request); }

// Adds the pane at once when no worktree is involved, otherwise after a worker has created one.
// The request is a by-value parameter so that it lives in the coroutine frame across that wait.
QCoro::Task<> MainPanelController::launchTask(TaskLaunchRequest request) {
    QPointer<MainPanelController> self(this);
    std::string task = unicode::trimmed(request.task);
    // Shared by both paths, called at most once. It refers to `request` and `task` in the
    // coroutine frame and uses `this`, so after the await it may run only once `self` has been
    // checked.
    auto add = [this, &request, &task](const std::optional<std::string>& worktree) {
        change([&](WorkspaceState& s) {
            // An explicit pane name wins, then one derived from the task text. If neither gives a
            // name, the profile's name is used for placing the launch only, and the pane's own
            // name stays unset.
            std::optional<std::string> name = request.paneName ? request.paneName : AgentPane::nameFromTask(task, 24);
            PaneRoom::placeLaunch(s, name.value_or(request.profile.name), [&](WorkspaceState& t, const std::optional<std::string>& tab) {
                // The model's profile is minted in `t`, the same state that gets the pane, so the
                // two cannot end up in different states. An empty model uses the request's profile
                // as it is.
                AgentLaunchProfile profile = request.model.empty()
                                                 ? request.profile
                                                 : mintModelProfile(t, request.profile, request.model, "launch", false, {});
                WorkspaceState::ProfilePaneOptions options;
                options.autoStart = true;
                options.worktreePath = worktree;
                // The task was trimmed above, so one made of blanks only counts as no task and
                // leaves the summary unset.
                if (!task.empty()) options.taskSummary = task;
                options.name = name;
                options.tabID = tab;
                return t.addAgentPane(profile, options);
            });
        });
    };
    // None either because no worktree was asked for or because the workspace has no local path;
    // both launch straight away without a worktree.
    auto repo = request.inWorktree ? localRepo() : std::nullopt;
    if (!repo) {
        add(std::nullopt);
        co_return;
    }
    std::string path = *repo;
    // Only the copied path crosses to the worker. The slug is made there too, so nothing in the
    // job reads the window's state.
    auto creating = onAreaPool([path] { return PaneGit::createWorktree(path, PaneGit::newSlug(), PaneGit::worktreesRoot()); });
    auto worktree = co_await creating;
    if (!self) co_return;
    // Launching in the main checkout instead would put the agent's work where it was not asked to
    // go: say so and launch nothing.
    if (!worktree) {
        showAlert("Could not create worktree", worktree.error().description);
        co_return;
    }
    add(*worktree);
}

void MainPanelController::requestComparisonLaunch(const ComparisonLaunchRequest& request) { launchComparison(request); }

// Prepares the comparison on a worker and opens it in the window's state afterwards. Without a
// local repository nothing is launched.
QCoro::Task<> MainPanelController::launchComparison(ComparisonLaunchRequest request) {
    QPointer<MainPanelController> self(this);
    auto repo = localRepo();
    if (!repo) co_return;
    // The selected workspace is remembered because the preparation belongs to its repository. Its
    // id is compared after the wait; a pointer to the workspace could be stale by then.
    std::string path = *repo, spaceID = state().selectedSpaceID;
    auto preparing = onAreaPool([profiles = request.profiles, path] { return ComparisonLauncher::prepare(profiles, path); });
    auto prepared = co_await preparing;
    if (!self) co_return;
    if (state().selectedSpaceID != spaceID) co_return;  // the window moved on meanwhile
    // A single change opens the whole comparison from the prepared result, with the models still
    // taken from the request held in this frame.
    change([&](WorkspaceState& s) { ComparisonLauncher::open(request.task, prepared, s, request.models); });
}

// MARK: - Launches

void MainPanelController::launchWorktreePane(const AgentLaunchProfile& profile) { launchInWorktree(profile); }

// Like launchTask with a worktree, but for a bare profile: there is no task text, and the pane
// goes back to the tab from which the launch was asked for.
QCoro::Task<> MainPanelController::launchInWorktree(AgentLaunchProfile profile) {
    QPointer<MainPanelController> self(this);
    auto repo = localRepo();
    if (!repo) co_return;
    const WorkspaceSpace* space = state().selectedSpace();
    // Copied before the wait, since `space` points into the state and must not be used after the
    // await. It is not null here because localRepo returned a path.
    std::string tabID = space->selectedTabID, path = *repo;
    auto creating = onAreaPool([path] { return PaneGit::createWorktree(path, PaneGit::newSlug(), PaneGit::worktreesRoot()); });
    auto worktree = co_await creating;
    if (!self) co_return;
    if (!worktree) {
        showAlert("Could not create worktree", worktree.error().description);
        co_return;
    }
    change([&](WorkspaceState& s) {
        PaneRoom::placeLaunch(s, profile.name, [&](WorkspaceState& t, const std::optional<std::string>& tab) {
            WorkspaceState::ProfilePaneOptions options;
            options.autoStart = true;
            options.worktreePath = *worktree;
            // A tab named by the placement wins. Otherwise the pane goes to the tab that was
            // selected when the launch was requested, even if the user has selected another one
            // while the worktree was being created.
            options.tabID = tab.value_or(tabID);
            return t.addAgentPane(profile, options);
        });
    });
}

// Works out the profile to inherit, tries the split on a copy of the state and repeats it on the
// real one only if the panes still fit.
void MainPanelController::splitPane(PaneLayout layout, const std::optional<std::string>& sourcePaneID,
                                    const std::string& model) {
    const WorkspaceTab* tab = state().selectedTab();
    // Without an explicit source the selected pane is split. With no tab, no selection or an
    // unknown id, the kind stays `terminal` and the profile id stays unset.
    std::optional<std::string> source = sourcePaneID ? sourcePaneID : tab ? tab->selectedPaneID : std::nullopt;
    K kind = K::terminal;
    std::optional<std::string> profileID;
    if (tab && source)
        for (const auto& p : tab->panes)
            if (p.id == *source) kind = p.kind, profileID = p.launchProfileID;
    AgentLaunchProfile inherited = SplitInherit::splitProfile(kind, profileID, launchProfiles);
    // Run twice, first on the trial copy and then on the live state. It must therefore change
    // nothing but `s` and look the tab up in `s`, not in the outer `tab`.
    auto split = [&](WorkspaceState& s) {
        const WorkspaceTab* t = s.selectedTab();
        // splitAgentPane is not given a pane id, so an explicit source has to be selected first.
        // The selection belongs to the trial as well, so a refused split leaves the user's
        // selection alone.
        if (sourcePaneID && (!t || t->selectedPaneID != sourcePaneID)) s.selectAgentPane(*sourcePaneID);
        // With no model the split uses the inherited profile's id. Otherwise a profile is minted
        // in `s`; the one minted during the trial disappears with the trial copy.
        std::string useID = model.empty() ? inherited.id : mintModelProfile(s, inherited, model, "split", false, {}).id;
        s.splitAgentPane(inherited.kind, layout, true, useID);
    };
    // A split that would squeeze a pane past use is refused, saying why.
    WorkspaceState trial = state();
    // Applied to a full copy, so that roomRefusal can measure the finished result. On refusal only
    // the alert is shown and the live state is untouched.
    split(trial);
    if (auto refusal = roomRefusal(trial)) {
        showAlert("No room for another pane", *refusal);
        return;
    }
    change(split);
}

// The first profile in `launchProfiles` with this id wins; otherwise the default of the fallback
// kind is returned. A caller thus gets a usable profile even when the list lacks the id.
AgentLaunchProfile MainPanelController::launchProfile(const std::string& id, K fallback) const {
    for (const auto& p : launchProfiles)
        if (p.id == id) return p;
    return defaultLaunchProfile(fallback);
}

// Transient profiles kept in the state come before the configured ones. Unlike the overload above
// there is no default: a pane without a profile id, or with one that neither list knows, gives
// none.
std::optional<AgentLaunchProfile> MainPanelController::launchProfile(const AgentPane& pane) const {
    if (!pane.launchProfileID) return std::nullopt;
    for (const auto& p : state().transientLaunchProfiles)
        if (p.id == *pane.launchProfileID) return p;
    for (const auto& p : launchProfiles)
        if (p.id == *pane.launchProfileID) return p;
    return std::nullopt;
}

// A tab is a comparison when it holds at least two panes besides diff panes and all of those share
// one group. Two panes of group g1 with a diff pane between them give the two; groups g1 and g2,
// or a single g1 pane, give none.
std::optional<std::vector<AgentPane>> MainPanelController::comparisonPanes(const WorkspaceTab& tab) const {
    // Told apart before any pane is copied: every status hand-over asks this of the shown tab.
    const AgentPane* first = nullptr;
    size_t count = 0;
    for (const auto& p : tab.panes) {
        if (p.kind == K::diff) continue;
        if (!first) first = &p;
        // The first pane is tested against itself as well, so this also rejects a tab whose first
        // pane has no group. Two ungrouped panes never match as equal empty values.
        if (!p.comparisonGroupID || p.comparisonGroupID != first->comparisonGroupID) return std::nullopt;
        ++count;
    }
    if (count < 2) return std::nullopt;
    // The result holds copies in the tab's order, so it stays valid when the state changes
    // afterwards.
    std::vector<AgentPane> panes;
    for (const auto& p : tab.panes)
        if (p.kind != K::diff) panes.push_back(p);
    return panes;
}

// Feeds the comparison header; an empty list means the shown tab is not a comparison. The two
// texts fall back differently for an unnamed pane: "name" to the kind's wire name, "label" to
// "agent".
QVariantList MainPanelController::comparisonPaneList() const {
    QVariantList out;
    const WorkspaceTab* tab = state().selectedTab();
    if (!tab) return out;
    if (auto panes = comparisonPanes(*tab))
        for (const auto& p : *panes)
            out.append(QVariantMap{{"id", q(p.id)},
                                   {"name", q(nameOf(p))},
                                   {"label", q(p.name ? *p.name : std::string("agent"))},
                                   {"status", q(std::string(wireName(p.status)))}});
    return out;
}

// MARK: - Closing

bool MainPanelController::containsPane(const std::string& paneID) const {
    // Searches all workspaces and all their tabs, so a pane counts as present even while its tab
    // is not shown.
    for (const auto& s : state().spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.id == paneID) return true;
    return false;
}

// Counts the other running panes that work in the same folder, where a pane's folder is its
// worktree or else the workspace's path. In a workspace at /r, a pane without a worktree has
// another running one without a worktree as sibling, but not one in worktree /w.
int MainPanelController::runningSiblings(const AgentPane& pane) const {
    const WorkspaceSpace* space = state().selectedSpace();
    if (!space) return 0;
    std::optional<std::string> folder = pane.worktreePath ? pane.worktreePath : space->path;
    // Without this, panes that have no folder at all would compare equal below and be counted as
    // sharing one.
    if (!folder) return 0;
    int count = 0;
    for (const auto& t : space->tabs)
        for (const auto& p : t.panes) {
            // Only `running` counts; a pane waiting for an answer is `blocked` and is left out.
            if (p.id == pane.id || p.status != AgentPane::Status::running) continue;
            std::optional<std::string> theirs = p.worktreePath ? p.worktreePath : space->path;
            if (theirs == folder) ++count;
        }
    return count;
}

// The strings are captured by value because the job runs after this call has returned and the
// caller's pane may be gone by then. The result of the removal is dropped.
void MainPanelController::removeWorktreeLater(const std::string& repo, const std::string& worktree) {
    inBackground([repo, worktree] { return PaneGit::removeWorktree(repo, worktree, std::nullopt); });
}

void MainPanelController::closePane(const std::string& paneID, bool keepCheckpoints) {
    teardown_->closePane(paneID, keepCheckpoints);
}

void MainPanelController::closePane(const QString& paneID) { closePane(paneID.toStdString()); }

// Closes through closePaneAsking, so an agent at work is not stopped before the user agrees.
void MainPanelController::closeSelectedPane() {
    const WorkspaceTab* tab = state().selectedTab();
    if (!tab || !tab->selectedPaneID) return;
    closePaneAsking(*tab->selectedPaneID);
}

// Decides from the state and the pane's host whether an agent is at work, asks if so, and then
// goes the same way as an unasked close.
QCoro::Task<> MainPanelController::closePaneAsking(std::string paneID) {
    QPointer<MainPanelController> self(this);
    // Valid only until the first await, as the state may change meanwhile. Everything read from it
    // is read before that, and later steps use the id.
    const AgentPane* pane = state().findPane(paneID);
    if (!pane) co_return;
    using S = AgentPane::Status;
    TerminalHost* host = window_ ? window_->hosts().existingHost(q(paneID)) : nullptr;
    // An agent on a host not reached now may be working there: it is asked about as one that is.
    const WorkspaceSpace* space = nullptr;
    // findPane gives the pane without its workspace, and the workspace is needed for its remote
    // host id.
    for (const auto& s : state().spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.id == paneID) space = &s;
    const bool hostDown = AttentionInbox::isAgent(pane->kind) && window_ && space && space->remoteHostID &&
                          window_->hosts().presence(*pane, space->remoteHostID) == PaneHostStore::Presence::unreachable;
    // A pane with no host (not shown since the start) works when its process was adopted.
    const bool working = hostDown || (AttentionInbox::isAgent(pane->kind) &&
                                      (pane->status == S::running || pane->status == S::blocked) &&
                                      (host ? host->status().isRunning() : pane->adoptsProcess));
    // A blocked agent without a host but with an adopted process is asked about; one marked
    // running whose host has stopped is not. Plain terminals never get here as working. If no
    // question is installed, the close goes ahead unasked.
    if (working && services.confirmPaneClose) {
        auto asked = services.confirmPaneClose(AgentStatusHandler::displayName(*pane), pane->status, hostDown);
        const bool confirmed = co_await asked;
        // The pane can be closed in another way while the question is open, so its presence is
        // checked again along with the answer.
        if (!self || !confirmed || !state().findPane(paneID)) co_return;
    }
    // Finished through the pane's controller before the close begins. A pane that has no
    // controller skips this step.
    if (auto* c = runtime_.controller(paneID)) c->finishMemoryTask("abandoned", "Closed in Kestrune before completion");
    closePane(paneID);
}

void MainPanelController::teardownTab(const WorkspaceTab& tab, bool cleanupWorktrees,
                                      const std::set<std::string>& keepWorktrees) {
    teardown_->teardownTab(tab, cleanupWorktrees, keepWorktrees);
}

// MARK: - Comparison winner and diff review

void MainPanelController::openDiffPane(const QString& paneID) {
    // Acts as a toggle for the folder of the given pane: a diff pane already showing that folder
    // in the tab is closed, otherwise one is added.
    const WorkspaceTab* tab = state().selectedTab();
    const WorkspaceSpace* space = state().selectedSpace();
    if (!tab || !space) return;
    const AgentPane* pane = nullptr;
    for (const auto& p : tab->panes)
        if (p.id == paneID.toStdString()) pane = &p;
    if (!pane) return;
    // A pane without a worktree is compared in the workspace's own folder, but only for a local
    // workspace. On a remote one there is no path to use, and the call ends without doing
    // anything.
    std::optional<std::string> path = pane->worktreePath ? pane->worktreePath
                                      : space->remoteHostID ? std::nullopt : space->path;
    if (!path) return;
    // Copied because `pane` points into the state that the change below modifies.
    std::string id = pane->id;
    for (const auto& p : tab->panes)
        if (p.kind == K::diff && p.worktreePath == path) {
            closePane(p.id);
            // Leaves at once, since closing changes the pane list this loop runs over.
            return;
        }
    change([&](WorkspaceState& s) { s.addDiffPane(*path, id); });
}

// Two passes over the shown tab: first the pane the diff was opened from, if it is still there and
// is an agent, then the first agent in the same worktree.
std::optional<AgentPane> MainPanelController::reviewTarget(const std::optional<std::string>& sourcePaneID,
                                                           const std::string& worktree) const {
    const WorkspaceTab* tab = state().selectedTab();
    if (!tab) return std::nullopt;
    // Review text goes to agents only: a plain shell would run it as commands.
    auto isAgent = [](const AgentPane& p) { return AttentionInbox::agentKinds().count(p.kind) > 0; };
    if (sourcePaneID)
        for (const auto& p : tab->panes)
            if (p.id == *sourcePaneID && isAgent(p)) return p;
    // A pane without a worktree never matches here, so an agent in the main checkout is found only
    // through its source pane id.
    for (const auto& p : tab->panes)
        if (isAgent(p) && p.worktreePath == worktree) return p;
    return std::nullopt;
}

namespace {

// Types review text into an agent: never into a question it is waiting on (the text would answer
// it) nor after what the user is typing there, and as one bracketed paste only when its program
// asked for that.
ReviewPrompt::Delivery deliver(TerminalHost* host, const AgentPane& agent, const std::string& text, bool submit) {
    // The checks run in this order, so an agent whose host has stopped reports `notRunning` even
    // if its status is still `blocked`, and the input line is asked about only on a running host.
    // Nothing is typed unless all three pass.
    if (!host || !host->status().isRunning()) return ReviewPrompt::Delivery::notRunning;
    if (agent.status == AgentPane::Status::blocked) return ReviewPrompt::Delivery::awaitingAnswer;
    if (!host->inputLineEmpty()) return ReviewPrompt::Delivery::inputPending;
    host->sendText(ReviewPrompt::forTerminal(text, host->bracketedPaste()), submit);
    return ReviewPrompt::Delivery::delivered;
}

}  // namespace

// Types the text without submitting it, so the user can still edit it, and selects the agent so
// that the text is in view.
ReviewPrompt::Delivery MainPanelController::sendPromptToAgent(const std::string& text, const std::string& worktreePath) {
    const WorkspaceTab* tab = state().selectedTab();
    if (!tab || !window_) return ReviewPrompt::Delivery::notRunning;
    for (const auto& p : tab->panes) {
        if (!AttentionInbox::agentKinds().count(p.kind) || p.worktreePath != worktreePath) continue;
        // A lookup for sending never rebinds the host to another daemon.
        auto delivery = deliver(window_->hosts().existingHost(q(p.id)), p, text, false);
        // The first agent in the worktree decides: if it cannot take the text, its reason is
        // returned and no later agent is tried.
        if (delivery != ReviewPrompt::Delivery::delivered) return delivery;
        // Copied first, as `p` refers into the state that selecting the pane changes; for the same
        // reason the loop is left right after the change.
        std::string id = p.id;
        change([&](WorkspaceState& s) { s.selectAgentPane(id); });
        return delivery;
    }
    return ReviewPrompt::Delivery::notRunning;
}

// Unlike sendPromptToAgent it submits the text, and it picks the agent through reviewTarget, so
// the diff pane's source comes before a match by worktree. The diff pane has to be in the shown
// tab.
ReviewPrompt::Delivery MainPanelController::sendReviewComment(const std::string& text, const std::string& diffPaneID) {
    const WorkspaceTab* tab = state().selectedTab();
    if (!tab || !window_) return ReviewPrompt::Delivery::notRunning;
    for (const auto& d : tab->panes) {
        if (d.id != diffPaneID || !d.worktreePath) continue;
        auto target = reviewTarget(d.sourcePaneID, *d.worktreePath);
        if (!target) return ReviewPrompt::Delivery::notRunning;
        auto delivery = deliver(window_->hosts().existingHost(q(target->id)), *target, text, true);
        if (delivery != ReviewPrompt::Delivery::delivered) return delivery;
        std::string id = target->id;
        change([&](WorkspaceState& s) { s.selectAgentPane(id); });
        return delivery;
    }
    return ReviewPrompt::Delivery::notRunning;
}

// Makes the controller on first use and returns the same one afterwards, until
// updateDiffControllers drops it.
DiffPaneController* MainPanelController::diffController(const AgentPane& pane, const WorkspaceSpace& space) {
    if (pane.kind != K::diff || !pane.worktreePath) return nullptr;
    const std::string paneID = pane.id;
    // An entry whose object has been destroyed reads as null and is replaced further down. The
    // cast holds because this function alone fills the map, with DiffPaneController objects only.
    if (auto it = diffControllers_.find(paneID); it != diffControllers_.end() && it->second) return static_cast<DiffPaneController*>(it->second.data());
    std::optional<std::string> repo = space.remoteHostID ? std::nullopt : std::optional<std::string>(space.path);
    auto* c = new DiffPaneController(paneID, *pane.worktreePath, repo, this);
    // Keeps the QML engine from taking ownership of an object handed to a view. Its lifetime is
    // settled by its parent, the area, and by the deleteLater in updateDiffControllers.
    QQmlEngine::setObjectOwnership(c, QQmlEngine::CppOwnership);
    c->forgeService = ForgeService::application();
    QPointer<MainPanelController> self(this);
    // The callbacks outlive this call, so they hold copies of the path and the pane id, not
    // references to `pane`.
    const std::string worktree = *pane.worktreePath;
    // The callbacks go through the guarded pointer, and answer `notRunning` when the area no
    // longer exists.
    c->sendToAgent = [self, worktree](const std::string& text) {
        return self ? self->sendPromptToAgent(text, worktree) : ReviewPrompt::Delivery::notRunning;
    };
    c->sendReviewComment = [self, paneID](const std::string& text) {
        return self ? self->sendReviewComment(text, paneID) : ReviewPrompt::Delivery::notRunning;
    };
    // Remote workspaces are skipped: an equal path on another machine is not this repository.
    c->spaceForRepo = [self](const std::string& r) -> std::optional<WorkspaceSpace> {
        if (!self) return std::nullopt;
        for (const auto& s : self->state().spaces)
            if (!s.remoteHostID && s.path == r) return s;
        return std::nullopt;
    };
    // Closing goes through the event loop: the controller must not be deleted inside its own call.
    auto closeBoth = [self, worktree, paneID] {
        // A delay of 0 runs the close on a later turn of the event loop. The area is the timer's
        // context, so the close is dropped if the area goes first.
        QTimer::singleShot(0, self, [self, worktree, paneID] {
            if (self) self->closeDiffAndAgent(worktree, paneID);
        });
    };
    // The panes close with the merge, so the window says that it went through.
    QPointer<DiffPaneController> merged(c);
    // The controller is captured weakly: a callback stored in the controller should not assume
    // that the controller still exists. The status text is read before closeBoth, since the close
    // leads to the controller's removal.
    c->onMergeComplete = [self, merged, closeBoth] {
        if (self && merged && merged->mergeStatus()) self->showAlert("Merged back", *merged->mergeStatus());
        closeBoth();
    };
    c->onDiscardComplete = closeBoth;
    diffControllers_[paneID] = c;
    return c;
}

// Follows the same make-once pattern as diffController, but the entry stays while the pane is in
// any tab, so switching tabs does not discard the editor.
WorkflowCanvasController* MainPanelController::workflowCanvasController(const AgentPane& pane, const WorkspaceSpace& space) {
    if (pane.kind != K::workflow) return nullptr;
    const std::string paneID = pane.id;
    if (auto it = canvasControllers_.find(paneID); it != canvasControllers_.end() && it->second) return static_cast<WorkflowCanvasController*>(it->second.data());
    // A workspace without a path uses the home directory as the project.
    std::string project = space.path ? *space.path : paths::home().string();
    auto* c = new WorkflowCanvasController(project, launchProfiles, this);
    QQmlEngine::setObjectOwnership(c, QQmlEngine::CppOwnership);
    c->waitsForStore = true;
    if (window_) c->usage = window_->usageTracker();
    QPointer<MainPanelController> self(this);
    // Through the event loop: the controller must not be deleted inside its own call.
    c->onClose = [self, paneID] {
        QTimer::singleShot(0, self, [self, paneID] {
            if (self) self->closePane(paneID);
        });
    };
    canvasControllers_[paneID] = c;
    return c;
}

// Checkpoints exist only for agent panes of local workspaces, so the view of any other pane gets
// null.
CheckpointsController* MainPanelController::checkpointsController(const AgentPane& pane, const WorkspaceSpace& space) {
    if (space.remoteHostID || !AttentionInbox::agentKinds().count(pane.kind)) return nullptr;
    const std::string paneID = pane.id;
    if (auto it = checkpointControllers_.find(paneID); it != checkpointControllers_.end() && it->second) return static_cast<CheckpointsController*>(it->second.data());
    // The agent's folder is its worktree, else the workspace's path, else the home directory. It
    // is fixed when the controller is made.
    const std::string cwd = pane.worktreePath ? *pane.worktreePath : space.path ? *space.path : paths::home().string();
    auto* c = new CheckpointsController(paneID, nameOf(pane), cwd, this);
    QQmlEngine::setObjectOwnership(c, QQmlEngine::CppOwnership);
    QPointer<MainPanelController> self(this);
    // Counted anew on each call from the state of that moment, by the same rule as
    // runningSiblings. The pane is looked up by id because the reference passed in is not valid
    // later.
    c->runningSiblingsInSameRepo = [self, paneID] {
        if (!self) return 0;
        const WorkspaceSpace* s = self->state().selectedSpace();
        if (!s) return 0;
        auto folder = [&](const AgentPane& p) -> std::optional<std::string> {
            if (p.worktreePath) return p.worktreePath;
            if (s->path) return s->path;
            return std::nullopt;
        };
        std::optional<std::string> mine;
        for (const auto& t : s->tabs)
            for (const auto& p : t.panes)
                if (p.id == paneID) mine = folder(p);
        // The pane is not in the selected workspace, or it has no folder, so there is nothing to
        // compare the others with.
        if (!mine) return 0;
        int n = 0;
        for (const auto& t : s->tabs)
            for (const auto& p : t.panes)
                if (p.id != paneID && p.status == AgentPane::Status::running && folder(p) == mine) ++n;
        return n;
    };
    c->spaceForRepo = [self](const std::string& r) -> std::optional<WorkspaceSpace> {
        if (!self) return std::nullopt;
        for (const auto& s : self->state().spaces)
            if (!s.remoteHostID && s.path == r) return s;
        return std::nullopt;
    };
    checkpointControllers_[paneID] = c;
    return c;
}

// Brings the comparison statistics and the three controller maps in line with the state. Entries
// of panes that left their scope go: the shown tab for checkpoints and diffs, any tab for workflow
// editors.
void MainPanelController::updateDiffControllers() {
    if (auto* stats = static_cast<ComparisonStatModel*>(comparisonStats_)) {
        if (window_) stats->setUsage(window_->usageTracker());
        std::vector<ComparisonStatModel::Target> targets;
        const WorkspaceTab* t = state().selectedTab();
        const WorkspaceSpace* sp = state().selectedSpace();
        // Only a comparison in a local workspace yields targets, one for each pane with a
        // worktree. The update below is called in any case, with an empty list for an ordinary
        // tab.
        if (t && sp && !sp->remoteHostID && sp->path)
            if (auto panes = comparisonPanes(*t))
                for (const auto& p : *panes)
                    if (p.worktreePath) targets.push_back({p.id, *sp->path, *p.worktreePath});
        stats->update(std::move(targets));
    }
    const WorkspaceTab* shown = state().selectedTab();
    // The iterator advances only when an entry is kept; otherwise erase returns the next one.
    // Advancing in the loop header as well would skip entries.
    for (auto it = checkpointControllers_.begin(); it != checkpointControllers_.end();) {
        bool present = false;
        if (shown)
            for (const auto& p : shown->panes) present = present || p.id == it->first;
        if (present && it->second) {
            ++it;
            continue;
        }
        // deleteLater lets a call that is still running inside the controller return before the
        // object goes. A null pointer means the object is already gone and only the entry is left
        // to remove.
        if (it->second) it->second->deleteLater();
        it = checkpointControllers_.erase(it);
    }
    // A workflow pane keeps its board editor while it is in any tab.
    for (auto it = canvasControllers_.begin(); it != canvasControllers_.end();) {
        // Searches all workspaces, since an editor has to survive its workspace or tab being
        // hidden.
        bool present = false;
        for (const auto& s : state().spaces)
            for (const auto& t : s.tabs)
                for (const auto& p : t.panes) present = present || p.id == it->first;
        if (present && it->second) {
            ++it;
            continue;
        }
        if (it->second) it->second->deleteLater();
        it = canvasControllers_.erase(it);
    }
    const WorkspaceTab* tab = state().selectedTab();
    for (auto it = diffControllers_.begin(); it != diffControllers_.end();) {
        const AgentPane* pane = nullptr;
        if (tab)
            for (const auto& p : tab->panes)
                if (p.id == it->first) pane = &p;
        // Stays null when the object was already destroyed; the entry is then dropped even if the
        // pane still exists, and diffController makes a new one when asked.
        auto* c = static_cast<DiffPaneController*>(it->second.data());
        if (!pane || !c) {
            if (c) c->deleteLater();
            it = diffControllers_.erase(it);
            continue;
        }
        // `tab` cannot be null here, because `pane` was found in it.
        c->setSelected(tab->selectedPaneID == pane->id);
        // Stays unset when no agent in the tab can take the review, which tells the controller
        // that it has no target.
        std::optional<std::string> name;
        if (pane->worktreePath)
            if (auto target = reviewTarget(pane->sourcePaneID, *pane->worktreePath))
                name = target->name ? *target->name : std::string(wireName(target->kind));
        c->setReviewTargetName(name);
        ++it;
    }
}

void MainPanelController::closeDiffAndAgent(const std::string& worktreeText, const std::string& diffPaneText) {
    // Copies: the arguments may point into the state that the closes below change.
    const std::string worktreePath = worktreeText, diffPaneID = diffPaneText;
    if (const WorkspaceTab* tab = state().selectedTab())
        for (const auto& p : tab->panes)
            if (p.kind != K::diff && p.worktreePath == worktreePath) {
                // Its work was merged or discarded; its checkpoints stay for a later restore.
                closePane(p.id, true);
                // Only the first other pane on the worktree is closed. The loop must end here
                // because the close changes the list it runs over.
                break;
            }
    closePane(diffPaneID);
}

void MainPanelController::acceptWinner(const QString& paneID) { accept(paneID.toStdString()); }

// Accepts one pane of a comparison in stages: survey the worktrees, ask the user, check that the
// main checkout is idle, merge, then close the tab. A failure or refusal before the merge ends
// leaves the tab and its panes open.
QCoro::Task<> MainPanelController::accept(std::string paneID) {
    QPointer<MainPanelController> self(this);
    auto repo = localRepo();
    if (!repo) co_return;
    const WorkspaceSpace* space = state().selectedSpace();
    // Held as a copy, since it is needed after several awaits and a pointer into the state would
    // not last that long.
    std::optional<WorkspaceTab> tab;
    for (const auto& t : space->tabs)
        for (const auto& p : t.panes)
            if (p.id == paneID) tab = t;
    if (!tab) co_return;
    auto records = services.sessionRecords();
    std::optional<std::string> group;
    // The group comes from the session records, not from the pane. Without a record that names a
    // group there is nothing to accept, and the call ends silently.
    for (const auto& r : records)
        if (r.id == paneID) group = r.comparisonGroupID;
    if (!group) co_return;
    auto groups = Comparison::groups(records);
    auto plan = Comparison::acceptPlan(groups[*group], paneID);
    if (!plan) co_return;
    // A pane named A with the summary "Fix login" gives "compare: Fix login"; without a summary it
    // gives "compare: accepted A", and without a name too, "compare: accepted agent".
    std::string winnerName = "agent", message;
    for (const auto& p : tab->panes)
        if (p.id == paneID) {
            if (p.name) winnerName = *p.name;
            message = p.taskSummary ? "compare: " + *p.taskSummary : "compare: accepted " + winnerName;
        }
    if (message.empty()) message = "compare: accepted " + winnerName;

    std::string r = *repo;
    Comparison::AcceptPlan p = *plan;
    // Surveyed before the question, because the question states the base branch and how many
    // losers hold work.
    auto surveying = onAreaPool([r, p] { return ComparisonAcceptance::survey(r, p); });
    ComparisonAcceptance::Survey survey = co_await surveying;
    if (!self) co_return;
    if (!survey.winnerBranch) {
        showAlert("Could not accept winner", "Could not resolve the winner's branch.");
        co_return;
    }
    // `held` includes the dirty ones, so the difference is the losers with commits only: 3 held
    // and 1 dirty are passed on as 1 and 2.
    const int held = survey.held(), dirty = survey.dirty();
    auto confirming = services.confirmAccept(winnerName, survey.baseBranch.value_or("the base branch"),
                                             int(p.loserWorktrees.size()), dirty, held - dirty);
    const bool confirmed = co_await confirming;
    if (!self || !confirmed) co_return;
    // Checked after the answer: agents may have started in the main checkout meanwhile.
    if (auto blockers = services.checkoutBlockers(r); !blockers.empty()) {
        showAlert("Could not accept winner", MergeRefusal::busy(std::move(blockers)).message());
        co_return;
    }
    // The merge gets the same survey the user's answer was based on, by value, so the worker
    // shares nothing with this frame.
    auto merging = onAreaPool([r, p, branch = *survey.winnerBranch, message, survey] {
        return ComparisonAcceptance::merge(r, p, branch, message, survey);
    });
    ComparisonAcceptance::Merged out = co_await merging;
    if (!self) co_return;
    if (out.failure) {
        showAlert("Could not accept winner", *out.failure);
        co_return;
    }
    // Cleans up the worktrees except those the merge reported as kept. It comes only after a merge
    // without a failure, since removing them earlier could lose the work.
    teardownTab(*tab, true, std::set<std::string>(out.kept.begin(), out.kept.end()));
    if (auto notice = ComparisonAcceptance::keptNotice(out.kept, p, survey)) showAlert(notice->first, notice->second);
}

// MARK: - Memory tasks

void MainPanelController::updateTrackedMemoryTask(const std::optional<PaneMemoryTask>& task, const std::string& paneID) {
    // No task means the pane's task is no longer tracked; erasing an id that is not there does
    // nothing.
    if (task)
        memoryTasks_[paneID] = *task;
    else
        memoryTasks_.erase(paneID);
}

// Reports the tracked task of a closing pane as abandoned, using only the copy kept here, so it
// does not need the pane's controller.
void MainPanelController::abandonTrackedMemoryTask(const AgentPane& pane) {
    auto it = memoryTasks_.find(pane.id);
    if (it == memoryTasks_.end()) return;
    // Copied before the erase, which invalidates the iterator. The entry goes even when no server
    // is configured, so a second call for the same pane finds nothing to report.
    PaneMemoryTask task = it->second;
    memoryTasks_.erase(it);
    auto config = MemoryServerConfig::load(MemoryServerConfig::defaultURL());
    if (!config) return;
    const std::string body = "Closed in Kestrune before completion";
    MemoryServerConfig::Body fields{{"title", task.title},         {"body", body},
                                    {"status", "abandoned"},       {"summary", body},
                                    {"project", task.workspacePath}, {"workspace", task.workspacePath},
                                    {"pane_id", pane.id},          {"pane_name", task.paneName},
                                    {"tab_id", task.tabID},        {"agent", task.agent}};
    std::string path = MemoryServerConfig::launchTaskClosePath(task.id);
    MemoryServerConfig c = *config;
    // The request is sent from a worker so that a slow server does not hold up the close. Its
    // outcome is ignored.
    inBackground([c, path, fields] { return c.post(path, fields).has_value(); });
}

// MARK: - Key bindings

void MainPanelController::installKeyMonitor(QObject* windowObject) {
    // Accepts either a window or an item in one. Null, another kind of object, or an item not in a
    // window ends the monitoring.
    auto* window = qobject_cast<QWindow*>(windowObject);
    if (auto* item = qobject_cast<QQuickItem*>(windowObject)) window = item->window();
    if (!window) {
        keyMonitor_.reset();
        return;
    }
    // Repeated calls for the same window keep the monitor in place.
    if (keyMonitor_ && keyMonitor_->window() == window) return;
    // The handlers read the bindings and profiles when they are called, so later changes apply
    // without installing the monitor again. They hold a plain `this`, as the monitor belongs to
    // the area.
    keyMonitor_ = std::make_unique<KeyBindingEventMonitor>(
        window, KeyBindingEventMonitor::Handlers{
                    [this] { return keyBindings; },
                    [this] { return launchProfiles; },
                    [this](KeyBindingAction a) { performKeyBindingAction(a); },
                    [this](const AgentLaunchProfile& p) { launchProfileShortcut(p); },
                    [this](int index) { change([&](WorkspaceState& s) { s.selectWorkspace(index); }); },
                });
}

// Passes the placement's tab on as it is, even when unset, unlike launchChip, which then fills in
// the selected tab.
void MainPanelController::launchProfileShortcut(const AgentLaunchProfile& profile) {
    change([&](WorkspaceState& s) {
        PaneRoom::placeLaunch(s, profile.name, [&](WorkspaceState& t, const std::optional<std::string>& tab) {
            WorkspaceState::ProfilePaneOptions options;
            options.autoStart = true;
            options.tabID = tab;
            return t.addAgentPane(profile, options);
        });
    });
}

void MainPanelController::performKeyBindingAction(KeyBindingAction action) {
    using A = KeyBindingAction;
    // Looks the profile up by id first, so a configured profile with that id is launched in place
    // of the kind's default.
    auto newPane = [this](const char* id, K kind) { launchProfileShortcut(launchProfile(id, kind)); };
    auto resize = [this](WorkspacePaneDirection d) { change([&](WorkspaceState& s) { s.resizeSelectedAgentPane(d, 0.05); }); };
    auto focus = [this](WorkspacePaneDirection d) { change([&](WorkspaceState& s) { s.selectAgentPane(d); }); };
    switch (action) {
    case A::openWorkspace: services.onAddWorkspace(); break;
    case A::previousWorkspace: change([](WorkspaceState& s) { s.selectAdjacentWorkspace(-1); }); break;
    case A::nextWorkspace: change([](WorkspaceState& s) { s.selectAdjacentWorkspace(1); }); break;
    case A::newTab: change([](WorkspaceState& s) { s.addTab("New Tab"); }); break;
    case A::closeTab:
        // Goes through the same questions as any other tab close request, and does nothing without
        // a selected tab.
        if (const WorkspaceTab* tab = state().selectedTab()) requestTabClose(tab->id);
        break;
    case A::newTerminal: newPane("terminal", K::terminal); break;
    case A::newOpencode: newPane("opencode", K::opencode); break;
    case A::newClaude: newPane("claude", K::claude); break;
    case A::newCodex: newPane("codex", K::codex); break;
    case A::newBrowser: change([](WorkspaceState& s) { s.addBrowserPane(std::nullopt, std::nullopt, std::nullopt); }); break;
    case A::newClaudeWorktree: launchWorktreePane(launchProfile("claude", K::claude)); break;
    case A::newCodexWorktree: launchWorktreePane(launchProfile("codex", K::codex)); break;
    case A::newOpencodeWorktree: launchWorktreePane(launchProfile("opencode", K::opencode)); break;
    // No source means the selected pane is split, and an empty model means the new pane keeps the
    // inherited profile.
    case A::splitRight: splitPane(PaneLayout::horizontal, std::nullopt, ""); break;
    case A::splitDown: splitPane(PaneLayout::vertical, std::nullopt, ""); break;
    case A::closePane: closeSelectedPane(); break;
    case A::previousTab: change([](WorkspaceState& s) { s.selectAdjacentTab(-1); }); break;
    case A::nextTab: change([](WorkspaceState& s) { s.selectAdjacentTab(1); }); break;
    case A::previousPane: change([](WorkspaceState& s) { s.selectAdjacentAgentPane(-1); }); break;
    case A::nextPane: change([](WorkspaceState& s) { s.selectAdjacentAgentPane(1); }); break;
    case A::focusLeft: focus(WorkspacePaneDirection::left); break;
    case A::focusDown: focus(WorkspacePaneDirection::down); break;
    case A::focusUp: focus(WorkspacePaneDirection::up); break;
    case A::focusRight: focus(WorkspacePaneDirection::right); break;
    case A::focusNextBlocked: change([](WorkspaceState& s) { s.selectNextBlockedPane(); }); break;
    case A::resizePaneLeft: resize(WorkspacePaneDirection::left); break;
    case A::resizePaneDown: resize(WorkspacePaneDirection::down); break;
    case A::resizePaneUp: resize(WorkspacePaneDirection::up); break;
    case A::resizePaneRight: resize(WorkspacePaneDirection::right); break;
    }
}

// MARK: - Launch deck

void MainPanelController::launchChip(const QString& profileID) {
    // An id that is no longer in the list launches nothing.
    for (const auto& p : launchProfiles)
        if (q(p.id) == profileID) {
            change([&](WorkspaceState& s) {
                PaneRoom::placeLaunch(s, p.name, [&](WorkspaceState& t, const std::optional<std::string>& tab) {
                    WorkspaceState::ProfilePaneOptions options;
                    options.autoStart = true;
                    options.tabID = tab;
                    // The chip belongs to the deck of the selected tab, so without a tab from the
                    // placement the pane goes there. The tab is read from `t`, the state being
                    // changed.
                    if (const WorkspaceSpace* sp = t.selectedSpace(); sp && !tab) options.tabID = sp->selectedTabID;
                    return t.addAgentPane(p, options);
                });
            });
            return;
        }
}

void MainPanelController::openPalette(const QString& prefill) {
    if (!services.openPalette) return;
    // An empty text is turned into none, so the palette can tell "no prefill" from a given one.
    services.openPalette(prefill.isEmpty() ? std::nullopt : std::optional<std::string>(prefill.toStdString()));
}

void MainPanelController::addWorkspace() { services.onAddWorkspace(); }

}  // namespace kestrune
