#include "Remote/SSHTunnelManager.h"

#include "DaemonWire/PTYDaemonWire.h"

namespace kestrune {

SSHTunnel::SSHTunnel(RemoteHost host, std::filesystem::path localSocket, QObject* parent)
    : QObject(parent), host_(std::move(host)), localSocket_(std::move(localSocket)) {}

void SSHTunnel::setState(State state) {
    if (state == state_) return;
    state_ = std::move(state);
    Q_EMIT stateChanged();
}

SSHTunnelManager& SSHTunnelManager::shared() {
    static auto* manager = new SSHTunnelManager(PTYDaemonWire::socketURL().parent_path() / "tunnels");
    return *manager;
}

SSHTunnelManager::SSHTunnelManager(std::filesystem::path directory, QObject* parent)
    : QObject(parent), directory_(std::move(directory)) {}

SSHTunnel* SSHTunnelManager::tunnel(const RemoteHost& host) {
    if (auto* found = existing(host.id)) return found;
    auto* tunnel = new SSHTunnel(host, directory_ / (host.id + ".sock"), this);
    tunnels_[host.id] = tunnel;
    Q_EMIT tunnelsChanged();
    return tunnel;
}

SSHTunnel* SSHTunnelManager::existing(const std::string& hostID) const {
    auto it = tunnels_.find(hostID);
    return it == tunnels_.end() ? nullptr : it->second;
}

void SSHTunnelManager::remove(const std::string& hostID) {
    auto it = tunnels_.find(hostID);
    if (it == tunnels_.end()) return;
    SSHTunnel* tunnel = it->second;
    tunnels_.erase(it);
    tunnel->deleteLater();
    Q_EMIT tunnelsChanged();
}

}  // namespace kestrune
