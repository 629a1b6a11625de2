#pragma once
// Notices when the GUI thread stops answering and records what the process was doing: a thread of
// its own pings the GUI loop every 2 s; after more than 10 s without an answer it writes one hang
// report (a backtrace of every thread) under <instance root>/hang-reports, keeping the five newest.
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {

class MainThreadWatchdog {
public:
    static MainThreadWatchdog& shared();

    // Starts the monitor thread once; stop() ends and joins it (also on destruction).
    void start();
    void stop();

    std::chrono::milliseconds interval{2000};
    double threshold = 10.0;  // seconds
    std::function<std::filesystem::path()> reportsFolder;
    // The sampling program and its arguments; "{pid}" is replaced by this process's id.
    std::vector<std::string> sampler = {"/usr/bin/gdb", "-batch", "-p", "{pid}", "-ex", "thread apply all bt"};

    // One report for a stall of that many seconds; then prunes to the five newest.
    void captureSample(double stalledFor);
    static std::string reportFileName(std::chrono::system_clock::time_point now);
    static void prune(const std::filesystem::path& folder, size_t keep = 5);

    MainThreadWatchdog();
    ~MainThreadWatchdog();

private:
    void loop();
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread monitor_;
    std::chrono::steady_clock::time_point lastPong_;
    bool sampledThisEpisode_ = false;
    // The pings' receiver: a ping still queued when the watchdog goes is dropped with it, never
    // run on a freed watchdog.
    QObject pings_;
};

}  // namespace kestrune
