/*
 * Finds out whether agent programs are installed by probing the folders of the PATH that the
 * user's login shell reports. A check goes from profile to executable name to loginPATH(), which
 * answers from a process-wide cache or runs the shell through resolveLoginPATH() and fills it.
 * missingProviders() checks, refreshes the PATH if something is missing, and checks again. The
 * cache is guarded by one mutex, held for reading and storing but released before the shell is
 * started.
 */
#include "WorkflowEngine/WorkflowProviderReadiness.h"

#include "Support/LoginShell.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "Agents/AgentInstallCatalog.h"
#include "Support/Unicode.h"
#include "Workflow/WorkflowGateProcess.h"
#include "Workspace/AgentPane.h"
#include "WorkflowEngine/WorkflowAsync.h"

extern char** environ;

namespace kestrune::WorkflowProviderReadiness {

namespace {

// All fields are guarded by lock. An empty value means that nothing is resolved yet; value and
// lastResolvedAt are set and cleared together, so the age always belongs to the PATH beside it.
struct PATHCache {
    std::mutex lock;
    std::optional<std::string> value;
    bool warmStarted = false;
    std::optional<std::chrono::steady_clock::time_point> lastResolvedAt;
    std::optional<std::string> shell;
};

PATHCache& cache() {
    static PATHCache c;
    return c;
}

bool isLineBreak(char32_t c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Splits at line breaks and leaves out empty lines, so "\r\n" acts as a single break. A byte that
// does not decode is treated as U+FFFD for the test but copied unchanged.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    size_t i = 0;
    while (i < text.size()) {
        auto scalar = unicode::decodeScalar(text, i);
        size_t length = scalar ? scalar->length : 1;
        char32_t c = scalar ? scalar->scalar : 0xFFFD;
        if (isLineBreak(c)) {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current.append(text, i, length);
        }
        i += length;
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

std::string stripSpacesAndTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Runs "<shell> -lic 'echo -n $PATH'" with standard error discarded, at most 5 s, then reads
// its output. Holds no lock of its own.
std::string resolveLoginPATH(const std::string& shell) {
    const std::string fallback = fallbackPATH();
    int out[2];
    // Close-on-exec keeps both pipe ends out of programs that other threads start meanwhile. The
    // shell still gets its output end, because dup2 onto standard output yields a descriptor
    // without that flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return fallback;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto words = loginshell::commandArguments(shell, "printf %s \"$PATH\"");
    std::vector<char*> argv{const_cast<char*>(shell.c_str())};
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return fallback;
    }
    // Collect output while waiting, so a chatty shell cannot fill the pipe and stall.
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + shellTimeout;
    bool exited = false;
    int status = 0;
    // Each turn first tries to reap the shell, then waits at most 50 ms for output, so an exit is
    // noticed soon even when nothing is printed.
    while (!exited) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 50))) > 0) {
            char buffer[4096];
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) output.append(buffer, size_t(n));
        }
    }
    if (!exited) {
        // Past the deadline the shell and its children are ended, then reaped in up to 20 tries 50
        // ms apart, about 1 s, so that no zombie stays behind. Output read so far is dropped.
        WorkflowGateProcess::terminateTree(pid);
        for (int i = 0; i < 20 && ::waitpid(pid, &status, WNOHANG) != pid; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::close(out[0]);
        return fallback;
    }
    char buffer[4096];
    ssize_t n;
    // The rest is read without blocking: a background process started by the shell's startup files
    // may still hold the write end, and a blocking read would then wait for an end that does not
    // come.
    int flags = ::fcntl(out[0], F_GETFL);
    ::fcntl(out[0], F_SETFL, flags | O_NONBLOCK);
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
    ::close(out[0]);
    return pathFromShellOutput(unicode::repairedUTF8(output), fallback);
}

// The caller must hold c.lock, since this reads c.shell.
std::string shellOf(PATHCache& c) { return c.shell.value_or(loginshell::userShell()); }

bool executableOnLoginPATH(const std::string& name) {
    std::string path = loginPATH();
    size_t start = 0;
    // With "<=" an empty PATH still ends after one pass: its single entry is empty and skipped.
    // "/a:/b" starts at 0 and 3, then stops at 6.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            // X_OK also holds for a folder one may enter, so the candidate must be a regular file
            // too. stat() follows links, so a link to a program counts.
            struct stat st {};
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
        }
    }
    return false;
}

}  // namespace

std::string fallbackPATH() {
    const char* path = std::getenv("PATH");
    if (path) return path;
    return "/usr/bin:/bin:/usr/sbin:/sbin";
}

// Searches from the end because startup files may print before the PATH does: "Welcome" followed
// by a line "/usr/bin:/bin" gives "/usr/bin:/bin".
std::string pathFromShellOutput(const std::string& output, const std::string& fallback) {
    auto all = lines(output);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        std::string line = stripSpacesAndTabs(*it);
        if (!line.empty() && line.find('/') != std::string::npos) return line;
    }
    std::string whole = unicode::trimmed(output);
    return whole.empty() ? fallback : whole;
}

// The shell runs outside the lock, so a reader on the GUI thread never waits for another
// caller's shell while a PATH is cached.
std::string loginPATH() {
    auto& c = cache();
    std::string shell;
    {
        std::lock_guard guard(c.lock);
        if (c.value) return *c.value;
        shell = shellOf(c);
    }
    std::string resolved = resolveLoginPATH(shell);
    std::lock_guard guard(c.lock);
    // Two callers that both found the cache empty have each run a shell. The first result stays
    // and both return it.
    if (!c.value) {
        c.value = std::move(resolved);
        c.lastResolvedAt = std::chrono::steady_clock::now();
    }
    return *c.value;
}

bool hasResolvedPATH() {
    auto& c = cache();
    std::lock_guard guard(c.lock);
    return c.value.has_value();
}

// Readers keep the cached PATH until the new one is in.
void refreshLoginPATH() {
    auto& c = cache();
    std::string shell;
    {
        std::lock_guard guard(c.lock);
        if (c.value && c.lastResolvedAt && std::chrono::steady_clock::now() - *c.lastResolvedAt < refreshInterval) return;
        shell = shellOf(c);
    }
    std::string resolved = resolveLoginPATH(shell);
    std::lock_guard guard(c.lock);
    // Replaces an existing value, unlike loginPATH(). The fallback of a shell that failed or timed
    // out is stored like any other result.
    c.value = std::move(resolved);
    c.lastResolvedAt = std::chrono::steady_clock::now();
}

void warm() {
    auto& c = cache();
    {
        std::lock_guard guard(c.lock);
        if (c.warmStarted) return;
        c.warmStarted = true;
    }
    workflowasync::onWorker([] { return loginPATH(); });
}

// A profile without a known kind or catalog entry counts as ready, as there is no program name to
// look for.
bool isProviderReady(const std::string& profileID) {
    auto kind = agentPaneKindNames().value(profileID);
    if (!kind) return true;
    auto entry = AgentInstallCatalog::entry(*kind);
    if (!entry) return true;
    return executableOnLoginPATH(entry->executable);
}

std::vector<WorkflowPreflight::Missing> missingProviders(const WorkflowBoard& board) {
    auto missing = WorkflowPreflight::check(board, isProviderReady);
    // The shell is asked just when something seems missing. A program newly put in a folder
    // already on the PATH is found by the first check, since the files are probed anew; the
    // refresh is for folders added to the PATH.
    if (missing.empty()) return missing;
    refreshLoginPATH();
    return WorkflowPreflight::check(board, isProviderReady);
}

// Leaves a cached PATH in place: the new shell is asked after resetForTesting() or at a refresh
// that is due.
void setShellForTesting(std::optional<std::string> shell) {
    auto& c = cache();
    std::lock_guard guard(c.lock);
    c.shell = std::move(shell);
}

void resetForTesting() {
    auto& c = cache();
    std::lock_guard guard(c.lock);
    c.value.reset();
    c.lastResolvedAt.reset();
}

void expireForTesting() {
    auto& c = cache();
    std::lock_guard guard(c.lock);
    // Moving the time back by the whole interval makes the age at least 20 s, so the "younger
    // than" test in refreshLoginPATH() fails.
    if (c.lastResolvedAt) c.lastResolvedAt = *c.lastResolvedAt - refreshInterval;
}

}  // namespace kestrune::WorkflowProviderReadiness
