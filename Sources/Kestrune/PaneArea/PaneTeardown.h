#pragma once
// How the pane area closes a pane or a tab, whatever asked: the pane's tracked memory task and
// runtime objects, its checkpoints, its worktree, its session record, its side stores and its run
// outcome go with it, and the window's state loses it. The area hands in what it owns; the
// services are the area's own, read at each close so that a caller's replacement holds.
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "PaneArea/MainPanelController.h"

namespace kestrune {

class PaneTeardown {
public:
    struct Area {
        std::function<const WorkspaceState&()> state;
        std::function<void(const std::function<void(WorkspaceState&)>&)> change;
        std::function<void(const AgentPane&)> abandonMemoryTask;
        std::function<void(const std::string& paneID)> dropRuntime;
        // A pane not shown since the start has no host yet: it gets one, so that its process in
        // the daemon ends with the pane like any other.
        std::function<void(const AgentPane& pane, const WorkspaceSpace& space)> reachProcess;
        // Off the GUI thread; nobody waits for it.
        std::function<void(const std::string& repo, const std::string& worktree)> removeWorktree;
    };

    PaneTeardown(Area area, const MainPanelController::Services& services)
        : area_(std::move(area)), services_(services) {}

    // A pane closed after its work was merged or discarded keeps its checkpoints.
    void closePane(const std::string& paneID, bool keepCheckpoints);
    // `keepWorktrees` stay even when clean (comparison losers that hold commits of their own).
    void teardownTab(const WorkspaceTab& tab, bool cleanupWorktrees, const std::set<std::string>& keepWorktrees);

private:
    void cleanupWorktree(const AgentPane& pane, const std::optional<std::string>& repo);
    void deleteCheckpoints(const AgentPane& pane, const std::optional<std::string>& spacePath);

    Area area_;
    const MainPanelController::Services& services_;
};

}  // namespace kestrune
