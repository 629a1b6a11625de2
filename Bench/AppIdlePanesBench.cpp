// What idle shell panes cost: the app (under a private Xvfb, or offscreen without one) with 20
// plain shell panes opened through its automation socket, beside a tmux server with 20 idle
// panes, both measured over the same window: the run time of the app and its daemon, and of
// the tmux server, as a share of one core. The shells themselves are idle in both and left out.
// Skips the reference when tmux is missing. The app starts as for a user past the first run; with
// --first-run its first-run window is open, as on a fresh install. Beside it, the app's threads:
// how many at the window's start and end, and how many were started during it (its threads are
// looked at every 20 ms).
//
//   AppIdlePanesBench [--panes N] [--seconds S] [--settle S] [--first-run] [--threads]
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::capture, bench::isolatedInstance, bench::onPath, bench::processesOf, bench::readFile, bench::rpc,
      bench::run, bench::spawn, bench::startXvfb;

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

}  // namespace

int main(int argc, char** argv) {
    bench::takeDisplayOption(argc, argv);
    int panes = 20;
    double seconds = 60, settle = 10;
    bool firstRun = false, showThreads = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--first-run") firstRun = true;
        if (std::string(argv[i]) == "--threads") showThreads = true;
    }
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--panes") panes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds") seconds = std::max(1.0, std::atof(argv[++i]));
        else if (a == "--settle") settle = std::max(0.0, std::atof(argv[++i]));
    }
    fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    if (!fs::exists(bin / "Kestrune")) {
        std::fprintf(stderr, "no Kestrune in %s\n", bin.c_str());
        return 2;
    }
    fs::path scratch = isolatedInstance("kestrune-idle-bench");
    if (!firstRun) bench::markOnboardingDone();

    pid_t xvfb = -1;
    if (onPath("Xvfb")) {
        xvfb = startXvfb(scratch / "xvfb.log");
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    pid_t dbus = -1;
    std::vector<std::string> appArgs{(bin / "Kestrune").string()};
    if (onPath("dbus-run-session")) appArgs.insert(appArgs.begin(), {"dbus-run-session", "--"});
    dbus = spawn(appArgs, (scratch / "app.log").string());

    fs::path sock = scratch / "root" / "kestrune.sock";
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
        ready = fs::exists(sock) && rpc(sock, "listWorkspaces").has_value();
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    int status = 0;
    std::vector<pid_t> ours;
    double appShare = 0, tmuxShare = -1;
    std::string tmuxSocket = "kestrune-idle-bench-" + std::to_string(::getpid());
    bool tmux = onPath("tmux");
    if (!ready) {
        std::fprintf(stderr, "the app never answered on %s (see %s)\n", sock.c_str(), (scratch / "app.log").c_str());
        status = 1;
        goto done;
    }
    {
        if (!bench::addShellPanes(sock, panes)) {
            status = 1;
            goto done;
        }
        if (tmux) {
            run({"tmux", "-L", tmuxSocket, "-f", "/dev/null", "new-session", "-d", "-x", "200", "-y", "60"});
            for (int i = 1; i < panes; ++i) run({"tmux", "-L", tmuxSocket, "new-window", "-d"});
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(settle));
        auto app = processesOf(bin / "Kestrune", "Kestrune");
        auto daemon = processesOf(bin / "kestrune-ptyd", (scratch / "root").string());
        ours = app;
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
        std::printf("panes: %zu in the app%s; app %zu process(es), daemon %zu\n", shown,
                    tmux ? (", " + std::to_string(panes) + " in tmux").c_str() : "", app.size(), daemon.size());
        const std::string loadBefore = readFile("/proc/loadavg").value_or("?\n");
        ThreadRunTimes appTimes(ours), tmuxTimes(server);
        auto start = std::chrono::steady_clock::now();
        const pid_t main = app.empty() ? 0 : app.front();
        std::vector<std::string> first = threadIDs(main), seen = first;
        size_t started = 0;
        for (int tick = 1; std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds); ++tick) {
            std::this_thread::sleep_for(20ms);
            if (tick % 10 == 0) {
                appTimes.sample();
                tmuxTimes.sample();
            }
            for (const auto& id : threadIDs(main))
                if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
                    seen.push_back(id);
                    ++started;
                }
        }
        const size_t last = threadIDs(main).size();
        appTimes.sample();
        tmuxTimes.sample();
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        appShare = 100.0 * appTimes.seconds() / wall;
        if (tmux && !server.empty()) tmuxShare = 100.0 * tmuxTimes.seconds() / wall;
        std::printf("load (/proc/loadavg) at the start: %s          at the end:   %s", loadBefore.c_str(),
                    readFile("/proc/loadavg").value_or("?\n").c_str());
        std::printf("CPU over %.0f s, %% of one core (the threads' run time):\n", wall);
        std::printf("  app + daemon, %d idle shell panes   %.3f %%  (goal <= 0.05 %%%s)\n", panes, appShare,
                    firstRun ? "; first-run window open, goal <= 2 %" : "");
        if (tmuxShare > 0)
            std::printf("  tmux server, %d idle panes        %.3f %%  (app %.1fx)\n", panes, tmuxShare, appShare / tmuxShare);
        else if (tmuxShare == 0)
            std::printf("  tmux server, %d idle panes        0 %%  (it never ran in the window: no ratio)\n", panes);
        else std::printf("  tmux: not installed, reference skipped\n");
        if (showThreads) {
            std::printf("  the app's and daemon's busiest threads:\n");
            appTimes.printBusiest(12);
        }
        std::printf("app threads: %zu at the start, %zu at the end, %zu started in the window (goal: none)\n",
                    first.size(), last, started);
    }
done:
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
    return status;
}
