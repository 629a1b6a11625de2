#pragma once
// One remote host's SSH tunnel: an ssh child that forwards a local Unix-domain socket to the
// socket of the daemon on the host, proved with the daemon's `hello`, watched through the child's
// exit and restarted with back-off. GUI thread; the probe runs on the tunnel's own pool.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QCoroTask>

#include "DaemonWire/DaemonPTYClient.h"
#include "Workspace/RemoteHost.h"

class QProcess;

namespace kestrune {

struct TunnelProcessSpec {
    std::string executable;
    std::vector<std::string> arguments;
    bool operator==(const TunnelProcessSpec&) const = default;
};

class SSHTunnel : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, connecting, connected, reconnecting, failed };
    struct State {
        Phase phase = Phase::idle;
        std::string message;  // why it failed
        bool operator==(const State&) const = default;
        static State failed(std::string why) { return {Phase::failed, std::move(why)}; }
        // idle, connecting, connected, reconnecting, or failed("<message>").
        std::string describe() const;
    };
    using MakeSpec = std::function<TunnelProcessSpec(const RemoteHost&, const std::string& localSocketPath)>;

    // The longest path a Unix-domain socket address holds here.
    static constexpr size_t maxSocketPathBytes = 103;
    static constexpr double probeSeconds = 12;
    // The failure of a connection whose host never let ssh in within the probe.
    static std::string hostSilentMessage();
    // The failure of a forward that took the probe's requests and never answered them.
    static std::string hostHungMessage();
    static constexpr int64_t probeAttemptSeconds = 4;

    SSHTunnel(RemoteHost host, std::string localSocketPath, MakeSpec makeSpec = sshSpec, QObject* parent = nullptr);
    ~SSHTunnel() override;

    // /usr/bin/ssh -N with keep-alives, -L <local>:<remote socket>, "--" and the destination.
    static TunnelProcessSpec sshSpec(const RemoteHost& host, const std::string& localSocketPath);
    // sshd resolves a relative socket path of -L from its own folder, not the login user's home:
    // the forward needs the absolute path. The query that prints the remote $HOME, built from an
    // ssh forward spec (same options and destination, no -N or -L, a connect time-out); none for
    // any other program (a substitute that reaches a local daemon) or a spec without -L.
    static std::optional<TunnelProcessSpec> homeQuerySpec(const TunnelProcessSpec& forward);
    // The same for any command line run on the host.
    static std::optional<TunnelProcessSpec> commandSpec(const TunnelProcessSpec& forward, const std::string& command);
    // The home folder from the query's output: its last non-empty line, trimmed, when it is an
    // absolute path of ASCII letters, digits and "/", ".", "_", "-", "+", "@"; none otherwise.
    static std::optional<std::string> parseHome(const std::string& output);
    // The child gets SIGTERM when its parent ends, however it ends.
    static void endWithParent(QProcess& process);
    // min(2^min(attempt, 6), 30) seconds.
    static double backoffSeconds(int64_t attempt);

    const RemoteHost& host() const { return host_; }
    const std::string& localSocketPath() const { return localSocket_; }
    // The remote home folder once learnt (kept across reconnects), or empty.
    const std::string& remoteHome() const { return remoteHome_; }
    const State& state() const { return state_; }
    const std::shared_ptr<DaemonPTYClient>& client() const { return client_; }
    int64_t reconnectAttempt() const { return reconnectAttempt_; }
    // The running child's process id, or 0.
    qint64 processID() const;

    // Starts unless connecting or connected (the user's Connect, also after a Disconnect).
    void connect();
    // As connect, for a start nobody asked for (a pane's lookup, a status subscription): none
    // after a disconnect, which stands until the next connect.
    void autoConnect();
    bool stoppedOnRequest() const { return stoppedOnRequest_; }
    void startConnect();
    // Stops on request: no retry, the local socket removed.
    void disconnect();
    // Stops retrying a tunnel that does not come up and leaves it failed with the last reason.
    void giveUp();
    // Why the tunnel last failed, kept while it retries; empty once connected.
    const std::string& lastFailure() const { return lastFailure_; }
    // Publishes only a state that differs from the current one.
    void setState(State state);

    // Tests: scale the back-off delays (1 = real time).
    double backoffScale = 1;

Q_SIGNALS:
    void stateChanged();

private:
    // The forward's ssh is started off the GUI thread (its exec may take seconds); the probe
    // follows once it runs.
    QCoro::Task<> launch(int64_t gen, RemoteHost target);
    void homeLearnt(int64_t gen, int status, const std::string& out, const std::string& err);
    void processExited(int64_t gen, const std::string& tail);
    struct Probe {
        std::optional<PTYHelloResult> hello;
        bool unanswered = false;  // the last attempt's request went unanswered until its limit
    };
    void healthResult(int64_t gen, Probe probe);
    // The host answers but no daemon runs there (stopped by Quit and Stop All, or ended): the
    // installed one is started as the set-up started it, once until the tunnel next connects.
    bool startInstalledDaemon();
    void scheduleReconnect(int64_t gen);
    void teardownProcess();
    // Ends a child of ours: at once when it asks, killed when it ignores that.
    static void endProcess(QProcess* process);
    bool current(int64_t gen) const { return gen == generation_ && !intentional_; }

    RemoteHost host_;
    std::string localSocket_;
    std::string remoteHome_;
    std::string lastFailure_;
    MakeSpec makeSpec_;
    std::shared_ptr<DaemonPTYClient> client_;
    State state_;
    QPointer<QProcess> process_;
    bool intentional_ = false;
    bool stoppedOnRequest_ = false;
    int64_t generation_ = 0;
    int64_t reconnectAttempt_ = 0;
    bool daemonStartTried_ = false;
    // Set when the tunnel goes: a probe still running stops at its next attempt.
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
    QThreadPool pool_;
};

}  // namespace kestrune
