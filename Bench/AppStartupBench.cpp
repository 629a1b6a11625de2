// Start-up as a user meets it: the app (under a private Xvfb) started on an instance root that
// holds saved panes whose shells the daemon still runs, timed from the spawn to the automation
// socket answering `listWorkspaces` with every saved pane. Beside it in the same rounds, in turn:
// a detached tmux server with one session until its command returns, and st until its window
// maps (where they are installed). Medians of the rounds.
//
// With --reference, another build of the app (beside this one in bin/, so it finds the same
// resources) is started in the same rounds too, on the same saved panes.
//
//   dbus-run-session -- AppStartupBench [--panes N] [--rounds R] [--reference Kestrune-other]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using bench::isolatedInstance, bench::ms, bench::onPath, bench::rpc, bench::run, bench::spawn,
      bench::startXvfb, bench::stop;

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int panes = 1, rounds = 7;
    std::string reference;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--reference") reference = argv[++i];
        if (a == "--panes") panes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
    }
    fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    if (!fs::exists(bin / "Kestrune") || !onPath("Xvfb")) {
        std::fprintf(stderr, "needs %s and Xvfb\n", (bin / "Kestrune").c_str());
        return 2;
    }
    fs::path scratch = isolatedInstance("kestrune-start-bench");
    const std::string log = (scratch / "app.log").string();

    pid_t xvfb = startXvfb(600, scratch / "xvfb.log");

    fs::path sock = scratch / "root" / "kestrune.sock";
    // Waits for the socket to answer with every saved pane; milliseconds, or -1 after 30 s.
    auto timedStart = [&](pid_t& app, const std::string& name = "Kestrune") {
        auto start = Steady::now();
        app = spawn({(bin / name).string()}, log);
        while (ms(start) < 30000) {
            if (auto reply = rpc(sock, "listWorkspaces"); reply && int(count(*reply, "\"kind\"")) >= panes) return ms(start);
            std::this_thread::sleep_for(1ms);
        }
        return -1.0;
    };

    int status = 0;
    std::vector<double> appTimes, refTimes, tmuxTimes, stTimes;
    const bool tmux = onPath("tmux"), st = onPath("st") && onPath("xdotool");
    {
        // The first start saves the window with its panes; the daemon keeps their shells.
        pid_t app = -1;
        if (timedStart(app) < 0 && !rpc(sock, "listWorkspaces")) {
            std::fprintf(stderr, "the app never answered on %s (see %s)\n", sock.c_str(), log.c_str());
            stop(app);
            status = 1;
            goto done;
        }
        for (int i = 1; i < panes; ++i) rpc(sock, "splitPane", "{\"kind\":\"terminal\"}");
        std::this_thread::sleep_for(3s);
        stop(app);
    }
    for (int r = 0; r < rounds; ++r) {
        pid_t app = -1;
        double t = timedStart(app);
        stop(app);
        if (t < 0) {
            std::fprintf(stderr, "round %d: the app did not show %d panes (see %s)\n", r, panes, log.c_str());
            status = 1;
            goto done;
        }
        appTimes.push_back(t);
        if (!reference.empty()) {
            std::this_thread::sleep_for(500ms);
            double r = timedStart(app, reference);
            stop(app);
            if (r >= 0) refTimes.push_back(r);
        }
        if (tmux) {
            std::string name = "kestrune-start-bench-" + std::to_string(::getpid());
            auto start = Steady::now();
            run({"tmux", "-L", name, "-f", "/dev/null", "new-session", "-d", "-x", "200", "-y", "60"});
            tmuxTimes.push_back(ms(start));
            run({"tmux", "-L", name, "kill-server"});
        }
        if (st) {
            auto start = Steady::now();
            pid_t term = spawn({"st", "-c", "kestrune-start-bench", "-e", "sleep", "30"}, "/dev/null");
            run({"xdotool", "search", "--sync", "--onlyvisible", "--class", "kestrune-start-bench"});
            stTimes.push_back(ms(start));
            stop(term);
        }
        std::this_thread::sleep_for(500ms);
    }
    std::printf("start to the automation socket answering with %d saved pane(s), median of %d rounds:\n", panes, rounds);
    std::printf("  Kestrune                      %8.1f ms\n", median(appTimes));
    if (!refTimes.empty())
        std::printf("  %-29s %8.1f ms   (%.2fx of it)\n", reference.c_str(), median(refTimes), median(appTimes) / median(refTimes));
    if (tmux) std::printf("  tmux new-session -d           %8.1f ms   (%.1fx)\n", median(tmuxTimes), median(appTimes) / median(tmuxTimes));
    if (st) std::printf("  st, window mapped             %8.1f ms   (%.1fx)\n", median(stTimes), median(appTimes) / median(stTimes));
    std::printf("  all Kestrune rounds:");
    for (double t : appTimes) std::printf(" %.0f", t);
    std::printf("\n");
done:
    run({(bin / "kestrune-cli").string(), "stop-all"});
    stop(xvfb);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return status;
}
