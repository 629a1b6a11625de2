/*
 * Chooses the state of a summary row and counts the agent programs that a test supplied by the
 * caller finds.
 */
#include "Workspace/OnboardingSummary.h"

#include <algorithm>

#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

OnboardingSummary::RowState OnboardingSummary::rowState(bool done, bool skipped) {
    // Done wins over skipped when both are true.
    if (done) return RowState::done;
    return skipped ? RowState::skipped : RowState::pending;
}

std::vector<std::string> AgentInstallCheck::agentExecutables() {
    std::vector<std::string> names;
    for (const auto& p : AgentLaunchProfile::defaultProfiles()) {
        if (p.kind == AgentPane::Kind::terminal) continue;
        // "tool --flag" gives "tool"; with no space, find returns npos and the whole command is
        // taken.
        std::string first = p.command.substr(0, p.command.find(' '));
        if (std::find(names.begin(), names.end(), first) == names.end()) names.push_back(first);
    }
    return names;
}

int AgentInstallCheck::installedCount(const std::function<bool(const std::string&)>& resolve) {
    int n = 0;
    for (const auto& name : agentExecutables())
        if (resolve(name)) ++n;
    return n;
}

}  // namespace kestrune
