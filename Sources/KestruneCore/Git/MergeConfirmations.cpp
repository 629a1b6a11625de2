/*
 * Keeps the merge requests that wait for the user and works out what each pane's request has come
 * to. A request enters through begin, may be marked by approve or decline, and is read by polling
 * outcome with the current time. Reading an outcome does not remove the request: it blocks a
 * further begin for that pane until clear takes it out. The functions given the workspaces only
 * read them, to name a pane's origin or to build roster rows.
 */
#include "Git/MergeConfirmations.h"

namespace kestrune {

std::string MergeConfirmations::Pending::provenance() const {
    if (workspace.empty()) return orchestration;
    if (orchestration.empty()) return workspace;
    return workspace + " \u203a " + orchestration;
}

// Looks for the pane in every tab and gives nothing only when no tab has it. The workspace is the
// pane's own throughout; the orchestration comes from its tab, or else from the tab of its source
// pane.
std::optional<MergeConfirmations::Origin> MergeConfirmations::origin(const std::string& paneID,
                                                                    const std::vector<WorkspaceSpace>& spaces) {
    for (const auto& space : spaces) {
        for (const auto& tab : space.tabs) {
            const AgentPane* pane = tab.pane(paneID);
            if (!pane) continue;
            if (tab.orchestration) return Origin{space.name, tab.orchestration->displayName()};
            if (!pane->sourcePaneID) return Origin{space.name, ""};
            // The source pane may sit in another workspace, so all of them are searched. Only this
            // one step is followed, not the source's own source.
            for (const auto& s : spaces) {
                for (const auto& t : s.tabs) {
                    if (!t.hasPane(*pane->sourcePaneID)) continue;
                    return Origin{space.name, t.orchestration ? t.orchestration->displayName() : ""};
                }
            }
            // The source pane is gone, but the pane itself exists, so its workspace is still
            // reported.
            return Origin{space.name, ""};
        }
    }
    return std::nullopt;
}

bool MergeConfirmations::begin(const std::string& paneID, const std::string& branch, const std::string& target,
                               const std::string& message, const std::string& workspace, const std::string& orchestration,
                               Date deadline) {
    if (pending.count(paneID)) return false;
    pending.emplace(paneID, Pending{paneID, branch, target, message, workspace, orchestration, deadline, Decision::pending});
    return true;
}

// The last call wins: a request can go from declined to approved until it is cleared. A pane
// without a request is ignored.
void MergeConfirmations::approve(const std::string& paneID) {
    if (auto it = pending.find(paneID); it != pending.end()) it->second.decision = Decision::approved;
}

void MergeConfirmations::decline(const std::string& paneID) {
    if (auto it = pending.find(paneID); it != pending.end()) it->second.decision = Decision::declined;
}

std::optional<MergeConfirmations::Pending> MergeConfirmations::clear(const std::string& paneID) {
    auto it = pending.find(paneID);
    if (it == pending.end()) return std::nullopt;
    // Moved out before the erase, which destroys the stored entry.
    Pending removed = std::move(it->second);
    pending.erase(it);
    return removed;
}

std::optional<MergeConfirmations::Outcome> MergeConfirmations::outcome(const std::string& paneID, Date now) const {
    auto it = pending.find(paneID);
    if (it == pending.end()) return std::nullopt;
    // The decision is looked at before the clock, so an approval still merges when the poll comes
    // after the deadline.
    switch (it->second.decision) {
        case Decision::approved: return Outcome::merge;
        case Decision::declined: return Outcome::declined;
        case Decision::pending: break;
    }
    // The deadline itself already counts as too late.
    if (now >= it->second.deadline) return Outcome::timedOut;
    return std::nullopt;
}

std::vector<RosterItem> MergeConfirmations::rows(const std::vector<WorkspaceSpace>& spaces) const {
    std::vector<RosterItem> items;
    // std::map keeps the pane ids in ascending order.
    for (const auto& [paneID, request] : pending) {
        // The inner break leaves only the tab loop; this flag ends the workspace loop too, so a
        // request gives at most one row.
        bool found = false;
        for (const auto& space : spaces) {
            for (const auto& tab : space.tabs) {
                const AgentPane* pane = tab.pane(paneID);
                if (!pane) continue;
                items.push_back(RosterItem{pane->id, tab.id, tab.name, space.id, space.name,
                                           pane->name ? *pane->name : std::string(wireName(pane->kind)),
                                           AgentPane::Status::blocked,
                                           "merge " + request.branch + " \u2192 " + request.target +
                                               "? \u2014 awaiting your confirmation",
                                           true});
                found = true;
                break;
            }
            if (found) break;
        }
    }
    return items;
}

}  // namespace kestrune
