#pragma once
// One terminal host per pane id; hosts are torn down when their panes go away.
#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Workspace/AgentPane.h"

namespace kestrune {

class TerminalHost;
class TerminalHostChannel;
class DaemonPTYClient;

struct WorkspaceSpace;

class PaneHostStore : public QObject {
    Q_OBJECT
public:
    explicit PaneHostStore(QObject* parent = nullptr);
    ~PaneHostStore() override;

    // The pane's host, created on first use; its remote client is set to `remoteClient` every time.
    TerminalHost* host(const QString& paneID, std::shared_ptr<DaemonPTYClient> remoteClient = nullptr);
    TerminalHost* existingHost(const QString& paneID) const;
    // The host of `pane` of `space`, also when its view was never shown (a tab not opened, or a
    // pane with no room in its tab since the start): a process that outlived an earlier run of
    // the application is adopted on first use, a remote one through its host's tunnel. Null for
    // a remote pane whose host has no tunnel.
    TerminalHost* reach(const WorkspaceSpace& space, const AgentPane& pane);
    void close(const QString& paneID);
    // As close(), and the pane's process ends in its daemon also when the pane has no host (its
    // view was never shown since the start): a host is made for the close alone. A remote pane
    // whose host is not reached is ended there once it answers; one whose host is unknown is
    // only forgotten.
    void closeEnding(const std::string& paneID, AgentPane::Kind kind, const std::optional<std::string>& remoteHostID);
    void closeAll(const std::vector<QString>& paneIDs);
    void retainOnly(const std::set<QString>& keep);

    // "Quit and Stop All Agents" is about to end every process: the panes of `spaces` whose
    // process was adopted but that have no host (never shown since the start) are kept as stopped
    // with it, with what was kept of them before, and so is every remote pane whose process
    // runs, so that the next start shows each as such. The files are read and written on the
    // request pool; the quit waits for them before the process ends.
    struct KeptWrites {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        // Off the GUI thread; false when the time ran out first.
        bool wait(std::chrono::milliseconds limit);
        void finish();
    };
    std::shared_ptr<KeptWrites> keepUnhostedAsStopped(const std::vector<WorkspaceSpace>& spaces);

    // How a pane's process stands for whoever reads its status: `gone` when the pane's own
    // process life (AgentPane::process) says it ended, unless its host starts it again now;
    // `unreachable` while a remote pane's host is not reached; else its status stands.
    enum class Presence { standing, gone, unreachable };
    Presence presence(const AgentPane& pane, const std::optional<std::string>& remoteHostID) const;
    // As presence(), with the pane's host found already (null when it has none).
    static Presence presence(const AgentPane& pane, const TerminalHost* found, const std::optional<std::string>& remoteHostID);
    // Its process stopped (by a stop, or Quit and Stop All Agents): the window shows it stopped,
    // in its header, tab and row, as scripts read it; one that exited by itself shows its status.
    bool readsStopped(const AgentPane& pane, const std::optional<std::string>& remoteHostID) const;
    static bool readsStopped(const AgentPane& pane, const TerminalHost* found, const std::optional<std::string>& remoteHostID);
    // Chat panes whose kept terminal screen says Quit and Stop All Agents stopped it: read once
    // at the start, so that no status read goes to the file. GUI thread.
    static std::set<std::string>& chatsStoppedWithApp();
    // The status every reader tells: "stopped", "exited", "host down — status unknown" or the
    // pane's own.
    std::string statusWord(const AgentPane& pane, const std::optional<std::string>& remoteHostID) const;
    static constexpr const char* stoppedWord = "stopped";
    static constexpr const char* hostDownWord = "host down \u2014 status unknown";
    // The user disconnected from the host: nothing failed, and what its panes do is not known.
    static constexpr const char* disconnectedWord = "disconnected \u2014 status unknown";
    // Why a remote pane's status is not known now: its host is down, or the user disconnected.
    static std::string unreachableWord(const std::optional<std::string>& remoteHostID);
    size_t count() const { return hosts_.size(); }

    // The hosts' channels by pane id, for other threads; it outlives the store.
    class Directory {
    public:
        std::shared_ptr<TerminalHostChannel> find(const std::string& paneID) const;

    private:
        friend class PaneHostStore;
        mutable std::mutex mutex_;
        std::map<std::string, std::shared_ptr<TerminalHostChannel>> channels_;
    };
    std::shared_ptr<const Directory> directory() const { return directory_; }

    // What else forgets a pane when it closes (pending skill notices, chat state).
    static std::vector<std::function<void(const QString& paneID)>>& paneForgetters();

Q_SIGNALS:
    // A host's process started, ended or was adopted: views that count live panes look again.
    void hostStatusChanged(const QString& paneID);

private:
    void forget(const QString& paneID);
    std::map<QString, std::unique_ptr<TerminalHost>> hosts_;
    std::shared_ptr<Directory> directory_ = std::make_shared<Directory>();
};

}  // namespace kestrune
