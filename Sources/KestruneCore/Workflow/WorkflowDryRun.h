/*
 * Holds the result of planning a run as plain values, nested as waves that hold nodes that hold
 * gates. The caller passes pricing in as a callback that may return nothing, so a node's estimate
 * is optional while the plan's total is not.
 */
#pragma once
// What Run would do for a board, without starting anything: waves, briefs, gates, cost and
// the board's problems.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Workflow/WorkflowBoard.h"
#include "Workspace/Cost.h"

namespace kestrune {

struct WorkflowDryRun {
    struct Gate {
        std::string summary;
        std::optional<std::string> command;
        std::optional<std::string> workingDirectory;
        // The comparisons of Node, Wave and the whole plan go through this one, so removing it
        // breaks theirs. Lists compare in order: the same nodes in another order make a different
        // plan.
        bool operator==(const Gate&) const = default;
    };
    struct Node {
        std::string nodeID;
        std::string persona;
        std::string profileID;
        std::string model;
        std::optional<std::string> task;
        std::vector<std::string> contextSources;
        std::vector<Gate> gates;
        // An absent estimate is not a zero cost, and the two compare as unequal.
        std::optional<Cost> estimate;
        bool operator==(const Node&) const = default;
    };
    struct Wave {
        int64_t index = 0;
        std::optional<std::string> label;
        std::vector<Node> nodes;
        bool operator==(const Wave&) const = default;
    };

    std::string boardName;
    std::string workingDirectory;
    std::vector<Wave> waves;
    Cost estimatedCost;
    std::optional<Cost> worstCaseCost;
    std::vector<std::string> unpricedProfiles;
    std::vector<std::string> warnings;

    using Estimate = std::function<std::optional<Cost>(const WorkflowAgentConfig&)>;
    // Calls `estimate` once per planned agent, in wave order.
    static WorkflowDryRun plan(const WorkflowBoard& board, const std::string& workingDirectory, const Estimate& estimate);
    std::string text() const;

    bool operator==(const WorkflowDryRun&) const = default;
};

}  // namespace kestrune
