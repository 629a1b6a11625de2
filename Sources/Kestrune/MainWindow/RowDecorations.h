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
    bool operator==(const TunnelBadge&) const = default;
};

TunnelBadge tunnelDot(const SSHTunnel::State& state);
// The badge of a host id among the saved hosts; an unknown host gives the error dot and makes
// no tunnel.
TunnelBadge remoteBadge(const std::string& hostID, const std::vector<RemoteHost>& hosts, SSHTunnelManager& tunnels);

}  // namespace kestrune::RowDecorations
