#pragma once
// The application's SSH tunnels, one per remote host, each forwarding a local socket in the
// "tunnels" folder beside the local daemon socket. A tunnel is registered idle on first use;
// connecting it, reconnecting and tearing it down are the remote workspaces' business, which
// publish each change through setState. GUI thread.
#include <filesystem>
#include <map>
#include <string>

#include <QObject>

#include "Workspace/RemoteHost.h"

namespace kestrune {

class SSHTunnel : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, connecting, connected, reconnecting, failed };
    struct State {
        Phase phase = Phase::idle;
        std::string message;  // why it failed
        bool operator==(const State&) const = default;
        static State failed(std::string why) { return {Phase::failed, std::move(why)}; }
    };

    SSHTunnel(RemoteHost host, std::filesystem::path localSocket, QObject* parent = nullptr);

    const RemoteHost& host() const { return host_; }
    const std::filesystem::path& localSocket() const { return localSocket_; }
    const State& state() const { return state_; }
    // Publishes only a state that differs from the current one.
    void setState(State state);

Q_SIGNALS:
    void stateChanged();

private:
    RemoteHost host_;
    std::filesystem::path localSocket_;
    State state_;
};

class SSHTunnelManager : public QObject {
    Q_OBJECT
public:
    static SSHTunnelManager& shared();
    explicit SSHTunnelManager(std::filesystem::path directory, QObject* parent = nullptr);

    const std::filesystem::path& directory() const { return directory_; }
    // The host's tunnel, made idle and registered when there is none; never started here.
    SSHTunnel* tunnel(const RemoteHost& host);
    SSHTunnel* existing(const std::string& hostID) const;
    // Drops the host's tunnel, if any; the next tunnel(for:) makes a fresh one from the record.
    void remove(const std::string& hostID);

Q_SIGNALS:
    void tunnelsChanged();

private:
    std::filesystem::path directory_;
    std::map<std::string, SSHTunnel*> tunnels_;  // children of the manager
};

}  // namespace kestrune
