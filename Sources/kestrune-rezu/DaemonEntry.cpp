#include "DaemonEntry.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Daemon.h"
#include "DaemonLog.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "PTYDaemonSelfTest.h"

extern char** environ;

namespace kestrune {

namespace {

// Agents started by the daemon must not believe they run inside another Claude session.
void removeClaudeVariables() {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (name.rfind("CLAUDE_CODE_", 0) == 0 || name == "CLAUDECODE") names.push_back(name);
    }
    for (const auto& name : names) ::unsetenv(name.c_str());
}

}  // namespace

std::string defaultSocketPath() { return PTYDaemonWire::socketURL().string(); }

void prepareDaemonProcess() {
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    ::setsid();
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
    }
    DaemonLog::open(dir / "rezu.log");

    auto* daemon = new Daemon(socketPath, [](const std::string& line) { DaemonLog::write(line); });
    if (!daemon->start()) {
        DaemonLog::write("failed to bind socket; exiting");
        return 1;
    }
    for (;;) ::pause();
}

}  // namespace kestrune
