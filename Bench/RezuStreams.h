#pragma once
// RezuBench's streams: panes read to a fixed end or counted in a window while every pane prints,
// raw PTYs, the daemon and a bare relay, and raw and daemon runs paired.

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

// ---- streaming: N panes, raw or through the daemon ----

struct StreamRun {
    double seconds = 0, cpu = 0, bytes = 0;
    double slowest = 1;  // the least any pane delivered, over the mean
};

// What every streaming pane prints before the clock starts: more than its replay ring holds, so
// that the runs measure panes that have been streaming a while, not the first fill of fresh
// rings (0 with --cold).
size_t streamWarm = (size_t(5) << 18);

std::vector<std::string> linesArgs(size_t perPane) {
    std::vector<std::string> args{"--lines", std::to_string(perPane)};
    if (streamWarm > 0) args.insert(args.end(), {"--warm", std::to_string(streamWarm)});
    return args;
}

// Every reader on its own thread; the clock runs from the go bytes to the last byte read. With
// a warm-up, `go` is called twice: once for the warm-up output, read before the clock starts.
StreamRun readAll(const std::vector<int>& fds, size_t bytes, const std::function<void()>& go,
                  const std::function<double()>& cpuNow) {
    std::atomic<int> failed{0};
    std::atomic<int> ready{0};
    std::atomic<bool> start{false};
    std::vector<std::thread> readers;
    size_t warmBytes = streamWarm > 0 ? outputBytes(streamWarm) : 0;
    for (int fd : fds)
        readers.emplace_back([&, fd] {
            readBuffer();  // made and touched before the clock starts
            if (warmBytes > 0 && !readBytes(fd, warmBytes)) failed++;
            ready++;
            while (!start) std::this_thread::yield();
            if (!readBytes(fd, bytes)) failed++;
        });
    if (warmBytes > 0) go();
    while (ready < int(fds.size())) std::this_thread::yield();
    double cpu = cpuNow();
    auto t = Clock::now();
    start = true;
    go();
    for (auto& r : readers) r.join();
    StreamRun run{secondsSince(t), cpuNow() - cpu, double(bytes * fds.size())};
    if (failed) fail(std::to_string(failed.load()) + " stream readers stopped early");
    return run;
}

StreamRun rawStream(int panes, size_t perPane) {
    std::vector<std::unique_ptr<RawPTY>> ptys;
    for (int i = 0; i < panes; ++i) ptys.push_back(std::make_unique<RawPTY>(linesArgs(perPane)));
    std::vector<int> fds;
    std::vector<pid_t> programs;
    for (auto& p : ptys) {
        fds.push_back(p->master);
        programs.push_back(p->pid);
    }
    return readAll(
        fds, outputBytes(perPane), [&] { for (auto& p : ptys) writeAll(p->master, "g"); },
        [&] { return selfCPU() + tasksCPU(programs); });
}

StreamRun daemonStream(Daemon& d, int panes, size_t perPane) {
    std::vector<int> fds;
    std::vector<pid_t> programs{d.pid()};
    for (int i = 0; i < panes; ++i) {
        std::string pane = "s" + std::to_string(i);
        std::vector<std::string> command{self};
        for (auto& a : linesArgs(perPane)) command.push_back(a);
        programs.push_back(d.spawn(pane, command));
        fds.push_back(attachReady(d, pane));
    }
    StreamRun run = readAll(
        fds, outputBytes(perPane),
        [&] {
            for (int i = 0; i < panes; ++i) d.sendKeys("s" + std::to_string(i), "g");
        },
        [&] { return selfCPU() + tasksCPU(programs); });
    for (int i = 0; i < panes * (streamWarm > 0 ? 2 : 1); ++i) d.takeWriteAnswer();
    for (int fd : fds) ::close(fd);
    for (int i = 0; i < panes; ++i) d.close("s" + std::to_string(i));
    return run;
}

// ---- many panes at once: the bytes read in a window while every pane streams ----

// Children print without end. Once every pane has delivered `streamWarm` bytes (more than its
// replay ring holds; none with --cold), the bytes read in a window of `windowSeconds` are
// counted. Every pane streams throughout the window, so the figure is the rate of that many
// panes at once: a run read to a fixed end instead ends with fewer and fewer panes still
// printing, and so measures how unevenly the panes were served as much as how fast.
double windowSeconds = 2;

// Readers on threads of their own, one per descriptor. `stopAll` ends every stream once the
// readers have been told to stop.
StreamRun streamWindow(const std::vector<int>& fds, const std::function<void()>& go,
                       const std::function<double()>& cpuNow, const std::function<void()>& stopAll) {
    size_t n = fds.size();
    std::vector<std::atomic<uint64_t>> counts(n);
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::vector<std::thread> readers;
    for (size_t i = 0; i < n; ++i)
        readers.emplace_back([&, i] {
            readBuffer();  // made and touched before the window opens
            bool ended = !readUntil(
                fds[i], [&](std::string_view s) {
                    counts[i].fetch_add(s.size(), std::memory_order_relaxed);
                    return stop.load(std::memory_order_relaxed);
                },
                std::chrono::seconds(600));
            if (ended && !stop) failed++;
        });
    auto counted = [&] {
        std::vector<uint64_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = counts[i].load(std::memory_order_relaxed);
        return v;
    };
    go();
    size_t warm = streamWarm > 0 ? outputBytes(streamWarm) : 1;
    auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto v = counted();
        if (*std::min_element(v.begin(), v.end()) >= warm || failed || Clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    double cpu0 = cpuNow();
    auto t0 = Clock::now();
    auto before = counted();
    std::this_thread::sleep_for(std::chrono::duration<double>(windowSeconds));
    auto after = counted();
    double seconds = secondsSince(t0);
    double cpu1 = cpuNow();
    stop = true;
    stopAll();
    for (auto& r : readers) r.join();
    if (failed) fail(std::to_string(failed.load()) + " stream readers stopped early");
    StreamRun run{seconds, cpu1 - cpu0, 0, 0};
    double least = 1e300;
    for (size_t i = 0; i < n; ++i) {
        double got = double(after[i] - before[i]);
        run.bytes += got;
        least = std::min(least, got);
    }
    if (run.bytes <= 0 || *std::min_element(before.begin(), before.end()) < warm) fail("streams did not get going");
    run.slowest = least / (run.bytes / double(n));
    return run;
}

StreamRun rawWindow(int panes) {
    std::vector<std::unique_ptr<RawPTY>> ptys;
    for (int i = 0; i < panes; ++i) ptys.push_back(std::make_unique<RawPTY>(std::vector<std::string>{"--lines", "0"}));
    std::vector<int> fds;
    std::vector<pid_t> programs;
    for (auto& p : ptys) {
        fds.push_back(p->master);
        programs.push_back(p->pid);
    }
    return streamWindow(
        fds, [&] { for (auto& p : ptys) writeAll(p->master, "g"); }, [&] { return selfCPU() + tasksCPU(programs); },
        [&] { for (auto& p : ptys) ::kill(p->pid, SIGKILL); });  // the masters then read as ended
}

StreamRun daemonWindow(Daemon& d, int panes) {
    std::vector<int> fds;
    std::vector<pid_t> programs{d.pid()};
    for (int i = 0; i < panes; ++i) {
        std::string pane = "w" + std::to_string(i);
        programs.push_back(d.spawn(pane, {self, "--lines", "0"}));
        fds.push_back(attachReady(d, pane));
    }
    StreamRun run = streamWindow(
        fds, [&] { for (int i = 0; i < panes; ++i) d.sendKeys("w" + std::to_string(i), "g"); },
        [&] { return selfCPU() + tasksCPU(programs); },
        [&] {
            for (int i = 0; i < panes; ++i) d.takeWriteAnswer();
            for (int i = 0; i < panes; ++i) d.close("w" + std::to_string(i));
            // A closed pane leaves its attached connection open and silent.
            for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
        });
    for (int fd : fds) ::close(fd);
    return run;
}

// The least any relay between a terminal and a client costs here: the daemon's loop layout (a
// loop of its own for each pane up to one and a half per processor, at most 16, then shared;
// the daemon's own rule, which it keeps to itself, restated here; a pane alone on its loop
// read until its terminal is empty, a shared one until a read comes back short) with none of its
// rules: a small buffer per pane that stays in cache instead of the replay ring, every read sent
// on at once with a blocking send, no hold, no client queue.
// --relay-loops N gives it N loops instead (N >= panes: a loop for every pane).
int relayLoops = 0;
StreamRun relayWindow(int panes, int processors) {
    std::vector<std::unique_ptr<RawPTY>> ptys;
    for (int i = 0; i < panes; ++i) ptys.push_back(std::make_unique<RawPTY>(std::vector<std::string>{"--lines", "0"}));
    std::vector<int> clients, relayEnds;
    for (int i = 0; i < panes; ++i) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
        clients.push_back(pair[0]);
        relayEnds.push_back(pair[1]);
        ::fcntl(ptys[size_t(i)]->master, F_SETFL, ::fcntl(ptys[size_t(i)]->master, F_GETFL) | O_NONBLOCK);
    }
    int layout = std::clamp(processors + processors / 2, 1, 16);
    int loops = std::max(1, std::min(panes, relayLoops > 0 ? relayLoops : layout));
    std::atomic<bool> stopRelays{false};
    std::atomic<int> failed{0};
    std::mutex tidLock;
    std::vector<pid_t> tids;
    std::vector<std::thread> relays;
    for (int l = 0; l < loops; ++l)
        relays.emplace_back([&, l] {
            {
                std::lock_guard lock(tidLock);
                tids.push_back(pid_t(::syscall(SYS_gettid)));
            }
            std::vector<int> mine;
            for (int i = l; i < panes; i += loops) mine.push_back(i);
            bool alone = mine.size() == 1;
            int ep = ::epoll_create1(EPOLL_CLOEXEC);
            for (int i : mine) {
                epoll_event e{EPOLLIN | EPOLLET, {}};
                e.data.u32 = uint32_t(i);
                ::epoll_ctl(ep, EPOLL_CTL_ADD, ptys[size_t(i)]->master, &e);
            }
            constexpr size_t bufferSize = 65'536;
            std::vector<std::vector<char>> buffers{size_t(panes)};
            for (int i : mine) buffers[size_t(i)].assign(bufferSize, 1);
            std::vector<int> again;  // read to the buffer's end: more may wait with no new edge
            std::vector<int> ready;   // kept between rounds, so that the hot path allocates nothing
            while (!stopRelays.load(std::memory_order_relaxed)) {
                epoll_event events[64];
                int n = ::epoll_wait(ep, events, 64, again.empty() ? 100 : 0);
                ready.clear();
                ready.swap(again);
                for (int k = 0; k < n; ++k)
                    if (std::find(ready.begin(), ready.end(), int(events[k].data.u32)) == ready.end()) ready.push_back(int(events[k].data.u32));
                for (int i : ready) {
                    char* b = buffers[size_t(i)].data();
                    size_t have = 0;
                    while (have < bufferSize) {
                        size_t asked = bufferSize - have;
                        ssize_t r = ::read(ptys[size_t(i)]->master, b + have, asked);
                        if (r <= 0) break;
                        have += size_t(r);
                        if (!alone && size_t(r) < asked) break;
                    }
                    if (have == bufferSize) again.push_back(i);
                    size_t sent = 0;
                    while (sent < have) {
                        ssize_t w = ::send(relayEnds[size_t(i)], b + sent, have - sent, MSG_NOSIGNAL);
                        if (w <= 0) break;
                        sent += size_t(w);
                    }
                    if (sent < have && !stopRelays) failed++;
                }
            }
            ::close(ep);
        });
    while ([&] { std::lock_guard lock(tidLock); return tids.size() < size_t(loops); }()) std::this_thread::yield();
    std::vector<pid_t> programs;
    for (auto& p : ptys) programs.push_back(p->pid);
    StreamRun run = streamWindow(
        clients, [&] { for (auto& p : ptys) writeAll(p->master, "g"); },
        [&] { return selfCPU() + tasksCPU(programs); },
        [&] {
            stopRelays = true;
            for (int fd : clients) ::shutdown(fd, SHUT_RDWR);  // a relay blocked in a send gives up
            for (auto& r : relays) r.join();
        });
    for (int fd : clients) ::close(fd);
    for (int fd : relayEnds) ::close(fd);
    if (failed) fail("relay sends failed");
    return run;
}

// Raw and daemon runs in adjacent pairs, the order turned round every other pair (raw first,
// then daemon first), so that a slow drift of the machine weighs on both sides alike. Each pair
// gives a ratio; `side` runs only one of them (for profiling). Rates in MiB/s, CPU in s/GiB.
enum class Side { both, raw, daemon };
struct Paired {
    std::vector<double> rawRate, daemonRate, rawCPU, daemonCPU, rateRatios, cpuRatios, rawSlowest, daemonSlowest;
};
Paired paired(int repeats, Side side, const std::function<StreamRun()>& raw, const std::function<StreamRun()>& daemon) {
    Paired p;
    auto rate = [](const StreamRun& r) { return r.bytes / r.seconds / 1048576; };
    auto cpu = [](const StreamRun& r) { return r.cpu / (r.bytes / 1073741824); };
    for (int r = 0; r < repeats; ++r) {
        StreamRun a{}, b{};
        bool rawFirst = r % 2 == 0;
        if (rawFirst && side != Side::daemon) a = raw();
        if (side != Side::raw) b = daemon();
        if (!rawFirst && side != Side::daemon) a = raw();
        if (side != Side::daemon) {
            p.rawRate.push_back(rate(a));
            p.rawCPU.push_back(cpu(a));
            p.rawSlowest.push_back(a.slowest);
        }
        if (side != Side::raw) {
            p.daemonRate.push_back(rate(b));
            p.daemonCPU.push_back(cpu(b));
            p.daemonSlowest.push_back(b.slowest);
        }
        if (side == Side::both) {
            p.rateRatios.push_back(rate(b) / rate(a));
            p.cpuRatios.push_back(cpu(b) / cpu(a));
        }
    }
    return p;
}

}  // namespace
