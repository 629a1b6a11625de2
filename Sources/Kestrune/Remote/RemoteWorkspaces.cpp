#include "Remote/RemoteWorkspaces.h"

#include <algorithm>

namespace kestrune {

RemoteWorkspaces& RemoteWorkspaces::shared() {
    static RemoteWorkspaces instance;
    return instance;
}

void RemoteWorkspaces::reattach(const std::vector<WorkspaceSpace>& spaces, FlipRunning flipRunning) {
    if (remoteHostIDs(spaces).empty() || !reattach_) return;
    reattach_(spaces, std::move(flipRunning));
}

std::vector<std::string> RemoteWorkspaces::remoteHostIDs(const std::vector<WorkspaceSpace>& spaces) {
    std::vector<std::string> ids;
    for (const auto& space : spaces)
        if (space.remoteHostID && std::find(ids.begin(), ids.end(), *space.remoteHostID) == ids.end())
            ids.push_back(*space.remoteHostID);
    return ids;
}

}  // namespace kestrune
