#pragma once
// RezuBench's one-pane figure: raw, the daemon (a reference daemon, a bare relay) in rounds whose
// order turns, or side by side in windows, and the median ratio with its 95% interval.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <pty.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Support/Base64.h"
#include "Support/JSON.h"

#include "RezuBenchSupport.h"

namespace {

// One pane, raw and through the daemon (and the reference daemon when there is one). Each side
// keeps one pane whose program prints a burst of `burst` bytes for every go byte; a round runs a
// burst on every side in an order that turns from round to round, so that the load of a shared
// machine, which changes from second to second, weighs on every side alike. A burst is timed
// from its first byte to its last: how fast a go byte travels is not part of the figure. Each
// round gives ratios of sides measured within a second of one another; their median and spread
// say whether a difference of a few percent is real.
// CPU is counted alike on every side, for every process that side runs: the reading thread, the
// pane's program and, between them, the daemon (every thread) or the relay thread.
struct OnePane {
    std::vector<double> raw, daemon, reference, relay;  // MiB/s
    // CPU s/GiB over every round: each side's whole, and what its relay alone ran.
    double rawCPU = 0, daemonCPU = 0, referenceCPU = 0;
    double daemonRelayCPU = 0, referenceRelayCPU = 0;
    double rawReaderCPU = 0, daemonReaderCPU = 0;  // the reading thread alone (rounds only)
    double bareRelayCPU = 0, bareRelayOwnCPU = 0;  // with a bare relay beside them
    std::vector<double> daemonRatio, referenceRatio, daemonOverReference;
    std::vector<double> relayRatio, daemonOverRelay;  // with a bare relay beside them
    double leastLoad = 1e9, mostLoad = 0;             // the one-minute load average, sampled each round
    void sawLoad(double l) {
        leastLoad = std::min(leastLoad, l);
        mostLoad = std::max(mostLoad, l);
    }
};

// With --paced, how fast a one-pane burst is taken (MiB/s; 0: as fast as it comes), 64 KiB a read
// as the application's reader takes it: a client slower than the program, as in a flood.
double pacedMiBps = 0;
constexpr size_t pacedReadBytes = 65'536;

// This thread's CPU seconds, to the nanosecond.
double ownThreadCPU() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Reads `bytes` from `fd`; the seconds from the first byte to the last, and the bytes after the
// first read in `timed`.
double timedBurst(int fd, size_t bytes, double& timed) {
    size_t seen = 0, first = 0;
    Clock::time_point start{};
    auto taken = [&](std::string_view s) {
        if (seen == 0) {
            start = Clock::now();
            first = s.size();
        }
        return (seen += s.size()) >= bytes;
    };
    bool whole;
    if (pacedMiBps <= 0) {
        whole = readUntil(fd, taken);
    } else {
        // The reader's pace, not a wait for an event: it takes no more than its rate allows.
        std::vector<char>& buffer = readBuffer();
        whole = false;
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), pacedReadBytes);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (taken(std::string_view(buffer.data(), size_t(n)))) {
                whole = true;
                break;
            }
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(double(seen) / (pacedMiBps * 1048576))));
        }
    }
    if (!whole) fail("a burst stopped after " + std::to_string(seen) + " bytes");
    if (seen != bytes) fail("a burst brought " + std::to_string(seen) + " bytes, not " + std::to_string(bytes));
    timed = double(bytes - first);
    return secondsSince(start);
}

// What one burst cost a side, in CPU seconds.
struct BurstCPU {
    double whole = 0;  // the reading thread, the program and the relay between them
    double relay = 0;  // the daemon or relay thread alone (none for a raw terminal)
    double reader = 0;  // the reading thread alone
};

struct BurstPane {
    virtual ~BurstPane() = default;
    // One burst: MiB/s; `cpu` gains what it cost the side.
    virtual double burst(size_t printed, BurstCPU& cpu) = 0;
};
struct RawBurst final : BurstPane {
    RawPTY pty;
    explicit RawBurst(size_t printed) : pty({"--bursts", std::to_string(printed)}) {}
    double burst(size_t printed, BurstCPU& cpu) override {
        double reader0 = ownThreadCPU(), before = reader0 + tasksCPU(pty.pid);
        writeAll(pty.master, "g");
        double timed = 0;
        double s = timedBurst(pty.master, outputBytes(printed), timed);
        cpu.reader += ownThreadCPU() - reader0;
        cpu.whole += ownThreadCPU() + tasksCPU(pty.pid) - before;
        return timed / s / 1048576;
    }
};
struct DaemonBurst final : BurstPane {
    Daemon& d;
    int fd = -1;
    pid_t program = 0;
    DaemonBurst(Daemon& daemon, size_t printed) : d(daemon) {
        program = d.spawn("burst", {self, "--bursts", std::to_string(printed)});
        if (program <= 0) fail("the daemon named no process for its pane");
        fd = attachReady(d, "burst");
    }
    ~DaemonBurst() override {
        ::close(fd);
        d.close("burst");
    }
    double burst(size_t printed, BurstCPU& cpu) override {
        double relay0 = tasksCPU(d.pid());
        double reader0 = ownThreadCPU(), rest0 = reader0 + tasksCPU(program);
        d.sendKeys("burst", "g");
        double timed = 0;
        double s = timedBurst(fd, outputBytes(printed), timed);
        double relay = tasksCPU(d.pid()) - relay0;
        cpu.reader += ownThreadCPU() - reader0;
        cpu.relay += relay;
        cpu.whole += relay + ownThreadCPU() + tasksCPU(program) - rest0;
        d.takeWriteAnswer();
        return timed / s / 1048576;
    }
};

// A bare relay in this process: one thread reads the terminal as the daemon's loop of a lone
// pane does (on while it has output, up to 128 KiB) and sends each batch on a local socket, which
// the burst is read from. What any relay of a terminal costs on this machine, without the daemon.
struct RelayBurst final : BurstPane {
    RawPTY pty;
    int client = -1, relayEnd = -1;
    std::atomic<pid_t> relayThread{0};
    std::thread relay;
    explicit RelayBurst(size_t printed) : pty({"--bursts", std::to_string(printed)}) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
        client = pair[0];
        relayEnd = pair[1];
        relay = std::thread([this] {
            relayThread = pid_t(::syscall(SYS_gettid));
            run();
        });
        while (relayThread == 0) std::this_thread::yield();
    }
    double relayCPU() const { return threadRunTime(relayThread); }
    ~RelayBurst() override {
        ::kill(pty.pid, SIGKILL);  // the terminal's reads end, and the relay with them
        relay.join();
        ::close(client);
        ::close(relayEnd);
    }
    void run() {
        constexpr size_t batch = 131'072;
        std::vector<char> buffer(batch);
        for (;;) {
            size_t have = 0;
            while (have < batch) {
                ssize_t n = ::read(pty.master, buffer.data() + have, batch - have);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                have += size_t(n);
                pollfd more{pty.master, POLLIN, 0};
                if (::poll(&more, 1, 0) != 1) break;
            }
            if (!writeAll(relayEnd, std::string_view(buffer.data(), have))) return;
        }
    }
    double burst(size_t printed, BurstCPU& cpu) override {
        double relay0 = relayCPU();
        double reader0 = ownThreadCPU(), rest0 = reader0 + tasksCPU(pty.pid);
        writeAll(pty.master, "g");
        double timed = 0;
        double s = timedBurst(client, outputBytes(printed), timed);
        double relay = relayCPU() - relay0;
        cpu.reader += ownThreadCPU() - reader0;
        cpu.relay += relay;
        cpu.whole += relay + ownThreadCPU() + tasksCPU(pty.pid) - rest0;
        return timed / s / 1048576;
    }
};

OnePane onePaneRounds(int rounds, size_t burst, Daemon& daemon, Daemon* reference, bool withRelay) {
    OnePane o;
    // Sides: 0 raw, 1 daemon, then the reference and the relay when asked for.
    std::vector<std::unique_ptr<BurstPane>> panes;
    panes.push_back(std::make_unique<RawBurst>(burst));
    panes.push_back(std::make_unique<DaemonBurst>(daemon, burst));
    int referenceSide = -1, relaySide = -1;
    if (reference) {
        referenceSide = int(panes.size());
        panes.push_back(std::make_unique<DaemonBurst>(*reference, burst));
    }
    if (withRelay) {
        relaySide = int(panes.size());
        panes.push_back(std::make_unique<RelayBurst>(burst));
    }
    int sides = int(panes.size());
    std::vector<BurstCPU> cpu(static_cast<size_t>(sides));
    BurstCPU unused;
    // Past the first fill of the replay rings and of every buffer on the way.
    for (int warm = 0; warm < 2; ++warm)
        for (auto& p : panes) p->burst(burst, unused);
    std::vector<int> order(static_cast<size_t>(sides));
    for (int i = 0; i < sides; ++i) order[size_t(i)] = i;
    for (int r = 0; r < rounds; ++r) {
        o.sawLoad(loadNow());
        // Every order of the sides in turn.
        if (r > 0) std::next_permutation(order.begin(), order.end());
        std::vector<double> rate(size_t(sides), 0.0);
        for (int side : order) rate[size_t(side)] = panes[size_t(side)]->burst(burst, cpu[size_t(side)]);
        o.raw.push_back(rate[0]);
        o.daemon.push_back(rate[1]);
        o.daemonRatio.push_back(rate[1] / rate[0]);
        if (referenceSide >= 0) {
            o.reference.push_back(rate[size_t(referenceSide)]);
            o.referenceRatio.push_back(rate[size_t(referenceSide)] / rate[0]);
            o.daemonOverReference.push_back(rate[1] / rate[size_t(referenceSide)]);
        }
        if (relaySide >= 0) {
            o.relay.push_back(rate[size_t(relaySide)]);
            o.relayRatio.push_back(rate[size_t(relaySide)] / rate[0]);
            o.daemonOverRelay.push_back(rate[1] / rate[size_t(relaySide)]);
        }
    }
    o.sawLoad(loadNow());
    double gib = double(outputBytes(burst)) * rounds / 1073741824;
    o.rawCPU = cpu[0].whole / gib;
    o.daemonCPU = cpu[1].whole / gib;
    o.daemonRelayCPU = cpu[1].relay / gib;
    o.rawReaderCPU = cpu[0].reader / gib;
    o.daemonReaderCPU = cpu[1].reader / gib;
    if (referenceSide >= 0) {
        o.referenceCPU = cpu[size_t(referenceSide)].whole / gib;
        o.referenceRelayCPU = cpu[size_t(referenceSide)].relay / gib;
    }
    if (relaySide >= 0) {
        o.bareRelayCPU = cpu[size_t(relaySide)].whole / gib;
        o.bareRelayOwnCPU = cpu[size_t(relaySide)].relay / gib;
    }
    return o;
}

// The same, with every side streaming at once: each pane prints without end, and the bytes each
// side read are counted in windows of `window` seconds. Sides that stream side by side meet the
// same load at the same moment, which sides taking turns do not on a machine whose load changes
// within a second.
OnePane onePaneTogether(int windows, double window, Daemon& daemon, Daemon* reference) {
    OnePane o;
    RawPTY raw({"--lines", "0"});
    std::vector<int> fds{raw.master};
    std::vector<pid_t> programs{raw.pid};
    std::vector<Daemon*> daemons{&daemon};
    if (reference) daemons.push_back(reference);
    for (Daemon* d : daemons) {
        programs.push_back(d->spawn("together", {self, "--lines", "0"}));
        fds.push_back(attachReady(*d, "together"));
    }
    size_t n = fds.size();
    std::vector<std::atomic<uint64_t>> counts(n);
    std::atomic<bool> stop{false};
    std::vector<std::atomic<pid_t>> readerThreads(n);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < n; ++i)
        readers.emplace_back([&, i] {
            readerThreads[i] = pid_t(::syscall(SYS_gettid));
            readUntil(
                fds[i], [&](std::string_view s) {
                    counts[i].fetch_add(s.size(), std::memory_order_relaxed);
                    return stop.load(std::memory_order_relaxed);
                },
                std::chrono::seconds(3600));
        });
    writeAll(raw.master, "g");
    for (Daemon* d : daemons) d->sendKeys("together", "g");
    for (Daemon* d : daemons) d->takeWriteAnswer();
    auto counted = [&] {
        std::vector<uint64_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = counts[i].load(std::memory_order_relaxed);
        return v;
    };
    // Every side past its first fill of the ring and the buffers on the way.
    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto v = counted();
        if (*std::min_element(v.begin(), v.end()) >= (uint64_t(4) << 20)) break;
        if (Clock::now() > deadline) fail("the side-by-side streams did not get going");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Each side's CPU: its reading thread and its program, and the daemon's every thread.
    auto relayCPU = [&](size_t side) { return side == 0 ? 0.0 : tasksCPU(daemons[side - 1]->pid()); };
    auto sideCPU = [&](size_t side) { return threadRunTime(readerThreads[side]) + tasksCPU(programs[side]) + relayCPU(side); };
    std::vector<double> cpu0, relay0;
    for (size_t i = 0; i < n; ++i) {
        cpu0.push_back(sideCPU(i));
        relay0.push_back(relayCPU(i));
    }
    auto before = counted();
    auto first = before;
    for (int w = 0; w < windows; ++w) {
        o.sawLoad(loadNow());
        auto t = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(window));
        auto after = counted();
        double s = secondsSince(t);
        double rate[3]{};
        for (size_t i = 0; i < n; ++i) rate[i] = double(after[i] - before[i]) / s / 1048576;
        before = after;
        o.raw.push_back(rate[0]);
        o.daemon.push_back(rate[1]);
        o.daemonRatio.push_back(rate[1] / rate[0]);
        if (reference) {
            o.reference.push_back(rate[2]);
            o.referenceRatio.push_back(rate[2] / rate[0]);
            o.daemonOverReference.push_back(rate[1] / rate[2]);
        }
    }
    o.sawLoad(loadNow());
    for (size_t i = 0; i < n; ++i) {
        double gib = double(before[i] - first[i]) / 1073741824;
        double whole = (sideCPU(i) - cpu0[i]) / gib, relay = (relayCPU(i) - relay0[i]) / gib;
        if (i == 0) o.rawCPU = whole;
        if (i == 1) o.daemonCPU = whole, o.daemonRelayCPU = relay;
        if (i == 2) o.referenceCPU = whole, o.referenceRelayCPU = relay;
    }
    stop = true;
    for (Daemon* d : daemons) d->close("together");
    for (size_t i = 1; i < n; ++i) ::shutdown(fds[i], SHUT_RDWR);
    ::kill(raw.pid, SIGKILL);
    for (auto& r : readers) r.join();
    for (size_t i = 1; i < n; ++i) ::close(fds[i]);
    return o;
}

// "median (95% interval of the median)  [p25 - p75]  min - max" of a set of ratios. The
// interval is distribution-free: the order statistics around the middle that hold the true
// median with 95% confidence.
struct MedianInterval {
    double low = 0, high = 0;
};
MedianInterval medianInterval(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    double n = double(v.size()), half = 0.98 * std::sqrt(n);
    auto at = [&](double rank) { return v[size_t(std::clamp(rank, 0.0, n - 1))]; };
    return {at(std::floor(n / 2 - half)), at(std::ceil(n / 2 + half) - 1)};
}
std::string spread(std::vector<double> v) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    MedianInterval i = medianInterval(v);
    char b[128];
    std::snprintf(b, sizeof b, "%6.3f (%5.3f - %5.3f)  [%5.3f - %5.3f]  %5.3f - %5.3f", median(v), i.low, i.high,
                  quantile(v, 0.25), quantile(v, 0.75), v.front(), v.back());
    return b;
}

}  // namespace
