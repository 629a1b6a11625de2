#pragma once
// Evaluates a node's gates in a folder: gathers the facts they need (existing files, paths
// changed since the base commit, command results) and lets the model's verdict decide each one.
// Blocking: it runs git and the gate commands; callers on the GUI thread run it on a worker.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Workflow/WorkflowGate.h"

namespace kestrune::WorkflowGateRunner {

struct Outcome {
    bool passed = true;
    std::optional<std::string> failure;
    std::optional<int64_t> score;  // of the last score gate evaluated
    bool operator==(const Outcome&) const = default;
};

Outcome check(const std::vector<WorkflowGate>& gates, const std::string& worktree, const std::string& agentOutput,
              const std::string& baseRef, std::chrono::duration<double> commandTimeout);

}  // namespace kestrune::WorkflowGateRunner
