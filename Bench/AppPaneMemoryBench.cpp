// Resident memory as panes are added: the app (under a private Xvfb) and its daemon with 1, 10
// and 50 running shell panes, opened through its automation socket as a user's splits and tabs
// (ten panes a tab, the last tab shown), beside a tmux server with as many panes and one st
// window, measured in the same run. VmRSS of every process of ours; the shells are left out of
// both. Skips a reference that is not installed.
//
//   dbus-run-session -- AppPaneMemoryBench [--counts 1,10,50] [--settle S]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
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

// Resident memory of a process in MiB (VmRSS: its threads share it); 0 when it is gone.
double residentMiB(pid_t pid) {
    auto status = readFile("/proc/" + std::to_string(pid) + "/status");
    if (!status) return 0;
    size_t at = status->find("VmRSS:");
    if (at == std::string::npos) return 0;
    return std::strtod(status->c_str() + at + 6, nullptr) / 1024;
}

double resident(const std::vector<pid_t>& pids) {
    double sum = 0;
    for (pid_t p : pids) sum += residentMiB(p);
    return sum;
}

// Panes the daemon runs a live process for.
size_t runningPanes(const fs::path& daemonSocket) {
    std::string hello = rpc(daemonSocket, "hello").value_or("");
    size_t n = 0;
    for (size_t at = hello.find("\"running\":true"); at != std::string::npos; at = hello.find("\"running\":true", at + 1)) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts{1, 10, 50};
    double settle = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--counts") {
            counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                if (int n = std::atoi(item.c_str()); n > 0) counts.push_back(n);
            std::sort(counts.begin(), counts.end());
        } else if (a == "--settle") settle = std::max(0.0, std::atof(argv[++i]));
    }
    if (counts.empty()) counts = {1};
    fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    if (!fs::exists(bin / "Kestrune") || !onPath("Xvfb")) {
        std::fprintf(stderr, "needs %s and Xvfb\n", (bin / "Kestrune").c_str());
        return 2;
    }
    fs::path scratch = isolatedInstance("kestrune-memory-bench");

    pid_t xvfb = startXvfb(500, scratch / "xvfb.log");
    pid_t app = spawn({(bin / "Kestrune").string()}, (scratch / "app.log").string());

    const fs::path sock = scratch / "root" / "kestrune.sock", daemonSock = scratch / "root" / "rezu.sock";
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
        ready = rpc(sock, "listWorkspaces").value_or("").find("\"result\"") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    int status = 0;
    const std::string tmuxSocket = "kestrune-memory-bench-" + std::to_string(::getpid());
    const bool tmux = onPath("tmux"), st = onPath("st");
    struct Row {
        int panes;
        double app, daemon, tmux;
    };
    std::vector<Row> rows;
    if (!ready) {
        std::fprintf(stderr, "the app never answered on %s (see %s)\n", sock.c_str(), (scratch / "app.log").c_str());
        status = 1;
        goto done;
    }
    {
        // The window opens with one pane; splits fill a tab with ten, then a new tab starts.
        int made = 1, inTab = 1;
        if (tmux) run({"tmux", "-L", tmuxSocket, "-f", "/dev/null", "new-session", "-d", "-x", "200", "-y", "60"});
        for (int target : counts) {
            while (made < target) {
                bool ok = true;
                if (inTab == 10) {
                    ok = rpc(sock, "createTab").value_or("").find("\"result\"") != std::string::npos;
                    inTab = 0;
                    // A new tab may come with a pane of its own.
                    std::this_thread::sleep_for(300ms);
                    size_t now = runningPanes(daemonSock);
                    if (int(now) > made) {
                        made = int(now);
                        inTab = 1;
                        if (tmux) run({"tmux", "-L", tmuxSocket, "new-window", "-d"});
                        continue;
                    }
                }
                if (ok) ok = rpc(sock, "splitPane", "{\"kind\":\"terminal\"}").value_or("").find("\"result\"") != std::string::npos;
                if (!ok) {
                    std::fprintf(stderr, "pane %d could not be made\n", made + 1);
                    status = 1;
                    goto done;
                }
                ++made;
                ++inTab;
                if (tmux) run({"tmux", "-L", tmuxSocket, "new-window", "-d"});
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(settle));
            size_t live = runningPanes(daemonSock);
            if (int(live) != target) std::fprintf(stderr, "%d panes asked for, %zu running\n", target, live);
            Row row{target, resident(processesOf(bin / "Kestrune", "Kestrune")),
                    resident(processesOf(bin / "kestrune-ptyd", (scratch / "root").string())), -1};
            if (tmux) {
                std::string pid = capture("tmux -L " + tmuxSocket + " display -p '#{pid}'");
                if (!pid.empty()) row.tmux = residentMiB(pid_t(std::atoi(pid.c_str())));
            }
            rows.push_back(row);
        }
        double stMiB = -1;
        if (st) {
            pid_t term = spawn({"st", "-g", "200x60", "-e", "sleep", "30"}, "/dev/null");
            std::this_thread::sleep_for(2s);
            stMiB = residentMiB(term);
            ::kill(term, SIGTERM);
            ::waitpid(term, nullptr, 0);
        }
        std::printf("resident memory (VmRSS, MiB), shells left out\n");
        std::printf("| running panes | app | daemon | app + daemon | tmux server |\n|---|---|---|---|---|\n");
        for (const auto& r : rows) {
            std::printf("| %d | %.1f | %.1f | %.1f | ", r.panes, r.app, r.daemon, r.app + r.daemon);
            if (r.tmux >= 0) std::printf("%.1f |\n", r.tmux);
            else std::printf("not installed |\n");
        }
        if (rows.size() > 1) {
            const Row &a = rows.front(), &b = rows.back();
            std::printf("per added pane: %.2f MiB (goal <= 1.5)", (b.app + b.daemon - a.app - a.daemon) / (b.panes - a.panes));
            if (a.tmux >= 0 && b.tmux >= 0) std::printf(", tmux %.2f MiB", (b.tmux - a.tmux) / (b.panes - a.panes));
            std::printf("\n");
        }
        std::printf("with one pane: %.1f MiB (goal <= 120)\n", rows.front().app + rows.front().daemon);
        if (stMiB >= 0) std::printf("st, one 200x60 window: %.1f MiB\n", stMiB);
        else std::printf("st: not installed, reference skipped\n");
    }
done:
    if (tmux) run({"tmux", "-L", tmuxSocket, "kill-server"});
    if (app > 0) {
        ::kill(-app, SIGTERM);
        ::waitpid(app, nullptr, 0);
    }
    // The daemon outlives the app by design: stop it and its shells.
    run({(bin / "kestrune-cli").string(), "stop-all"});
    for (pid_t p : processesOf(bin / "kestrune-ptyd", (scratch / "root").string())) ::kill(p, SIGTERM);
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return status;
}
