/*
 * Turns the phase of a host's SSH tunnel into the dot and tooltip of a workspace row: remoteBadge
 * finds the saved host by id and passes its tunnel's state and last failure to tunnelDot, which
 * picks the badge.
 */
#include "MainWindow/RowDecorations.h"

namespace kestrune::RowDecorations {

TunnelBadge tunnelDot(const SSHTunnel::State& state, const std::string& lastFailure) {
    using P = SSHTunnel::Phase;
    auto badge = [](std::string s, std::string text, bool down = false) {
        return TunnelBadge{std::move(s), "Remote \u00B7 " + text, down};
    };
    // Trying again after the host was lost is no fresh connect: the host is down until it answers.
    const bool lost = !lastFailure.empty() && (state.phase == P::connecting || state.phase == P::reconnecting);
    // Tested before the switch, so connecting with a last failure gives the error dot marked down,
    // while the same phase with an empty failure gets the blocked dot.
    if (lost) return badge("error", "Host down \u2014 reconnecting\u2026 " + lastFailure, true);
    switch (state.phase) {
    case P::idle: return badge("idle", "Disconnected");
    case P::connecting: return badge("blocked", "Connecting\u2026");
    case P::connected: return badge("running", "Connected");
    case P::reconnecting: return badge("blocked", "Reconnecting\u2026");
    case P::failed: return badge("error", state.message, true);
    }
    return badge("idle", "Disconnected");
}

TunnelBadge remoteBadge(const std::string& hostID, const std::vector<RemoteHost>& hosts, SSHTunnelManager& tunnels) {
    for (const auto& host : hosts)
        if (host.id == hostID) {
            SSHTunnel* tunnel = tunnels.tunnel(host);
            return tunnelDot(tunnel->state(), tunnel->lastFailure());
        }
    // Only dot and tooltip are given, so down keeps its default false.
    return {"error", "Remote host not configured"};
}

}  // namespace kestrune::RowDecorations
