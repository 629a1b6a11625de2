#pragma once
// Variants of the user's launch profiles for roles that must run unattended with a chosen
// model and skills, kept in the workspace state under a computed key.
#include <string>
#include <vector>

#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

// The base profile's id when no variant is needed; else prefix-kind-modelslug, the skill suffix
// and, for a base profile other than the kind's own, a tag of its id so two bases never share
// one variant.
std::string transientProfileKey(const AgentLaunchProfile& base, const std::string& model, const std::string& keyPrefix,
                                bool autonomy, const std::vector<std::string>& skillIDs);
// The profile to launch for the role, registering (or refreshing) its variant when one is needed.
AgentLaunchProfile mintModelProfile(WorkspaceState& state, const AgentLaunchProfile& base, const std::string& model,
                                    const std::string& keyPrefix, bool autonomy, const std::vector<std::string>& skillIDs);

}  // namespace kestrune
