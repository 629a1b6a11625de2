#pragma once
// How an upstream result is framed for the agent downstream, by the kind of link it arrives by.
#include <optional>
#include <string>

#include "Workflow/WorkflowBoard.h"

namespace kestrune::WorkflowBrief {

std::string preamble(WorkflowLinkKind kind, const std::string& upstream, const std::optional<WorkflowContract>& contract);

}  // namespace kestrune::WorkflowBrief
