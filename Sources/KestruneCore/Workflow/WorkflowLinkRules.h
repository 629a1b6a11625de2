#pragma once
// Whether the user may drop a link from one node onto another, and the link a drop creates.
#include <optional>
#include <string>
#include <vector>

#include "Workflow/WorkflowBoard.h"

namespace kestrune::WorkflowLinkRules {

enum class DropRejection { selfDrop, duplicate, notATarget, wouldCycle };

struct DropOutcome {
    std::optional<WorkflowLink> linked;  // set when the drop makes a link
    std::string rejectedNodeID;          // the target, when refused
    bool operator==(const DropOutcome&) const = default;
};

// Links named by a declared loop do not count towards a cycle.
std::optional<DropRejection> rejection(const std::string& from, const std::string& onto,
                                       const std::vector<WorkflowLink>& existing, WorkflowNodeKind targetKind,
                                       const std::vector<WorkflowLoop>& declaredLoops);
bool canLink(const std::string& from, const std::string& to, const std::vector<WorkflowLink>& existing,
             WorkflowNodeKind targetKind);
// A new `then` link with a fresh id, or the target's id when refused; the board is not changed.
DropOutcome resolveDrop(const std::string& from, const std::string& onto, const std::vector<WorkflowLink>& existing,
                        WorkflowNodeKind targetKind);

}  // namespace kestrune::WorkflowLinkRules
