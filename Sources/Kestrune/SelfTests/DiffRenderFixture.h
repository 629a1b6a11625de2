#pragma once
// The window state of the --open-diff-review mode: a scratch repository, an agent worktree of it
// with uncommitted changes, and one tab showing a terminal and a diff pane on that worktree.
#include <string>

#include "Support/Result.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune::DiffRenderFixture {

struct Failure {
    std::string description;
};

// Rebuilds the fixture under the temporary folder (kestrune-diff-render-<pid>) and returns the
// state; the files stay for the window that opens on them.
Result<WorkspaceState, Failure> makeState();

}  // namespace kestrune::DiffRenderFixture
