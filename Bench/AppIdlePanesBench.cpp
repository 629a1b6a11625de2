// What idle shell panes cost: the app (under a private Xvfb, or offscreen without one) with 20
// plain shell panes opened through its automation socket, beside a tmux server with 20 idle
// panes, both measured over the same window: the run time of the app and its daemon, and of
// the tmux server, as a share of one core. The shells themselves are idle in both and left out.
// Skips tmux when it is missing. The app starts as for a user past the first run; with
// --first-run its first-run window is open, as on a fresh install. Beside it, the app's threads:
// how many at the window's start and end, and how many were started during it (its threads are
// looked at every 20 ms). With --reference (one or more times), other builds' bin folders (their
// app and daemon) run in the same rounds, by turns with this one, each start with a fresh
// instance root; medians over the rounds. With --screen-reader, this build runs once more in each
// round with the accessibility bus up: its bridge on and a screen reader attached (ScreenReader.h:
// it reads the whole tree once the panes are open, then listens to every event); the bus's
// processes and the reader are measured apart from the app, beside it.
//
//   AppIdlePanesBench [--reference DIR]... [--rounds N] [--panes N] [--seconds S] [--settle S]
//                     [--first-run] [--threads] [--screen-reader]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "ScreenReader.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::capture, bench::isolatedInstance, bench::onPath, bench::processesOf, bench::readFile, bench::rpc,
      bench::run, bench::spawn, bench::startXvfb, bench::median;

namespace {

// Run time of each thread of some processes over a window, from the scheduler's own nanosecond
// counts (utime + stime come in 10 ms ticks, too coarse for an idle minute). Sampled as the window
// goes, so a thread that ends in it (a pool's idle thread expiring) keeps what it ran up to its
// last sample instead of taking its whole past run time off the sum.
class ThreadRunTimes {
public:
    explicit ThreadRunTimes(std::vector<pid_t> pids) : pids_(std::move(pids)) { sample(true); }
    void sample(bool atStart = false) {
        for (pid_t pid : pids_) {
            std::error_code ec;
            for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
                auto line = readFile(task.path().string() + "/schedstat");
                if (!line) continue;
                const double now = double(std::strtoull(line->c_str(), nullptr, 10)) / 1e9;
                const std::string key = std::to_string(pid) + "/" + task.path().filename().string();
                auto [at, fresh] = threads_.try_emplace(key, Span{atStart ? now : 0, now, readFile(task.path().string() + "/comm").value_or("?\n")});
                if (!fresh) at->second.last = now;
            }
        }
    }
    // The threads that ran most in the window, with their names: where an idle app's time goes.
    void printBusiest(size_t count) const {
        std::vector<std::pair<double, std::string>> ran;
        for (const auto& [key, span] : threads_) ran.emplace_back(span.last - span.first, key);
        std::sort(ran.rbegin(), ran.rend());
        for (size_t i = 0; i < std::min(count, ran.size()) && ran[i].first > 0; ++i)
            std::printf("    %8.3f ms  %s %s", 1000 * ran[i].first, ran[i].second.c_str(), threads_.at(ran[i].second).name.c_str());
    }
    double seconds() const {
        double sum = 0;
        for (const auto& [key, span] : threads_) sum += span.last - span.first;
        return sum;
    }

private:
    struct Span {
        double first = 0, last = 0;
        std::string name;
    };
    std::vector<pid_t> pids_;
    std::map<std::string, Span> threads_;
};

std::vector<std::string> threadIDs(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        out.push_back(task.path().filename().string());
    return out;
}

struct Window {
    double app = 0, tmux = -1;  // % of a core; tmux -1 when not measured
    double bus = -1;            // the accessibility bus and the reader, % of a core; -1 without them
    size_t started = 0;
    double load = 0;
};

double loadNow() { return std::atof(readFile("/proc/loadavg").value_or("0").c_str()); }

// One start of the app of `bin` with `panes` shells, measured over one window; nothing (after a
// message) when it did not come up.
std::optional<Window> measure(const fs::path& bin, const std::string& label, int index, int panes, double seconds,
                              double settle, bool firstRun, bool showThreads, bool reader) {
    fs::path scratch = isolatedInstance("kestrune-idle-bench-" + std::to_string(index));
    if (!firstRun) bench::markOnboardingDone();
    pid_t xvfb = -1;
    if (onPath("Xvfb")) {
        xvfb = startXvfb(scratch / "xvfb.log");
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // The session bus's address is left in a file, for a reader started once the panes are open.
    std::vector<std::string> appArgs{"sh", "-c", "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1\"; exec \"$0\"",
                                     (bin / "Kestrune").string(), (scratch / "bus-address").string()};
    if (onPath("dbus-run-session")) appArgs.insert(appArgs.begin(), {"dbus-run-session", "--"});
    if (reader) ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    pid_t dbus = spawn(appArgs, (scratch / "app.log").string());
    ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    pid_t readerPid = -1;

    fs::path sock = scratch / "root" / "kestrune.sock";
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
        ready = fs::exists(sock) && rpc(sock, "listWorkspaces").has_value();
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    std::optional<Window> result;
    std::string tmuxSocket = "kestrune-idle-bench-" + std::to_string(::getpid()) + "-" + std::to_string(index);
    bool tmux = onPath("tmux");
    if (!ready) {
        std::fprintf(stderr, "%s: the app never answered on %s (see %s)\n", label.c_str(), sock.c_str(),
                     (scratch / "app.log").c_str());
    } else if (bench::addShellPanes(sock, panes)) {
        if (tmux) {
            run({"tmux", "-L", tmuxSocket, "-f", "/dev/null", "new-session", "-d", "-x", "200", "-y", "60"});
            for (int i = 1; i < panes; ++i) run({"tmux", "-L", tmuxSocket, "new-window", "-d"});
        }
        std::string read;
        if (reader) {
            const std::string address = capture("cat " + (scratch / "bus-address").string());
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
            readerPid = spawn(bench::screenReaderCommand(scratch / "reader", "exe:Kestrune"), (scratch / "reader.log").string());
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            auto ready = bench::screenReaderReady(scratch / "reader");
            if (!ready)
                std::fprintf(stderr, "%s: the screen reader never found the app (see %s)\n", label.c_str(),
                             (scratch / "reader.log").c_str());
            read = ready.value_or("");
        }
      if (!reader || !read.empty()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(settle));
        // This start's app only (by its root), not another of the same build running beside it.
        auto app = bench::processesWithEnvironment(bin / "Kestrune", "KESTRUNE_ROOT=" + (scratch / "root").string());
        auto daemon = processesOf(bin / "kestrune-ptyd", (scratch / "root").string());
        std::vector<pid_t> ours = app;
        ours.insert(ours.end(), daemon.begin(), daemon.end());
        std::vector<pid_t> server;
        if (tmux) {
            std::string pid = capture("tmux -L " + tmuxSocket + " display -p '#{pid}'");
            if (!pid.empty()) server.push_back(pid_t(std::atoi(pid.c_str())));
        }
        // The daemon's own count of live panes: every split made a running shell.
        std::string hello = rpc(scratch / "root" / "rezu.sock", "hello").value_or("");
        size_t shown = 0;
        for (size_t at = hello.find("\"running\":true"); at != std::string::npos; at = hello.find("\"running\":true", at + 1))
            ++shown;
        // The accessibility bus (its launcher, its own dbus-daemon, the registry) and the reader.
        std::vector<pid_t> bus;
        if (reader) {
            const std::string mine = "KESTRUNE_ROOT=" + (scratch / "root").string();
            for (const char* exe : {"/usr/libexec/at-spi-bus-launcher", "/usr/libexec/at-spi2-registryd", "/usr/bin/dbus-daemon"})
                for (pid_t p : bench::processesWithEnvironment(exe, mine))
                    if (readFile("/proc/" + std::to_string(p) + "/cmdline").value_or("").find("at-spi") != std::string::npos ||
                        std::string(exe).find("at-spi") != std::string::npos)
                        bus.push_back(p);
            bus.push_back(readerPid);
        }
        const double loadBefore = loadNow();
        ThreadRunTimes appTimes(ours), tmuxTimes(server), busTimes(bus);
        auto start = std::chrono::steady_clock::now();
        const pid_t main = app.empty() ? 0 : app.front();
        std::vector<std::string> first = threadIDs(main), seen = first;
        Window w;
        for (int tick = 1; std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds); ++tick) {
            std::this_thread::sleep_for(20ms);
            if (tick % 10 == 0) {
                appTimes.sample();
                tmuxTimes.sample();
                busTimes.sample();
            }
            for (const auto& id : threadIDs(main))
                if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
                    seen.push_back(id);
                    ++w.started;
                }
        }
        const size_t last = threadIDs(main).size();
        appTimes.sample();
        tmuxTimes.sample();
        busTimes.sample();
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        w.app = 100.0 * appTimes.seconds() / wall;
        if (tmux && !server.empty()) w.tmux = 100.0 * tmuxTimes.seconds() / wall;
        w.load = (loadBefore + loadNow()) / 2;
        std::printf("  %-12s %.3f %% of a core over %.0f s (%zu panes in the app, %zu+%zu processes)", label.c_str(),
                    w.app, wall, shown, app.size(), daemon.size());
        if (w.tmux >= 0) std::printf("; tmux %.3f %%", w.tmux);
        if (reader) {
            w.bus = 100.0 * busTimes.seconds() / wall;
            std::printf("; bus + reader %.3f %% (%zu processes; read %s", w.bus, bus.size(), read.c_str());
            ::kill(readerPid, SIGTERM);
            ::waitpid(readerPid, nullptr, 0);
            readerPid = -1;
            std::printf(", then heard %s)", bench::screenReaderCounts(scratch / "reader").c_str());
        }
        std::printf("; threads %zu -> %zu, %zu started; load %.1f\n", first.size(), last, w.started, w.load);
        if (showThreads) appTimes.printBusiest(12);
        std::fflush(stdout);
        result = w;
      }
    }
    if (readerPid > 0) {
        ::kill(readerPid, SIGTERM);
        ::waitpid(readerPid, nullptr, 0);
    }
    if (tmux) run({"tmux", "-L", tmuxSocket, "kill-server"});
    if (dbus > 0) {
        ::kill(-dbus, SIGTERM);
        ::waitpid(dbus, nullptr, 0);
    }
    // The daemon outlives the app by design: stop it and its shells.
    run({(bin / "kestrune-cli").string(), "stop-all"});
    for (pid_t p : processesOf(bin / "kestrune-ptyd", (scratch / "root").string())) ::kill(p, SIGTERM);
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    bench::takeDisplayOption(argc, argv);
    int panes = 20, rounds = 1;
    double seconds = 60, settle = 10;
    bool firstRun = false, showThreads = false, screenReader = false;
    std::vector<std::string> references;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--first-run") firstRun = true;
        if (std::string(argv[i]) == "--threads") showThreads = true;
        if (std::string(argv[i]) == "--screen-reader") screenReader = true;
    }
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--panes") panes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds") seconds = std::max(1.0, std::atof(argv[++i]));
        else if (a == "--settle") settle = std::max(0.0, std::atof(argv[++i]));
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--reference") references.push_back(argv[++i]);
    }
    fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    if (!fs::exists(bin / "Kestrune")) {
        std::fprintf(stderr, "no Kestrune in %s\n", bin.c_str());
        return 2;
    }
    struct Build {
        std::string first;
        fs::path second;
        bool reader = false;
    };
    std::vector<Build> builds{{"this build", bin}};
    for (const auto& reference : references)
        builds.push_back({references.size() == 1 ? std::string("reference") : fs::path(reference).filename().string(),
                          fs::canonical(reference)});
    if (screenReader) builds.push_back({"with reader", bin, true});
    std::printf("%d idle shell panes, %d round(s) of %.0f s after %.0f s to settle%s\n", panes, rounds, seconds, settle,
                firstRun ? "; first-run window open" : "");
    std::map<size_t, std::vector<double>> app, tmux, bus;
    std::map<size_t, size_t> started;
    std::vector<double> loads;
    int index = 0;
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < builds.size(); ++k) {
            size_t b = (size_t(r) + k) % builds.size();  // alternating which goes first
            std::printf("round %d:", r + 1);
            auto w = measure(builds[b].second, builds[b].first, index++, panes, seconds, settle, firstRun, showThreads,
                             builds[b].reader);
            if (!w) return 1;
            app[b].push_back(w->app);
            if (w->tmux >= 0) tmux[b].push_back(w->tmux);
            if (w->bus >= 0) bus[b].push_back(w->bus);
            started[b] += w->started;
            loads.push_back(w->load);
        }
    }
    std::printf("\nmedians over %d round(s), load %.1f-%.1f (/proc/loadavg, 1 min):\n", rounds,
                *std::min_element(loads.begin(), loads.end()), *std::max_element(loads.begin(), loads.end()));
    for (size_t b = 0; b < builds.size(); ++b) {
        std::printf("  %-12s app + daemon %.3f %% of a core (goal <= %s)", builds[b].first.c_str(), median(app[b]),
                    firstRun ? "2 %" : "0.05 %");
        if (!tmux[b].empty() && median(tmux[b]) > 0)
            std::printf("; tmux beside it %.3f %% (app %.1fx)", median(tmux[b]), median(app[b]) / median(tmux[b]));
        else if (!tmux[b].empty())
            std::printf("; tmux beside it 0 %% (it never ran in the window: no ratio)");
        if (!bus[b].empty())
            std::printf("; the bus and the reader beside it %.3f %%; app %.2fx this build's without the bus",
                        median(bus[b]), median(app[0]) > 0 ? median(app[b]) / median(app[0]) : 0.0);
        std::printf("; %zu threads started in its windows (goal: none)\n", started[b]);
    }
    if (tmux.empty()) std::printf("  tmux: not installed, reference skipped\n");
    return 0;
}
