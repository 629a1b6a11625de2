/*
 * Starts child processes with their output going to temporary files, polls for their end and kills
 * the whole tree on a timeout. runCommand does this for a shell command, and changedPaths for two
 * git probes through runGit. Each child leads its own process group, and terminateTree relies on
 * that for processes that have left the tree. A child is reaped by waitFor alone; other checks
 * leave it waitable, so its pid cannot be reused in the meantime.
 */
#include "Workflow/WorkflowGateProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Support/AtomicFile.h"
#include "Support/LoginEnvironment.h"
#include "Support/LoginShell.h"
#include "Support/Paths.h"
#include "Support/Subprocess.h"
#include "Support/Unicode.h"
#include "Support/UUID.h"

extern char** environ;

namespace kestrune::WorkflowGateProcess {

namespace {

using Clock = std::chrono::steady_clock;

// pid is -1 exactly when the start failed, and then error says why.
struct Spawned {
    pid_t pid = -1;
    std::string error;
};

// Starts the program in its own process group with the given output files.
Spawned spawnWith(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                  int stdoutFd, int stderrFd, const std::map<std::string, std::string>* environment = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a command that asks for input sees its end at once instead of
    // waiting until the timeout.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes a new group whose id is the child's own pid, which is what lets terminateTree
    // signal -pid without hitting this process.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec. Resetting these two lets pipelines in the child
    // end on a closed pipe and lets it react to SIGTERM even if this process ignores them.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    std::vector<char*> envp;
    if (environment) {
        // All entries are stored before any pointer is taken; growing the vector afterwards would
        // move the strings and leave envp dangling.
        for (const auto& [name, value] : *environment) entries.push_back(name + "=" + value);
        for (auto& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    Spawned result;
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
    int rc = posix_spawn(&result.pid, program.c_str(), &actions, &attr, argv.data(), environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.pid = -1;
        result.error = std::strerror(rc);
    }
    return result;
}

// Tells whether the process has ended without reaping it: WNOWAIT keeps the status for waitFor.
// With WNOHANG, a child still running leaves si_pid at the zero set above.
bool hasExited(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    return ::kill(pid, 0) != 0;  // not our child: gone when it cannot be signalled
}

// Waits for the child to end, at most `limit`; reaps it and returns its status when it did.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        // The status is checked before the deadline, so even a zero limit notices a child that has
        // already ended.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A child ended by a signal has no exit code and is reported as -1, as is a failed wait
        // below.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A temporary file that lives as long as this object. Its text has to be taken before the object
// goes out of scope, because the destructor deletes the file.
struct LogFile {
    std::filesystem::path path;
    int fd = -1;
    explicit LogFile(const std::string& prefix) {
        // The fresh UUID keeps gates that run at the same time from sharing a file, and mode 0600
        // keeps other users from reading the output.
        path = paths::temporaryDirectory() / (prefix + uuid::make() + ".log");
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    ~LogFile() {
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    std::string text() const {
        auto bytes = files::read(path, files::caps::large);
        // Output that cannot be read or is not valid UTF-8 counts as empty as a whole; it is not
        // repaired.
        if (!bytes || !unicode::isValidUTF8(*bytes)) return {};
        return *bytes;
    }
};

int nullFd() {
    static int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

struct GitResult {
    std::string output;
    bool timedOut = false;
    int exitCode = 0;
    std::string errorText;
    bool launched = true;
};

// Runs git once and sorts the outcome into not started, timed out or ended. After a timeout
// exitCode is still 0 and launched still true, so callers have to check timedOut first.
GitResult runGit(const std::vector<std::string>& arguments, const std::string& worktree,
                 std::chrono::milliseconds timeout) {
    LogFile out("kestrune-gate-git-");
    LogFile err("kestrune-gate-git-err-");
    GitResult result;
    auto child = spawnWith(paths::git(), arguments, worktree, out.fd >= 0 ? out.fd : nullFd(),
                           err.fd >= 0 ? err.fd : nullFd());
    if (child.pid < 0) {
        result.launched = false;
        result.exitCode = -1;
        result.errorText = "cannot start /usr/bin/git: " + child.error;
        return result;
    }
    auto status = waitFor(child.pid, timeout);
    if (!status) {
        terminateTree(child.pid);
        // Collects the killed child so that it does not remain as a zombie; the limit keeps a
        // process that will not die from blocking the caller.
        waitFor(child.pid, std::chrono::seconds(2));
        result.timedOut = true;
        return result;
    }
    result.exitCode = *status;
    result.output = out.text();
    result.errorText = unicode::trimmed(err.text());
    return result;
}

// Splits at LF and CR, trims spaces and tabs and drops blank lines, so the final line break of
// git's output yields no empty path.
std::vector<std::string> parsePathLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find_first_of("\n\r", start);
        std::string piece = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        size_t b = piece.find_first_not_of(" \t"), e = piece.find_last_not_of(" \t");
        if (b != std::string::npos) lines.push_back(piece.substr(b, e - b + 1));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string probeFailure(const std::string& what, const GitResult& r) {
    std::string message = "git probe failed: " + what;
    if (!r.launched) return message + ": " + r.errorText;
    message += " exited " + std::to_string(r.exitCode);
    if (!r.errorText.empty()) message += ": " + r.errorText;
    return message;
}

}  // namespace

// Both output streams go to the same descriptor and share one file position, which keeps them in
// the order written.
CommandResult runCommand(const std::string& command, const std::string& worktree, std::chrono::milliseconds timeout) {
    LogFile log("kestrune-gate-");
    int fd = log.fd >= 0 ? log.fd : nullFd();
    // The environment of a terminal pane's shell, as the user's commands expect; without it the
    // login shell sets up what it can.
    LoginEnvironment& login = LoginEnvironment::shared();
    const std::string shell = login.shell();
    auto environment = login.get();
    auto child = environment ? spawnWith(shell, loginshell::commandArguments(shell, command, "-c"), worktree, fd, fd, &*environment)
                             : spawnWith(shell, loginshell::commandArguments(shell, command, "-lc"), worktree, fd, fd);
    if (child.pid < 0) return CommandResult{1, false, "spawn failed: " + child.error};
    auto status = waitFor(child.pid, timeout);
    if (status) return CommandResult{*status, false, log.text()};
    terminateTree(child.pid);
    waitFor(child.pid, std::chrono::seconds(2));
    // Whatever was written before the timeout is still returned, which helps to see where the
    // command got stuck.
    return CommandResult{-1, true, log.text()};
}

bool isAcceptableRevision(const std::string& ref) {
    // A leading dash would let git read the name as an option, so it is refused before git sees
    // it.
    if (ref.empty() || ref.front() == '-') return false;
    // Object ids, full or shortened, are settled here without starting git: "abc123" passes at
    // once, "abc" is too short and goes to the name check.
    bool hex = ref.size() >= 4 && ref.size() <= 64 &&
               ref.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (hex) return true;
    SubprocessOptions options;
    options.executable = paths::git();
    options.arguments = {"check-ref-format", "--allow-onelevel", ref};
    options.timeout = std::chrono::seconds(10);
    auto result = runSubprocess(options);
    return result && result->succeeded();
}

// Merges what differs from the base with what git does not track yet, since git diff leaves out
// new untracked files. The time limit applies to each probe, so the call can take about twice
// `timeout`. Paths are filled only if both probes succeed; otherwise either timedOut or failure is
// set.
ChangedPaths changedPaths(const std::string& worktree, const std::string& baseRef, std::chrono::milliseconds timeout) {
    ChangedPaths result;
    if (!isAcceptableRevision(baseRef)) {
        result.failure = "git probe failed: invalid base reference '" + baseRef + "'";
        return result;
    }
    // Without rename detection a moved file lists both its old and its new path, so a move out of
    // an allowed folder shows on both sides. The final "--" makes git take baseRef as a revision,
    // not as a file name.
    auto diff = runGit({"diff", "--name-only", "--no-renames", "--end-of-options", baseRef, "--"}, worktree, timeout);
    if (diff.timedOut) {
        result.timedOut = true;
        return result;
    }
    if (!diff.launched || diff.exitCode != 0) {
        result.failure = probeFailure("git diff", diff);
        return result;
    }
    auto untracked = runGit({"ls-files", "--others", "--exclude-standard"}, worktree, timeout);
    if (untracked.timedOut) {
        result.timedOut = true;
        return result;
    }
    if (!untracked.launched || untracked.exitCode != 0) {
        result.failure = probeFailure("git ls-files", untracked);
        return result;
    }
    // The set only filters repeats; the order comes from the vector, diff paths first.
    std::set<std::string> seen;
    for (const auto& text : {diff.output, untracked.output})
        for (auto& path : parsePathLines(text))
            if (seen.insert(path).second) result.paths.push_back(std::move(path));
    return result;
}

// Reads parent links from /proc into a map, then walks it from `pid`. If 10 started 11 and 12, and
// 11 started 13, the result holds 11 and 12 before 13, without 10 itself. It is a snapshot:
// processes whose parent has ended now hang under another process and are not found.
std::vector<pid_t> descendantPIDs(pid_t pid) {
    if (pid <= 0) return {};
    DIR* proc = ::opendir("/proc");
    if (!proc) return {};
    std::map<pid_t, std::vector<pid_t>> children;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long id = std::strtol(entry->d_name, &end, 10);
        // Skips entries of /proc that are not process numbers, such as "self".
        if (!end || *end != '\0' || id <= 0) continue;
        auto stat = files::read(std::string("/proc/") + entry->d_name + "/stat");
        // A process may end between listing and reading; it is then left out.
        if (!stat) continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        size_t close = stat->rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat->c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
        children[static_cast<pid_t>(parent)].push_back(static_cast<pid_t>(id));
    }
    ::closedir(proc);
    std::vector<pid_t> found;
    // Parent links are read one by one while processes come and go, so the visited set guarantees
    // that the walk ends even if they form a loop.
    std::set<pid_t> visited{pid};
    std::deque<pid_t> queue{pid};
    while (!queue.empty()) {
        pid_t at = queue.front();
        queue.pop_front();
        for (pid_t c : children[at])
            if (visited.insert(c).second) {
                found.push_back(c);
                queue.push_back(c);
            }
    }
    return found;
}

// Leaves `pid` unreaped; the caller follows with waitFor. Zero and negative values are refused
// because kill would take them as a whole process group or more.
void terminateTree(pid_t pid) {
    if (pid <= 0) return;
    // Listed before the first signal: once a parent dies, its children are re-parented and can no
    // longer be found from `pid`.
    auto targets = descendantPIDs(pid);
    targets.push_back(pid);
    for (pid_t t : targets) ::kill(t, SIGTERM);
    // The grace period ends early when the child itself has ended, even if descendants are still
    // running; those go straight to SIGKILL.
    auto deadline = Clock::now() + std::chrono::seconds(1);
    while (!hasExited(pid) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Looks again for processes started during the grace period, which the first list cannot
    // contain.
    for (pid_t t : descendantPIDs(pid)) targets.push_back(t);
    for (pid_t t : targets)
        if (::kill(t, 0) == 0) ::kill(t, SIGKILL);
    // Orphans re-parented away from the tree still share the child's process group.
    ::kill(-pid, SIGKILL);
}

}  // namespace kestrune::WorkflowGateProcess
