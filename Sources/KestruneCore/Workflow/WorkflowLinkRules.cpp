/*
 * Decides whether a new link may join two nodes and builds that link when it may. The rule check
 * runs first and reports the first reason for refusal; the yes/no query and the drop handler both
 * go through it with no declared loops, so for them every existing link counts towards a cycle.
 */
#include "Workflow/WorkflowLinkRules.h"

#include <set>

#include "Support/UUID.h"
#include "Workflow/WorkflowText.h"

namespace kestrune::WorkflowLinkRules {

std::optional<DropRejection> rejection(const std::string& from, const std::string& onto,
                                       const std::vector<WorkflowLink>& existing, WorkflowNodeKind targetKind,
                                       const std::vector<WorkflowLoop>& declaredLoops) {
    using workflowtext::same;
    // The order decides which reason is reported: a node dropped on itself is a self drop even if
    // its kind is also wrong.
    if (same(from, onto)) return DropRejection::selfDrop;
    if (targetKind != WorkflowNodeKind::agent) return DropRejection::notATarget;
    for (const auto& l : existing)
        if (same(l.fromID, from) && same(l.toID, onto)) return DropRejection::duplicate;

    // Links that close a declared loop are left out, since otherwise the search would follow that
    // intended cycle.
    std::vector<const WorkflowLink*> remaining;
    for (const auto& l : existing) {
        bool looped = false;
        for (const auto& loop : declaredLoops)
            if (same(loop.linkID, l.id)) {
                looped = true;
                break;
            }
        if (!looped) remaining.push_back(&l);
    }
    // Searches forward from the target: if it already reaches the source, the new link would close
    // a ring. With A to B and B to C present, dropping C onto A walks A, B, C and is refused.
    std::vector<std::string> stack{onto};
    std::set<std::string> visited;
    while (!stack.empty()) {
        std::string at = stack.back();
        stack.pop_back();
        if (same(at, from)) return DropRejection::wouldCycle;
        // Skipping visited nodes ends the search even when the existing links contain a cycle.
        if (!visited.insert(at).second) continue;
        for (const auto* l : remaining)
            if (same(l->fromID, at)) stack.push_back(l->toID);
    }
    return std::nullopt;
}

bool canLink(const std::string& from, const std::string& to, const std::vector<WorkflowLink>& existing,
             WorkflowNodeKind targetKind) {
    return !rejection(from, to, existing, targetKind, {});
}

DropOutcome resolveDrop(const std::string& from, const std::string& onto, const std::vector<WorkflowLink>& existing,
                        WorkflowNodeKind targetKind) {
    if (rejection(from, onto, existing, targetKind, {})) return DropOutcome{std::nullopt, onto};
    return DropOutcome{WorkflowLink{uuid::make(), from, onto, WorkflowLinkKind::then}, {}};
}

}  // namespace kestrune::WorkflowLinkRules
