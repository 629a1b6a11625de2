#include "Git/Comparison.h"

#include "Support/Unicode.h"

namespace kestrune::Comparison {

std::string ResolveError::message() const {
    switch (kind) {
        case Kind::tooFew: return "compare needs at least 2 profiles \u2014 got " + std::to_string(count);
        case Kind::tooMany: return "compare takes at most 4 profiles \u2014 got " + std::to_string(count);
        case Kind::duplicate:
            return "profile '" + name + "' is listed more than once \u2014 each agent in a compare must be distinct";
        case Kind::unknown: {
            std::string list;
            for (size_t i = 0; i < available.size(); ++i) list += (i ? ", " : "") + available[i];
            return "no launch profile matching '" + name + "' \u2014 valid profiles: " + list;
        }
    }
    return "";
}

Result<std::vector<AgentLaunchProfile>, ResolveError> resolveProfiles(const std::vector<std::string>& names,
                                                                      const std::vector<AgentLaunchProfile>& available) {
    int count = static_cast<int>(names.size());
    if (count < 2) return unexpected(ResolveError{ResolveError::Kind::tooFew, count, "", {}});
    if (count > 4) return unexpected(ResolveError{ResolveError::Kind::tooMany, count, "", {}});
    std::vector<AgentLaunchProfile> chosen;
    for (const auto& name : names) {
        const AgentLaunchProfile* match = nullptr;
        for (const auto& p : available)
            if (p.id == name) {
                match = &p;
                break;
            }
        if (!match) {
            std::string lower = unicode::lowercased(name);
            for (const auto& p : available)
                if (unicode::lowercased(p.name) == lower) {
                    match = &p;
                    break;
                }
        }
        if (!match) {
            std::vector<std::string> all;
            for (const auto& p : available) all.push_back(p.name);
            return unexpected(ResolveError{ResolveError::Kind::unknown, 0, name, all});
        }
        for (const auto& c : chosen)
            if (c.id == match->id) return unexpected(ResolveError{ResolveError::Kind::duplicate, 0, name, {}});
        chosen.push_back(*match);
    }
    return chosen;
}

std::map<std::string, std::vector<AgentSessionRecord>> groups(const std::vector<AgentSessionRecord>& records) {
    std::map<std::string, std::vector<AgentSessionRecord>> result;
    for (const auto& r : records)
        if (r.comparisonGroupID) result[*r.comparisonGroupID].push_back(r);
    return result;
}

std::optional<AcceptPlan> acceptPlan(const std::vector<AgentSessionRecord>& group, const std::string& winnerPaneID) {
    const AgentSessionRecord* winner = nullptr;
    for (const auto& r : group)
        if (r.id == winnerPaneID) {
            winner = &r;
            break;
        }
    if (!winner || !winner->worktreePath) return std::nullopt;
    AcceptPlan plan{winnerPaneID, *winner->worktreePath, {}};
    for (const auto& r : group)
        if (r.id != winnerPaneID && r.worktreePath) plan.loserWorktrees.push_back(*r.worktreePath);
    return plan;
}

}  // namespace kestrune::Comparison
