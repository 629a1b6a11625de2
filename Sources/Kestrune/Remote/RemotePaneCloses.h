#pragma once
// Closes of remote panes whose host was not reached: each pane's process is ended on its host
// once the host answers again. Kept in the user defaults, so that a close made during an outage
// outlives a restart of the application. GUI thread; the requests run on a pool of its own.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QThreadPool>
#include <QTimer>

namespace kestrune {

class RemoteWorkspaces;

class RemotePaneCloses : public QObject {
    Q_OBJECT
public:
    static constexpr const char* defaultsKey = "Kestrune.pendingRemoteCloses";
    // How often a close still waiting is tried while its host's tunnel is up (it may have been
    // up but not answering).
    static constexpr int retryMilliseconds = 3000;

    static RemotePaneCloses& shared();
    explicit RemotePaneCloses(RemoteWorkspaces& remotes, QObject* parent = nullptr);
    ~RemotePaneCloses() override;

    // Queues the close of `paneID` on `hostID` (kept at once) and sends it as soon as the host's
    // tunnel is connected.
    void add(const std::string& hostID, const std::string& paneID);
    // Reads the kept closes again (at start) and starts the tunnels of their hosts.
    void resume();
    std::vector<std::string> pending(const std::string& hostID) const;
    bool empty() const { return pending_.empty(); }

Q_SIGNALS:
    // A close was queued, or its host took it.
    void changed();

private:
    void watch(const std::string& hostID);
    void attempt(const std::string& hostID);
    void save() const;
    RemoteWorkspaces& remotes_;
    std::map<std::string, std::set<std::string>> pending_;
    std::set<std::string> inFlight_;
    std::set<std::string> watched_;
    QTimer retry_;
    QThreadPool pool_;
};

}  // namespace kestrune
