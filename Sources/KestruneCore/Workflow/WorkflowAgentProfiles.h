#pragma once

#include <vector>

#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

// The launch profiles a workflow's agent node may run: those of agent kinds, or, when the user
// has none, one built-in profile per agent program so a board can always be built.
std::vector<AgentLaunchProfile> workflowAgentProfiles(const std::vector<AgentLaunchProfile>& profiles);

}  // namespace kestrune
