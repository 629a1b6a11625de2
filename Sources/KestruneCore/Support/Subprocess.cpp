#include "Support/Subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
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
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string dir = search.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace subprocess

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void closeBoth() {
        for (int& f : fd)
            if (f >= 0) {
                ::close(f);
                f = -1;
            }
    }
};

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

Result<SubprocessResult, SubprocessError> runSubprocess(const SubprocessOptions& options) {
    std::optional<std::string> resolvedPath;
    if (options.environment) {
        auto it = options.environment->find("PATH");
        if (it != options.environment->end()) resolvedPath = it->second;
    }
    auto exe = subprocess::findExecutable(options.executable, resolvedPath);
    if (!exe && resolvedPath) exe = subprocess::findExecutable(options.executable);
    if (!exe) return unexpected(SubprocessError{"cannot start " + options.executable + ": No such file or directory"});

    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    std::vector<std::string> argvStore;
    argvStore.push_back(options.executable);
    argvStore.insert(argvStore.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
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
    if (!out.open() || !err.open() || !status.open() || (options.standardInput && !in.open())) {
        out.closeBoth(); err.closeBoth(); in.closeBoth(); status.closeBoth();
        return unexpected(SubprocessError{std::string("cannot create pipes: ") + std::strerror(errno)});
    }
    int devnull = options.standardInput ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_t pid = ::fork();
    if (pid < 0) {
        out.closeBoth(); err.closeBoth(); in.closeBoth(); status.closeBoth();
        if (devnull >= 0) ::close(devnull);
        return unexpected(SubprocessError{std::string("cannot fork: ") + std::strerror(errno)});
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        // Restore default signal handling the parent may have changed.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int stdinFd = options.standardInput ? in.fd[0] : devnull;
        if (stdinFd >= 0) ::dup2(stdinFd, STDIN_FILENO);
        ::dup2(out.fd[1], STDOUT_FILENO);
        ::dup2(options.mergeStandardError ? out.fd[1] : err.fd[1], STDERR_FILENO);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            int e = errno;
            (void)!::write(status.fd[1], "d", 1);
            (void)!::write(status.fd[1], &e, sizeof e);
            ::_exit(127);
        }
        if (options.environment) ::execve(exe->c_str(), argv.data(), envp.data());
        else ::execv(exe->c_str(), argv.data());
        int e = errno;
        (void)!::write(status.fd[1], "x", 1);
        (void)!::write(status.fd[1], &e, sizeof e);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from the parent, so the group exists before any kill
    closeFd(out.fd[1]);
    closeFd(err.fd[1]);
    closeFd(in.fd[0]);
    closeFd(status.fd[1]);
    if (devnull >= 0) ::close(devnull);

    // The status pipe closes on a successful exec; a byte on it means the child could not start.
    char kind = 0;
    int childErrno = 0;
    ssize_t n;
    do n = ::read(status.fd[0], &kind, 1); while (n < 0 && errno == EINTR);
    if (n == 1) {
        (void)!::read(status.fd[0], &childErrno, sizeof childErrno);
        closeFd(status.fd[0]);
        closeFd(out.fd[0]);
        closeFd(err.fd[0]);
        closeFd(in.fd[1]);
        int ws;
        while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
        if (kind == 'd')
            return unexpected(SubprocessError{"cannot enter " + cwd + ": " + std::strerror(childErrno)});
        return unexpected(SubprocessError{"cannot start " + *exe + ": " + std::strerror(childErrno)});
    }
    closeFd(status.fd[0]);

    SubprocessResult result;
    std::string input = options.standardInput.value_or("");
    size_t written = 0;
    if (in.fd[1] >= 0) {
        ::fcntl(in.fd[1], F_SETFL, ::fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);
        if (input.empty()) closeFd(in.fd[1]);
    }
    auto deadline = options.timeout ? std::optional(std::chrono::steady_clock::now() + *options.timeout) : std::nullopt;
    char buf[65536];
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        pollfd fds[3];
        int count = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (out.fd[0] >= 0) { outIdx = count; fds[count++] = {out.fd[0], POLLIN, 0}; }
        if (err.fd[0] >= 0) { errIdx = count; fds[count++] = {err.fd[0], POLLIN, 0}; }
        if (in.fd[1] >= 0) { inIdx = count; fds[count++] = {in.fd[1], POLLOUT, 0}; }
        int wait = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                result.timedOut = true;
                ::kill(-pid, SIGKILL);
                break;
            }
            wait = static_cast<int>(std::min<long long>(left, 1000));
        }
        int r = ::poll(fds, static_cast<nfds_t>(count), wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        auto drain = [&](int idx, int& fd, std::string& sink) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0) sink.append(buf, static_cast<size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) closeFd(fd);
        };
        drain(outIdx, out.fd[0], result.standardOutput);
        drain(errIdx, err.fd[0], result.standardError);
        if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(in.fd[1], input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) closeFd(in.fd[1]);
        }
    }
    closeFd(out.fd[0]);
    closeFd(err.fd[0]);
    closeFd(in.fd[1]);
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
