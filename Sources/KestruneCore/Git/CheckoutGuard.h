#pragma once
// The agents running directly in a workspace's main checkout (not in a worktree of their
// own): while there are any, switching or merging into that checkout is refused.
#include <string>
#include <vector>

#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

namespace CheckoutGuard {

struct Blocker {
    std::string paneID;
    std::string name;  // the pane's name, or its kind's stored name
    bool operator==(const Blocker&) const = default;
};

// Running agent panes without a worktree, tab by tab, pane by pane.
std::vector<Blocker> blockers(const WorkspaceSpace& space);

}  // namespace CheckoutGuard
}  // namespace kestrune
