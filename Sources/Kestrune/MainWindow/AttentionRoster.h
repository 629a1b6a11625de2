#pragma once
// The rows of the sidebar's attention roster (checkout drifts, merges awaiting confirmation,
// stalled orchestrations, then unacknowledged blocked and done agents), the pane the user is
// looking at, and the rule that keeps the acknowledgement set current.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Git/CheckoutDrift.h"
#include "Git/MergeConfirmations.h"
#include "Workspace/RosterItem.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune::AttentionRoster {

// The selected pane of the selected tab of the selected workspace.
struct FocusedPane {
    std::string spaceID;
    std::string tabID;
    std::string paneID;
    bool operator==(const FocusedPane&) const = default;
};

// Sources in order drift, merges, stalls, inbox; a pane id appears once, first source wins. A
// done pane a workflow run drives (`runPanes`) gives no inbox row; a blocked one still does. An
// acknowledgement hides a blocked pane only while it is the focused pane: its question waits.
// A running pane whose program retries its turn (`retrying`) is listed after them.
std::vector<RosterItem> items(const WorkspaceState& state, const MergeConfirmations& merges,
                              const std::set<std::string>& acknowledged, const CheckoutDrift& drift,
                              const std::set<std::string>& runPanes = {}, const std::set<std::string>& retrying = {});
std::optional<FocusedPane> focusedPane(const WorkspaceState& state);
// The acknowledgement set after pruning to alerting panes and adding the focused alerting pane.
std::set<std::string> syncedAcknowledgement(const WorkspaceState& state, const std::set<std::string>& acknowledged);
bool isFocused(const RosterItem& item, const std::optional<FocusedPane>& focused);
// "api · main · fix login": workspace, tab unless it repeats, activity unless it repeats.
std::string subtitle(const RosterItem& item);

}  // namespace kestrune::AttentionRoster
