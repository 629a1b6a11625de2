// Terminal-session daemon against raw PTYs and tmux, in one run on one machine. Every figure is
// the median of repeated runs, raw and daemon runs alternated, and is shown as a ratio to its
// reference measured in the same run:
//   - one pane of coloured lines (SGR colours, 80-140 columns, newlines) read by the same reader,
//     raw and daemon (and with --reference the second daemon, with --relay a bare relay thread of
//     this process): bursts in rounds whose order turns, or with --together every side streaming at the same time, counted in windows; the
//     median ratio with its 95% interval and spread (a target counts as met when the interval's low
//     end reaches it), each side's CPU per GiB and the load average seen during the rounds;
//   - 10, 50 and 100 panes streaming at once against raw PTYs read by one thread each: the bytes
//     read in a window while every pane prints, with the CPU time per MiB of each side and how far
//     the slowest pane fell behind; with --relay also a bare
//     relay (the daemon's loop layout and nothing else) against raw PTYs, so that what any relay
//     costs on this machine stands beside what the daemon costs;
//   - a second client's hello while one attached client reads 64 KiB a second from a `yes`
//     pane, and while 100 panes stream to 100 attached clients, against an idle daemon; with
//     --reference, the hellos beside 100 streams also from a second daemon binary (an older
//     build, say), the two alternated --repeats times;
//   - keystroke echo, alone and beside 100 panes streaming to their clients (with --reference
//     also beside each count of --panes, the two daemons alternated --repeats times), a full 1 MiB
//     replay, and resident memory per pane after it printed 2 MiB and per idle pane that
//     printed a prompt, next to tmux (control mode) where it has one.
//
//   RezuBench [--mib 128] [--repeats 5] [--keys 3000] [--daemon PATH] [--reference PATH] [--no-tmux]
//             [--only one,many,hello,echo,replay,memory] [--panes 10,50,100] [--side both|raw|daemon]
//             [--show-pairs] [--relay] [--relay-loops N] [--cold] [--window 2] [--to-end] [--load N]
//             [--load-sessions each|one] [--rounds 200] [--burst-mib 8] [--together] [--paced MIBPS]
//
// --paced R has the one-pane rounds take each burst at R MiB/s, 64 KiB a read, on every side: a
// client slower than the program, as the application is in a flood, where the terminal is read in
// the short pieces the program refills it with. The raw row's CPU is the reading thread's own.
//
// --load N runs N processes that spin without end, each in a session of its own (as programs
// started from other terminals are; --load-sessions one: all in one session, as a build's jobs
// started from one terminal), for as long as the measured sections run: a busy machine that is
// the same in every run.
//
// Stream runs are preceded by a warm-up (each pane prints more than its replay ring holds before
// the clock starts); --cold measures fresh panes from their first byte instead. --mib is what the
// one-pane run prints with --side raw or daemon (with both sides it runs --rounds rounds of a
// --burst-mib burst, or with --together --rounds windows); --window the seconds the many-pane
// runs and the --together windows count; --to-end has the many-pane
// runs print --mib in all and stops their clock at the last byte instead (no relay then).
//
// Every side's CPU is counted alike, for every process of it: the reading threads, the panes'
// programs and the relay between them (the daemon's every thread, or the bare relay's threads).
//
// The program is also its own child: --bursts N (print N bytes of coloured lines for every go
// byte), --lines N [--warm W] (print N bytes of coloured lines after
// a go byte, 0: for ever; with W, W bytes after the first go byte and N after a second),
// --prompt (print a prompt, then idle), --echo (send every byte back) and --hellos SOCKET N (the
// hello client: N hellos, each one's seconds on a line).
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
#include "RezuLatency.h"
#include "RezuOnePane.h"
#include "RezuStreams.h"

namespace {

// ---- the child modes ----

// No echo and no line editing on input (the go byte), output processed as a terminal does.
void quietInput(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        t.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &t);
    }
}

bool printLines(size_t total) {
    const std::string& p = colouredLines();
    while (total > 0) {
        size_t n = std::min(total, p.size());
        if (!writeAll(1, std::string_view(p.data(), n))) return false;
        total -= n;
    }
    return true;
}

// With `warm`, the first go byte prints that much and the second the measured `total`.
int linesMain(size_t total, bool wait, size_t warm) {
    quietInput(0);
    char go = 0;
    if (wait) {
        writeAll(1, "R");
        if (::read(0, &go, 1) != 1) return 1;
    }
    if (warm > 0 && (!printLines(warm) || ::read(0, &go, 1) != 1)) return 1;
    const std::string& p = colouredLines();
    bool forever = total == 0;
    while (forever || total > 0) {
        size_t n = forever ? p.size() : std::min(total, p.size());
        if (!writeAll(1, std::string_view(p.data(), n))) return 1;
        if (!forever) total -= n;
    }
    // Stay until told to go, so no output is lost with a closing terminal.
    while (::read(0, &go, 1) > 0) {}
    return 0;
}

// Prints `burst` bytes of coloured lines for every go byte.
int burstsMain(size_t burst) {
    quietInput(0);
    writeAll(1, "R");
    char go = 0;
    while (::read(0, &go, 1) == 1)
        if (!printLines(burst)) return 1;
    return 0;
}

int promptMain() {
    quietInput(0);
    writeAll(1, "\x1b[1;32muser@host\x1b[0m:\x1b[1;34m~/project\x1b[0m$ ");
    char c;
    while (::read(0, &c, 1) > 0) {}
    return 0;
}

int echoMain() {
    termios t{};
    if (::tcgetattr(0, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(0, TCSANOW, &t);
    }
    writeAll(1, "R");
    char buffer[256];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) return 0;
        writeAll(1, std::string_view(buffer, size_t(n)));
    }
}

// Processes that spin without end: the load of a busy machine. Each in a session of its own, as
// programs started from different terminals are, or all in one (a build's jobs in one terminal),
// which the kernel's session groups weigh as one program.
std::vector<pid_t> startHogs(int count, bool oneSession) {
    std::vector<pid_t> hogs;
    auto spin = [] {
        // Never outlive the bench (or the session's first spinner), however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile uint64_t turns = 0;
        for (;;) turns = turns + 1;
    };
    for (int i = 0; i < (oneSession ? std::min(count, 1) : count); ++i) {
        pid_t pid = ::fork();
        if (pid < 0) fail("fork a load process");
        if (pid == 0) {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() == 1) ::_exit(0);
            if (oneSession)
                for (int k = 1; k < count; ++k)
                    if (::fork() == 0) spin();
            spin();
        }
        hogs.push_back(pid);
        // The spinners of a session share its process group.
        cleanups.push_back([pid] { ::kill(-pid, SIGKILL); ::waitpid(pid, nullptr, 0); });
    }
    return hogs;
}

// ---- report ----

std::string ms(double seconds) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f ms", seconds * 1000);
    return b;
}
double mibPerSecond(double bytes, double seconds) { return bytes / seconds / 1048576; }
const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--lines") {
        bool warm = args.size() >= 4 && args[2] == "--warm";
        return linesMain(std::stoull(args[1]), !(args.size() >= 3 && args[2] == "--no-wait"), warm ? std::stoull(args[3]) : 0);
    }
    if (args.size() >= 2 && args[0] == "--bursts") return burstsMain(std::stoull(args[1]));
    if (!args.empty() && args[0] == "--prompt") return promptMain();
    if (!args.empty() && args[0] == "--echo") return echoMain();
    if (args.size() >= 3 && args[0] == "--hellos") return hellosMain(args[1], std::stoi(args[2]));

    self = fs::canonical("/proc/self/exe").string();
    size_t mib = 128;
    int keys = 3'000, repeats = 5;
    bool withTmux = true;
    std::string only;
    std::vector<int> paneCounts{10, 50, 100};
    Side side = Side::both;
    bool showPairs = false;
    bool toEnd = false;
    bool withRelay = false;  // a bare relay beside the daemon, paired with raw PTYs of its own
    int load = 0;            // processes spinning throughout the measured sections
    int rounds = 200;        // of the one-pane run: its interval narrows as the root of their number
    bool together = false;   // the one-pane sides stream at once, counted in windows
    size_t burstMiB = 8;     // printed by each side in a round of the one-pane run
    std::vector<pid_t> hogs;
    bool loadOneSession = false;
    std::string daemonBinary = (fs::path(self).parent_path().parent_path() / "bin/kestrune-ptyd").string();
    std::string referenceBinary;
    for (size_t i = 0; i < args.size(); ++i) {
        auto next = [&]() -> std::string {
            if (i + 1 >= args.size()) fail("missing value for " + args[i]);
            return args[++i];
        };
        if (args[i] == "--mib") mib = std::stoul(next());
        else if (args[i] == "--keys") keys = std::stoi(next());
        else if (args[i] == "--repeats") repeats = std::max(1, std::stoi(next()));
        else if (args[i] == "--daemon") daemonBinary = next();
        else if (args[i] == "--reference") referenceBinary = next();
        else if (args[i] == "--no-tmux") withTmux = false;
        else if (args[i] == "--show-pairs") showPairs = true;
        else if (args[i] == "--relay") withRelay = true;
        else if (args[i] == "--cold") streamWarm = 0;
        else if (args[i] == "--to-end") toEnd = true;
        else if (args[i] == "--together") together = true;
        else if (args[i] == "--rounds") rounds = std::max(1, std::stoi(next()));
        else if (args[i] == "--burst-mib") burstMiB = std::max<size_t>(1, std::stoul(next()));
        else if (args[i] == "--paced") pacedMiBps = std::max(0.0, std::stod(next()));
        else if (args[i] == "--load") load = std::max(0, std::stoi(next()));
        else if (args[i] == "--load-sessions") {
            std::string which = next();
            if (which != "one" && which != "each") fail("--load-sessions takes one or each");
            loadOneSession = which == "one";
        }
        else if (args[i] == "--window") windowSeconds = std::max(0.1, std::stod(next()));
        else if (args[i] == "--relay-loops") {
            withRelay = true;
            relayLoops = std::max(1, std::stoi(next()));
        }
        else if (args[i] == "--side") {
            std::string which = next();
            if (which == "raw") side = Side::raw;
            else if (which == "daemon") side = Side::daemon;
            else if (which != "both") fail("--side takes raw, daemon or both");
        }
        else if (args[i] == "--only") only = "," + next() + ",";
        else if (args[i] == "--panes") {
            paneCounts.clear();
            std::string list = next();
            for (size_t at = 0; at < list.size();) {
                size_t comma = std::min(list.find(',', at), list.size());
                paneCounts.push_back(std::max(1, std::stoi(list.substr(at, comma - at))));
                at = comma + 1;
            }
        }
        else fail("unknown option " + args[i]);
    }
    if (!fs::exists(daemonBinary)) fail("no daemon at " + daemonBinary + " (use --daemon PATH)");
    if (!referenceBinary.empty() && !fs::exists(referenceBinary)) fail("no reference daemon at " + referenceBinary);
    if (withTmux && runToEnd({"tmux", "-V"}) != 0) {
        std::printf("tmux not found: measuring without it\n");
        withTmux = false;
    }
    // Enough descriptors for 100 panes and their readers on both sides.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    size_t total = mib << 20;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    int processors = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("RezuBench: %.1f s windows with many panes, %d repeats (raw and daemon alternated), %d keystrokes, %d\n"
                "processors; %s\n\n",
                windowSeconds, repeats, keys, processors,
                streamWarm > 0 ? "every streaming pane prints 1.25 MiB before it is measured (--cold: none)"
                               : "streaming panes are measured from their first byte (--cold)");
    if (load > 0) {
        hogs = startHogs(load, loadOneSession);
        std::printf("Load: %d processes spinning without end, %s, throughout the run\n\n", load,
                    loadOneSession ? "all in one session" : "each in a session of its own");
    }
    std::fflush(stdout);

    Daemon daemon(daemonBinary);
    auto want = [&](const char* section) { return only.empty() || only.find("," + std::string(section) + ",") != std::string::npos; };
    std::optional<Tmux> tmux;
    if (withTmux && (want("one") || want("echo"))) tmux.emplace();

    if (want("one")) {
        std::vector<double> tmuxOne;
        double rawMedian = 0;
        if (side == Side::both && together)
            std::printf("One pane of coloured lines: every side streaming at the same time, the bytes each read counted in\n"
                        "%d windows of %.1f s\n",
                        rounds, windowSeconds);
        else if (side == Side::both)
            std::printf("One pane of coloured lines: %d rounds of a %zu MiB burst on every side in an order that turns, each\n"
                        "timed from its first byte to its last, on panes kept from round to round\n",
                        rounds, burstMiB);
        if (side == Side::both && !together && pacedMiBps > 0)
            std::printf("each burst taken at %.0f MiB/s, %zu KiB a read (--paced): a reader slower than the program\n", pacedMiBps,
                        pacedReadBytes >> 10);
        else if (side != Side::both)
            std::printf("One pane of coloured lines (%zu MiB printed, %d runs)\n", mib, repeats);
        if (side == Side::both)
            std::printf("CPU counts every process of a side: the reading thread, the pane's program and the relay between\n"
                        "them (every thread of the daemon); the target is met when the 95%% interval's low end reaches it\n");
        if (side == Side::both) {
            std::optional<Daemon> reference;
            if (!referenceBinary.empty()) reference.emplace(referenceBinary);
            OnePane o = together ? onePaneTogether(rounds, windowSeconds, daemon, reference ? &*reference : nullptr)
                                 : onePaneRounds(rounds, burstMiB << 20, daemon, reference ? &*reference : nullptr, withRelay);
            rawMedian = median(o.raw);
            std::printf("  load average over the last minute, seen at each %s: %.1f - %.1f\n", together ? "window" : "round",
                        o.leastLoad, o.mostLoad);
            std::printf("                      MiB/s  CPU s/GiB (relay)   ratio of each %s: median (95%% interval)  [p25 - p75]  min - max\n",
                        together ? "window" : "round");
            std::printf("  raw PTY          %8.0f  %9.2f          \n", rawMedian, o.rawCPU);
            std::printf("  kestrune-ptyd    %8.0f  %9.2f (%5.2f)  daemon / raw      %s  (target >= 0.95: %s)\n", median(o.daemon),
                        o.daemonCPU, o.daemonRelayCPU, spread(o.daemonRatio).c_str(),
                        verdict(medianInterval(o.daemonRatio).low >= 0.95));
            std::printf("                                         CPU per GiB, daemon side / raw side: %.3f\n",
                        o.rawCPU > 0 ? o.daemonCPU / o.rawCPU : 0);
            if (o.rawReaderCPU > 0)
                std::printf("                                         of which the reading thread: raw %.2f, daemon side %.2f s/GiB\n",
                            o.rawReaderCPU, o.daemonReaderCPU);
            if (reference) {
                std::printf("  reference        %8.0f  %9.2f (%5.2f)  reference / raw   %s\n", median(o.reference),
                            o.referenceCPU, o.referenceRelayCPU, spread(o.referenceRatio).c_str());
                std::printf("                                              daemon / reference  %s\n",
                            spread(o.daemonOverReference).c_str());
                std::printf("  reference: %s\n", referenceBinary.c_str());
            }
            if (!o.relayRatio.empty()) {
                std::printf("  bare relay       %8.0f  %9.2f (%5.2f)  relay / raw       %s\n", median(o.relay), o.bareRelayCPU,
                            o.bareRelayOwnCPU, spread(o.relayRatio).c_str());
                std::printf("                                              daemon / relay     %s\n", spread(o.daemonOverRelay).c_str());
            }
            if (showPairs) {
                std::printf("  rounds, daemon / raw:");
                for (double x : o.daemonRatio) std::printf(" %.3f", x);
                if (reference) {
                    std::printf("\n  rounds, reference / raw:");
                    for (double x : o.referenceRatio) std::printf(" %.3f", x);
                }
                std::printf("\n");
            }
        } else {
            Paired p = paired(repeats, side, [&] { return rawStream(1, total); }, [&] { return daemonStream(daemon, 1, total); });
            rawMedian = median(p.rawRate);
            if (side == Side::raw) std::printf("  raw PTY          %8.0f MiB/s\n", rawMedian);
            else std::printf("  kestrune-ptyd    %8.0f MiB/s  %.2f CPU s/GiB\n", median(p.daemonRate), median(p.daemonCPU));
        }
        if (tmux) {
            for (int r = 0; r < repeats; ++r) tmuxOne.push_back(tmuxThroughput(*tmux, tmuxStreamBytes(total)));
            double tRate = mibPerSecond(double(outputBytes(tmuxStreamBytes(total))), median(tmuxOne));
            std::printf("  tmux -C          %8.1f MiB/s  = %.3fx raw (%zu MiB printed)\n", tRate,
                        rawMedian > 0 ? tRate / rawMedian : 0, tmuxStreamBytes(total) >> 20);
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    if (want("many")) {
        if (toEnd)
            std::printf("Panes streaming at once: %zu MiB in all, the clock stopped at the last byte of the last pane (--to-end),\n"
                        "one reader thread per pane (medians of %d; ratios are medians of adjacent raw/daemon pairs, the ratio\n"
                        "of the medians in brackets; no slowest pane is measured)\n",
                        mib, repeats);
        else
            std::printf("Panes streaming at once: each prints without end; once every pane has delivered %s, the bytes\n"
                        "read in a %.1f s window, one reader thread per pane (medians of %d; ratios are medians of adjacent\n"
                        "raw/daemon pairs, the ratio of the medians in brackets; slowest: the least one pane delivered, over the mean;\n"
                        "CPU: every process of a side, its readers, programs and the daemon)\n",
                        streamWarm > 0 ? "1.25 MiB" : "its first byte", windowSeconds, repeats);
        std::printf("  panes   raw MiB/s  daemon MiB/s  ratio (>= 0.95)           raw CPU s/GiB  daemon CPU s/GiB  ratio (<= 1.1)   slowest raw/daemon\n");
        for (int panes : paneCounts) {
            // --to-end: a fixed amount per pane, the clock stopped at the last byte of the last pane.
            size_t perPane = total / size_t(panes);
            Paired p = paired(
                repeats, side, [&] { return toEnd ? rawStream(panes, perPane) : rawWindow(panes); },
                [&] { return toEnd ? daemonStream(daemon, panes, perPane) : daemonWindow(daemon, panes); });
            double rr = median(p.rawRate), dr = median(p.daemonRate);
            double rcpu = median(p.rawCPU), dcpu = median(p.daemonCPU);
            if (side != Side::both) {
                // Only the side that ran has figures.
                auto cell = [](bool ran, double v, int decimals) {
                    if (!ran) return std::string("-");
                    char b[32];
                    std::snprintf(b, sizeof b, "%.*f", decimals, v);
                    return std::string(b);
                };
                bool raw = side == Side::raw;
                std::printf("  %5d   %9s  %12s  %-24s  %13s  %16s  %16s\n", panes, cell(raw, rr, 0).c_str(),
                            cell(!raw, dr, 0).c_str(), "", cell(raw, rcpu, 2).c_str(), cell(!raw, dcpu, 2).c_str(),
                            cell(true, median(raw ? p.rawSlowest : p.daemonSlowest), 2).c_str());
            } else {
                double rate = median(p.rateRatios), cpu = median(p.cpuRatios);
                std::printf("  %5d   %9.0f  %12.0f  %6.3f (%5.3f) %-8s  %13.2f  %16.2f  %6.3f (%5.3f) %-6s  %5.2f / %4.2f\n", panes, rr,
                            dr, rate, dr / rr, verdict(rate >= 0.95), rcpu, dcpu, cpu, dcpu / rcpu, verdict(cpu <= 1.1),
                            median(p.rawSlowest), median(p.daemonSlowest));
                if (withRelay && !toEnd) {
                    Paired q = paired(repeats, Side::both, [&] { return rawWindow(panes); },
                                      [&] { return relayWindow(panes, processors); });
                    double lr = median(q.daemonRate), lcpu = median(q.daemonCPU);
                    double lrate = median(q.rateRatios), lcpuRatio = median(q.cpuRatios);
                    std::printf("          bare relay %7.0f  %6.3f (%5.3f)  daemon/relay %5.3f  %7.2f  %6.3f (%5.3f)  daemon/relay %5.3f\n",
                                lr, lrate, lr / median(q.rawRate), rate / lrate, lcpu, lcpuRatio, lcpu / median(q.rawCPU),
                                cpu / lcpuRatio);
                }
                if (showPairs) {
                    std::printf("          pairs, rate:");
                    for (double x : p.rateRatios) std::printf(" %.3f", x);
                    std::printf("\n          pairs, CPU: ");
                    for (double x : p.cpuRatios) std::printf(" %.3f", x);
                    std::printf("\n");
                }
            }
            std::fflush(stdout);
        }
        std::printf("\n");
    }

    if (want("hello")) {
        int helloCount = 300;
        Stats idleHello = stats(hellos(daemon, helloCount));
        Stats slowHello = stats(hellosBesideSlowClient(daemon, helloCount));
        Stats streamHello = stats(besideStreams(daemon, 100, [&] { return hellos(daemon, helloCount); }));
        std::printf("A second client's hello on a fresh connection (%d each)           median       p99\n", helloCount);
        std::printf("  idle daemon                                              %10s %10s\n", ms(idleHello.median).c_str(),
                    ms(idleHello.p99).c_str());
        std::printf("  one client reading a yes pane at 64 KiB/s                %10s %10s  = %.2fx idle p99 (target p99 < 10 ms: %s)\n",
                    ms(slowHello.median).c_str(), ms(slowHello.p99).c_str(), slowHello.p99 / idleHello.p99,
                    verdict(slowHello.p99 < 0.010));
        std::printf("  100 panes streaming to 100 attached clients              %10s %10s  = %.2fx idle p99 (target p99 < 10 ms: %s)\n\n",
                    ms(streamHello.median).c_str(), ms(streamHello.p99).c_str(), streamHello.p99 / idleHello.p99,
                    verdict(streamHello.p99 < 0.010));
        if (!referenceBinary.empty()) {
            // Alternated, so that both meet the same load of a shared machine.
            Daemon reference(referenceBinary);
            std::vector<double> refMedian, refP99, newMedian, newP99, p99Ratios;
            for (int r = 0; r < repeats; ++r) {
                auto run = [&](Daemon& d) { return stats(besideStreams(d, 100, [&] { return hellos(d, helloCount); })); };
                Stats a, b;
                if (r % 2 == 0) {
                    a = run(reference);
                    b = run(daemon);
                } else {
                    b = run(daemon);
                    a = run(reference);
                }
                refMedian.push_back(a.median);
                refP99.push_back(a.p99);
                newMedian.push_back(b.median);
                newP99.push_back(b.p99);
                p99Ratios.push_back(b.p99 / a.p99);
            }
            std::printf("Hello beside 100 streaming panes, %d alternated runs of %d each (medians of the runs' figures)\n"
                        "  reference: %s\n  daemon:    %s\n",
                        repeats, helloCount, referenceBinary.c_str(), daemonBinary.c_str());
            std::printf("  reference                                                %10s %10s\n", ms(median(refMedian)).c_str(),
                        ms(median(refP99)).c_str());
            std::printf("  daemon                                                   %10s %10s  = %.3fx the reference's p99 (median of pairs)\n",
                        ms(median(newMedian)).c_str(), ms(median(newP99)).c_str(), median(p99Ratios));
            std::printf("  p99 of each run, reference / daemon:");
            for (int r = 0; r < repeats; ++r) std::printf(" %s/%s", ms(refP99[size_t(r)]).c_str(), ms(newP99[size_t(r)]).c_str());
            std::printf("\n\n");
        }
        std::fflush(stdout);
    }

    if (want("echo")) {
        std::vector<double> rawE, daemonE, tmuxE;
        for (int part = 0; part < 3; ++part) {
            auto r = rawEcho(keys / 3);
            rawE.insert(rawE.end(), r.begin(), r.end());
            auto d = daemonEcho(daemon, keys / 3);
            daemonE.insert(daemonE.end(), d.begin(), d.end());
            if (tmux) {
                auto t = tmuxEcho(*tmux, keys / 3);
                tmuxE.insert(tmuxE.end(), t.begin(), t.end());
            }
        }
        Stats rawEcho = stats(rawE), dEcho = stats(daemonE), tEcho = stats(tmuxE);
        std::printf("Keystroke echo (%d keys, one byte each, in thirds)     median       p99\n", keys);
        std::printf("  raw PTY                                   %10s %10s\n", ms(rawEcho.median).c_str(), ms(rawEcho.p99).c_str());
        std::printf("  kestrune-ptyd                             %10s %10s  = %.2fx / %.2fx raw (targets median < 0.2 ms: %s, p99 < 1 ms: %s)\n",
                    ms(dEcho.median).c_str(), ms(dEcho.p99).c_str(), dEcho.median / rawEcho.median, dEcho.p99 / rawEcho.p99,
                    verdict(dEcho.median < 0.0002), verdict(dEcho.p99 < 0.001));
        if (tmux)
            std::printf("  tmux -C (send-keys)                       %10s %10s\n", ms(tEcho.median).c_str(), ms(tEcho.p99).c_str());
        // Typing into one pane while others stream: the echo shares the loops with their output.
        Stats busyEcho = stats(besideStreams(daemon, 100, [&] { return daemonEcho(daemon, std::max(1, keys / 10)); }));
        std::printf("  kestrune-ptyd, 100 panes streaming beside %10s %10s  (%d keys)\n", ms(busyEcho.median).c_str(),
                    ms(busyEcho.p99).c_str(), std::max(1, keys / 10));
        std::printf("\n");
        if (!referenceBinary.empty()) {
            // Alternated, so that both meet the same load of a shared machine.
            Daemon reference(referenceBinary);
            int busyKeys = std::max(1, keys / 10);
            std::printf("Keystroke echo beside streaming panes, %d alternated runs of %d keys for each count (medians of\n"
                        "the runs' figures)\n  reference: %s\n  daemon:    %s\n"
                        "                raw PTYs median / p99    reference median / p99      daemon median / p99   p99 daemon / reference\n",
                        repeats, busyKeys, referenceBinary.c_str(), daemonBinary.c_str());
            for (int panes : paneCounts) {
                std::vector<double> rawMedian, rawP99, refMedian, refP99, newMedian, newP99, p99Ratios;
                auto run = [&](Daemon& d) { return stats(besideStreams(d, panes, [&] { return daemonEcho(d, busyKeys); })); };
                for (int r = 0; r < repeats; ++r) {
                    Stats a, b;
                    Stats raw = stats(besideRawStreams(panes, [&] { return rawEchoTimes(busyKeys); }));
                    rawMedian.push_back(raw.median);
                    rawP99.push_back(raw.p99);
                    if (r % 2 == 0) {
                        a = run(reference);
                        b = run(daemon);
                    } else {
                        b = run(daemon);
                        a = run(reference);
                    }
                    refMedian.push_back(a.median);
                    refP99.push_back(a.p99);
                    newMedian.push_back(b.median);
                    newP99.push_back(b.p99);
                    p99Ratios.push_back(b.p99 / a.p99);
                }
                std::printf("  %3d panes  %10s %10s  %10s %10s    %10s %10s   %.3fx   p99 of each run, reference/daemon:", panes,
                            ms(median(rawMedian)).c_str(), ms(median(rawP99)).c_str(), ms(median(refMedian)).c_str(),
                            ms(median(refP99)).c_str(), ms(median(newMedian)).c_str(), ms(median(newP99)).c_str(),
                            median(p99Ratios));
                for (int r = 0; r < repeats; ++r) std::printf(" %s/%s", ms(refP99[size_t(r)]).c_str(), ms(newP99[size_t(r)]).c_str());
                std::printf("\n");
                std::fflush(stdout);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    tmux.reset();

    if (want("replay")) {
        int64_t ringBytes = 0;
        Stats replay = stats(daemonReplay(daemon, ringBytes));
        std::printf("Attach replay of a full ring (%lld bytes, 50 attaches)\n", static_cast<long long>(ringBytes));
        std::printf("  kestrune-ptyd    median %s  p99 %s  (target < 5 ms: %s)\n", ms(replay.median).c_str(),
                    ms(replay.p99).c_str(), verdict(replay.p99 < 0.005));
        if (withTmux) std::printf("  tmux             (no byte replay: a new client gets a redrawn screen)\n");
        std::printf("\n");
        std::fflush(stdout);
    }

    if (want("memory")) {
        const std::vector<std::string> printed{self, "--lines", std::to_string(2 << 20), "--no-wait"};
        const std::vector<std::string> prompt{self, "--prompt"};
        double dPrinted = daemonMemoryPerPane(daemonBinary, 20, printed);
        double dIdle = daemonMemoryPerPane(daemonBinary, 50, prompt);
        double tPrinted = withTmux ? tmuxMemoryPerPane(20, printed) : 0;
        double tIdle = withTmux ? tmuxMemoryPerPane(50, prompt) : 0;
        std::printf("Resident memory per pane (a fresh server each, no client attached)\n");
        std::printf("  after printing 2 MiB (20 panes)   kestrune-ptyd %7.0f KiB (target <= 1126 KiB: %s)", dPrinted,
                    verdict(dPrinted <= 1126));
        if (withTmux) std::printf("   tmux %7.0f KiB", tPrinted);
        std::printf("\n  idle after a prompt (50 panes)    kestrune-ptyd %7.1f KiB (target <= 16 KiB: %s)", dIdle,
                    verdict(dIdle <= 16));
        if (withTmux) std::printf("   tmux %7.1f KiB", tIdle);
        std::printf("\n");
    }
    for (pid_t pid : hogs) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return 0;
}
