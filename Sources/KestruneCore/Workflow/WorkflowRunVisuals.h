#pragma once
// The state in which a board edge is drawn during a run.
#include <optional>

#include "Workflow/WorkflowRun.h"
#include "Workflow/WorkflowStage.h"

namespace kestrune {

enum class EdgeRunState { untraveled, active, succeeded, failed };

namespace WorkflowRunVisuals {
EdgeRunState edgeState(const WorkflowLink& link, const std::optional<WorkflowRun>& run);
}

}  // namespace kestrune
