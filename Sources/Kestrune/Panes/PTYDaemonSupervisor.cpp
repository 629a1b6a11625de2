/*
 * Finds, starts, checks and stops the terminal daemon, which the application reaches over a
 * socket. ensureRunning asks for a hello first: a daemon with the same protocol is kept, an
 * incompatible one is replaced if no pane runs in it and is otherwise left alone and flagged.
 * spawn launches a detached process, then polls until it answers or its standard error shows that
 * it ended. One lock is held through the whole of ensureRunning; the flag, failure text and folder
 * list have short locks of their own, so reading them does not wait for a launch.
 */
#include "Panes/PTYDaemonSupervisor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/AtomicFile.h"
#include "Support/ClaudeSessionVariables.h"
#include "DaemonWire/DaemonPTYClient.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "Panes/DaemonWatch.h"
#include "Platform/AppCommands.h"
#include "Support/Log.h"
#include "Support/Paths.h"

extern char** environ;

namespace kestrune {

namespace {

constexpr std::string_view component = "PTYDaemonSupervisor";

void pause50ms() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

std::optional<std::filesystem::path> firstArgumentFolder() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first;
    // Arguments in this file end in a NUL, so reading up to the first one gives the whole program
    // path, spaces included.
    if (!std::getline(in, first, '\0') || first.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(first, ec);
    if (ec) return std::nullopt;
    return p.parent_path();
}

// The regular-file test is needed because access() with X_OK also succeeds for a directory that
// may be searched.
bool isExecutableFile(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A pipe may deliver fewer bytes than asked for, so it reads on until the size is reached. False
// means an error or an end of file before that, and launchDetached relies on the latter.
bool readAll(int fd, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Starts the program detached from this process: a session of its own, standard input from
// /dev/null, output appended to its log, standard error to a pipe the caller reads until the
// daemon answers (a daemon that cannot start says why there), and reparented away from us (a double fork), so it
// outlives the application and never lingers as our zombie. The daemon's process id, or an
// error text.
struct Launched {
    pid_t pid = -1;
    std::string error;
    // Belongs to the caller, who must close it; it stays -1 when the launch failed.
    int errorOutput = -1;  // the read end of the daemon's standard error
};

// Two pipes report back. pidPipe carries the daemon's process id from the middle process; errPipe
// carries errno if execve fails. Both are close-on-exec, so a successful execve closes errPipe
// with nothing written, and an empty read there means success.
Launched launchDetached(const std::string& executable, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::filesystem::path& logFile) {
    // Both pointer arrays are built before the fork, since allocating memory in the child of a
    // threaded process can deadlock. They borrow from the strings passed in, which outlive the
    // call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int log = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Without a usable log, output goes to /dev/null. It is a duplicate, so that devNull and log
    // can each be closed once.
    if (log < 0) log = devNull >= 0 ? ::fcntl(devNull, F_DUPFD_CLOEXEC, 0) : -1;
    int pidPipe[2], errPipe[2] = {-1, -1};
    if (devNull < 0 || log < 0 || ::pipe2(pidPipe, O_CLOEXEC) != 0) {
        // Saved first, because the close calls below may overwrite errno.
        int saved = errno;
        if (devNull >= 0) ::close(devNull);
        if (log >= 0) ::close(log);
        return {-1, std::strerror(saved)};
    }
    int stderrPipe[2] = {-1, -1};
    if (::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(stderrPipe, O_CLOEXEC) != 0) {
        int saved = errno;
        ::close(devNull);
        ::close(log);
        ::close(pidPipe[0]);
        ::close(pidPipe[1]);
        for (int fd : {errPipe[0], errPipe[1]})
            if (fd >= 0) ::close(fd);
        return {-1, std::strerror(saved)};
    }

    pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on: the application has other threads.
        pid_t daemon = ::fork();
        if (daemon == 0) {
            ::setsid();
            // A blocked signal mask and an ignored SIGPIPE both survive execve, so the daemon
            // would inherit them from this process.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(stderrPipe[1], STDERR_FILENO);
            // Descriptors the application left inheritable stay with the application.
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            ::execve(executable.c_str(), argv.data(), envp.data());
            // Reached only when execve failed.
            int e = errno;
            (void)!::write(errPipe[1], &e, sizeof(e));
            ::_exit(127);
        }
        (void)!::write(pidPipe[1], &daemon, sizeof(daemon));
        ::_exit(daemon > 0 ? 0 : 1);
    }
    ::close(devNull);
    ::close(log);
    ::close(pidPipe[1]);
    ::close(errPipe[1]);
    ::close(stderrPipe[1]);
    Launched out;
    if (child < 0) {
        out.error = std::strerror(errno);
    } else {
        // Reaps the middle process, which exits right after its fork. Its status is not needed, as
        // the pipe tells the outcome.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        // These reads end only because this process closed its own write ends above; otherwise the
        // wait for end of file on errPipe would never finish. A failed second fork shows up as a
        // process id of -1.
        pid_t daemon = -1;
        int execErrno = 0;
        if (!readAll(pidPipe[0], &daemon, sizeof(daemon)) || daemon <= 0)
            out.error = "could not fork";
        else if (readAll(errPipe[0], &execErrno, sizeof(execErrno)))
            out.error = std::strerror(execErrno);
        else
            out.pid = daemon;
    }
    ::close(pidPipe[0]);
    ::close(errPipe[0]);
    if (out.pid > 0) out.errorOutput = stderrPipe[0];
    else ::close(stderrPipe[0]);
    return out;
}

// Copies this process's environment except the variables that name a parent session. For
// "PATH=/bin" the name checked is "PATH"; an entry without '=' is checked whole.
std::vector<std::string> daemonEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (ClaudeSessionVariables::namesParentSession(name)) continue;
        env.push_back(std::move(entry));
    }
    return env;
}

}  // namespace

namespace {
std::atomic<PTYDaemonSupervisor*> sharedReplacement{nullptr};
}

// A replacement wins over the default one, which is built on first use and never deleted, so
// references to it stay valid during exit.
PTYDaemonSupervisor& PTYDaemonSupervisor::shared() {
    if (auto* replacement = sharedReplacement.load()) return *replacement;
    static auto* supervisor = new PTYDaemonSupervisor(PTYDaemonWire::socketURL().string());
    return *supervisor;
}

// Affects later calls to shared(); a reference obtained before still leads to the earlier
// supervisor and its socket.
void PTYDaemonSupervisor::replaceShared(const std::string& socketPath) {
    // The earlier one is kept alive: hosts and launches may still hold it.
    sharedReplacement.store(new PTYDaemonSupervisor(socketPath));
}

// The client is built from the member, as the parameter has been moved from by then; socketPath_
// must therefore be declared before client_.
PTYDaemonSupervisor::PTYDaemonSupervisor(std::string socketPath)
    : socketPath_(std::move(socketPath)), client_(std::make_shared<DaemonPTYClient>(socketPath_)) {}

bool PTYDaemonSupervisor::blockedByVersionMismatch() const {
    std::lock_guard guard(flagLock_);
    return blockedByVersionMismatch_;
}

// Signals only on a change, and after the lock is released. The queued call emits on the
// application object's thread, whichever thread called this; without an application object only
// the flag changes.
void PTYDaemonSupervisor::setBlocked(bool blocked) {
    {
        std::lock_guard guard(flagLock_);
        if (blocked == blockedByVersionMismatch_) return;
        blockedByVersionMismatch_ = blocked;
    }
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { Q_EMIT AppCommands::shared().daemonVersionMismatchChanged(); },
            Qt::QueuedConnection);
}

// Replaces the default folders altogether: after an empty list, resolveBinary finds nothing.
void PTYDaemonSupervisor::setCandidateFolders(std::vector<std::filesystem::path> folders) {
    std::lock_guard guard(foldersLock_);
    candidateFolders_ = std::move(folders);
}

std::vector<std::filesystem::path> PTYDaemonSupervisor::candidateFolders() const {
    {
        std::lock_guard guard(foldersLock_);
        if (candidateFolders_) return *candidateFolders_;
    }
    // Order matters, as resolveBinary takes the first folder that holds the program.
    std::vector<std::filesystem::path> folders{paths::executableDirectory()};
    if (auto first = firstArgumentFolder()) folders.push_back(*first);
    return folders;
}

std::optional<std::filesystem::path> PTYDaemonSupervisor::resolveBinary() const {
    for (const auto& folder : candidateFolders()) {
        std::error_code ec;
        if (folder.empty() || !std::filesystem::is_directory(folder, ec)) continue;
        auto candidate = folder / binaryName;
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

// The lock is held across the launch and its polling, so a second caller waits and then finds the
// daemon answering instead of starting another. True means a daemon with this protocol version has
// answered.
bool PTYDaemonSupervisor::ensureRunning() {
    std::lock_guard guard(lock_);
    auto hello = client_->hello();
    if (!hello) {
        // With no daemon answering, an earlier version conflict no longer applies.
        setBlocked(false);
        return spawn();
    }
    if (hello->protocolVersion == PTYDaemonWire::protocolVersion) {
        setBlocked(false);
        DaemonWatch::daemonAnswered(hello->daemonPID);
        return true;
    }
    std::string version = std::to_string(hello->protocolVersion);
    // Listed panes that have ended do not count: two panes with running false allow a replacement,
    // one with running true prevents it.
    bool live = std::any_of(hello->panes.begin(), hello->panes.end(), [](const auto& p) { return p.running; });
    if (live) {
        setBlocked(true);
        log::info(component, "incompatible daemon (protocol v" + version +
                                 ") with live panes — refusing to replace; upgrade blocked");
        setFailure("a kestrune-ptyd of an older version still runs agents; stop them to upgrade");
        return false;
    }
    log::info(component, "incompatible daemon (protocol v" + version + "), no live panes — shutting it down and respawning");
    // Announced before the request goes out, so the end cannot come ahead of the announcement.
    DaemonWatch::expectEnd();
    (void)client_->call<OKResult>(PTYDaemonMethod::shutdown, NoParams{});
    waitForSocketGone();
    setBlocked(false);
    return spawn();
}

namespace {
std::atomic<bool> quitting{false};
}  // namespace

// The flag is shared by all supervisors in the process. It stops new launches only; ensureRunning
// still accepts a daemon that already answers.
void PTYDaemonSupervisor::refuseNewDaemons(bool refuse) { quitting.store(refuse); }
bool PTYDaemonSupervisor::refusingNewDaemons() { return quitting.load(); }

// Both calls come from ensureRunning, which holds lock_. Each way out with false leaves a reason
// for lastFailure().
bool PTYDaemonSupervisor::spawn() {
    if (quitting.load()) {
        log::info(component, "not starting kestrune-ptyd: the application is quitting");
        setFailure("the application is quitting");
        return false;
    }
    auto binary = resolveBinary();
    if (!binary) {
        log::info(component, "kestrune-ptyd binary not found beside the app executable; panes cannot start");
        setFailure("kestrune-ptyd was not found beside the application");
        return false;
    }
    const std::filesystem::path logFile = PTYDaemonWire::logURL(socketPath_);
    // The daemon would create them too, but its output goes to the log from the start.
    if (const auto socketFolder = std::filesystem::path(socketPath_).parent_path(); !socketFolder.empty()) {
        // With this mask new folders get mode 0700 (0777 without 077). The mask belongs to the
        // whole process, so it is put back straight after.
        mode_t previous = ::umask(077);
        std::error_code ec;
        std::filesystem::create_directories(socketFolder, ec);
        ::umask(previous);
    }
    if (logFile.parent_path() != std::filesystem::path(socketPath_).parent_path())
        files::makePrivateFolder(logFile.parent_path());
    auto launched = launchDetached(binary->string(), {"--socket", socketPath_}, daemonEnvironment(), logFile);
    if (launched.pid <= 0) {
        log::info(component, "failed to spawn kestrune-ptyd: " + launched.error);
        setFailure("kestrune-ptyd could not be started: " + launched.error);
        return false;
    }
    log::info(component, "spawned kestrune-ptyd pid " + std::to_string(launched.pid) + " on " + socketPath_);
    // Until it answers, its standard error is read: a daemon that ends says why there.
    std::string said;
    bool ended = false;
    // The limit counts rounds, not time: a round waits up to 50 ms for output but goes on at once
    // when some arrives.
    for (int attempt = 0; attempt < spawnPolls; ++attempt) {
        auto hello = client_->hello();
        if (hello && hello->protocolVersion == PTYDaemonWire::protocolVersion) {
            ::close(launched.errorOutput);
            // Passes on the process id from the answer, which names whoever serves the socket.
            DaemonWatch::daemonAnswered(hello->daemonPID);
            setFailure("");
            return true;
        }
        // Checked after the hello, so a daemon whose pipe closed in the round before gets one more
        // chance to answer.
        if (ended) break;
        pollfd p{launched.errorOutput, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[1024];
            ssize_t n = ::read(launched.errorOutput, buffer, sizeof buffer);
            // Once 4096 bytes are reached, further output is still read but dropped, so a
            // talkative daemon does not block on a full pipe.
            if (n > 0 && said.size() < 4096) said.append(buffer, size_t(n));
            // Its end of the pipe closed: it exited, or it serves and sends its errors to its log.
            if (n == 0) ended = true;
        }
    }
    ::close(launched.errorOutput);
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    // The messages below add the program's name themselves, so "kestrune-ptyd: no space" is cut to
    // "no space" to avoid naming it twice.
    std::string prefix = "kestrune-ptyd: ";
    if (said.rfind(prefix, 0) == 0) said.erase(0, prefix.size());
    if (said.empty()) {
        log::info(component, "spawned kestrune-ptyd never became reachable");
        setFailure("kestrune-ptyd never answered on " + socketPath_);
    } else {
        log::info(component, "kestrune-ptyd did not start: " + said);
        setFailure("kestrune-ptyd did not start: " + said);
    }
    return false;
}

// The text stays until the next call; a successful spawn clears it with an empty string.
void PTYDaemonSupervisor::setFailure(std::string reason) {
    std::lock_guard guard(flagLock_);
    failure_ = std::move(reason);
}

std::string PTYDaemonSupervisor::lastFailure() const {
    std::lock_guard guard(flagLock_);
    return failure_;
}

// Returns as soon as a hello goes unanswered, or without a word after goneChecks rounds, each
// followed by a 50 ms pause.
void PTYDaemonSupervisor::waitForSocketGone() {
    for (int attempt = 0; attempt < goneChecks; ++attempt) {
        if (!client_->hello()) return;
        pause50ms();
    }
}

namespace {

// Gone, or a zombie that only waits to be reaped (by whoever adopted the detached daemon).
bool processGone(int32_t pid) {
    if (pid <= 0) return true;
    // Signal 0 delivers nothing and only tests for the process. Failing with EPERM still means
    // that it exists, so ESRCH alone counts as gone.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may contain ')', so the last one is searched for.
    // In "42 (ptyd) Z 1" it is at index 8 and the state at index 10. An unreadable file counts as
    // not gone.
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

void PTYDaemonSupervisor::stopAllAndShutdown() {
    // Asked before the shutdown because the process id from the answer is needed for the wait;
    // with no answer there is nothing to stop.
    auto hello = client_->hello();
    if (!hello) return;
    DaemonWatch::expectEnd();
    (void)client_->call<OKResult>(PTYDaemonMethod::shutdown, NoParams{});
    // While its panes end (it escalates to a kill after 2 s) it still answers and lists them as
    // running: a start before it has gone would adopt processes that are ending. So the wait is
    // for its process, well beyond the daemon's own escalation.
    for (int attempt = 0; attempt < stopChecks && !processGone(hello->daemonPID); ++attempt) pause50ms();
    if (!processGone(hello->daemonPID)) log::info(component, "the terminal daemon did not end after its shutdown");
    waitForSocketGone();
}

bool PTYDaemonSupervisor::restartDaemon() {
    DaemonWatch::expectEnd();
    (void)client_->call<OKResult>(PTYDaemonMethod::shutdown, NoParams{});
    return ensureRunning();
}

}  // namespace kestrune
