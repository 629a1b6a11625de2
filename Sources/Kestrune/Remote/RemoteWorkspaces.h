#pragma once
// The runtime of remote workspaces: brings each host's tunnel up, tells the window which of the
// host's panes still run, provisions the status artefacts on the host once (off the GUI thread)
// and keeps one status subscription per host, whose words reach `onStatus` (and session reports
// `onSessionReport`) for that host's panes only. Host records are read from the user defaults on every lookup. GUI thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QCoroTask>

#include "DaemonWire/DaemonPTYClient.h"
#include "Workspace/AgentPane.h"
#include "Workspace/RemoteHost.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

class SSHTunnel;
class SSHTunnelManager;

class RemoteWorkspaces : public QObject {
    Q_OBJECT
public:
    struct ArtifactPaths {
        std::string statusDir;
        std::string claudeSettings;
        std::string codexNotify;
        // Only where the host's daemon provisions it.
        std::optional<std::string> codexHook = std::nullopt;
        // Where the panes' hooks leave their session reports, streamed with the status words.
        std::optional<std::string> sessionDir = std::nullopt;
        bool operator==(const ArtifactPaths&) const = default;
    };
    using FlipRunning = std::function<void(const std::set<std::string>& paneIDs)>;
    // Stands in for the whole reattach (tests of the callers).
    using Reattach = std::function<void(const std::vector<WorkspaceSpace>& spaces, FlipRunning flipRunning)>;

    static RemoteWorkspaces& shared();
    // loadHosts: none reads "Kestrune.remoteHosts" of the standard defaults.
    RemoteWorkspaces(SSHTunnelManager& tunnels, std::function<std::vector<RemoteHost>()> loadHosts = nullptr,
                     QObject* parent = nullptr);
    ~RemoteWorkspaces() override;

    // Returns at once. Per host: connect, wait for the tunnel (at most waitSeconds), provision,
    // ask `hello` and hand the running panes to flipRunning (only when there are any). A pane is
    // handed on at its host's first answer only: later ones (a workspace added) find it reading
    // what its words and screen said since.
    void reattach(const std::vector<WorkspaceSpace>& spaces, FlipRunning flipRunning);
    void setReattach(Reattach reattach) { reattach_ = std::move(reattach); }

    // The host's daemon client, its tunnel started; none for an unknown host.
    std::shared_ptr<DaemonPTYClient> client(const std::string& hostID);
    // The host's tunnel (registered, not started); none for an unknown host.
    SSHTunnel* tunnel(const std::string& hostID);
    // The cached paths; never calls the daemon.
    std::optional<ArtifactPaths> artifacts(const std::string& hostID) const;
    // The cached paths, or one `provision` on the pool; a success is cached and opens the
    // host's status subscription. A failure caches nothing.
    QCoro::Task<std::optional<ArtifactPaths>> provision(std::string hostID);
    // The same with a callback on the GUI thread.
    void whenProvisioned(const std::string& hostID, std::function<void(std::optional<ArtifactPaths>)> done);
    // Provisioned, and once a run also opencode's status plugin written on the host where its
    // opencode loads it (a plugin the user changed there stays); `done` on the GUI thread,
    // whatever the host answered.
    void whenOpencodePluginWritten(const std::string& hostID, std::function<void()> done);

    // From the provision result's first "claude-hooks.json": its folder's "status",
    // the file itself and "codex-notify.sh".
    static std::optional<ArtifactPaths> artifactsFrom(const PTYProvisionResult& result);
    // The distinct remote host ids of the given workspaces, in first-seen order.
    static std::vector<std::string> remoteHostIDs(const std::vector<WorkspaceSpace>& spaces);

    // A known status word of a pane of the host's workspaces.
    std::function<void(const std::string& paneID, AgentPane::Status status)> onStatus;
    // The notes the pane's program kept beside that word (a retry it waits out, why its turn
    // failed), handed over just before it.
    struct Notes {
        std::optional<std::string> retry;
        std::optional<std::string> failure;
    };
    std::function<void(const std::string& paneID, AgentPane::Status status, const Notes& notes)> onNotes;
    // The pane ids of the workspaces on that host; lines for other panes are dropped.
    std::function<std::set<std::string>(const std::string& hostID)> panesOfHost;
    // A session report of a pane of the host's workspaces: what its program handed over, the
    // pane's token taken off.
    std::function<void(const std::string& paneID, const std::string& report)> onSessionReport;
    // True when the token a status line or session report carries is its pane's; others are
    // dropped. `what` names which for the log.
    std::function<bool(const std::string& paneID, const std::string& token, std::string_view what)> acceptsToken;
    // The pane's status now; none for an unknown pane.
    std::function<std::optional<AgentPane::Status>(const std::string& paneID)> paneStatus;
    // Each remote pane's status when the application last ran, for the words the daemon replays
    // before the pane has been heard from since this start.
    std::map<std::string, AgentPane::Status> statusesBeforeStart;
    // A replayed word is older than a turn the application saw start: it stands only when the
    // pane is not running now (marked running at reattach only because its process runs does
    // not count) and, until it is heard from, was not running before the restart. A replayed
    // "running" of a pane known at rest since, or "done" of one known failed, is older still.
    bool replayStands(const std::string& paneID, AgentPane::Status word) const;

    bool isSubscribed(const std::string& hostID) const { return statusSubs_.count(hostID) > 0; }
    int64_t subscriptionGeneration(const std::string& hostID) const;

    // Timings (tests shorten them).
    double waitSeconds = 15;
    double pollSeconds = 0.3;
    double resubscribeSeconds = 1;
    double retryScale = 1;  // of the back-off after a failed subscription

Q_SIGNALS:
    void subscriptionChanged(const QString& hostID);
    // A reattach of the host has its answer, and its running panes (if any) were handed on.
    void reattachAnswered(const QString& hostID);

private:
    std::optional<RemoteHost> host(const std::string& id) const;
    QCoro::Task<> reattachHost(RemoteHost host, FlipRunning flip);
    // True once the host's tunnel is connected, false after waitSeconds.
    QCoro::Task<bool> waitConnected(RemoteHost host);
    void startStatusSubscription(const std::string& hostID, const std::string& dir,
                                 const std::optional<std::string>& sessionDir);
    void statusEnded(const std::string& hostID, const std::string& dir, const std::optional<std::string>& sessionDir,
                     int64_t gen);
    void retrySubscription(const std::string& hostID, const std::string& dir, const std::optional<std::string>& sessionDir,
                           int64_t gen, double seconds);

    SSHTunnelManager& tunnels_;
    std::function<std::vector<RemoteHost>()> loadHosts_;
    Reattach reattach_;
    std::map<std::string, ArtifactPaths> provisioned_;
    std::map<std::string, std::shared_ptr<PTYAttachStream>> statusSubs_;
    std::map<std::string, int64_t> subGeneration_;
    std::map<std::string, int64_t> subFailures_;
    // Panes of each host whose status words have arrived since start.
    std::map<std::string, std::set<std::string>> reported_;
    std::set<std::string> heard_;
    // Panes marked running at reattach because their process runs, not heard from since.
    std::set<std::string> guessed_;
    // Panes of the hosts' workspaces when a reattach of their host was answered.
    std::set<std::string> answered_;
    // Hosts that have told which of their panes run, in this run.
    std::set<std::string> answeredHosts_;
    std::set<std::string> provisioning_;
    // Hosts whose daemon wrote (or found) opencode's plugin in this run.
    std::set<std::string> opencodePlugins_;
    std::map<std::string, QPointer<SSHTunnel>> watchedTunnels_;
    std::map<std::string, std::vector<std::function<void(std::optional<ArtifactPaths>)>>> waiting_;
    QThreadPool pool_;
};

}  // namespace kestrune
