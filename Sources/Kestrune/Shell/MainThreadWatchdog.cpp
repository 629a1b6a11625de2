/*
 * Watches the GUI thread from a second thread and writes a report with the output of an external
 * sampler when that thread stops answering. The GUI side stores the time of its last sign of life
 * in an atomic, on each wake of its event dispatcher and on each ping it handles. The monitor
 * thread compares that time with the clock at every interval, pings a quiet loop, and calls
 * captureSample once per stall. start() and stop() share the stop flag with the monitor under one
 * lock.
 */
#include "Shell/MainThreadWatchdog.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"
#include "Support/Log.h"

namespace kestrune {

MainThreadWatchdog& MainThreadWatchdog::shared() {
    // Never deleted, so no destructor joins the thread at exit; stop() has to be called for that.
    static auto* watchdog = new MainThreadWatchdog;
    return *watchdog;
}

MainThreadWatchdog::MainThreadWatchdog() : lastSeen_(Clock::now().time_since_epoch().count()) {
    reportsFolder = [] { return AppPaths::instanceRoot() / "hang-reports"; };
}

MainThreadWatchdog::~MainThreadWatchdog() { stop(); }

void MainThreadWatchdog::start() {
    std::lock_guard guard(lock_);
    // A second start while the thread exists changes nothing.
    if (monitor_.joinable()) return;
    stopping_ = false;
    // Resets the time of the last answer, so the time before the start is not taken for a stall.
    seen();
    // Every wake of the GUI loop counts as an answer, so a loop woken by its own work is not woken
    // again for a ping.
    if (auto* app = QCoreApplication::instance())
        if (auto* dispatcher = QAbstractEventDispatcher::instance(app->thread()))
            awake_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, &receiver_, [this] { seen(); },
                                      Qt::DirectConnection);
    monitor_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "MainThreadWatch");  // 15 characters at most
        loop();
    });
}

void MainThreadWatchdog::stop() {
    QObject::disconnect(awake_);
    {
        // The lock is released before the join, because the monitor needs it to wake up and see
        // the flag.
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A thread cannot join itself, so a call from the monitor only sets the flag.
    if (monitor_.joinable() && monitor_.get_id() != std::this_thread::get_id()) monitor_.join();
}

void MainThreadWatchdog::loop() {
    bool sampled = false;  // this stall has its report
    Clock::time_point sampledAt;
    for (;;) {
        {
            std::unique_lock guard(lock_);
            // Waits one interval, but returns at once when stop() sets the flag; a spurious wake
            // does not cut the wait short.
            if (wake_.wait_for(guard, interval, [this] { return stopping_; })) return;
        }
        const auto now = Clock::now();
        const auto lastSeen = Clock::time_point(Clock::duration(lastSeen_.load(std::memory_order_relaxed)));
        if (sampled && lastSeen > sampledAt) sampled = false;  // the loop answered again: the stall is over
        const double stall = std::chrono::duration<double>(now - lastSeen).count();
        if (stall > threshold && !sampled) {
            sampled = true;
            // Taken before the report is written, so an answer that arrives during the sampling
            // already ends this stall and allows a report for the next.
            sampledAt = now;
            char line[96];
            std::snprintf(line, sizeof line, "main thread unresponsive for %.0fs — sampling", stall);
            log::info("MainThreadWatchdog", line);
            captureSample(stall);
            continue;
        }
        // A loop that has not woken for half the threshold is asleep or stuck: a ping tells
        // which, in time to tell a stall, and an idle window is woken only every few seconds.
        if (now - lastSeen >= std::max<Clock::duration>(
                                  interval, std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(threshold / 2)))) {
            pings_.fetch_add(1, std::memory_order_relaxed);
            // Queued, so seen() runs only once the receiver's thread handles its events; a stuck
            // loop leaves the time unchanged. With a threshold of 4 s and an interval of 1 s,
            // pings start after 2 s of silence and the report comes after more than 4 s.
            QMetaObject::invokeMethod(&receiver_, [this] { seen(); }, Qt::QueuedConnection);
        }
    }
}

std::string MainThreadWatchdog::reportFileName(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    // UTC with fixed-width fields from year to second, so sorting by name sorts by time, which
    // prune relies on.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%SZ", &tm);
    return std::string("hang-") + stamp + ".txt";
}

void MainThreadWatchdog::prune(const std::filesystem::path& folder, size_t keep) {
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
    if (ec || names.size() <= keep) return;
    // Newest first: with 5 entries and 3 to keep, those at index 3 and 4 go. Everything in the
    // folder is counted and may be removed, so it must hold nothing but reports.
    std::sort(names.begin(), names.end(), std::greater<>());
    for (size_t i = keep; i < names.size(); ++i) std::filesystem::remove_all(folder / names[i], ec);
}

void MainThreadWatchdog::captureSample(double stalledFor) {
    auto folder = reportsFolder();
    // Backtraces show what the threads held (paths, prompts): the owner's alone.
    if (!files::makePrivateFolder(folder)) return;
    auto file = folder / reportFileName(std::chrono::system_clock::now());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string header = "main thread stalled " + std::to_string(static_cast<long long>(stalledFor)) + "s\n";
    (void)!::write(fd, header.data(), header.size());
    std::vector<std::string> args = sampler;
    for (auto& a : args)
        if (a == "{pid}") a = std::to_string(::getpid());
    // Points into the strings of args, which must not change from here on. It is built before the
    // fork because the child of a process with several threads should not allocate memory.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Holds the child back until the parent has named it as the permitted tracer; otherwise the
    // sampler could try to attach too early and be refused.
    int gate[2];
    if (!args.empty() && ::pipe2(gate, O_CLOEXEC) == 0) {
        pid_t child = ::fork();
        if (child == 0) {
            char go;
            ::close(gate[1]);
            (void)!::read(gate[0], &go, 1);  // wait until the parent allows us to attach
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            int devnull = ::open("/dev/null", O_RDONLY);
            if (devnull >= 0) ::dup2(devnull, 0);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(gate[0]);
        if (child > 0) {
            // Only this one debugger may attach to us; the rest of the system's rules stay.
            ::prctl(PR_SET_PTRACER, child, 0, 0, 0);
            (void)!::write(gate[1], "g", 1);
            ::close(gate[1]);
            int status = 0;
            // The wait blocks only the monitor thread, but a stop() during it has to wait as well,
            // for up to about 30 seconds.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (::waitpid(child, &status, WNOHANG) == 0) {
                // Killed and then waited for, so that no zombie process remains.
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(child, SIGKILL);
                    ::waitpid(child, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::prctl(PR_SET_PTRACER, 0, 0, 0, 0);
        } else {
            ::close(gate[1]);
        }
    }
    ::close(fd);
    // Runs after the new report is written, so that one counts among those kept.
    prune(folder);
}

}  // namespace kestrune
