/*
 * Collects the agents that cannot start and words the refusals. The check walks the nodes and
 * groups the unready ones by profile; the two refusal texts share one formatter and differ only in
 * how they name nodes. The busy checkout text is built separately from a list of names.
 */
#include "Workflow/WorkflowPreflight.h"

#include <algorithm>

namespace kestrune::WorkflowPreflight {

std::vector<Missing> check(const WorkflowBoard& board, const std::function<bool(const std::string&)>& isReady) {
    std::vector<Missing> result;
    for (const auto& node : board.nodes) {
        if (node.kind != WorkflowNodeKind::agent || !node.agent || !node.agent->enabled) continue;
        // The callback is asked once per enabled agent, so a profile used by three agents is
        // queried three times.
        if (isReady(node.agent->profileID)) continue;
        // A linear search keeps first-appearance order. If n1 and n3 use unready profile p and n2
        // uses unready q, the result is p with n1, n3, then q with n2.
        auto it = std::find_if(result.begin(), result.end(),
                               [&](const Missing& m) { return m.profileID == node.agent->profileID; });
        if (it == result.end()) result.push_back(Missing{node.agent->profileID, {node.id}});
        else it->nodeIDs.push_back(node.id);
    }
    return result;
}

namespace {
// Entries are joined by semicolons and nodes by commas, as in "p (nodes n1, n3); q (nodes n2)".
// The caller's nodesWord must bring its own trailing space.
std::string refusal(const std::string& boardName, const std::vector<Missing>& missing, const char* nodesWord,
                    const std::function<std::string(const std::string&)>& nodeName) {
    std::string entries;
    for (size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) entries += "; ";
        entries += missing[i].profileID + " (" + nodesWord;
        for (size_t k = 0; k < missing[i].nodeIDs.size(); ++k) {
            if (k > 0) entries += ", ";
            entries += nodeName(missing[i].nodeIDs[k]);
        }
        entries += ")";
    }
    return "board '" + boardName + "' needs " + entries + " \u2014 install or authenticate it first";
}
}  // namespace

std::string refusalMessage(const std::string& boardName, const std::vector<Missing>& missing) {
    return refusal(boardName, missing, "nodes ", [](const std::string& id) { return id; });
}

std::string refusalSentence(const WorkflowBoard& board, const std::vector<Missing>& missing) {
    return refusal(board.name, missing, "", [&](const std::string& id) {
        const WorkflowNode* node = board.node(id);
        // Falls back to the id when the node is gone, has no agent or has an empty persona.
        return node && node->agent && !node->agent->persona.empty() ? node->agent->persona : id;
    });
}

std::string busyCheckoutMessage(const std::string& boardName, const std::vector<std::string>& names) {
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? " and " : "") + names[i];
    // Verb and pronoun follow the count: one name takes "is" and "it", two take "are" and "them".
    const bool one = names.size() == 1;
    const char* them = one ? "it" : "them";
    return joined + (one ? " is" : " are") + " working in the main checkout \u2014 running board '" + boardName +
           "' now would have its agents rewrite the files under " + them + ". Wait for " + them +
           " to finish, or move the work to a worktree.";
}

}  // namespace kestrune::WorkflowPreflight
