#pragma once
// Copies the bundled kestrune-ptyd to a remote host over ssh and scp and (re)starts it on the
// host's socket, publishing its progress. Each command runs on a pool thread; `phase` changes on
// the GUI thread only. One installer per "Install daemon" action.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QFuture>
#include <QObject>
#include <QThreadPool>
#include <QCoroTask>

#include "Workspace/RemoteHost.h"

namespace kestrune {

class RemoteInstaller : public QObject {
    Q_OBJECT
public:
    enum class Step { idle, probing, copying, starting, done, needsManualBuild, failed };
    struct Phase {
        Step step = Step::idle;
        std::string text;  // done: the message; needsManualBuild: the platform; failed: why
        bool operator==(const Phase&) const = default;
        bool running() const { return step == Step::probing || step == Step::copying || step == Step::starting; }
        // idle, probing, copying, starting, done("…"), needsManualBuild(remotePlatform: "…"), failed("…").
        std::string describe() const;
    };
    struct Command {
        std::string executable;
        std::vector<std::string> arguments;
        bool operator==(const Command&) const = default;
    };
    struct Outcome {
        int32_t status = 0;
        std::string out;
        std::string err;
    };
    // Runs one command to completion; called on a pool thread.
    using Runner = std::function<Outcome(const Command&)>;
    // Asked before a daemon already running on the host is stopped, with the destination;
    // co_returns whether to go on.
    using ConfirmStop = std::function<QCoro::Task<bool>(std::string destination)>;

    explicit RemoteInstaller(QObject* parent = nullptr);
    ~RemoteInstaller() override;

    // The platform the bundled daemon runs on, as `uname -sm` prints it.
    static std::string bundledPlatform();
    static Outcome runProcess(const Command& command);
    // The shell line that replaces and starts the daemon; printing KESTRUNE_STARTED once its
    // socket exists. P must be a safe relative path (RemoteHost::isSafeRemoteSocketPath).
    static std::string restartLine(const std::string& remoteSocketPath);
    // The shell line that starts the installed daemon on that socket when none of this user's
    // runs there (printing KESTRUNE_STARTED once its socket exists, KESTRUNE_RUNNING when one
    // runs); it copies nothing and stops nothing, and does nothing where it cannot tell.
    static std::string startLine(const std::string& remoteSocketPath);
    static constexpr const char* startedMarker = "KESTRUNE_STARTED";
    static constexpr const char* runningMarker = "KESTRUNE_RUNNING";
    static std::vector<std::string> sshOptions(const RemoteHost& host, bool forScp);

    const Phase& phase() const { return phase_; }
    Runner run = runProcess;
    ConfirmStop confirmStop;  // none: go on

    // Returns when the run has ended (at once while another runs); the outcome is in phase().
    QCoro::Task<> install(RemoteHost host, std::optional<std::filesystem::path> daemonBinary);

Q_SIGNALS:
    void phaseChanged();

private:
    void setPhase(Phase phase);
    QFuture<Outcome> perform(const Command& command);
    Phase phase_;
    QThreadPool pool_;
};

}  // namespace kestrune
