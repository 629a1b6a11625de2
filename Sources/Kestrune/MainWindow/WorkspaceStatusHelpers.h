#pragma once
// What the sidebar rows and the tab strip read off a workspace: the statuses of its agent panes
// and the theme colours of activities, tints and pane statuses.
#include <string>
#include <vector>

#include "Themes/KestruneTheme.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune::WorkspaceStatus {

// The statuses of the agent panes, in pane order (tool panes never count).
std::vector<AgentPane::Status> agentPaneStatuses(const WorkspaceTab& tab);
// Every tab's list joined in tab order; no sorting, no de-duplication.
std::vector<AgentPane::Status> agentPaneStatuses(const WorkspaceSpace& space);

KestruneTheme::RGBA activityColor(WorkspaceActivity activity, const KestruneTheme& theme);
// Orange is the one tint that is the same in every theme.
KestruneTheme::RGBA tintColor(WorkspaceSpace::Tint tint, const KestruneTheme& theme);
KestruneTheme::RGBA paneStatusColor(AgentPane::Status status, const KestruneTheme& theme);

// "Yellow", "Red", ... as the colour menu shows them.
std::string tintTitle(WorkspaceSpace::Tint tint);

}  // namespace kestrune::WorkspaceStatus
