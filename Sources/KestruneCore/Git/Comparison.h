#pragma once
// Comparisons: one task run by two to four agents side by side, each in its own worktree.
// Resolving the requested profiles, grouping session records by comparison, and what
// accepting a winner does with the worktrees.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Agents/AgentSessions.h"
#include "Support/Result.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune::Comparison {

struct ResolveError {
    enum class Kind { tooFew, tooMany, duplicate, unknown } kind;
    int count = 0;                        // tooFew, tooMany: the number of names given
    std::string name;                     // duplicate, unknown: the name as passed in
    std::vector<std::string> available;   // unknown: the names of all available profiles
    bool operator==(const ResolveError&) const = default;
    // The automation client's error text.
    std::string message() const;
};

// Each name matches the first profile with that id, else the first whose lower-cased name
// equals the lower-cased name; the matched profiles come back in the order of the names.
Result<std::vector<AgentLaunchProfile>, ResolveError> resolveProfiles(const std::vector<std::string>& names,
                                                                      const std::vector<AgentLaunchProfile>& available);

// Records by comparison group id, each list in input order; records without a group are left out.
std::map<std::string, std::vector<AgentSessionRecord>> groups(const std::vector<AgentSessionRecord>& records);

struct AcceptPlan {
    std::string winnerPaneID;
    std::string winnerWorktree;               // merged back
    std::vector<std::string> loserWorktrees;  // removed, in group order
    bool operator==(const AcceptPlan&) const = default;
};

// Nothing when the winner is not in the group or has no worktree.
std::optional<AcceptPlan> acceptPlan(const std::vector<AgentSessionRecord>& group, const std::string& winnerPaneID);

}  // namespace kestrune::Comparison
