#pragma once
// Bringing remote workspaces back after a launch or an add: for each remote host of the given
// workspaces, once that host's daemon answers, the ids of the panes it still runs are handed to
// `flipRunning` on the GUI thread. A host that cannot be reached never calls it.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

class RemoteWorkspaces {
public:
    using FlipRunning = std::function<void(const std::set<std::string>& paneIDs)>;
    // What reaching the hosts does; until the SSH transport installs its own, no host answers.
    using Reattach = std::function<void(const std::vector<WorkspaceSpace>& spaces, FlipRunning flipRunning)>;

    static RemoteWorkspaces& shared();

    // Returns at once; the work goes on in the background.
    void reattach(const std::vector<WorkspaceSpace>& spaces, FlipRunning flipRunning);
    void setReattach(Reattach reattach) { reattach_ = std::move(reattach); }

    // The distinct remote host ids of the given workspaces, in first-seen order.
    static std::vector<std::string> remoteHostIDs(const std::vector<WorkspaceSpace>& spaces);

private:
    Reattach reattach_;
};

}  // namespace kestrune
