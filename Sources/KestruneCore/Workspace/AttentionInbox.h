#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Workspace/RosterItem.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune::AttentionInbox {

// The pane kinds that count as agents: opencode, claude, codex, kimi, hermes, grok.
const std::set<AgentPane::Kind>& agentKinds();
bool isAgent(AgentPane::Kind kind);

// Blocked, done or failed: a status that asks for the user's look.
bool alerts(AgentPane::Status status);
// Alerting and not yet acknowledged.
bool needsAttention(AgentPane::Status status, bool unreviewed);
// Ids of the agent panes whose status alerts.
std::set<std::string> alertingAgentPaneIDs(const std::vector<WorkspaceSpace>& spaces);
// The acknowledged ids still alerting, plus the focused pane when it alerts.
std::set<std::string> acknowledged(const std::set<std::string>& alerting, const std::optional<std::string>& focusedPaneID,
                                   const std::set<std::string>& acknowledged);
// The roster: unacknowledged blocked panes, then failed, then done ones, each in workspace, tab
// and pane order.
std::vector<RosterItem> items(const std::vector<WorkspaceSpace>& spaces, const std::set<std::string>& reviewed);

}  // namespace kestrune::AttentionInbox
