// Start-up as a user meets it: the app (under a private Xvfb) started on an instance root that
// holds saved panes whose shells the daemon still runs, timed on the X server from the spawn to
// its window mapped and to the first frame it drew into it (the first drawing after which the
// window shows more than one colour: the server's own fill of a window's background as it maps
// is no frame); beside them the time to the automation socket answering `listWorkspaces` with
// every saved pane. Beside it in the same rounds, each side going first in turn and timed alike:
// st to its window mapped and first drawn, and a detached tmux server with one session until its
// command returns (where they are installed).
// The first run is marked done, as for a user with saved panes. Medians of the rounds.
//
// With --reference, another build of the app (beside this one in bin/, so it finds the same
// resources) is started in the same rounds too, on the same saved panes. With --per-tab K the
// saved panes fill tabs of K panes each and the window opens on the first: the others are saved
// panes the first frame does not show. Without it they fill a tab until it takes no more, then
// the next, and the window opens on the last. --spinners N starts N processes that only spin, each
// in a session of its own, for the whole run (both builds alike), and waits for the load average
// to show them; each round prints the load.
//
//   dbus-run-session -- AppStartupBench [--panes N] [--per-tab K] [--rounds R] [--spinners N]
//                                       [--reference Kestrune-other]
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
#include "XServerWatch.h"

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

// The first three fields of /proc/loadavg.
std::string loadAverage() {
    std::string text = bench::readFile("/proc/loadavg").value_or("?");
    size_t end = 0;
    for (int field = 0; field < 3 && end != std::string::npos; ++field) end = text.find(' ', end + (field > 0));
    return text.substr(0, end);
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bench::takeDisplayOption(argc, argv);
    int panes = 1, rounds = 7, perTab = 0, spinners = 0;
    std::string reference;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--reference") reference = argv[++i];
        if (a == "--per-tab") perTab = std::max(1, std::atoi(argv[++i]));
        if (a == "--panes") panes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--spinners") spinners = std::max(0, std::atoi(argv[++i]));
    }
    fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    if (!fs::exists(bin / "Kestrune") || !onPath("Xvfb")) {
        std::fprintf(stderr, "needs %s and Xvfb\n", (bin / "Kestrune").c_str());
        return 2;
    }
    fs::path scratch = isolatedInstance("kestrune-start-bench");
    const std::string log = (scratch / "app.log").string();

    pid_t xvfb = startXvfb(scratch / "xvfb.log");
    if (xvfb < 0) return 2;

    bench::markOnboardingDone();
    bench::XServerWatch x;
    if (!x.ok()) {
        std::fprintf(stderr, "no DAMAGE or XTEST on the X server (see %s)\n", (scratch / "xvfb.log").c_str());
        stop(xvfb);
        return 2;
    }

    fs::path sock = scratch / "root" / "kestrune.sock";
    // On the X server: the window mapped, then the first drawing inside it; milliseconds from the
    // spawn, -1 when it did not come within 30 s.
    struct Shown {
        double mapped = -1, drawn = -1;
    };
    auto onScreen = [&](Steady::time_point start) {
        Shown s;
        const auto deadline = start + 30s;
        auto map = x.waitForMap(deadline);
        if (!map) return s;
        s.mapped = ms(map->at - start);
        if (auto drawn = x.waitForFrame(map->frame, deadline)) s.drawn = ms(*drawn - start);
        return s;
    };
    // Waits for the socket to answer with every saved pane; milliseconds, or -1 after 30 s.
    Shown shown;
    auto timedStart = [&](pid_t& app, const std::string& name = "Kestrune") {
        x.drain();
        auto start = Steady::now();
        app = spawn({(bin / name).string()}, log);
        shown = onScreen(start);
        while (ms(start) < 30000) {
            if (auto reply = rpc(sock, "listWorkspaces"); reply && int(count(*reply, "\"kind\"")) >= panes) return ms(start);
            std::this_thread::sleep_for(1ms);
        }
        return -1.0;
    };

    const std::vector<pid_t> spin = bench::startSpinners(spinners, true);
    if (!spin.empty()) std::this_thread::sleep_for(150s);  // the one-minute load average shows them by then
    const std::string loadBefore = loadAverage();
    int status = 0;
    std::vector<double> appTimes, refTimes, tmuxTimes, stMapped, stDrawn, appMapped, appDrawn, refMapped, refDrawn;
    const bool tmux = onPath("tmux"), st = onPath("st");
    {
        // The first start saves the window with its panes; the daemon keeps their shells.
        pid_t app = -1;
        if (timedStart(app) < 0 && !rpc(sock, "listWorkspaces")) {
            std::fprintf(stderr, "the app never answered on %s (see %s)\n", sock.c_str(), log.c_str());
            stop(app);
            status = 1;
            goto done;
        }
        // A fresh window may open with sample tabs: the panes go into tabs of their own.
        std::string first;
        auto newTab = [&] {
            auto reply = rpc(sock, "createTab", "{\"name\":\"bench\"}");
            const std::string key = "\"tabID\":\"";
            size_t at = reply ? reply->find(key) : std::string::npos;
            if (at == std::string::npos) return std::string();
            at += key.size();
            return reply->substr(at, reply->find('"', at) - at);
        };
        int have = std::max(bench::paneCount(sock), 0);
        if (perTab > 0) {
            first = newTab();
            for (int i = have; i < panes; ++i) {
                if (i > have && (i - have) % perTab == 0) newTab();
                rpc(sock, "splitPane", "{\"kind\":\"terminal\"}");
            }
        } else if (!bench::addShellPanes(sock, panes)) {
            // A tab too full to split takes no more panes: the next ones go into new tabs.
            stop(app);
            status = 1;
            goto done;
        }
        if (!first.empty()) rpc(sock, "selectTab", "{\"tab\":\"" + first + "\"}");
        std::this_thread::sleep_for(3s);
        stop(app);
    }
    for (int r = 0; r < rounds; ++r) {
        // Each side goes first in turn: a round's order never favours one. Each is timed the same
        // way on the same server, from its spawn, and ended the same way.
        enum Side { App, Reference, St };
        std::vector<Side> order{App};
        if (!reference.empty()) order.push_back(Reference);
        if (st) order.push_back(St);
        std::rotate(order.begin(), order.begin() + r % order.size(), order.end());
        for (Side side : order) {
            pid_t started = -1;
            if (side == St) {
                x.drain();
                auto start = Steady::now();
                started = spawn({"st", "-g", "200x60", "-e", "sleep", "30"}, "/dev/null");
                Shown s = onScreen(start);
                stMapped.push_back(s.mapped);
                stDrawn.push_back(s.drawn);
            } else {
                double t = timedStart(started, side == App ? "Kestrune" : reference);
                if (t < 0 && side == App) {
                    stop(started);
                    std::fprintf(stderr, "round %d: the app did not show %d panes (see %s)\n", r, panes, log.c_str());
                    status = 1;
                    goto done;
                }
                if (t >= 0) {
                    (side == App ? appTimes : refTimes).push_back(t);
                    (side == App ? appMapped : refMapped).push_back(shown.mapped);
                    (side == App ? appDrawn : refDrawn).push_back(shown.drawn);
                }
            }
            stop(started);
            std::this_thread::sleep_for(500ms);
        }
        if (tmux) {
            std::string name = "kestrune-start-bench-" + std::to_string(::getpid());
            auto start = Steady::now();
            run({"tmux", "-L", name, "-f", "/dev/null", "new-session", "-d", "-x", "200", "-y", "60"});
            tmuxTimes.push_back(ms(start));
            run({"tmux", "-L", name, "kill-server"});
        }
        std::printf("round %d: Kestrune %.0f ms", r + 1, appDrawn.back());
        if (!refDrawn.empty()) std::printf(", %s %.0f ms", reference.c_str(), refDrawn.back());
        if (st) std::printf(", st %.0f ms", stDrawn.back());
        std::printf(" (first frame), load %s\n", loadAverage().c_str());
        std::fflush(stdout);
    }
    if (perTab > 0)
        std::printf("start with %d saved pane(s), %d a tab, the first tab shown; medians of %d rounds (ms from the spawn):\n",
                    panes, perTab, rounds);
    else
        std::printf("start with %d saved pane(s), a new tab where one is full, medians of %d rounds (ms from the spawn):\n",
                    panes, rounds);
    std::printf("  %-28s %10s %12s %16s\n", "", "mapped", "first frame", "socket answers");
    std::printf("  %-28s %10.1f %12.1f %16.1f\n", "Kestrune", median(appMapped), median(appDrawn), median(appTimes));
    if (!refTimes.empty())
        std::printf("  %-28s %10.1f %12.1f %16.1f   (first frame: %.2fx of it)\n", reference.c_str(), median(refMapped),
                    median(refDrawn), median(refTimes), median(appDrawn) / median(refDrawn));
    if (st)
        std::printf("  %-28s %10.1f %12.1f %16s   (first frame: Kestrune %.1fx)\n", "st, 200x60", median(stMapped),
                    median(stDrawn), "", median(appDrawn) / median(stDrawn));
    if (tmux)
        std::printf("  %-28s %10s %12s %16.1f   (Kestrune's first frame %.1fx)\n", "tmux new-session -d", "", "",
                    median(tmuxTimes), median(appDrawn) / median(tmuxTimes));
    std::printf("  goal: first frame <= 2.5x st's\n");
    std::printf("  all Kestrune rounds (first frame):");
    for (double t : appDrawn) std::printf(" %.0f", t);
    std::printf("\n");
    if (!refDrawn.empty()) {
        std::printf("  all %s rounds (first frame):", reference.c_str());
        for (double t : refDrawn) std::printf(" %.0f", t);
        std::printf("\n");
    }
    if (st) {
        std::printf("  all st rounds (first frame):");
        for (double t : stDrawn) std::printf(" %.0f", t);
        std::printf("\n");
    }
    std::printf("  %d spinners; load average before: %s, after: %s\n", spinners, loadBefore.c_str(), loadAverage().c_str());
done:
    for (pid_t p : spin) stop(p);
    run({(bin / "kestrune-cli").string(), "stop-all"});
    stop(xvfb);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return status;
}
