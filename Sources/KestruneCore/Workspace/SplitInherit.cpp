/*
 * Chooses the launch profile for a new split: the source's own profile by id, then the first of
 * the same kind, then the terminal one.
 */
#include "Workspace/SplitInherit.h"

#include "Workspace/AttentionInbox.h"

namespace kestrune::SplitInherit {

AgentLaunchProfile splitProfile(AgentPane::Kind sourceKind, const std::optional<std::string>& sourceLaunchProfileID,
                                const std::vector<AgentLaunchProfile>& profiles) {
    auto fallback = [&]() -> AgentLaunchProfile {
        for (const auto& p : profiles)
            if (p.id == "terminal") return p;
        // Used when the list holds no profile with the id "terminal".
        return defaultLaunchProfile(AgentPane::Kind::terminal);
    };
    if (!AttentionInbox::isAgent(sourceKind)) return fallback();
    if (sourceLaunchProfileID) {
        for (const auto& p : profiles)
            if (p.id == *sourceLaunchProfileID) return p;
    }
    // Also reached when the source's profile id is no longer in the list.
    for (const auto& p : profiles)
        if (p.kind == sourceKind) return p;
    return fallback();
}

}  // namespace kestrune::SplitInherit
