#pragma once
// A two-way binding to the board an editor changes, and the action that stores it: the board
// editor hands one to the sheets it presents, which read and write the board only through it.
#include <functional>

#include "Workflow/WorkflowBoard.h"

namespace kestrune {

struct WorkflowBoardBinding {
    std::function<WorkflowBoard()> read;
    std::function<void(const WorkflowBoard&)> write;
    // Stores the board as last written; called after every edit a sheet writes.
    std::function<void()> save;
};

}  // namespace kestrune
