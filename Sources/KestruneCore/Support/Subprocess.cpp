/*
 * Finds the program, forks, and has the child wire up its standard streams and exec. A status pipe
 * tells the parent whether the exec worked; only then does a single poll loop feed the input and
 * collect both outputs, so neither side stalls on a full pipe. The child is reaped at the end,
 * also after a failed start. Failures before the program runs come back as SubprocessError, while
 * a bad exit, a signal or a timeout is part of the result.
 */
#include "Support/Subprocess.h"

#include "Support/UniqueFD.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrune {

namespace subprocess {

Environment currentEnvironment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        // Split at the first '=', so a value may contain more of them; if a name occurs twice,
        // emplace keeps the first.
        env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

std::optional<std::string> findExecutable(const std::string& name, const std::optional<std::string>& path) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return name;
        return std::nullopt;
    }
    std::string search = path ? *path : (std::getenv("PATH") ? std::getenv("PATH") : "/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    // The bound includes search.size() so that an empty last entry counts: "/bin:" tries /bin and
    // then, from start 5, the current directory.
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string dir = search.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        struct stat st{};
        // Directories also pass the X_OK test, hence the check for a regular file.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace subprocess

namespace {

// A child that exits before it has read all its input must not end the caller with SIGPIPE:
// the signal is held for this thread while it writes, and taken back if the write raised it.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    ssize_t w = ::write(fd, data, size);
    if (w < 0 && errno == EPIPE) {
        // sigtimedwait() may change errno, which the caller reads to tell a closed pipe from a
        // full one.
        const int saved = errno;
        const timespec now{0, 0};
        // Takes the pending signal without waiting; left pending, it would be delivered as soon as
        // the old mask is restored.
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {}
        errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return w;
}

struct Pipe {
    UniqueFD read, write;
    bool open() {
        int fds[2];
        // Close-on-exec keeps these descriptors out of the started program, and lets the exec
        // itself close the status pipe. The copies dup2() makes do not carry the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

}  // namespace

Result<SubprocessResult, SubprocessError> runSubprocess(const SubprocessOptions& options) {
    std::optional<std::string> resolvedPath;
    if (options.environment) {
        auto it = options.environment->find("PATH");
        if (it != options.environment->end()) resolvedPath = it->second;
    }
    auto exe = subprocess::findExecutable(options.executable, resolvedPath);
    // The program may be missing from the PATH meant for the child, so this process's own PATH is
    // tried next.
    if (!exe && resolvedPath) exe = subprocess::findExecutable(options.executable);
    if (!exe) return unexpected(SubprocessError{"cannot start " + options.executable + ": No such file or directory"});

    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    std::vector<std::string> argvStore;
    argvStore.push_back(options.executable);
    argvStore.insert(argvStore.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once argvStore is complete, since growing it could move the strings.
    // envStore is handled the same way.
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    std::vector<char*> envp;
    if (options.environment) {
        for (auto& [k, v] : *options.environment) envStore.push_back(k + "=" + v);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    std::string cwd = options.workingDirectory.value_or("");

    Pipe out, err, in, status;
    if (!out.open() || !err.open() || !status.open() || (options.standardInput && !in.open()))
        return unexpected(SubprocessError{std::string("cannot create pipes: ") + std::strerror(errno)});
    UniqueFD devnull(options.standardInput ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC));

    pid_t pid = ::fork();
    if (pid < 0) return unexpected(SubprocessError{std::string("cannot fork: ") + std::strerror(errno)});
    if (pid == 0) {
        ::setpgid(0, 0);
        // Restore default signal handling the parent may have changed.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        // The signal mask survives exec, so signals blocked in the calling thread would stay
        // blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int stdinFd = options.standardInput ? in.read.get() : devnull.get();
        if (stdinFd >= 0) ::dup2(stdinFd, STDIN_FILENO);
        ::dup2(out.write.get(), STDOUT_FILENO);
        ::dup2(options.mergeStandardError ? out.write.get() : err.write.get(), STDERR_FILENO);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            // Saved first, because the write that follows can overwrite errno.
            int e = errno;
            (void)!::write(status.write.get(), "d", 1);
            (void)!::write(status.write.get(), &e, sizeof e);
            ::_exit(127);
        }
        if (options.environment) ::execve(exe->c_str(), argv.data(), envp.data());
        else ::execv(exe->c_str(), argv.data());
        // Reached only when exec failed, as a successful one does not return.
        int e = errno;
        (void)!::write(status.write.get(), "x", 1);
        (void)!::write(status.write.get(), &e, sizeof e);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from the parent, so the group exists before any kill
    // While the parent held these write ends, the pipes would never report end of file: the status
    // read and the output loop below would both hang.
    out.write.reset();
    err.write.reset();
    in.read.reset();
    status.write.reset();
    devnull.reset();

    // The status pipe closes on a successful exec; a byte on it means the child could not start.
    char kind = 0;
    int childErrno = 0;
    ssize_t n;
    do n = ::read(status.read.get(), &kind, 1); while (n < 0 && errno == EINTR);
    if (n == 1) {
        (void)!::read(status.read.get(), &childErrno, sizeof childErrno);
        status = {};
        out = {};
        err = {};
        in = {};
        int ws;
        while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
        if (kind == 'd')
            return unexpected(SubprocessError{"cannot enter " + cwd + ": " + std::strerror(childErrno)});
        return unexpected(SubprocessError{"cannot start " + *exe + ": " + std::strerror(childErrno)});
    }
    status.read.reset();

    SubprocessResult result;
    std::string input = options.standardInput.value_or("");
    size_t written = 0;
    // Non-blocking, because a large write could otherwise block here while the child waits for its
    // output to be read. Empty input closes the pipe at once, so the child sees end of file.
    if (in.write) {
        ::fcntl(in.write.get(), F_SETFL, ::fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);
        if (input.empty()) in.write.reset();
    }
    auto deadline = options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout) : std::nullopt;
    char buf[65536];
    // Ends when both outputs reach end of file, not when the child exits, so a descendant that
    // inherited them keeps it going. With mergeStandardError the err pipe has no writer left after
    // the exec and closes on the first read.
    while (out.read || err.read) {
        pollfd fds[3];
        int count = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (out.read) { outIdx = count; fds[count++] = {out.read.get(), POLLIN, 0}; }
        if (err.read) { errIdx = count; fds[count++] = {err.read.get(), POLLIN, 0}; }
        if (in.write) { inIdx = count; fds[count++] = {in.write.get(), POLLOUT, 0}; }
        int wait = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                result.timedOut = true;
                ::kill(-pid, SIGKILL);
                break;
            }
            // The cap keeps the value within int; the time left is worked out again each round, so
            // 2500 ms becomes waits of 1000, 1000 and 500.
            wait = static_cast<int>(std::min<long long>(left, 1000));
        }
        int r = ::poll(fds, static_cast<nfds_t>(count), wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        auto drain = [&](int idx, UniqueFD& fd, std::string& sink) {
            // A hang-up still leads to a read, since buffered bytes may remain; the read that
            // returns 0 closes the descriptor.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(fd.get(), buf, sizeof buf);
            if (got > 0) sink.append(buf, static_cast<size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
        };
        drain(outIdx, out.read, result.standardOutput);
        drain(errIdx, err.read, result.standardError);
        if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = writeWithoutSigpipe(in.write.get(), input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // A child that stops reading only ends the input; its output is still collected. A
            // full pipe or an interruption leaves the rest for the next round.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) in.write.reset();
        }
    }
    // After an early break, a child still writing gets a broken pipe instead of blocking while
    // waitpid() waits for it.
    out = {};
    err = {};
    in = {};
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(ws)) {
        result.exitStatus = WEXITSTATUS(ws);
    } else if (WIFSIGNALED(ws)) {
        result.exitStatus = -1;
        result.terminationSignal = WTERMSIG(ws);
    }
    if (result.timedOut) ::kill(-pid, SIGKILL);  // leftovers of the group
    return result;
}

}  // namespace kestrune
