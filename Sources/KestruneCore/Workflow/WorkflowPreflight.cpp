#include "Workflow/WorkflowPreflight.h"

#include <algorithm>

namespace kestrune::WorkflowPreflight {

std::vector<Missing> check(const WorkflowBoard& board, const std::function<bool(const std::string&)>& isReady) {
    std::vector<Missing> result;
    for (const auto& node : board.nodes) {
        if (node.kind != WorkflowNodeKind::agent || !node.agent || !node.agent->enabled) continue;
        if (isReady(node.agent->profileID)) continue;
        auto it = std::find_if(result.begin(), result.end(),
                               [&](const Missing& m) { return m.profileID == node.agent->profileID; });
        if (it == result.end()) result.push_back(Missing{node.agent->profileID, {node.id}});
        else it->nodeIDs.push_back(node.id);
    }
    return result;
}

std::string refusalMessage(const std::string& boardName, const std::vector<Missing>& missing) {
    std::string entries;
    for (size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) entries += "; ";
        entries += missing[i].profileID + " (nodes ";
        for (size_t k = 0; k < missing[i].nodeIDs.size(); ++k) {
            if (k > 0) entries += ", ";
            entries += missing[i].nodeIDs[k];
        }
        entries += ")";
    }
    return "board '" + boardName + "' needs " + entries + " \u2014 install or authenticate it first";
}

std::string busyCheckoutMessage(const std::string& boardName, const std::vector<std::string>& names) {
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? " and " : "") + names[i];
    const bool one = names.size() == 1;
    const char* them = one ? "it" : "them";
    return joined + (one ? " is" : " are") + " working in the main checkout \u2014 running board '" + boardName +
           "' now would have its agents rewrite the files under " + them + ". Wait for " + them +
           " to finish, or move the work to a worktree.";
}

}  // namespace kestrune::WorkflowPreflight
