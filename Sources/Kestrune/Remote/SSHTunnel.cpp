/*
 * Keeps one ssh process alive that forwards a local socket to the daemon's socket on a host, and
 * reports its progress as a State through stateChanged. A start runs from startConnect, through a
 * query for the remote home folder when the socket path is relative, to launch, which starts ssh
 * and then probes the forward with `hello`; healthResult turns the answer into connected or a
 * failure. Most failures pass through scheduleReconnect, which calls startConnect again after a
 * growing pause. Every start, retry and stop raises generation_, and asynchronous results hand the
 * number they began under to current() before they change anything, so a late answer cannot
 * disturb a newer attempt. Blocking waits run on the pool, while state changes happen on the
 * object's own thread.
 */
#include "Remote/SSHTunnel.h"

#include "Remote/RemoteInstaller.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <thread>

#include <QProcess>
#include <QTimer>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "Platform/PoolWork.h"
#include "Platform/ProcessStart.h"
#include "Support/Log.h"
#include "Support/Paths.h"

namespace kestrune {

namespace {

// Keeps the end of the text, where ssh's last words stand: "abcdef" with a count of 3 gives "def".
// The count is in UTF-16 units, so the returned UTF-8 can hold more bytes than that.
std::string tailOf(const QByteArray& bytes, size_t count) {
    QString text = QString::fromUtf8(bytes).trimmed();
    if (size_t(text.size()) > count) text = text.right(qsizetype(count));
    return text.toStdString();
}

}  // namespace

void SSHTunnel::endWithParent(QProcess& process) {
    // The child ends with the thread that starts it (one that lasts as long as the application,
    // for the forward), also when the application is killed; a parent already gone before the
    // call is caught by the check.
    const pid_t parent = ::getpid();
    // The modifier runs in the child between fork and exec, so it may make only plain system
    // calls: no allocation, no locks, no Qt. The parent's id is therefore read beforehand and
    // captured by value.
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
    });
}

std::string SSHTunnel::State::describe() const {
    switch (phase) {
    case Phase::idle: return "idle";
    case Phase::connecting: return "connecting";
    case Phase::connected: return "connected";
    case Phase::reconnecting: return "reconnecting";
    case Phase::failed: return "failed(\"" + message + "\")";
    }
    return "idle";
}

// An empty makeSpec falls back to sshSpec. The client is made once for the local socket path and
// stays valid over reconnects, because each new forward is opened at that same path.
SSHTunnel::SSHTunnel(RemoteHost host, std::string localSocketPath, MakeSpec makeSpec, QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      localSocket_(std::move(localSocketPath)),
      makeSpec_(makeSpec ? std::move(makeSpec) : MakeSpec(sshSpec)),
      client_(std::make_shared<DaemonPTYClient>(localSocket_)) {
    pool_.setMaxThreadCount(3);
}

SSHTunnel::~SSHTunnel() {
    // Set before the wait below: the pool jobs hold their own reference to this flag and look at
    // it in their loops. Without it the destructor could block until their deadlines, up to 20 s.
    gone_->store(true);
    // The child is left to itself only when the owner drops the tunnel without disconnecting.
    if (process_) {
        // The handlers capture this object, so they are cut off first. Without the change of
        // parent, QObject's clean-up would delete the QProcess and kill its child; instead it
        // deletes itself when it finishes.
        process_->disconnect(this);
        process_->setParent(nullptr);
        QObject::connect(process_.data(), &QProcess::finished, process_.data(), &QObject::deleteLater);
    }
    pool_.waitForDone();
}

// BatchMode keeps ssh from asking for a password nobody could type, and ExitOnForwardFailure makes
// it end when the forward can't be set up, so that the failure arrives as an exit. commandSpec
// takes this list apart again: it relies on "-N" standing alone, on "-L" being followed by its
// value and on "--" standing before the destination.
TunnelProcessSpec SSHTunnel::sshSpec(const RemoteHost& host, const std::string& localSocketPath) {
    // A host that stops answering ends ssh within about 9 s (three silent 3 s keep-alives): the
    // panes hold their input and the sidebar marks the host down, instead of a minute of keys
    // sent into a dead connection.
    std::vector<std::string> args = {"-N", "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes",
                                     "-o", "ServerAliveInterval=3", "-o", "ServerAliveCountMax=2"};
    if (host.port) args.insert(args.end(), {"-p", std::to_string(*host.port)});
    const bool identity = host.identityFile && !host.identityFile->empty();
    if (identity) args.insert(args.end(), {"-i", paths::expandTilde(*host.identityFile)});
    // The running user's known hosts and keys, also where $HOME is not the account's home.
    for (auto& option : paths::sshHomeOptions(identity)) args.push_back(std::move(option));
    // After "--" a destination that begins with a dash is not read as an option.
    args.insert(args.end(), {"-L", localSocketPath + ":" + host.remoteSocketPath, "--", host.sshDestination});
    return {"/usr/bin/ssh", std::move(args)};
}

// The command is passed as a single argument without a local shell, so $HOME is expanded by the
// shell on the host.
std::optional<TunnelProcessSpec> SSHTunnel::homeQuerySpec(const TunnelProcessSpec& forward) {
    return commandSpec(forward, "printf '%s\\n' \"$HOME\"");
}

// Turns the forward's arguments into a one-off command on the same host with the same keys and
// options. {"-N", "-o", "BatchMode=yes", "-L", "a:b", "--", "h"} with "true" becomes {"-o",
// "ConnectTimeout=8", "-o", "BatchMode=yes", "--", "h", "true"}. None when the program is not ssh
// or no "-L" was found, as with a substitute spec from makeSpec_.
std::optional<TunnelProcessSpec> SSHTunnel::commandSpec(const TunnelProcessSpec& forward, const std::string& command) {
    if (std::filesystem::path(forward.executable).filename() != "ssh") return std::nullopt;
    std::vector<std::string> args = {"-o", "ConnectTimeout=8"};
    bool forwarded = false;
    for (size_t i = 0; i < forward.arguments.size(); ++i) {
        const std::string& a = forward.arguments[i];
        if (a == "--") {
            // The destination and whatever follows it are no options.
            args.insert(args.end(), forward.arguments.begin() + long(i), forward.arguments.end());
            break;
        }
        // With "-N" ssh would not run the command at all.
        if (a == "-N") continue;
        if (a == "-L" && i + 1 < forward.arguments.size()) {
            forwarded = true;
            ++i;
            continue;
        }
        args.push_back(a);
    }
    if (!forwarded) return std::nullopt;
    args.push_back(command);
    return TunnelProcessSpec{forward.executable, std::move(args)};
}

// Takes the last line that isn't blank, since a login script may print a greeting first:
// "Welcome\n/home/dev/\n" gives "/home/dev". The path must be absolute, at most 1024 bytes long
// and made of a small set of characters; that excludes the colon, which separates the two paths in
// the "-L" value it ends up in.
std::optional<std::string> SSHTunnel::parseHome(const std::string& output) {
    std::string last;
    size_t start = 0;
    // With no newline left, end becomes the size and start moves one past it, which ends the loop.
    // Empty output makes one pass and leaves last empty.
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = QString::fromStdString(output.substr(start, end - start)).trimmed().toStdString();
        if (!line.empty()) last = line;
        start = end + 1;
    }
    if (last.empty() || last.front() != '/' || last.size() > 1024) return std::nullopt;
    for (unsigned char c : last)
        if (!(c < 128 && std::isalnum(c)) && c != '/' && c != '.' && c != '_' && c != '-' && c != '+' && c != '@') return std::nullopt;
    while (last.size() > 1 && last.back() == '/') last.pop_back();
    return last;
}

// Doubles per attempt up to a ceiling: attempts 1 to 4 give 2, 4, 8 and 16 s, and from 5 on the 32
// s or more are cut to 30. The inner limit of 6 keeps the power small however long a host stays
// away.
double SSHTunnel::backoffSeconds(int64_t attempt) {
    return std::min(std::pow(2.0, double(std::min<int64_t>(attempt, 6))), 30.0);
}

qint64 SSHTunnel::processID() const { return process_ ? process_->processId() : 0; }

// The last failure is remembered apart from the state, because scheduleReconnect replaces failed
// with reconnecting at once and giveUp still needs the reason. An equal state emits nothing. The
// signal comes last, so a listener that calls back in finds the new state in place.
void SSHTunnel::setState(State state) {
    if (state.phase == Phase::failed) lastFailure_ = state.message;
    if (state.phase == Phase::connected) lastFailure_.clear();
    if (state == state_) return;
    state_ = std::move(state);
    Q_EMIT stateChanged();
}

// An explicit connect lifts the stop that disconnect() set. In the reconnecting phase it starts at
// once, without sitting out the pause; the waiting timer then finds its generation outdated.
void SSHTunnel::connect() {
    stoppedOnRequest_ = false;
    if (state_.phase == Phase::connecting || state_.phase == Phase::connected) return;
    startConnect();
}

// Callers such as RemoteWorkspaces::client ask for this on each lookup. The flag keeps such a
// lookup from reopening a tunnel that disconnect() stopped.
void SSHTunnel::autoConnect() {
    if (!stoppedOnRequest_) connect();
}

void SSHTunnel::startConnect() {
    intentional_ = false;
    // Raised before the teardown, so that whatever the former attempt still delivers already
    // counts as old.
    int64_t g = ++generation_;
    teardownProcess();
    // A longer address would be cut by the socket layer: every probe would fail for ever.
    if (localSocket_.size() > maxSocketPathBytes) {
        // No retry is scheduled: the path stays the same, so another attempt would end here too.
        setState(State::failed("The tunnel's local socket path is " + std::to_string(localSocket_.size()) +
                               " bytes long; sockets allow at most " + std::to_string(maxSocketPathBytes) +
                               ": " + localSocket_));
        return;
    }
    std::error_code ec;
    auto dir = std::filesystem::path(localSocket_).parent_path();
    // True only when a folder was really created, so one that already existed keeps its
    // permissions.
    if (std::filesystem::create_directories(dir, ec))
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    // A socket file left by an earlier run would keep ssh from binding the path. healthResult also
    // reads the file's existence as the sign that the host let this ssh in, so a leftover would
    // mislead it.
    std::filesystem::remove(localSocket_, ec);

    const bool relative = !host_.remoteSocketPath.empty() && host_.remoteSocketPath.front() != '/';
    if (relative && remoteHome_.empty()) {
        // When the spec is not an ssh forward there is no query, and the launch below goes ahead
        // with the relative path as it stands.
        if (auto query = homeQuerySpec(makeSpec_(host_, localSocket_))) {
            // Learnt once per tunnel, off the GUI thread; the forward starts when it is known.
            setState({Phase::connecting, {}});
            struct Answer {
                int status = -1;
                std::string out, err;
            };
            auto gone = gone_;
            QFuture<Answer> work = onPoolOr(
                Answer{-1, {}, "The remote home folder query failed."},
                [spec = *query, gone]() -> Answer {
                    QProcess p;
                    QStringList args;
                    for (const auto& a : spec.arguments) args << QString::fromStdString(a);
                    p.setStandardInputFile(QProcess::nullDevice());
                    endWithParent(p);
                    p.start(QString::fromStdString(spec.executable), args);
                    if (!p.waitForStarted(5000)) return {-1, {}, "Couldn't launch ssh: " + p.errorString().toStdString()};
                    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    // Waits in slices of 200 ms so that the destructor's flag is noticed soon;
                    // otherwise the query is killed after 20 s.
                    while (!p.waitForFinished(200))
                        if (gone->load() || std::chrono::steady_clock::now() > deadline) {
                            p.kill();
                            p.waitForFinished(2000);
                            return {-1, {}, "ssh did not answer."};
                        }
                    int status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
                    return {status, p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
                },
                pool_, "SSHTunnel home");
            // With this object as context the handler runs on its thread, and not at all once it
            // is destroyed.
            work.then(this, [this, g](Answer a) { homeLearnt(g, a.status, a.out, a.err); });
            return;
        }
    }
    RemoteHost target = host_;
    if (relative && !remoteHome_.empty()) target.remoteSocketPath = remoteHome_ + "/" + host_.remoteSocketPath;
    launch(g, target);
}

void SSHTunnel::homeLearnt(int64_t gen, int status, const std::string& out, const std::string& err) {
    if (!current(gen)) return;
    if (status == 0)
        if (auto home = parseHome(out)) {
            // Kept for the life of the tunnel, so later reconnects skip the query. A home of
            // "/home/dev" and a socket of "run/d.sock" give "/home/dev/run/d.sock".
            remoteHome_ = *home;
            RemoteHost target = host_;
            target.remoteSocketPath = remoteHome_ + "/" + host_.remoteSocketPath;
            launch(gen, target);
            return;
        }
    std::string why = status == 0 ? "The host did not report a usable home folder: \"" + tailOf(QByteArray::fromStdString(out), 120) + "\""
                                  : tailOf(QByteArray::fromStdString(err), 300);
    // The failed state lasts only until the next line moves on to reconnecting, but it hands
    // listeners the reason and stores it for giveUp.
    setState(State::failed(why.empty() ? "ssh exited." : why));
    scheduleReconnect(gen);
}

// A coroutine on the object's thread: the target is taken by value because a reference could
// dangle after the first suspension. During each await the tunnel may be destroyed, stopped or
// started again, so self and the generation are checked before any member is used afterwards.
QCoro::Task<> SSHTunnel::launch(int64_t g, RemoteHost target) {
    TunnelProcessSpec spec = makeSpec_(target, localSocket_);
    QStringList args;
    for (const auto& a : spec.arguments) args << QString::fromStdString(a);
    QPointer<SSHTunnel> self(this);
    // Connecting from here: a Connect meanwhile starts no second ssh.
    setState({Phase::connecting, {}});
    // Named before it is awaited: a temporary in the await's expression is not kept whole.
    std::function<void(QProcess&)> setUp = [program = QString::fromStdString(spec.executable), args](QProcess& p) {
        p.setProgram(program);
        p.setArguments(args);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardInputFile(QProcess::nullDevice());
        endWithParent(p);
    };
    QCoro::Task<QProcess*> starting = processstart::start(std::move(setUp), this);
    QProcess* process = co_await starting;
    if (!self || !process) co_return;
    if (!current(g)) {
        // Torn down or started again while it was starting: this one goes.
        endProcess(process);
        co_return;
    }
    // Standard error is read before the process is handed to deleteLater, and process_ is cleared
    // before processExited runs, so that the reconnect finds no dead process to tear down.
    const auto ended = [this, process, g] {
        std::string tail = tailOf(process->readAllStandardError(), 300);
        if (process_ == process) process_ = nullptr;
        process->deleteLater();
        processExited(g, tail);
    };
    QObject::connect(process, &QProcess::finished, this, ended);
    // Held from here, so a teardown while its exec is still going on ends it.
    process_ = process;
    // The finished signal may have come before the connection above was made and would not be
    // repeated. A failed exec is left to the branch further down, which has its own message.
    if (process->state() == QProcess::NotRunning && process->error() != QProcess::FailedToStart) {
        // It ran and ended before its end could be heard here.
        process->disconnect(this);
        ended();
        co_return;
    }
    QCoro::Task<bool> startedOrNot = processstart::started(process);
    const bool running = co_await startedOrNot;
    if (!self || !current(g) || process_ != process) co_return;
    if (!running) {
        if (process->state() != QProcess::NotRunning || process->error() != QProcess::FailedToStart) co_return;  // its end reports
        std::string why = process->errorString().toStdString();
        process_ = nullptr;
        process->disconnect(this);
        process->deleteLater();
        setState(State::failed("Couldn't launch ssh: " + why));
        scheduleReconnect(g);
        co_return;
    }

    auto gone = gone_;
    QFuture<Probe> probe = onPool(
        [socket = localSocket_, gone]() -> Probe {
            using Clock = std::chrono::steady_clock;
            auto deadline = Clock::now() + std::chrono::duration<double>(probeSeconds);
            // Each failed attempt overwrites the unanswered mark, so the last one decides. Only an
            // io error after 900 ms or more counts as silence, just under the shortest time limit
            // of one second: a refusal after 20 ms means no daemon, a time-out means a silent
            // host.
            Probe result;
            while (Clock::now() < deadline && !gone->load()) {
                // Each attempt ends by the deadline: a forward whose host has stopped answering
                // takes the request and never replies.
                auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
                // The time left is cut to whole seconds before the limits apply: 0.4 s becomes 0
                // and is raised to 1.
                AutomationClient control(socket, int32_t(std::clamp<int64_t>(left, 1, probeAttemptSeconds)));
                auto started = Clock::now();
                auto hello = control.call<PTYHelloResult>(rawValue(PTYDaemonMethod::hello), NoParams{});
                if (hello) {
                    result.hello = *hello;
                    return result;
                }
                // The daemon's absence is told at once (sshd refuses the channel); silence until
                // the time limit is the host's.
                result.unanswered = hello.error().kind == AutomationClient::ClientError::Kind::io &&
                                    Clock::now() - started >= std::chrono::milliseconds(900);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            return result;
        },
        pool_);
    probe.then(this, [this, g](Probe p) { healthResult(g, std::move(p)); });
}

void SSHTunnel::processExited(int64_t gen, const std::string& tail) {
    if (!current(gen)) return;
    setState(State::failed(tail.empty() ? "ssh exited." : tail));
    scheduleReconnect(gen);
}

void SSHTunnel::healthResult(int64_t gen, Probe probe) {
    if (!current(gen)) return;
    const std::optional<PTYHelloResult>& hello = probe.hello;
    if (!hello) {
        // ssh has ended but its finished handler may not have run yet; that one carries ssh's own
        // words, which say more than a guess made here.
        if (!process_ || process_->state() == QProcess::NotRunning) return;  // its exit reports
        // ssh makes the forwarded socket once the host has let it in: without one, the host
        // itself never answered, whatever runs on it. With one, a request that is never
        // answered is a host that stopped answering, not a daemon that is missing.
        std::error_code ec;
        // Looked at before the teardown, while ssh still holds the forward. No socket means a
        // silent host, a socket with an unanswered request a hung one, and a socket with a quick
        // refusal a missing daemon.
        const bool forwarded = std::filesystem::exists(std::filesystem::symlink_status(localSocket_, ec));
        teardownProcess();
        const bool missing = forwarded && !probe.unanswered;
        setState(State::failed(!forwarded         ? hostSilentMessage()
                               : probe.unanswered ? hostHungMessage()
                                                  : "No daemon answered on the forwarded socket — is kestrune-ptyd running on the host?"));
        // On true the daemon start has raised the generation and decides what follows, so no retry
        // is scheduled here as well.
        if (missing && startInstalledDaemon()) return;
        scheduleReconnect(gen);
        return;
    }
    if (hello->protocolVersion == PTYDaemonWire::protocolVersion) {
        // A working connection starts the back-off afresh and allows one more daemon start should
        // the daemon vanish later.
        reconnectAttempt_ = 0;
        daemonStartTried_ = false;
        setState({Phase::connected, {}});
        return;
    }
    // No retry is scheduled after a version mismatch: the same daemon would give the same answer.
    teardownProcess();
    setState(State::failed("Remote daemon speaks protocol v" + std::to_string(hello->protocolVersion) +
                           "; this app needs v" + std::to_string(PTYDaemonWire::protocolVersion) + ". " +
                           "Update kestrune-ptyd on the host (rerun remote-ptyd-install.sh)."));
}

// Tried once until the next successful connection, so a daemon that won't stay up is not started
// over and over. False leaves the caller to its usual retry.
bool SSHTunnel::startInstalledDaemon() {
    // Only the set-up's own layout (a socket under the remote home) is the installer's to start.
    const std::string& socket = host_.remoteSocketPath;
    if (daemonStartTried_ || socket.empty() || socket.front() == '/' || !RemoteHost::isSafeRemoteSocketPath(socket))
        return false;
    auto spec = commandSpec(makeSpec_(host_, localSocket_), RemoteInstaller::startLine(socket));
    if (!spec) return false;
    daemonStartTried_ = true;
    const int64_t g = ++generation_;
    setState({Phase::connecting, {}});
    auto gone = gone_;
    QFuture<std::string> work = onPoolOr(
        std::string(),
        [spec = *spec, gone]() -> std::string {
            QProcess p;
            QStringList args;
            for (const auto& a : spec.arguments) args << QString::fromStdString(a);
            p.setStandardInputFile(QProcess::nullDevice());
            endWithParent(p);
            p.start(QString::fromStdString(spec.executable), args);
            // Empty output holds neither marker, so a launch failure or a time-out is handled
            // below like a daemon that couldn't be started.
            if (!p.waitForStarted(5000)) return {};
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!p.waitForFinished(200))
                if (gone->load() || std::chrono::steady_clock::now() > deadline) {
                    p.kill();
                    p.waitForFinished(2000);
                    return {};
                }
            return p.readAllStandardOutput().toStdString();
        },
        pool_, "SSHTunnel daemon start");
    work.then(this, [this, g](const std::string& out) {
        if (!current(g)) return;
        // A daemon that was already running counts as success too: either way a new forward is
        // worth opening, the former one having been torn down in healthResult.
        const bool up = out.find(RemoteInstaller::startedMarker) != std::string::npos ||
                        out.find(RemoteInstaller::runningMarker) != std::string::npos;
        log::info("SSHTunnel", "no daemon answered on " + host_.label + (up ? "; started the installed one" : "; none could be started"));
        if (!up) {
            setState(State::failed("No daemon answered on the forwarded socket — is kestrune-ptyd running on the host?"));
            return scheduleReconnect(g);
        }
        startConnect();
    });
    return true;
}

std::string SSHTunnel::hostSilentMessage() {
    return "The host did not answer over SSH within " + std::to_string(int(probeSeconds)) +
           " s \u2014 it may be down or hung; trying again.";
}

std::string SSHTunnel::hostHungMessage() {
    return "The host stopped answering over SSH \u2014 it may be hung or its network down; trying again.";
}

void SSHTunnel::scheduleReconnect(int64_t gen) {
    if (!current(gen)) return;
    // Outdates the attempt that failed and marks this pause as the current step. If anything
    // starts or stops the tunnel meanwhile, even a listener of the state change below, the timer
    // does nothing when it fires.
    int64_t g2 = ++generation_;
    int64_t n = ++reconnectAttempt_;
    setState({Phase::reconnecting, {}});
    int ms = int(backoffSeconds(n) * backoffScale * 1000);
    QTimer::singleShot(ms, this, [this, g2] {
        if (current(g2)) startConnect();
    });
}

void SSHTunnel::teardownProcess() {
    QProcess* process = process_;
    process_ = nullptr;
    if (!process) return;
    // Drops the finished handler, so an end brought about on purpose is not reported as a failure.
    process->disconnect(this);
    endProcess(process);
}

void SSHTunnel::endProcess(QProcess* process) {
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Reaped when it ends; killed if it ignores the request.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->terminate();
    // The process is the timer's context: if it ends and is deleted within the 2 s, the kill is
    // dropped with it.
    QTimer::singleShot(2000, process, [process] { process->kill(); });
}

// Ends the retries but leaves stoppedOnRequest_ alone, so a later autoConnect may try again,
// unlike after disconnect(). The last failure is shown because the reconnecting state carries no
// message.
void SSHTunnel::giveUp() {
    if (state_.phase == Phase::connected || state_.phase == Phase::idle) return;
    intentional_ = true;
    ++generation_;
    teardownProcess();
    std::error_code ec;
    std::filesystem::remove(localSocket_, ec);
    reconnectAttempt_ = 0;
    setState(State::failed(lastFailure_.empty() ? "ssh exited." : lastFailure_));
}

void SSHTunnel::disconnect() {
    intentional_ = true;
    stoppedOnRequest_ = true;
    // Outdates a waiting retry or a running probe, which could otherwise bring the tunnel back
    // after the stop.
    ++generation_;
    teardownProcess();
    std::error_code ec;
    std::filesystem::remove(localSocket_, ec);
    reconnectAttempt_ = 0;
    setState({Phase::idle, {}});
}

}  // namespace kestrune
