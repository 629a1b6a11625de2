// Resident memory while panes stream: the app (under a private Xvfb, or offscreen without one) with
// N shell panes, each printing numbered, coloured lines at a steady rate, its scroll-backs filling
// and then full. VmRSS of the app and of its daemon are read every few seconds; the slope of each
// (MiB a minute, a least-squares line) is taken from a minute after every pane's scroll-back is
// full to the end, so the daemon's own buffers are the reference in the same run. Every pane is
// checked to stream (its line number moves between samples) and the app to stay alive.
//
//   AppStreamMemoryBench [--panes N] [--minutes M] [--rate LINES_PER_SECOND] [--sample S] [--offscreen]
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

#include <nlohmann/json.hpp>

#include "BenchSupport.h"
#include "Support/JSON.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::isolatedInstance, bench::onPath, bench::processesOf, bench::readFile, bench::rpc, bench::run, bench::spawn,
      bench::startXvfb;

namespace {

constexpr long scrollbackLines = 10000;

// SIGINT or SIGTERM ends the run early, with its figures so far and everything it started stopped.
volatile std::sig_atomic_t stopping = 0;
void stopSoon(int) { stopping = 1; }

// The app of this run: the build's Kestrune started with this instance root.
std::vector<pid_t> appProcesses(const fs::path& exe, const fs::path& root) {
    std::vector<pid_t> out;
    const std::string marker = "KESTRUNE_ROOT=" + root.string();
    for (pid_t p : processesOf(exe, "")) {
        auto env = readFile("/proc/" + std::to_string(p) + "/environ");
        if (!env) continue;
        for (size_t at = 0; at < env->size();) {
            size_t end = env->find('\0', at);
            if (end == std::string::npos) end = env->size();
            if (env->compare(at, end - at, marker) == 0) {
                out.push_back(p);
                break;
            }
            at = end + 1;
        }
    }
    return out;
}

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

// The pane ids of the shown workspace's tabs.
std::vector<std::string> paneIDs(const fs::path& sock) {
    std::vector<std::string> out;
    auto reply = rpc(sock, "listWorkspaces");
    if (!reply) return out;
    auto parsed = kestrune::parseJSON(*reply);
    if (!parsed) return out;
    const kestrune::Json& j = *parsed;
    if (!j.contains("result") || !j["result"].contains("workspaces")) return out;
    for (const auto& w : j["result"]["workspaces"]) {
        if (!w.value("selected", false)) continue;
        for (const auto& t : w["tabs"])
            for (const auto& p : t["panes"]) out.push_back(p.value("id", std::string()));
    }
    return out;
}

// The highest line number on a pane's screen: how many lines it has printed. -1 when unread.
long linesPrinted(const fs::path& sock, const std::string& pane) {
    auto reply = rpc(sock, "readScreen", "{\"paneID\":\"" + pane + "\",\"lines\":200}");
    if (!reply) return -1;
    auto parsed = kestrune::parseJSON(*reply);
    if (!parsed || !parsed->contains("result")) return -1;
    std::string screen = (*parsed)["result"].value("screen", std::string());
    long best = -1;
    for (size_t at = screen.find("L#"); at != std::string::npos; at = screen.find("L#", at + 2))
        best = std::max(best, std::strtol(screen.c_str() + at + 2, nullptr, 10));
    return best;
}

// The least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = x.size();
    if (n < 2) return 0;
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) mx += x[i], my += y[i];
    mx /= double(n), my /= double(n);
    double num = 0, den = 0;
    for (size_t i = 0; i < n; ++i) num += (x[i] - mx) * (y[i] - my), den += (x[i] - mx) * (x[i] - mx);
    return den > 0 ? num / den : 0;
}

}  // namespace

int main(int argc, char** argv) {
    bench::takeDisplayOption(argc, argv);
    int panes = 10;
    double minutes = 20, rate = 200, sample = 10;
    bool offscreen = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--offscreen") offscreen = true;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--panes") panes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--minutes") minutes = std::max(0.5, std::atof(argv[++i]));
        else if (a == "--rate") rate = std::max(10.0, std::atof(argv[++i]));
        else if (a == "--sample") sample = std::max(1.0, std::atof(argv[++i]));
    }
    fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    if (!fs::exists(bin / "Kestrune")) {
        std::fprintf(stderr, "no Kestrune in %s\n", bin.c_str());
        return 2;
    }
    fs::path scratch = isolatedInstance("kestrune-stream-bench");
    std::signal(SIGINT, stopSoon);
    std::signal(SIGTERM, stopSoon);
    bench::markOnboardingDone();
    pid_t xvfb = -1;
    if (!offscreen && onPath("Xvfb")) xvfb = startXvfb(scratch / "xvfb.log");
    else ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> appArgs{(bin / "Kestrune").string()};
    if (onPath("dbus-run-session")) appArgs.insert(appArgs.begin(), {"dbus-run-session", "--"});
    const fs::path log = scratch / "app.log";
    pid_t session = spawn(appArgs, log.string());
    const fs::path sock = scratch / "root" / "kestrune.sock";

    int status = 0;
    std::vector<std::string> ids;
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
        ready = fs::exists(sock) && rpc(sock, "listWorkspaces").has_value();
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    if (!ready) {
        std::fprintf(stderr, "the app never answered on %s (see %s)\n", sock.c_str(), log.c_str());
        status = 1;
    }
    // Past the first run the shown tab is empty: each split adds a shell pane to it.
    for (int i = 0; status == 0 && i < panes; ++i) {
        std::string id;
        if (auto reply = rpc(sock, "splitPane", "{\"kind\":\"terminal\"}"))
            if (auto parsed = kestrune::parseJSON(*reply); parsed && parsed->contains("result"))
                id = (*parsed)["result"].value("paneID", std::string());
        if (id.empty()) {
            std::fprintf(stderr, "split %d failed\n", i + 1);
            status = 1;
        }
        ids.push_back(id);
    }
    if (status == 0 && int(paneIDs(sock).size()) != panes) {
        std::fprintf(stderr, "%zu panes listed, %d asked for\n", paneIDs(sock).size(), panes);
        status = 1;
    }
    // Each pane prints a batch of numbered lines every tenth of a second, in eight colours.
    const int batch = std::max(1, int(rate / 10));
    const std::string stream =
        "awk 'BEGIN{for(;;){for(j=0;j<" + std::to_string(batch) +
        ";j++){i++;printf \"\\033[3%dmL#%d\\033[0m a streamed line, the quick brown fox jumps over the lazy dog\\n\",i%8,i}"
        "fflush();system(\"sleep 0.1\")}}'";
    for (const auto& id : ids) {
        if (status != 0) break;
        // A shell that has not drawn its prompt yet still takes the line: it waits in the PTY.
        kestrune::Json params{{"paneID", id}, {"text", stream}, {"submit", true}};
        if (!rpc(sock, "sendText", params.dump())) {
            std::fprintf(stderr, "sendText to %s failed\n", id.c_str());
            status = 1;
        }
    }

    std::vector<double> t, appMiB, daemonMiB;
    double fullAt = -1;
    auto start = std::chrono::steady_clock::now();
    std::vector<long> last(ids.size(), -1);
    if (status == 0) {
        std::printf("%d panes streaming %d lines/s each for %.1f min (%s); VmRSS MiB every %.0f s\n", panes, batch * 10, minutes,
                    xvfb > 0 ? "Xvfb" : "offscreen", sample);
        std::printf("| minute | app | daemon | lines printed (least of the panes) |\n|---|---|---|---|\n");
        std::fflush(stdout);
    }
    // Found once by their executables, then followed by pid: a rebuild of the programs meanwhile
    // renames what /proc/<pid>/exe shows, not the processes.
    std::vector<pid_t> app = appProcesses(bin / "Kestrune", scratch / "root");
    std::vector<pid_t> daemon = processesOf(bin / "kestrune-ptyd", (scratch / "root").string());
    auto alive = [](const std::vector<pid_t>& pids) {
        std::vector<pid_t> out;
        for (pid_t p : pids)
            if (::kill(p, 0) == 0) out.push_back(p);
        return out;
    };
    while (status == 0) {
        double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (now > minutes * 60 || stopping) break;
        app = alive(app);
        daemon = alive(daemon);
        if (app.empty()) {
            // The session ends with the app: its status says how the app ended.
            int ended = 0;
            std::string how = "still ending";
            for (int i = 0; i < 50 && how == "still ending"; ++i) {
                if (::waitpid(session, &ended, WNOHANG) == session) {
                    how = WIFEXITED(ended) ? "exit status " + std::to_string(WEXITSTATUS(ended))
                                           : "signal " + std::to_string(WTERMSIG(ended));
                    session = -1;
                } else {
                    std::this_thread::sleep_for(100ms);
                }
            }
            std::fprintf(stderr, "the app is gone after %.0f s (%s); the end of %s:\n", now, how.c_str(), log.c_str());
            (void)!std::system(("tail -n 30 '" + log.string() + "' >&2").c_str());
            status = 1;
            break;
        }
        long least = -1;
        int still = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            long n = linesPrinted(sock, ids[i]);
            if (n >= 0 && n <= last[i] && !t.empty()) ++still;
            last[i] = std::max(last[i], n);
            least = i == 0 ? n : std::min(least, n);
        }
        if (still > 0) std::fprintf(stderr, "at %.0f s, %d pane(s) printed nothing since the last sample\n", now, still);
        t.push_back(now / 60);
        appMiB.push_back(resident(app));
        daemonMiB.push_back(resident(daemon));
        // The screen's rows come on top of the scroll-back; 200 lines more cover any pane size.
        if (fullAt < 0 && least > scrollbackLines + 200) fullAt = now / 60;
        std::printf("| %.2f | %.1f | %.1f | %ld |\n", now / 60, appMiB.back(), daemonMiB.back(), least);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::duration<double>(sample));
    }
    if (status == 0) {
        if (fullAt < 0) {
            std::printf("the scroll-backs never filled: no slope (raise --rate or --minutes)\n");
        } else {
            std::vector<double> x, a, d;
            for (size_t i = 0; i < t.size(); ++i)
                if (t[i] >= fullAt + 1) x.push_back(t[i]), a.push_back(appMiB[i]), d.push_back(daemonMiB[i]);
            if (x.size() < 3) {
                std::printf("too few samples after the scroll-backs filled (at %.1f min): no slope\n", fullAt);
            } else {
                std::printf("scroll-backs full at %.1f min; from %.1f to %.1f min (%zu samples):\n", fullAt, x.front(), x.back(),
                            x.size());
                std::printf("  app    %.1f -> %.1f MiB, slope %+.3f MiB/min\n", a.front(), a.back(), slope(x, a));
                std::printf("  daemon %.1f -> %.1f MiB, slope %+.3f MiB/min\n", d.front(), d.back(), slope(x, d));
            }
        }
    }
    if (session > 0) bench::stop(session);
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
