#pragma once
// Converts a stage board into the equivalent link flow, explaining every change, or refuses
// when the converted board would run nothing.
#include <optional>
#include <string>
#include <vector>

#include "Workflow/WorkflowBoard.h"

namespace kestrune::WorkflowStageCompiler {

struct Compiled {
    WorkflowBoard board;  // the input unchanged when refused or without stages
    std::vector<std::string> notes;
    std::optional<std::string> refusal;
    bool operator==(const Compiled&) const = default;
};

Compiled compile(const WorkflowBoard& board);

}  // namespace kestrune::WorkflowStageCompiler
