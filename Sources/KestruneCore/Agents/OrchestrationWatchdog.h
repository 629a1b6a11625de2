#pragma once
// Reports orchestrator panes that stopped while their workers still run.
#include <vector>

#include "Workspace/RosterItem.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune::OrchestrationWatchdog {

// The orchestrator is idle or done, no worker is blocked, and at least one worker runs.
bool isStalled(AgentPane::Status orchestratorStatus, const std::vector<AgentPane::Status>& workerStatuses);
// One blocked row per stalled orchestrator, in workspace, tab and pane order.
std::vector<RosterItem> stalledRows(const std::vector<WorkspaceSpace>& spaces);

}  // namespace kestrune::OrchestrationWatchdog
