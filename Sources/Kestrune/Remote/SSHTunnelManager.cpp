#include "Remote/SSHTunnelManager.h"

#include <cstdio>
#include <cstdlib>

#include "DaemonWire/PTYDaemonWire.h"

namespace kestrune {

namespace {

std::string hashedName(const std::string& hostID) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : hostID) h = (h ^ c) * 1099511628211ull;
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

void makePrivateFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
}

}  // namespace

SSHTunnelManager& SSHTunnelManager::shared() {
    static auto* manager = new SSHTunnelManager(PTYDaemonWire::socketURL().parent_path() / "tunnels");
    return *manager;
}

SSHTunnelManager::SSHTunnelManager(std::filesystem::path directory, QObject* parent)
    : QObject(parent), directory_(std::move(directory)) {
    makePrivateFolder(directory_);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(directory_, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".sock") std::filesystem::remove(it->path(), ec);
}

std::string SSHTunnelManager::socketPath(const std::string& hostID) const {
    std::string plain = (directory_ / (hostID + ".sock")).string();
    if (plain.size() <= SSHTunnel::maxSocketPathBytes) return plain;
    std::string name = hashedName(hostID) + ".sock";
    std::string hashed = (directory_ / name).string();
    if (hashed.size() <= SSHTunnel::maxSocketPathBytes) return hashed;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        auto dir = std::filesystem::path(runtime) / "kestrune-tunnels";
        std::string there = (dir / name).string();
        if (there.size() <= SSHTunnel::maxSocketPathBytes) {
            makePrivateFolder(dir);
            return there;
        }
    }
    return hashed;  // too long still: the tunnel reports it rather than cycling
}

SSHTunnel* SSHTunnelManager::tunnel(const RemoteHost& host) {
    if (auto* found = existing(host.id)) return found;
    auto* tunnel = new SSHTunnel(host, socketPath(host.id), makeSpec, this);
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
    tunnel->disconnect();
    tunnel->deleteLater();
    Q_EMIT tunnelsChanged();
}

}  // namespace kestrune
