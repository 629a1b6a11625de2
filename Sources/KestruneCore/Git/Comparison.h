#pragma once
// Resolving the profile names of a comparison launch (two to four agents side by side).
#include <string>
#include <vector>

#include "Support/Result.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune::Comparison {

struct ResolveError {
    enum class Kind { tooFew, tooMany, unknown, duplicate } kind;
    int count = 0;                        // tooFew, tooMany
    std::string name;                     // unknown, duplicate
    std::vector<std::string> available;   // unknown: the names of all available profiles
    bool operator==(const ResolveError&) const = default;
    std::string message() const;
};

// Each name matches the first profile with that id, else the first whose name equals it ignoring
// case; the matched profiles come back in the order of the names.
Result<std::vector<AgentLaunchProfile>, ResolveError> resolveProfiles(const std::vector<std::string>& names,
                                                                      const std::vector<AgentLaunchProfile>& available);

}  // namespace kestrune::Comparison
