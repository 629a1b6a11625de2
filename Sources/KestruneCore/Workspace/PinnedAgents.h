#pragma once
// The quick-launch profiles of the tab strip, stored as ids joined by ",".
#include <string>
#include <vector>

#include "Workspace/AgentLaunchProfile.h"

namespace kestrune::PinnedAgents {

inline constexpr const char* defaultsKey = "Kestrune.pinnedAgents";
const std::vector<std::string>& defaultPinnedIDs();

// Ids holding a comma cannot be stored and are left out.
std::string encode(const std::vector<std::string>& ids);
std::vector<std::string> decode(const std::string& stored);
std::vector<AgentLaunchProfile> resolve(const std::vector<std::string>& pinnedIDs,
                                        const std::vector<AgentLaunchProfile>& profiles);

}  // namespace kestrune::PinnedAgents
