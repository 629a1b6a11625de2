/*
 * Picks how a board edge is drawn from the last turns of its two nodes, asking the target before
 * the source.
 */
#include "Workflow/WorkflowRunVisuals.h"

namespace kestrune::WorkflowRunVisuals {

EdgeRunState edgeState(const WorkflowLink& link, const std::optional<WorkflowRun>& run) {
    if (!run) return EdgeRunState::untraveled;
    auto target = run->nodeRun(link.toID);
    // A running target wins over the source's outcome, so the edge stays active while its work is
    // in hand.
    if (target && target->state == WorkflowRunState::running) return EdgeRunState::active;
    auto source = run->nodeRun(link.fromID);
    if (!source) return EdgeRunState::untraveled;
    if (source->state == WorkflowRunState::failed) return EdgeRunState::failed;
    if (source->state == WorkflowRunState::succeeded) return EdgeRunState::succeeded;
    return EdgeRunState::untraveled;
}

}  // namespace kestrune::WorkflowRunVisuals
