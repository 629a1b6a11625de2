#pragma once
// Notices when the GUI thread stops answering and records what the process was doing: a thread of
// its own looks every 2 s when the GUI loop last woke, and pings it only when it has not woken
// for half the threshold (a loop that wakes for its own timers needs no ping of its own); after more
// than 10 s without the loop waking it writes one hang report (a backtrace of every thread) under
// <instance root>/hang-reports, keeping the five newest.
#include <QObject>
#include <atomic>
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

    // Pings posted to the GUI loop since the start.
    int pingsPosted() const { return pings_.load(); }

    MainThreadWatchdog();
    ~MainThreadWatchdog();

private:
    using Clock = std::chrono::steady_clock;
    void loop();
    void seen() { lastSeen_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread monitor_;
    // When the GUI loop last woke or answered a ping, in the clock's ticks.
    std::atomic<Clock::rep> lastSeen_;
    std::atomic<int> pings_{0};
    QMetaObject::Connection awake_;
    // The pings' receiver, and the context of the loop's wake-up signal: a ping still queued when
    // the watchdog goes is dropped with it, never run on a freed watchdog.
    QObject receiver_;
};

}  // namespace kestrune
