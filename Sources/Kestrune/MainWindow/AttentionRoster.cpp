/*
 * Builds the attention rows from the workspace state and several other sources, and answers which
 * pane has the focus. The items function first adjusts the acknowledged ids, then joins the
 * sources in order of precedence, drops repeated panes and finally adds the retrying ones. Nothing
 * is kept between calls: the caller passes in the acknowledgement set and gets an updated one from
 * syncedAcknowledgement.
 */
#include "MainWindow/AttentionRoster.h"

#include <algorithm>

#include "Agents/OrchestrationWatchdog.h"
#include "Workspace/AttentionInbox.h"

namespace kestrune::AttentionRoster {

std::vector<RosterItem> items(const WorkspaceState& state, const MergeConfirmations& merges,
                              const std::set<std::string>& acknowledged, const CheckoutDrift& drift,
                              const std::set<std::string>& runPanes, const std::set<std::string>& retrying) {
    // Copied only when a pinned workspace must move ahead: this runs on every status hand-over.
    std::optional<std::vector<WorkspaceSpace>> reordered;
    if (!state.spacesAreInOrder()) reordered = state.orderedSpaces();
    // Refers either to the local copy or straight into the state, so both must outlive the loops
    // below.
    const std::vector<WorkspaceSpace>& spaces = reordered ? *reordered : state.spaces;
    // The user asked a run's agents nothing: the run reads their finished turns and shows its own result.
    // A question seen is still unanswered: a blocked pane is listed again once the user looks elsewhere.
    std::set<std::string> seen = acknowledged;
    // Looked up in the state itself; the search goes by id, so the display order does not matter.
    const auto focused = focusedPane(state);
    for (const auto& space : spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes) {
                if (pane.status == AgentPane::Status::done && runPanes.count(pane.id)) seen.insert(pane.id);
                // With no focused pane, each blocked pane loses its acknowledgement. With pane p1
                // focused and both p1 and p2 blocked and acknowledged, p1 stays hidden and p2 is
                // listed again.
                if (pane.status == AgentPane::Status::blocked && !(focused && focused->paneID == pane.id)) seen.erase(pane.id);
            }
    std::vector<RosterItem> joined;
    // The order of this list is the precedence: the loop below keeps the first row of a pane, so a
    // pane with both a drift and an inbox row shows the drift.
    for (auto&& part : {drift.rows(spaces), merges.rows(spaces), OrchestrationWatchdog::stalledRows(spaces),
                        AttentionInbox::items(spaces, seen)})
        joined.insert(joined.end(), part.begin(), part.end());
    std::vector<RosterItem> kept;
    std::set<std::string> listed;
    // The insert reports true only for a new pane id, and it runs before the item is moved from.
    for (auto& item : joined)
        if (listed.insert(item.paneID).second) kept.push_back(std::move(item));
    // A turn its program retries goes on, but not well.
    if (!retrying.empty())
        for (const auto& space : spaces)
            for (const auto& tab : space.tabs)
                for (const auto& pane : tab.panes)
                    if (pane.status == AgentPane::Status::running && retrying.count(pane.id) && listed.insert(pane.id).second)
                        kept.push_back(RosterItem{pane.id, tab.id, tab.name, space.id, space.name,
                                                  pane.name.value_or(std::string(wireName(pane.kind))), pane.status,
                                                  pane.taskSummary, true});
    return kept;
}

// Empty when the selected workspace is not in the state, its selected tab is not found, or that
// tab has no selected pane.
std::optional<FocusedPane> focusedPane(const WorkspaceState& state) {
    const WorkspaceSpace* space = nullptr;
    for (const auto& s : state.spaces)
        if (s.id == state.selectedSpaceID) {
            space = &s;
            break;
        }
    if (!space) return std::nullopt;
    const WorkspaceTab* tab = space->tab(space->selectedTabID);
    if (!tab || !tab->selectedPaneID) return std::nullopt;
    return FocusedPane{space->id, tab->id, *tab->selectedPaneID};
}

std::set<std::string> syncedAcknowledgement(const WorkspaceState& state, const std::set<std::string>& acknowledged) {
    // The focused pane is handed over whatever its status; the alerting ids go along as a separate
    // argument.
    auto focused = focusedPane(state);
    return AttentionInbox::acknowledged(AttentionInbox::alertingAgentPaneIDs(state.spaces),
                                        focused ? std::optional<std::string>(focused->paneID) : std::nullopt,
                                        acknowledged);
}

bool isFocused(const RosterItem& item, const std::optional<FocusedPane>& focused) {
    // All three ids must agree, so a row made while the pane was in another tab does not count as
    // focused.
    return focused && *focused == FocusedPane{item.spaceID, item.tabID, item.paneID};
}

std::string subtitle(const RosterItem& item) {
    std::vector<std::string> parts{item.spaceName};
    if (item.tabName != item.spaceName) parts.push_back(item.tabName);
    // The activity is compared with both the workspace and the tab. Workspace "api", tab "api" and
    // activity "fix login" give "api · fix login"; an activity of "api" would leave just "api".
    if (item.activity && std::find(parts.begin(), parts.end(), *item.activity) == parts.end())
        parts.push_back(*item.activity);
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += " · ";
        out += p;
    }
    return out;
}

}  // namespace kestrune::AttentionRoster
