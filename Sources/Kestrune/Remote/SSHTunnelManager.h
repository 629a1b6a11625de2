#pragma once
// The application's SSH tunnels, one per remote host id. Their local sockets lie in a folder
// only the user may enter ("tunnels" beside the local daemon socket); a socket path that would
// not fit a socket address takes a hashed name, and under $XDG_RUNTIME_DIR when even that is too
// long. A tunnel is registered idle on first use and never started here. GUI thread.
#include <filesystem>
#include <future>
#include <map>
#include <string>

#include <QObject>

#include "Remote/SSHTunnel.h"
#include "Workspace/RemoteHost.h"

namespace kestrune {

class SSHTunnelManager : public QObject {
    Q_OBJECT
public:
    static SSHTunnelManager& shared();
    // Creates the folder (mode 0700), ends this user's ssh forwards into it that an earlier run
    // left (one that crashed; on a thread of its own once the window's first frame is shown,
    // finished before the first tunnel is made) and removes the "*.sock" files left there.
    explicit SSHTunnelManager(std::filesystem::path directory, QObject* parent = nullptr);
    // Stops every tunnel: the tunnels end with the manager.
    ~SSHTunnelManager() override;

    // Stops every tunnel; no retry follows.
    void disconnectAll();
    // Stops every tunnel when the application quits (the shared manager is never destroyed).
    void stopAllOnQuit();

    const std::filesystem::path& directory() const { return directory_; }
    // "<directory>/<host id>.sock", or a hashed name when that is longer than a socket allows.
    std::string socketPath(const std::string& hostID) const;
    // The host's tunnel, made idle and registered when there is none; never started here. An
    // existing tunnel is returned as it is, even when the record has changed since.
    SSHTunnel* tunnel(const RemoteHost& host);
    SSHTunnel* existing(const std::string& hostID) const;
    // Disconnects and forgets the host's tunnel.
    void remove(const std::string& hostID);

    // What new tunnels run; tests reach their sshd with it.
    SSHTunnel::MakeSpec makeSpec = SSHTunnel::sshSpec;

Q_SIGNALS:
    void tunnelsChanged();

private:
    void startSweep();
    void awaitSweep();

    std::filesystem::path directory_;
    bool sweepStarted_ = false;
    std::future<void> sweep_;  // the leftover forwards' end
    std::map<std::string, SSHTunnel*> tunnels_;  // children of the manager
};

}  // namespace kestrune
