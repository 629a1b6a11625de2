#include "MainWindow/RowDecorations.h"

namespace kestrune::RowDecorations {

TunnelBadge tunnelDot(const SSHTunnel::State& state) {
    using P = SSHTunnel::Phase;
    auto badge = [](std::string s, std::string text) { return TunnelBadge{std::move(s), "Remote \u00B7 " + text}; };
    switch (state.phase) {
    case P::idle: return badge("idle", "Disconnected");
    case P::connecting: return badge("blocked", "Connecting\u2026");
    case P::connected: return badge("running", "Connected");
    case P::reconnecting: return badge("blocked", "Reconnecting\u2026");
    case P::failed: return badge("error", state.message);
    }
    return badge("idle", "Disconnected");
}

TunnelBadge remoteBadge(const std::string& hostID, const std::vector<RemoteHost>& hosts, SSHTunnelManager& tunnels) {
    for (const auto& host : hosts)
        if (host.id == hostID) return tunnelDot(tunnels.tunnel(host)->state());
    return {"error", "Remote host not configured"};
}

}  // namespace kestrune::RowDecorations
