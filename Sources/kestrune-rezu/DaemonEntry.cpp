#include "DaemonEntry.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/AtomicFile.h"
#include "Support/ClaudeSessionVariables.h"
#include "Daemon.h"
#include "DaemonLog.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "PTYDaemonSelfTest.h"
#include "Support/DescriptorLimit.h"

extern char** environ;

namespace kestrune {

namespace {

// Agents started by the daemon must not believe they run inside another Claude session.
void removeClaudeVariables() {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (ClaudeSessionVariables::namesParentSession(name)) names.push_back(name);
    }
    for (const auto& name : names) ::unsetenv(name.c_str());
}

}  // namespace

std::string defaultSocketPath() { return PTYDaemonWire::socketURL().string(); }

void prepareDaemonProcess() {
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    ::setsid();
    descriptors::raiseSoftLimit();
    removeClaudeVariables();
}

void runSelfTest() {
    int status = PTYDaemonSelfTest::run();
    std::fflush(stdout);
    std::fflush(stderr);
    // The in-process daemon's threads are still running: leave without destructors.
    ::_exit(status);
}

int serveDaemon(const std::string& socketPath) {
    // The daemon's few threads hardly ever allocate on the output path; one shared heap keeps
    // memory per pane small.
    ::mallopt(M_ARENA_MAX, 1);
    std::filesystem::path dir = std::filesystem::path(socketPath).parent_path();
    std::error_code ec;
    if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
        mode_t previous = ::umask(077);
        std::filesystem::create_directories(dir, ec);
        ::umask(previous);
        if (ec) std::fprintf(stderr, "kestrune-ptyd: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    }
    const std::filesystem::path logFile = PTYDaemonWire::logURL(socketPath);
    // The state folder is this user's only, like the others; one an earlier version left open
    // to others is closed.
    if (logFile.parent_path() != dir) files::makePrivateFolder(logFile.parent_path());
    DaemonLog::open(logFile);

    // Whoever started it reads why it could not serve on standard error: its log may be the
    // very thing that could not be made.
    struct LastLine {
        std::mutex lock;
        std::string text;
    };
    auto last = std::make_shared<LastLine>();
    auto* daemon = new Daemon(socketPath, [last](const std::string& line) {
        {
            std::lock_guard guard(last->lock);
            last->text = line;
        }
        DaemonLog::write(line);
    });
    if (!daemon->start()) {
        std::string reason;
        {
            std::lock_guard guard(last->lock);
            reason = last->text.empty() ? "cannot serve on " + socketPath : last->text;
        }
        DaemonLog::write("failed to start: " + reason + "; exiting");
        std::fprintf(stderr, "kestrune-ptyd: %s\n", reason.c_str());
        std::fflush(stderr);
        return 1;
    }
    // Serving: what is written to standard error from now on goes to the log, unless a person
    // watches it; the application stops reading once the daemon answers.
    if (!::isatty(STDERR_FILENO)) {
        int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log >= 0) {
            ::dup2(log, STDERR_FILENO);
            ::close(log);
        }
    }
    for (;;) ::pause();
}

}  // namespace kestrune
