#pragma once
// What a run of a board does and in which order; pure functions shared by the engine, the dry
// run and the stage compiler so that a preview and a conversion agree with a run.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Workflow/WorkflowBoard.h"

namespace kestrune::WorkflowPlanner {

// The stages that run, in run order.
std::vector<WorkflowStage> orderedStages(const WorkflowBoard& board);
// Enabled agents of the stage: leads first, then by run priority, then by id.
std::vector<WorkflowNode> stageParticipants(const WorkflowStage& stage, const WorkflowBoard& board);
// Layers of the enabled, linked agent nodes; nodes in `completed` are in no wave.
std::vector<std::vector<WorkflowNode>> linkWaves(const WorkflowBoard& board, const std::set<std::string>& completed = {});
// Sources of the links into the node (self-links excepted), in board order.
std::vector<std::string> upstreamIDs(std::string_view nodeID, const WorkflowBoard& board);
// The nodes one round of the loop re-runs, in board order.
std::vector<std::string> loopSpan(const WorkflowLoop& loop, const WorkflowBoard& board);
// Starting agents of a link flow that would run with nothing to work on.
std::vector<std::string> tasklessRootIDs(const WorkflowBoard& board);
// The agents a cron node sets off and the context nodes feeding them, as a board of their own.
std::optional<WorkflowBoard> triggeredSubgraph(std::string_view cronNodeID, const WorkflowBoard& board);

}  // namespace kestrune::WorkflowPlanner
