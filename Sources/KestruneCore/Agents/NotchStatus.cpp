/*
 * Flattens the agent panes of all workspaces into the overlay's counts and its ordered, shortened
 * row list. Panes that are not agents are passed over in both.
 */
#include "Agents/NotchStatus.h"

#include <algorithm>

#include "Workspace/AttentionInbox.h"

namespace kestrune::NotchStatus {

Summary summary(const std::vector<WorkspaceSpace>& spaces) {
    Summary s;
    for (const auto& space : spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes) {
                if (!AttentionInbox::isAgent(pane.kind)) continue;
                switch (pane.status) {
                case AgentPane::Status::running: ++s.running; break;
                // A failed turn waits for the user as a question does.
                case AgentPane::Status::blocked:
                case AgentPane::Status::failed: ++s.needsYou; break;
                case AgentPane::Status::done: ++s.done; break;
                // Idle panes are not counted, so a summary can be empty while rows still lists
                // agents.
                case AgentPane::Status::idle: break;
                }
            }
    return s;
}

std::vector<Row> rows(const std::vector<WorkspaceSpace>& spaces) {
    std::vector<Row> result;
    for (const auto& space : spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes)
                if (AttentionInbox::isAgent(pane.kind))
                    result.push_back(Row{pane.id, pane.kind, pane.name.value_or(std::string(wireName(pane.kind))), space.name,
                                         pane.status});
    // Higher ranks come first; the stable sort is what keeps stored order among equals.
    std::stable_sort(result.begin(), result.end(), [](const Row& a, const Row& b) {
        return rosterRank(a.status, true) > rosterRank(b.status, true);
    });
    return result;
}

VisibleRows visibleRows(const std::vector<Row>& rows, int max) {
    if (static_cast<int>(rows.size()) <= max) return {rows, 0};
    // One place is given up for the "more" line: 8 rows with max 6 show 5 and count 3. A max of
    // zero or less shows none and counts all.
    const int keep = std::max(0, max - 1);
    return {std::vector<Row>(rows.begin(), rows.begin() + keep), static_cast<int>(rows.size()) - keep};
}

}  // namespace kestrune::NotchStatus
