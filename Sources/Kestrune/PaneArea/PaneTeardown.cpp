/*
 * Closes one pane or a whole tab by calling the area's callbacks and the services in a fixed
 * order, and changes the window's state last. Lookups read area_.state(), while each change goes
 * through area_.change(). What a step needs from the pane or its workspace is gathered before the
 * state loses it.
 */
#include "PaneArea/PaneTeardown.h"

#include "Panes/AgentPaneServices.h"
#include "Panes/PaneDigestStore.h"
#include "Panes/PaneProgressStore.h"
#include "Support/Paths.h"
#include "Workspace/AttentionInbox.h"

namespace kestrune {

namespace {

std::string teardownNameOf(const AgentPane& pane) { return pane.name ? *pane.name : std::string(wireName(pane.kind)); }

}  // namespace

// Acts for agent kinds only, and only when the service is set. The directory is the pane's
// worktree, else the workspace path, else the home folder.
void PaneTeardown::deleteCheckpoints(const AgentPane& pane, const std::optional<std::string>& spacePath) {
    if (!AttentionInbox::isAgent(pane.kind) || !services_.deleteCheckpoints) return;
    std::string cwd = pane.worktreePath ? *pane.worktreePath : spacePath ? *spacePath : paths::home().string();
    services_.deleteCheckpoints(pane.id, cwd);
}

void PaneTeardown::cleanupWorktree(const AgentPane& pane, const std::optional<std::string>& repo) {
    // Diff panes never remove a worktree, even if they name one; without a repository nothing is
    // removed either.
    if (pane.kind == AgentPane::Kind::diff || !pane.worktreePath || !repo) return;
    area_.removeWorktree(*repo, *pane.worktreePath);
}

// The one way a pane closes, whatever asked: its task, host, checkpoints, worktree, session
// record, side stores and run outcome go with it.
void PaneTeardown::closePane(const std::string& paneIDText, bool keepCheckpoints) {
    const std::string paneID = paneIDText;  // may point into the state
    const AgentPane* found = nullptr;
    const WorkspaceSpace* holder = nullptr;
    for (const auto& s : area_.state().spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (p.id == paneID) found = &p, holder = &s;
    // A pane the state doesn't know may still have runtime objects, so these are dropped and the
    // rest is skipped.
    if (!found) {
        area_.dropRuntime(paneID);
        return;
    }
    // A copy, because `found` points into the state, and the pane's data is needed until after the
    // state has changed.
    AgentPane pane = *found;
    std::optional<std::string> spacePath = holder->path;
    // Stays empty for a workspace on a remote host, which makes cleanupWorktree() do nothing
    // there.
    std::optional<std::string> repo = holder->remoteHostID ? std::nullopt : holder->path;
    area_.abandonMemoryTask(pane);
    // Must come before dropRuntime(), so that a pane without a host gets one whose process can
    // then be ended.
    if (area_.reachProcess) area_.reachProcess(pane, *holder);
    area_.dropRuntime(pane.id);
    if (!keepCheckpoints) deleteCheckpoints(pane, spacePath);
    cleanupWorktree(pane, repo);
    services_.recordClosed(pane.id);
    PaneProgressStore::shared().remove(pane.id);
    PaneDigestStore::shared().forget(pane.id);
    // A pane with no recorded usage is reported at zero cost.
    Cost cost = Cost::zero();
    if (auto usage = AgentPaneServices::shared().usage(pane.id)) cost = usage->cost;
    // The outcome is recorded while the pane is still in the state; the next change removes it.
    area_.change([&](WorkspaceState& s) {
        s.recordRunOutcome(RunOutcome{RunOutcome::WorkerClosed{teardownNameOf(pane), cost, dates::now()}}, pane.id);
    });
    area_.change([&](WorkspaceState& s) {
        // The pane may lie in a tab that is not shown: show it, close it, then go back.
        std::string shownSpace = s.selectedSpaceID;
        const WorkspaceSpace* sp = s.selectedSpace();
        std::string shownTab = sp ? sp->selectedTabID : "";
        for (auto& space : s.spaces)
            for (auto& tab : space.tabs)
                for (auto& p : tab.panes)
                    if (p.id == pane.id) {
                        if (space.id == shownSpace && tab.id == shownTab) {
                            s.closeAgentPane(pane.id);
                            return;
                        }
                        // These are copies because closing the pane alters the very lists that
                        // `space` and `tab` refer into; for the same reason the loops are left
                        // right after. Example: workspace A is shown and the pane lies in tab b2
                        // of B, where b1 was selected. B and b2 are selected, the pane is closed,
                        // then b1 and finally A are selected again.
                        std::string spaceID = space.id, tabID = tab.id, back = space.selectedTabID;
                        s.selectedSpaceID = spaceID;
                        s.selectTab(tabID);
                        s.closeAgentPane(pane.id);
                        s.selectTab(back);
                        s.selectedSpaceID = shownSpace;
                        return;
                    }
    });
}

void PaneTeardown::teardownTab(const WorkspaceTab& tab, bool cleanupWorktrees, const std::set<std::string>& keepWorktrees) {
    for (const auto& p : tab.panes) area_.abandonMemoryTask(p);
    // Stays null when the tab isn't in the state: then no process is reached, no run is recorded,
    // and checkpoints fall back to the worktree or the home folder.
    const WorkspaceSpace* space = nullptr;
    for (const auto& s : area_.state().spaces)
        for (const auto& t : s.tabs)
            if (t.id == tab.id) space = &s;
    if (space && area_.reachProcess)
        for (const auto& p : tab.panes) area_.reachProcess(p, *space);
    for (const auto& p : tab.panes) area_.dropRuntime(p.id);
    std::optional<std::string> spacePath = space ? space->path : std::nullopt;
    // The shown workspace's checkout, as the tab closes from it.
    const WorkspaceSpace* shown = area_.state().selectedSpace();
    std::optional<std::string> repo =
        shown && !shown->remoteHostID && shown->path ? shown->path : std::nullopt;
    if (cleanupWorktrees)
        for (const auto& p : tab.panes)
            if (!p.worktreePath || !keepWorktrees.count(*p.worktreePath)) cleanupWorktree(p, repo);
    for (const auto& p : tab.panes) deleteCheckpoints(p, spacePath);
    for (const auto& p : tab.panes) {
        services_.recordClosed(p.id);
        PaneProgressStore::shared().remove(p.id);
    }
    // The run is recorded from the tab and its workspace, so this has to precede closeTab().
    if (space && services_.recordRunIfAny) services_.recordRunIfAny(tab, *space, dates::now());
    area_.change([&](WorkspaceState& s) { s.closeTab(tab.id); });
}

}  // namespace kestrune
