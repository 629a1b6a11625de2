#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Workspace/AgentLaunchProfile.h"

namespace kestrune::SplitInherit {

// Splitting an agent pane opens the same agent with the same profile; anything else opens a shell.
AgentLaunchProfile splitProfile(AgentPane::Kind sourceKind, const std::optional<std::string>& sourceLaunchProfileID,
                                const std::vector<AgentLaunchProfile>& profiles);

}  // namespace kestrune::SplitInherit
