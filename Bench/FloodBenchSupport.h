#pragma once
// What AppTerminalBench runs its floods on: an event loop that sleeps as the application's does,
// the programs it starts beside it, and the CPU each side is charged.
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <vector>

#include "BenchSupport.h"

namespace floodbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// Runs the event loop as the application does, asleep until something happens, and calls `step`
// every millisecond until it returns true or `limit` has passed. (A loop of processEvents()
// would keep a core busy that the panes' threads, the daemon and the X server need.)
inline bool runUntil(const std::function<bool()>& step, Clock::duration limit) {
    if (step()) return true;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    const auto end = Clock::now() + limit;
    bool met = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (step()) met = true;
        if (met || Clock::now() >= end) loop.quit();
    });
    tick.start();
    loop.exec();
    return met;
}

inline void pause(int ms) { runUntil([] { return false; }, std::chrono::milliseconds(ms)); }

inline pid_t spawn(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        // Ends with this process, however it ends (the application's own end skips our cleanup).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int devnull = ::open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// CPU seconds of this process (every thread, ended ones too) and of the daemon it started (the
// one of its own instance root: never another user's or another bench's), not the daemon's
// children, so the `cat` that prints is charged to neither side.
struct CPUSeconds {
    double app = 0, daemon = 0;
    double total() const { return app + daemon; }
};
inline CPUSeconds ownCPUSeconds(const fs::path& daemonFolder) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    CPUSeconds sum;
    sum.app = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const fs::path daemon = daemonFolder / "kestrune-ptyd";
    const char* root = std::getenv("KESTRUNE_ROOT");
    for (pid_t pid : bench::processesWithEnvironment(daemon, std::string("KESTRUNE_ROOT=") + (root ? root : ""))) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
            if (auto line = bench::readFile(task.path().string() + "/schedstat")) sum.daemon += double(std::strtoull(line->c_str(), nullptr, 10)) / 1e9;
    }
    return sum;
}

// Run time of this process's live threads by their names (the GUI thread is the process's own):
// where the flood's CPU goes.
inline std::map<std::string, double> threadSeconds() {
    std::map<std::string, double> out;
    std::error_code ec;
    const std::string self = std::to_string(::getpid());
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        auto line = bench::readFile(task.path().string() + "/schedstat");
        auto comm = bench::readFile(task.path().string() + "/comm");
        if (!line || !comm) continue;
        std::string name = task.path().filename().string() == self ? "GUI thread" : *comm;
        while (!name.empty() && name.back() == '\n') name.pop_back();
        out[name] += double(std::strtoull(line->c_str(), nullptr, 10)) / 1e9;
    }
    return out;
}

}  // namespace floodbench
