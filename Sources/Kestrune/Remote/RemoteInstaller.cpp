#include "Remote/RemoteInstaller.h"

#include <QCoroFuture>
#include <QPointer>
#include <QProcess>

#include "Platform/PoolWork.h"
#include "Support/Paths.h"
#include "Workspace/ShellQuoting.h"

#ifndef KESTRUNE_DAEMON_PLATFORM
#define KESTRUNE_DAEMON_PLATFORM "Linux x86_64"
#endif

namespace kestrune {

namespace {

constexpr const char* remoteBinary = ".kestrune/bin/kestrune-ptyd";
constexpr const char* startedMarker = RemoteInstaller::startedMarker;
constexpr const char* runningMarker = RemoteInstaller::runningMarker;

// Sets `pat` to a pattern that matches only the command line of the daemon on socket P (a safe
// path relative to the remote home): the binary under $HOME, "--socket" and the socket under
// $HOME, nothing after. The home folder is escaped for the pattern. With -u of the user's own uid
// neither another user's daemon nor this user's daemon on another socket is ever matched.
std::string patternLine(const std::string& p) {
    std::string escaped;
    for (char c : p) {
        if (c == '.') escaped += "\\";
        escaped += c;
    }
    return R"sh(h=$(printf '%s' "$HOME" | sed 's/[][\.*^$+?(){}|]/\\&/g'); pat="^$h/\.kestrune/bin/kestrune-ptyd --socket $h/)sh" +
           escaped + R"sh(\$"; )sh";
}

std::string ownDaemon(const char* tool) { return std::string(tool) + R"sh( -u "$(id -u)" -f -- "$pat")sh"; }

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// The last 200 characters of the trimmed output, or "no output".
std::string tail(const std::string& text) {
    QString t = QString::fromStdString(text).trimmed();
    if (t.isEmpty()) return "no output";
    return t.right(200).toStdString();
}

std::string errOrOut(const RemoteInstaller::Outcome& o) { return tail(trimmed(o.err).empty() ? o.out : o.err); }

}  // namespace

std::string RemoteInstaller::Phase::describe() const {
    switch (step) {
    case Step::idle: return "idle";
    case Step::probing: return "probing";
    case Step::copying: return "copying";
    case Step::starting: return "starting";
    case Step::done: return "done(\"" + text + "\")";
    case Step::needsManualBuild: return "needsManualBuild(remotePlatform: \"" + text + "\")";
    case Step::failed: return "failed(\"" + text + "\")";
    }
    return "idle";
}

RemoteInstaller::RemoteInstaller(QObject* parent) : QObject(parent) { pool_.setMaxThreadCount(1); }

RemoteInstaller::~RemoteInstaller() { pool_.waitForDone(); }

std::string RemoteInstaller::bundledPlatform() { return KESTRUNE_DAEMON_PLATFORM; }

std::vector<std::string> RemoteInstaller::sshOptions(const RemoteHost& host, bool forScp) {
    std::vector<std::string> args = {"-o", "BatchMode=yes", "-o", "ConnectTimeout=8"};
    if (host.port) args.insert(args.end(), {forScp ? "-P" : "-p", std::to_string(*host.port)});
    const bool identity = host.identityFile && !host.identityFile->empty();
    if (identity) args.insert(args.end(), {"-i", paths::expandTilde(*host.identityFile)});
    for (auto& option : paths::sshHomeOptions(identity)) args.push_back(std::move(option));
    return args;
}

// Only the daemon goes to the background, all its descriptors on /dev/null: a backgrounded
// subshell, or a daemon holding the session's input, would keep the ssh session open for ever.
std::string RemoteInstaller::restartLine(const std::string& p) {
    const std::string bin = std::string("~/") + remoteBinary;
    const std::string sock = "~/" + shellQuoted(p);
    return patternLine(p) + ownDaemon("pkill") + " >/dev/null 2>&1 || true; sleep 0.3; mv " + bin + ".new " + bin +
           " && chmod +x " + bin + " && rm -f " + sock + " && { nohup " + bin + " --socket " + sock +
           " </dev/null >/dev/null 2>&1 & } ; sleep 0.6; test -S " + sock + " && echo " + startedMarker;
}

std::string RemoteInstaller::startLine(const std::string& p) {
    const std::string bin = std::string("~/") + remoteBinary;
    const std::string sock = "~/" + shellQuoted(p);
    // Without pgrep a daemon that runs could not be told from none: nothing is started.
    return "command -v pgrep >/dev/null 2>&1 || exit 0; " + patternLine(p) + "if " + ownDaemon("pgrep") +
           " >/dev/null 2>&1; then echo " + runningMarker + "; elif [ -x " + bin + " ]; then rm -f " + sock +
           " && { nohup " + bin + " --socket " + sock + " </dev/null >/dev/null 2>&1 & } ; sleep 0.6; test -S " + sock +
           " && echo " + startedMarker + "; fi";
}

RemoteInstaller::Outcome RemoteInstaller::runProcess(const Command& command) {
    QProcess process;
    QStringList args;
    for (const auto& a : command.arguments) args << QString::fromStdString(a);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QString::fromStdString(command.executable), args);
    if (!process.waitForStarted(-1))
        return {-1, "", "spawn failed: " + process.errorString().toStdString()};
    process.waitForFinished(-1);
    int32_t status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {status, QString::fromUtf8(process.readAllStandardOutput()).toStdString(),
            QString::fromUtf8(process.readAllStandardError()).toStdString()};
}

void RemoteInstaller::setPhase(Phase phase) {
    if (phase == phase_) return;
    phase_ = std::move(phase);
    Q_EMIT phaseChanged();
}

QFuture<RemoteInstaller::Outcome> RemoteInstaller::perform(const Command& command) {
    Runner runner = run;
    return onPool([runner, command] { return runner(command); }, pool_);
}

QCoro::Task<> RemoteInstaller::install(RemoteHost host, std::optional<std::filesystem::path> daemonBinary) {
    if (phase_.running()) co_return;
    QPointer<RemoteInstaller> self(this);
    if (!daemonBinary) {
        setPhase({Step::failed, "Bundled kestrune-ptyd not found next to the app binary."});
        co_return;
    }
    if (auto problem = host.validationError()) {
        setPhase({Step::failed, *problem});
        co_return;
    }
    const std::string d = host.sshDestination;
    auto ssh = [&](std::string line) {
        auto args = sshOptions(host, false);
        args.insert(args.end(), {"--", d, std::move(line)});
        return Command{"/usr/bin/ssh", std::move(args)};
    };

    setPhase({Step::probing, {}});
    auto probeWork = perform(ssh("uname -sm"));
    Outcome probe = co_await probeWork;
    if (!self) co_return;
    if (probe.status != 0) {
        setPhase({Step::failed, "ssh failed: " + errOrOut(probe)});
        co_return;
    }
    std::string platform = trimmed(probe.out);
    if (platform != bundledPlatform()) {
        setPhase({Step::needsManualBuild, platform.empty() ? "unknown" : platform});
        co_return;
    }

    setPhase({Step::copying, {}});
    auto mkdirWork = perform(
        ssh("mkdir -p ~/.kestrune/bin && { " + patternLine(host.remoteSocketPath) + ownDaemon("pgrep") +
            " >/dev/null 2>&1 && echo " + runningMarker + " || true; }"));
    Outcome mkdir = co_await mkdirWork;
    if (!self) co_return;
    if (mkdir.status != 0) {
        setPhase({Step::failed, "mkdir failed: " + tail(mkdir.err)});
        co_return;
    }
    // A reinstall stops the running daemon and every agent it hosts: the user decides.
    if (mkdir.out.find(runningMarker) != std::string::npos && confirmStop) {
        auto ask = confirmStop(d);
        bool goOn = co_await ask;
        if (!self) co_return;
        if (!goOn) {
            setPhase({Step::idle, {}});
            co_return;
        }
    }
    auto scpArgs = sshOptions(host, true);
    scpArgs.insert(scpArgs.end(), {"--", daemonBinary->string(), d + ":" + remoteBinary + ".new"});
    auto copyWork = perform({"/usr/bin/scp", std::move(scpArgs)});
    Outcome copy = co_await copyWork;
    if (!self) co_return;
    if (copy.status != 0) {
        setPhase({Step::failed, "scp failed: " + tail(copy.err)});
        co_return;
    }

    setPhase({Step::starting, {}});
    auto startWork = perform(ssh(restartLine(host.remoteSocketPath)));
    Outcome start = co_await startWork;
    if (!self) co_return;
    if (start.status == 0 && start.out.find(startedMarker) != std::string::npos)
        setPhase({Step::done, "Daemon installed and running on " + d + " — click Connect to use it."});
    else
        setPhase({Step::failed, "Daemon copied but didn't start: " + errOrOut(start)});
}

}  // namespace kestrune
