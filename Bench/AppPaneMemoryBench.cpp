// Resident memory as panes are added: the app (under a private Xvfb) and its daemon with 1, 10
// and 50 running shell panes, opened through its automation socket as a user's splits and tabs
// (ten panes a tab, or --per-tab K, fewer where the window fits fewer; the last tab shown),
// beside a tmux server with as many panes and one st window, measured in the same run. VmRSS of
// every process of ours; the shells are left out of both. Skips a reference that is not
// installed.
//
// With --reference, another build of the app (a name beside this one in bin/, or the path of
// another build's app, run with that build's daemon and memory server; may be given more than
// once) is measured in the same run, in turn with it, each on an instance root of its own;
// --rounds gives medians. --layout horizontal splits along one row, which the pane area wraps
// into a grid, so every pane of a tab stays in view; --window WxH sizes the window first (xdotool). The app starts
// as for a user past the first run (--first-run: its first-run window open, as on a fresh install).
// The memory server's Node process, where the app started one, is shown apart.
//
// --visit-tabs shows every tab once before memory is read, as a user going through them does.
//
//   dbus-run-session -- AppPaneMemoryBench [--counts 1,10,50] [--per-tab K] [--visit-tabs] [--settle S] [--rounds R] [--reference Kestrune-other|/path/to/bin/Kestrune]...
//                       [--layout horizontal|vertical] [--window WxH] [--first-run]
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
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fstream>
#include <vector>

#include "BenchSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::capture, bench::isolatedInstance, bench::median, bench::onPath, bench::processesOf, bench::readFile, bench::rpc,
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

struct Row {
    int panes;
    double app, daemon, tmux, node = 0;
};

// The Node.js processes `parent` started (the memory server).
std::vector<pid_t> nodeChildrenOf(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = readFile(entry.path().string() + "/stat");
        if (!stat) continue;
        size_t close = stat->rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        if (std::sscanf(stat->c_str() + close + 2, "%*c %d", &ppid) != 1 || ppid != parent) continue;
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec).filename() == "node") out.push_back(pid_t(std::atoi(name.c_str())));
    }
    return out;
}

bool firstRun = false;
bool visitTabs = false;  // --visit-tabs: every tab shown once before memory is read
int panesPerTab = 10;

// The tab ids of a listWorkspaces reply, in its order.
std::vector<std::string> tabIDs(const std::string& listing) {
    std::vector<std::string> out;
    const std::string marker = "\"tabs\":[";
    for (size_t at = listing.find(marker); at != std::string::npos; at = listing.find(marker, at + 1)) {
        // Each tab object starts `{"id":"…"`, and its panes are objects inside it.
        size_t end = at + marker.size();
        int depth = 0;
        for (size_t i = end; i < listing.size(); ++i) {
            char c = listing[i];
            if (c == '{' && ++depth == 1 && listing.compare(i, 7, "{\"id\":\"") == 0) {
                size_t from = i + 7;
                out.push_back(listing.substr(from, listing.find('"', from) - from));
            } else if (c == '}') {
                --depth;
            } else if (c == ']' && depth == 0) {
                break;
            }
        }
    }
    return out;
}
std::string splitLayout, windowSize;

// The app's window moved to the screen's corner and sized, where xdotool finds it.
void sizeWindow(const std::string& size) {
    size_t x = size.find('x');
    if (x == std::string::npos || !onPath("xdotool")) {
        std::fprintf(stderr, "--window %s: needs WxH and xdotool\n", size.c_str());
        return;
    }
    std::string id = capture("xdotool search --onlyvisible --name '^Kestrune' 2>/dev/null | head -1");
    if (id.empty()) {
        std::fprintf(stderr, "--window: no Kestrune window found\n");
        return;
    }
    run({"xdotool", "windowmove", id, "0", "0"});
    run({"xdotool", "windowsize", id, size.substr(0, x), size.substr(x + 1)});
    std::this_thread::sleep_for(500ms);
}

// One app started on an instance root of its own, panes added up to each count, memory read at
// each; the daemon and its shells stopped at the end. Nothing when a pane could not be made.
std::optional<std::vector<Row>> measureApp(const fs::path& bin, const std::string& name, const fs::path& root,
                                           const std::vector<int>& counts, double settle, const std::string& tmuxSocket,
                                           bool tmux) {
    // Settings of its own too: every start is a first one, with one pane.
    fs::create_directories(root);
    ::setenv("KESTRUNE_ROOT", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    if (!firstRun) bench::markOnboardingDone();
    // Memory set up, as after the first run's default: the app starts its memory server.
    {
        int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        int port = 0;
        if (::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
            port = ntohs(addr.sin_port);
        ::close(probe);
        // In the root, where the app reads it with a root of its own, and in the data folder,
        // where builds from before that read it.
        for (const fs::path& dir : {root / "data" / "Kestrune", root}) {
            fs::create_directories(dir);
            std::ofstream(dir / "memory-server.json")
                << "{\"port\":" << port << ",\"token\":\"bench-token-0123456789abcdef\",\"dbPath\":\"" << (root / "memory.db").string() << "\"}";
        }
    }
    const std::string log = (root / "app.log").string();
    pid_t app = spawn({(bin / name).string()}, log);
    const fs::path sock = root / "kestrune.sock", daemonSock = root / "rezu.sock";
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
        ready = rpc(sock, "listWorkspaces").value_or("").find("\"result\"") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    std::vector<Row> rows;
    bool ok = ready;
    if (!ready) std::fprintf(stderr, "%s never answered on %s (see %s)\n", name.c_str(), sock.c_str(), log.c_str());
    if (ready && !windowSize.empty()) sizeWindow(windowSize);
    const std::string splitParams =
        splitLayout.empty() ? "{\"kind\":\"terminal\"}" : "{\"kind\":\"terminal\",\"layout\":\"" + splitLayout + "\"}";
    // Splits add to what the window opened with (a fresh window may hold none) until a tab holds
    // the panes a tab holds, then a new tab starts.
    int made = ok ? std::max(bench::paneCount(sock), 0) : 0, inTab = made;
    if (ok && tmux) run({"tmux", "-L", tmuxSocket, "-f", "/dev/null", "new-session", "-d", "-x", "200", "-y", "60"});
    // A new tab, which may come with a pane of its own: true when it did.
    auto newTab = [&] {
        ok = rpc(sock, "createTab").value_or("").find("\"result\"") != std::string::npos;
        inTab = 0;
        std::this_thread::sleep_for(300ms);
        size_t now = runningPanes(daemonSock);
        if (!ok || int(now) <= made) return false;
        made = int(now);
        inTab = 1;
        if (tmux) run({"tmux", "-L", tmuxSocket, "new-window", "-d"});
        return true;
    };
    for (int target : counts) {
        if (!ok) break;
        while (ok && made < target) {
            if (inTab == panesPerTab && newTab()) continue;
            if (!ok) break;
            bool split = rpc(sock, "splitPane", splitParams).value_or("").find("\"result\"") != std::string::npos;
            // A split that would squeeze a pane is refused: a tab too full goes on in a new one, as a
            // user's would.
            if (!split && inTab > 0) {
                if (newTab()) continue;
                split = ok && rpc(sock, "splitPane", splitParams).value_or("").find("\"result\"") != std::string::npos;
            }
            if (!split) {
                ok = false;
                std::fprintf(stderr, "%s: pane %d could not be made\n", name.c_str(), made + 1);
                break;
            }
            ++made;
            ++inTab;
            // The session's first window stands for the first pane.
            if (tmux && made > 1) run({"tmux", "-L", tmuxSocket, "new-window", "-d"});
        }
        if (!ok) break;
        if (visitTabs) {
            // As a user going through the tabs: each shown (and so painted) once, the last again.
            std::vector<std::string> tabs = tabIDs(rpc(sock, "listWorkspaces").value_or(""));
            for (const std::string& tab : tabs) {
                rpc(sock, "selectTab", "{\"tab\":\"" + tab + "\"}");
                std::this_thread::sleep_for(500ms);
            }
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(settle));
        size_t live = runningPanes(daemonSock);
        if (int(live) != target) std::fprintf(stderr, "%d panes asked for, %zu running\n", target, live);
        // Only this run's app: other benches on the machine may run the same build.
        auto apps = processesOf(bin / name, name);
        std::erase_if(apps, [&](pid_t p) { return ::getpgid(p) != app; });
        Row row{target, resident(apps), resident(processesOf(bin / "kestrune-ptyd", root.string())), -1};
        for (pid_t a : apps) row.node += resident(nodeChildrenOf(a));
        if (tmux) {
            std::string pid = capture("tmux -L " + tmuxSocket + " display -p '#{pid}'");
            if (!pid.empty()) row.tmux = residentMiB(pid_t(std::atoi(pid.c_str())));
        }
        rows.push_back(row);
    }
    if (tmux) run({"tmux", "-L", tmuxSocket, "kill-server"});
    if (app > 0) {
        ::kill(-app, SIGTERM);
        ::waitpid(app, nullptr, 0);
    }
    // The daemon outlives the app by design: stop it and its shells.
    run({(bin / "kestrune-cli").string(), "stop-all"});
    for (pid_t p : processesOf(bin / "kestrune-ptyd", root.string())) ::kill(p, SIGTERM);
    if (!ok) return std::nullopt;
    return rows;
}

// The median of each column over the rounds, row by row.
std::vector<Row> medianRows(const std::vector<std::vector<Row>>& rounds) {
    std::vector<Row> out;
    if (rounds.empty()) return out;
    for (size_t i = 0; i < rounds.front().size(); ++i) {
        std::vector<double> app, daemon, tmux, node;
        for (const auto& r : rounds) {
            app.push_back(r[i].app);
            daemon.push_back(r[i].daemon);
            tmux.push_back(r[i].tmux);
            node.push_back(r[i].node);
        }
        out.push_back({rounds.front()[i].panes, median(app), median(daemon), median(tmux), median(node)});
    }
    return out;
}

void printRows(const std::string& name, const std::vector<Row>& rows) {
    std::printf("%s: resident memory (VmRSS, MiB), shells left out\n", name.c_str());
    std::printf("| running panes | app | daemon | app + daemon | memory server (Node) | tmux server |\n|---|---|---|---|---|---|\n");
    for (const auto& r : rows) {
        char node[32] = "not started";
        if (r.node > 0) std::snprintf(node, sizeof node, "%.1f", r.node);
        std::printf("| %d | %.1f | %.1f | %.1f | %s | ", r.panes, r.app, r.daemon, r.app + r.daemon, node);
        if (r.tmux >= 0) std::printf("%.1f |\n", r.tmux);
        else std::printf("not installed |\n");
    }
    if (rows.size() > 1) {
        const Row &a = rows.front(), &b = rows.back();
        std::printf("per added pane: %.2f MiB (goal <= 0.5)", (b.app + b.daemon - a.app - a.daemon) / (b.panes - a.panes));
        if (a.tmux >= 0 && b.tmux >= 0) std::printf(", tmux %.2f MiB", (b.tmux - a.tmux) / (b.panes - a.panes));
        std::printf("\n");
    }
    std::printf("with one pane: %.1f MiB (goal <= 110)", rows.front().app + rows.front().daemon);
    if (rows.front().tmux > 0) std::printf(", %.1fx the tmux server", (rows.front().app + rows.front().daemon) / rows.front().tmux);
    if (rows.front().node > 0) std::printf("; memory server %.1f MiB (goal <= 60)", rows.front().node);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    bench::takeDisplayOption(argc, argv);
    std::vector<int> counts{1, 10, 50};
    double settle = 5;
    int rounds = 1;
    std::vector<std::string> references;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--first-run") firstRun = true;
        else if (std::string(argv[i]) == "--visit-tabs") visitTabs = true;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--counts") {
            counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                if (int n = std::atoi(item.c_str()); n > 0) counts.push_back(n);
            std::sort(counts.begin(), counts.end());
        } else if (a == "--per-tab") panesPerTab = std::max(1, std::atoi(argv[++i]));
        else if (a == "--settle") settle = std::max(0.0, std::atof(argv[++i]));
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--reference") references.push_back(argv[++i]);
        else if (a == "--layout") splitLayout = argv[++i];
        else if (a == "--window") windowSize = argv[++i];
    }
    if (!splitLayout.empty() && splitLayout != "horizontal" && splitLayout != "vertical") {
        std::fprintf(stderr, "--layout is horizontal or vertical\n");
        return 2;
    }
    if (counts.empty()) counts = {1};
    fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    // A reference given by its path runs from its own build's folder.
    struct Build {
        fs::path bin;
        std::string name;
        std::vector<std::vector<Row>> rounds;
    };
    std::vector<Build> builds{{bin, "Kestrune", {}}};
    for (const std::string& reference : references) {
        if (reference.find('/') != std::string::npos)
            builds.push_back({fs::absolute(reference).parent_path(), fs::path(reference).filename().string(), {}});
        else
            builds.push_back({bin, reference, {}});
    }
    bool missing = !onPath("Xvfb");
    for (const Build& b : builds)
        if (!fs::exists(b.bin / b.name)) {
            std::fprintf(stderr, "needs %s\n", (b.bin / b.name).c_str());
            missing = true;
        }
    if (missing) {
        std::fprintf(stderr, "needs every build named and Xvfb\n");
        return 2;
    }
    // A screen that holds the window asked for whole: a window larger than its screen is drawn
    // only where the screen shows it.
    std::string screen = "1600x1000x24";
    if (!windowSize.empty()) {
        const size_t by = windowSize.find('x');
        const int width = std::atoi(windowSize.c_str()), height = by == std::string::npos ? 0 : std::atoi(windowSize.c_str() + by + 1);
        if (width < 300 || height < 200) {
            std::fprintf(stderr, "--window %s: needs WxH\n", windowSize.c_str());
            return 2;
        }
        screen = std::to_string(std::max(width, 1600)) + "x" + std::to_string(std::max(height, 1000)) + "x24";
    }
    fs::path scratch = isolatedInstance("kestrune-memory-bench");
    pid_t xvfb = startXvfb(scratch / "xvfb.log", screen);
    if (xvfb < 0) return 2;

    int status = 0;
    const std::string tmuxSocket = "kestrune-memory-bench-" + std::to_string(::getpid());
    const bool tmux = onPath("tmux"), st = onPath("st");
    // In turn, round by round, each on a fresh instance root: the app, then each reference.
    for (int r = 0; r < rounds && status == 0; ++r) {
        for (size_t k = 0; k < builds.size() && status == 0; ++k) {
            Build& b = builds[k];
            auto rows = measureApp(b.bin, b.name, scratch / ("root-" + std::to_string(r) + "-" + std::to_string(k)), counts,
                                   settle, tmuxSocket, tmux);
            if (!rows) status = 1;
            else b.rounds.push_back(*rows);
        }
    }
    if (status == 0) {
        if (rounds > 1) std::printf("medians of %d rounds\n", rounds);
        for (size_t k = 0; k < builds.size(); ++k) {
            printRows(k == 0 ? std::string("Kestrune") : "reference " + (builds[k].bin / builds[k].name).string(),
                      medianRows(builds[k].rounds));
            // Each round's own difference, so a round whose every row sits higher shifts nothing.
            if (rounds > 1 && counts.size() > 1) {
                std::vector<double> perPane;
                std::string each;
                for (const auto& r : builds[k].rounds) {
                    const Row &a = r.front(), &b = r.back();
                    perPane.push_back((b.app + b.daemon - a.app - a.daemon) / (b.panes - a.panes));
                    char one[32];
                    std::snprintf(one, sizeof one, "%s%.2f", each.empty() ? "" : " ", perPane.back());
                    each += one;
                }
                std::printf("per added pane, median of the rounds' own: %.2f MiB (rounds: %s)\n", median(perPane), each.c_str());
            }
        }
        double stMiB = -1;
        if (st) {
            pid_t term = spawn({"st", "-g", "200x60", "-e", "sleep", "30"}, "/dev/null");
            std::this_thread::sleep_for(2s);
            stMiB = residentMiB(term);
            ::kill(term, SIGTERM);
            ::waitpid(term, nullptr, 0);
        }
        if (stMiB >= 0) std::printf("st, one 200x60 window: %.1f MiB\n", stMiB);
        else std::printf("st: not installed, reference skipped\n");
    }
    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return status;
}
