#pragma once
// The remote tunnel badge of a workspace row: the host's tunnel state as a status dot.
#include <string>
#include <vector>

#include "Remote/SSHTunnelManager.h"
#include "Workspace/RemoteHost.h"

namespace kestrune::RowDecorations {

struct TunnelBadge {
    std::string badgeState;  // "idle", "blocked", "running" or "error"
    std::string tooltip;
    // The host is not reached: the row marks it down.
    bool down = false;
    bool operator==(const TunnelBadge&) const = default;
};

// lastFailure: why the tunnel last went down, kept while it tries again (empty once connected).
TunnelBadge tunnelDot(const SSHTunnel::State& state, const std::string& lastFailure = {});
// The badge of a host id among the saved hosts; an unknown host gives the error dot and makes
// no tunnel.
TunnelBadge remoteBadge(const std::string& hostID, const std::vector<RemoteHost>& hosts, SSHTunnelManager& tunnels);

}  // namespace kestrune::RowDecorations
