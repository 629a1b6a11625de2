/*
 * Decides which agent panes ask for the user's look and lists them in order of urgency. Both tree
 * walks filter by agent kind and alerting status; one yields bare ids, the other full rows without
 * the panes already reviewed. The ids feed acknowledged(), whose result has the form that items()
 * takes as its reviewed set. No state is kept here, so the caller must carry the acknowledged set
 * from one call to the next.
 */
#include "Workspace/AttentionInbox.h"

#include <algorithm>

namespace kestrune::AttentionInbox {

const std::set<AgentPane::Kind>& agentKinds() {
    using K = AgentPane::Kind;
    static const std::set<K> kinds{K::opencode, K::claude, K::codex, K::kimi, K::hermes, K::grok};
    return kinds;
}

bool isAgent(AgentPane::Kind kind) { return agentKinds().count(kind) > 0; }

bool alerts(AgentPane::Status status) {
    using S = AgentPane::Status;
    return status == S::blocked || status == S::done || status == S::failed;
}

bool needsAttention(AgentPane::Status status, bool unreviewed) {
    return alerts(status) && unreviewed;
}

std::set<std::string> alertingAgentPaneIDs(const std::vector<WorkspaceSpace>& spaces) {
    std::set<std::string> ids;
    for (const auto& space : spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes)
                if (isAgent(pane.kind) && alerts(pane.status))
                    ids.insert(pane.id);
    return ids;
}

std::set<std::string> acknowledged(const std::set<std::string>& alerting, const std::optional<std::string>& focusedPaneID,
                                   const std::set<std::string>& acknowledgedIDs) {
    std::set<std::string> kept;
    // An id that stopped alerting is dropped, so a pane that was seen as done, runs again and ends
    // again counts as unreviewed the second time.
    for (const auto& id : acknowledgedIDs)
        if (alerting.count(id)) kept.insert(id);
    // A focused pane that is not alerting is not recorded; otherwise its next alert would already
    // count as seen.
    if (focusedPaneID && alerting.count(*focusedPaneID)) kept.insert(*focusedPaneID);
    return kept;
}

std::vector<RosterItem> items(const std::vector<WorkspaceSpace>& spaces, const std::set<std::string>& reviewed) {
    std::vector<RosterItem> rows;
    for (const auto& space : spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes) {
                if (!isAgent(pane.kind)) continue;
                // A pane without a name is listed under its kind's wire name.
                RosterItem row{pane.id,   tab.id, tab.name, space.id, space.name, pane.name.value_or(std::string(wireName(pane.kind))),
                               pane.status, pane.taskSummary, !reviewed.count(pane.id)};
                if (needsAttention(row.status, row.unreviewed)) rows.push_back(std::move(row));
            }
    // The sort must be stable, as it compares rank alone: panes walked as A blocked, B done, C
    // blocked come out A, C, B. Every row that got here is unreviewed, so only the status
    // separates them.
    std::stable_sort(rows.begin(), rows.end(), [](const RosterItem& a, const RosterItem& b) {
        return rosterRank(a.status, a.unreviewed) > rosterRank(b.status, b.unreviewed);
    });
    return rows;
}

}  // namespace kestrune::AttentionInbox
