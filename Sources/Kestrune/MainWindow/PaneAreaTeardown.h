#pragma once
// What the workspace sidebar asks of the pane area, a folder above it, when a workspace closes:
// each tab and pane goes the way a closed one goes. The pane area's controller implements it.
#include <string>

#include "Workspace/WorkspaceTab.h"

namespace kestrune {

class PaneAreaTeardown {
public:
    virtual ~PaneAreaTeardown() = default;
    // A tab of the workspace on show: its panes' tasks, worktrees, checkpoints and records.
    virtual void tearDownShownTab(const WorkspaceTab& tab) = 0;
    // A pane of a workspace not shown, closed on its own.
    virtual void closeHiddenPane(const std::string& paneID) = 0;
};

}  // namespace kestrune
