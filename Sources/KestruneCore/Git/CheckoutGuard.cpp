#include "Git/CheckoutGuard.h"

#include "Workspace/AttentionInbox.h"

namespace kestrune::CheckoutGuard {

std::vector<Blocker> blockers(const WorkspaceSpace& space) {
    std::vector<Blocker> result;
    for (const auto& tab : space.tabs) {
        for (const auto& pane : tab.panes) {
            if (!AttentionInbox::isAgent(pane.kind) || pane.status != AgentPane::Status::running || pane.worktreePath) continue;
            // A program that ended works nowhere, whatever word its pane last had.
            if (pane.process.ended()) continue;
            result.push_back(Blocker{pane.id, pane.name ? *pane.name : std::string(wireName(pane.kind))});
        }
    }
    return result;
}

}  // namespace kestrune::CheckoutGuard
