// What idle shell panes cost: the app (under a private Xvfb, or offscreen without one) with 20
// plain shell panes opened through its automation socket, beside a tmux server with 20 idle
// panes, both measured over the same window: the run time of the app and its daemon, and of
// the tmux server, as a share of one core. The shells themselves are idle in both and left out.
// Skips the reference when tmux is missing. The app starts as for a user past the first run; with
// --first-run its first-run window is open, as on a fresh install. Beside it, the app's threads:
// how many at the window's start and end, and how many were started during it (its threads are
// looked at every 20 ms).
//
//   AppIdlePanesBench [--panes N] [--seconds S] [--settle S] [--first-run]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// CPU time of a process in seconds, its threads included: the scheduler's own nanosecond count
// of each thread (utime + stime come in 10 ms ticks, too coarse for an idle minute). Threads
// that ended during the window are lost from it; an idle app keeps its threads. Nothing when the
// process is gone.
std::optional<double> cpuSeconds(pid_t pid) {
    std::error_code ec;
    fs::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
    if (ec) return std::nullopt;
    double sum = 0;
    for (const auto& task : tasks) {
        auto line = readFile(task.path().string() + "/schedstat");
        if (line) sum += double(std::strtoull(line->c_str(), nullptr, 10)) / 1e9;
    }
    return sum;
}

std::vector<std::string> threadIDs(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        out.push_back(task.path().filename().string());
    return out;
}

double total(const std::vector<pid_t>& pids) {
    double sum = 0;
    for (pid_t p : pids) sum += cpuSeconds(p).value_or(0);
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    bench::takeDisplayOption(argc, argv);
    int panes = 20;
    double seconds = 60, settle = 10;
    bool firstRun = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--first-run") firstRun = true;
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
        // Each split adds a plain shell to what the window opened with.
        for (int i = std::max(bench::paneCount(sock), 0); i < panes; ++i)
            if (!rpc(sock, "splitPane", "{\"kind\":\"terminal\"}")) {
                std::fprintf(stderr, "split %d failed\n", i);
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
        double a0 = total(ours), t0 = total(server);
        auto start = std::chrono::steady_clock::now();
        const pid_t main = app.empty() ? 0 : app.front();
        std::vector<std::string> first = threadIDs(main), seen = first;
        size_t started = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
            std::this_thread::sleep_for(20ms);
            for (const auto& id : threadIDs(main))
                if (std::find(seen.begin(), seen.end(), id) == seen.end()) {
                    seen.push_back(id);
                    ++started;
                }
        }
        const size_t last = threadIDs(main).size();
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        appShare = 100.0 * (total(ours) - a0) / wall;
        if (tmux && !server.empty()) tmuxShare = 100.0 * (total(server) - t0) / wall;
        std::printf("CPU over %.0f s, %% of one core (the threads' run time):\n", wall);
        std::printf("  app + daemon, %d idle shell panes   %.3f %%  (goal <= 0.1 %%%s)\n", panes, appShare,
                    firstRun ? "; first-run window open, goal <= 2 %" : "");
        if (tmuxShare > 0)
            std::printf("  tmux server, %d idle panes        %.3f %%  (app %.1fx)\n", panes, tmuxShare, appShare / tmuxShare);
        else if (tmuxShare == 0)
            std::printf("  tmux server, %d idle panes        0 %%  (it never ran in the window: no ratio)\n", panes);
        else std::printf("  tmux: not installed, reference skipped\n");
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
