#include "Agents/OrchestrationWatchdog.h"

#include <algorithm>

namespace kestrune::OrchestrationWatchdog {

using Status = AgentPane::Status;

bool isStalled(Status orchestratorStatus, const std::vector<Status>& workerStatuses) {
    if (orchestratorStatus != Status::idle && orchestratorStatus != Status::done && orchestratorStatus != Status::failed)
        return false;
    const auto has = [&](Status s) { return std::find(workerStatuses.begin(), workerStatuses.end(), s) != workerStatuses.end(); };
    return !has(Status::blocked) && has(Status::running);
}

std::vector<RosterItem> stalledRows(const std::vector<WorkspaceSpace>& spaces) {
    std::vector<RosterItem> rows;
    for (const auto& space : spaces) {
        std::vector<const AgentPane*> all;
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes) all.push_back(&pane);
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes) {
                if (!pane.isOrchestrator) continue;
                std::vector<Status> workers;
                for (const AgentPane* p : all)
                    if (p->sourcePaneID == pane.id) workers.push_back(p->status);
                if (!isStalled(pane.status, workers)) continue;
                const std::string name = pane.name.value_or(std::string(wireName(pane.kind)));
                rows.push_back(RosterItem{pane.id, tab.id, tab.name, space.id, space.name, name, Status::blocked,
                                          "orchestrator stalled — " + name + " in " + space.name, true});
            }
    }
    return rows;
}

}  // namespace kestrune::OrchestrationWatchdog
