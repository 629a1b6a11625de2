#pragma once
// The launch profiles under "Kestrune.launchProfiles": normalising, the merge with the built-in
// profiles, and the rules of their files.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Themes/PreferenceStores.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

struct LaunchProfileStore {
    static constexpr const char* key = "Kestrune.launchProfiles";
    static constexpr const char* allFileName = "Kestrune Agents.kestrune-agents.json";

    static std::vector<AgentLaunchProfile> load();
    // Stores the merged form.
    static void save(const std::vector<AgentLaunchProfile>& profiles);
    static AgentLaunchProfile normalized(const AgentLaunchProfile& profile);
    // The eight built-in positions (the user's version where there is one), then the others.
    static std::vector<AgentLaunchProfile> merged(const std::vector<AgentLaunchProfile>& profiles);
    static std::string fileName(std::string_view name);
    static Result<std::vector<AgentLaunchProfile>, JsonError> decodedProfiles(std::string_view data);
    // A taken, built-in or blank id becomes a new one; the import is never built-in.
    static AgentLaunchProfile normalizedForImport(const AgentLaunchProfile& profile,
                                                  const std::set<std::string>& existingIDs);
    // The built-in profile with that id, if any.
    static const AgentLaunchProfile* builtIn(std::string_view id);
};

// Launch-profile files are pretty-printed with sorted keys as well.
std::string encodeLaunchProfiles(const std::vector<AgentLaunchProfile>& profiles);

}  // namespace kestrune
