// What status changes cost the running app, as agents make them: the app (its binary, under a
// private Xvfb, with the memory server it starts itself) with 21 shell panes (in tabs of as many
// as fit), 19 of which report statuses by writing a word and its token into their status file
// (as the hooks' `printf WORD > file` does) at a fixed total rate, each report a change, in the
// order an agent's hooks write them over a turn with two approvals (running, blocked, running,
// blocked, done); after each rate the statuses the app lists must be the last ones reported.
// Measured at each rate: the run time of the app, its daemon and its memory server as a share of
// one core with no key typed, then, for as long again, a key typed through the X server (XTEST)
// into a twentieth pane to its echo's pixels changed on the screen. With --reference (one or
// more times), other builds' bin folders (their app and daemon, the memory server beside them)
// run in the same rounds, by turns with this one; each start gets a fresh instance root.
// Medians over the rounds. With --window WxH the app's window is given that size (xdotool) before
// its panes are made, on a screen that holds it.
//
//   dbus-run-session -- AppStatusChangeBench [--reference DIR]... [--rounds N] [--seconds S]
//                                            [--rates 0,19,190] [--panes 21] [--window 2400x1500]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchSupport.h"
#include "Panes/AgentStatusCenter.h"
#include "XServerWatch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using bench::median, bench::percentile, bench::processesOf, bench::readFile, bench::rpc, bench::run, bench::spawn,
      bench::stop;

namespace {

// Run time of a process in seconds, threads that have ended included (user and system time, in
// clock ticks): summing the live threads' counts loses a thread's time when it ends.
double cpuSeconds(pid_t pid) {
    auto stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return 0;
    size_t close = stat->rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat->substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {  // the state is field 3
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

double total(const std::vector<pid_t>& pids) {
    double sum = 0;
    for (pid_t p : pids) sum += cpuSeconds(p);
    return sum;
}

double load() {
    double l[1] = {0};
    getloadavg(l, 1);
    return l[0];
}

// The panes' ids in the order the reply lists them.
std::vector<std::string> paneIDs(const std::string& reply) {
    std::vector<std::string> out;
    static const std::regex pane(R"re(\{"id"\s*:\s*"([^"]+)"[^{}\[\]]*"kind")re");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), pane); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// Each pane's status as the app lists it.
std::map<std::string, std::string> paneStatuses(const std::string& reply) {
    std::map<std::string, std::string> out;
    auto json = nlohmann::json::parse(reply, nullptr, false);
    if (!json.is_object() || !json.contains("result")) return out;
    for (const auto& space : json["result"].value("workspaces", nlohmann::json::array()))
        for (const auto& tab : space.value("tabs", nlohmann::json::array()))
            for (const auto& pane : tab.value("panes", nlohmann::json::array()))
                if (pane.contains("id") && pane.contains("status") && pane["id"].is_string() && pane["status"].is_string())
                    out[pane["id"].get<std::string>()] = pane["status"].get<std::string>();
    return out;
}

// An agent's turn with two approvals, as its hooks report it: each word another than the last.
const std::vector<std::string> turnWords{"running", "blocked", "running", "blocked", "done"};

// Writes status words into the panes' files at `rate` a second in all, round-robin, each pane
// the next word of its turn, the way the hooks' `printf 'WORD TOKEN' > file` writes it (a report
// without its pane's token is dropped, so it changes nothing).
class Reporter {
public:
    Reporter(fs::path dir, std::vector<std::string> panes, std::vector<std::string> tokens, double rate)
        : dir_(std::move(dir)), panes_(std::move(panes)), tokens_(std::move(tokens)), rate_(rate), last_(panes_.size()) {
        if (rate_ > 0 && !panes_.empty()) thread_ = std::thread([this] { loop(); });
    }
    ~Reporter() { stop(); }
    void stop() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long written() const { return written_; }
    // What each pane was last told (empty before its first word), once stopped.
    std::vector<std::string> lastWords() const { return last_; }

private:
    void loop() {
        const auto pace = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(1.0 / rate_));
        auto next = Steady::now();
        std::vector<size_t> step(panes_.size(), 0);
        for (size_t i = 0; !quit_; i = (i + 1) % panes_.size()) {
            const std::string& said = turnWords[step[i]++ % turnWords.size()];
            const std::string word = said + " " + tokens_[i] + "\n";
            const std::string path = (dir_ / panes_[i]).string();
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd >= 0) {
                (void)!::write(fd, word.data(), word.size());
                ::close(fd);
                ++written_;
                last_[i] = said;
            }
            next += pace;
            std::this_thread::sleep_until(next);
        }
    }
    fs::path dir_;
    std::vector<std::string> panes_, tokens_;
    double rate_;
    std::atomic<bool> quit_{false};
    std::atomic<long> written_{0};
    std::vector<std::string> last_;
    std::thread thread_;
};

// Processes whose environment holds `entry`, whatever their program.
std::vector<pid_t> processesWithEntry(const std::string& entry) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& d : fs::directory_iterator("/proc", ec)) {
        const std::string name = d.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto env = readFile("/proc/" + name + "/environ");
        if (!env) continue;
        for (size_t at = 0; at < env->size();) {
            size_t end = env->find('\0', at);
            if (end == std::string::npos) end = env->size();
            if (env->compare(at, end - at, entry) == 0) {
                out.push_back(pid_t(std::atoi(name.c_str())));
                break;
            }
            at = end + 1;
        }
    }
    return out;
}

// The value of `name` in a process's environment.
std::string environmentOf(pid_t pid, const std::string& name) {
    auto env = readFile("/proc/" + std::to_string(pid) + "/environ");
    if (!env) return "";
    const std::string key = name + "=";
    for (size_t at = 0; at < env->size();) {
        size_t end = env->find('\0', at);
        if (end == std::string::npos) end = env->size();
        if (env->compare(at, key.size(), key) == 0) return env->substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return "";
}

bool acceptsConnections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

struct Phase {
    double cpu = -1;  // % of one core, app + daemon
    double daemonCPU = -1;  // of which the daemon
    double serverCPU = -1;  // the memory server, beside them
    double typingCPU = -1;  // app + daemon while keys are typed too
    double drawnShare = 0;  // of the window's area drawn on the X server a second, with no key typed
    double draws = 0;       // rectangles drawn a second
    std::vector<double> echoes;  // ms
};

// The window's size asked for with --window ("WxH"), empty for the app's own.
std::string windowSize;

// One start of the build in `bin`: the panes made, then each rate in turn.
std::vector<Phase> measureBuild(const fs::path& bin, const fs::path& scratch, int index, int panes,
                                const std::vector<double>& rates, double seconds, bench::XServerWatch& x,
                                std::string& error) {
    std::vector<Phase> phases;
    // A fresh instance for each start: no saved panes, no daemon of an earlier start.
    fs::path home = scratch / ("start-" + std::to_string(index));
    bench::useFreshHome(home);
    const fs::path sock = home / "root" / "kestrune.sock";
    const std::string log = (home / "app.log").string();

    x.drain();
    std::vector<std::string> argv{(bin / "Kestrune").string()};
    if (bench::onPath("dbus-run-session")) argv.insert(argv.begin(), {"dbus-run-session", "--"});
    pid_t app = spawn(argv, log);
    auto mapped = x.waitForMap(Steady::now() + 60s);
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
        ready = fs::exists(sock) && rpc(sock, "listWorkspaces").has_value();
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    std::vector<pid_t> server;
    auto finish = [&] {
        stop(app);
        // The app ends its memory server; one that outlived it is ended here.
        for (pid_t p : server) ::kill(p, SIGTERM);
        run({(bin / "kestrune-cli").string(), "stop-all"});
        for (pid_t p : processesOf(bin / "kestrune-ptyd", (home / "root").string())) ::kill(p, SIGTERM);
    };
    if (!ready || !mapped) {
        error = "the app at " + bin.string() + " never answered (see " + log + ")";
        finish();
        return phases;
    }
    if (!windowSize.empty()) {
        const size_t by = windowSize.find('x');
        const std::string id = std::to_string(mapped->window);
        run({"xdotool", "windowmove", id, "0", "0"});
        run({"xdotool", "windowsize", id, windowSize.substr(0, by), windowSize.substr(by + 1)});
        const int width = std::atoi(windowSize.c_str()), height = std::atoi(windowSize.c_str() + by + 1);
        bool sized = false;
        for (auto until = Steady::now() + 10s; Steady::now() < until && !sized;) {
            if (auto g = x.geometry(mapped->window)) {
                sized = g->width == width && g->height == height;
                if (sized) mapped->frame = *g;
            }
            if (!sized) std::this_thread::sleep_for(100ms);
        }
        if (!sized) {
            error = "the window did not take the size " + windowSize;
            finish();
            return phases;
        }
    }
    // Splits that would squeeze a pane are refused: the rest go into new tabs, as a user's would.
    if (!bench::addShellPanes(sock, panes)) {
        error = "fewer than " + std::to_string(panes) + " panes";
        finish();
        return phases;
    }
    auto ids = paneIDs(rpc(sock, "listWorkspaces").value_or(""));
    if (int(ids.size()) < panes) {
        error = "the app lists " + std::to_string(ids.size()) + " panes";
        finish();
        return phases;
    }
    // The first pane echoes the keys (its tab shown); the last one stays a quiet shell; the rest report.
    const std::string echo = ids.front();
    std::vector<std::string> reporters(ids.begin() + 1, ids.end() - 1);
    // Each pane's token, derived as the app derives it from the key its shells were started with.
    if (!fs::exists(home / "root" / "status-key")) {
        error = "the app made no status key in " + (home / "root").string();
        finish();
        return phases;
    }
    std::vector<std::string> tokens;
    {
        kestrune::AgentStatusCenter keys(home / "root", home / "none", home / "none");
        for (const auto& id : reporters) tokens.push_back(keys.statusToken(id));
    }
    rpc(sock, "selectPane", "{\"paneID\":\"" + echo + "\"}");
    // Every shell is up and the window settled before anything is timed.
    std::this_thread::sleep_for(4s);
    x.focus(mapped->window);
    std::this_thread::sleep_for(500ms);

    // The echo's cell: what changes on the screen when a key is typed with nothing else going on
    // (the typed letter where the cursor was, the cursor one cell on). The key is then taken back.
    const xcb_keycode_t letter = x.keycodeOf('a'), erase = x.keycodeOf(0xff08 /* BackSpace */);
    const auto frame = mapped->frame;
    std::string before = x.pixels(frame);
    x.typeKey(letter);
    std::this_thread::sleep_for(1s);
    std::string after = x.pixels(frame);
    int minX = frame.width, maxX = -1, minY = frame.height, maxY = -1;
    if (before.size() == after.size() && !before.empty()) {
        for (int y = 0; y < frame.height; ++y)
            for (int xx = 0; xx < frame.width; ++xx) {
                size_t at = (size_t(y) * size_t(frame.width) + size_t(xx)) * 4;
                if (std::memcmp(before.data() + at, after.data() + at, 4) != 0) {
                    minX = std::min(minX, xx), maxX = std::max(maxX, xx);
                    minY = std::min(minY, y), maxY = std::max(maxY, y);
                }
            }
    }
    x.typeKey(erase);
    std::this_thread::sleep_for(500ms);
    if (maxX < 0) {
        error = "a typed key changed nothing on the screen";
        finish();
        return phases;
    }
    // The left half of what changed: the cell the letter (and then its erasure) lands in.
    const bench::XServerWatch::Rect cell{frame.x + minX, frame.y + minY, std::max(1, (maxX - minX + 1) / 2), maxY - minY + 1};

    // Only this start's app: another bench's, or one left from an earlier run, is not counted.
    auto app0 = bench::processesWithEnvironment(bin / "Kestrune", "KESTRUNE_ROOT=" + (home / "root").string());
    auto daemon = processesOf(bin / "kestrune-ptyd", (home / "root").string());
    app0.insert(app0.end(), daemon.begin(), daemon.end());
    if (daemon.empty()) std::fprintf(stderr, "no daemon of %s found\n", bin.c_str());
    if (app0.size() == daemon.size()) {
        error = "no app of this start found";
        finish();
        return phases;
    }
    // The memory server the app starts by itself, up and listening: status changes are measured
    // as they cost a user's app.
    for (auto until = Steady::now() + 60s; Steady::now() < until && server.empty();) {
        for (pid_t p : app0)
            for (pid_t child : processesWithEntry("KESTRUNE_PARENT_PID=" + std::to_string(p))) server.push_back(child);
        if (server.empty()) std::this_thread::sleep_for(200ms);
    }
    bool listening = false;
    for (auto until = Steady::now() + 60s; !server.empty() && Steady::now() < until && !listening;) {
        auto config = readFile(environmentOf(server.front(), "KESTRUNE_MEMORY_CONFIG"));
        auto json = nlohmann::json::parse(config.value_or(""), nullptr, false);
        listening = json.is_object() && json.contains("port") && json["port"].is_number_integer() &&
                    acceptsConnections(json["port"].get<int>());
        if (!listening) std::this_thread::sleep_for(200ms);
    }
    if (!listening) {
        error = "the app at " + bin.string() + " started no memory server that listens (see " + log + ")";
        finish();
        return phases;
    }
    int typed = 0;  // even: the next key is a letter
    for (double rate : rates) {
        Phase phase;
        Reporter reporter(home / "root" / "status", reporters, tokens, rate);
        std::this_thread::sleep_for(1s);  // the rate reached before the clock starts
        // First with no key typed: what the statuses alone cost.
        const double c0 = total(app0), d0 = total(daemon), s0 = total(server);
        const auto quiet = Steady::now();
        // What reaches the screen meanwhile: a change that repaints only what changed draws a
        // small share of the window.
        double drawn = 0;
        long rects = 0;
        x.drain();
        x.watchDrawing(quiet + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds)),
                       [&](const bench::XServerWatch::Rect& r, Steady::time_point) {
                           drawn += double(r.width) * double(r.height);
                           ++rects;
                           return false;
                       });
        const double quietWall = std::chrono::duration<double>(Steady::now() - quiet).count();
        phase.cpu = 100.0 * (total(app0) - c0) / quietWall;
        phase.daemonCPU = 100.0 * (total(daemon) - d0) / quietWall;
        phase.serverCPU = 100.0 * (total(server) - s0) / quietWall;
        phase.drawnShare = drawn / (double(frame.width) * double(frame.height)) / quietWall;
        phase.draws = double(rects) / quietWall;
        // Then keys by turns a letter and its erasure, one at a time, ~80 ms apart.
        const double k0 = total(app0);
        const auto start = Steady::now();
        while (Steady::now() - start < std::chrono::duration<double>(seconds) || typed % 2) {
            const std::string was = x.pixels(cell);
            x.drain();
            const auto at = Steady::now();
            x.typeKey(typed++ % 2 ? erase : letter);
            bool shown = x.watchDrawing(at + 2s, [&](const bench::XServerWatch::Rect& r, Steady::time_point) {
                return r.intersects(cell) && x.pixels(cell) != was;
            });
            if (shown) phase.echoes.push_back(bench::ms(at));
            std::this_thread::sleep_until(at + 80ms);
        }
        phase.typingCPU = 100.0 * (total(app0) - k0) / std::chrono::duration<double>(Steady::now() - start).count();
        reporter.stop();
        const auto told = reporter.lastWords();
        // The statuses the app shows are the last ones each pane reported: a bench whose reports
        // were dropped would measure nothing.
        std::string wrong;
        for (auto until = Steady::now() + 10s; Steady::now() < until;) {
            auto shown = paneStatuses(rpc(sock, "listWorkspaces").value_or(""));
            wrong.clear();
            for (size_t i = 0; i < reporters.size(); ++i)
                if (!told[i].empty() && shown[reporters[i]] != told[i])
                    wrong += " " + reporters[i] + " shows " + shown[reporters[i]] + " for " + told[i] + ";";
            if (wrong.empty()) break;
            std::this_thread::sleep_for(100ms);
        }
        if (!wrong.empty()) {
            error = "at " + std::to_string(int(rate)) + "/s the app does not show the statuses reported:" + wrong;
            finish();
            return phases;
        }
        phases.push_back(phase);
    }
    finish();
    return phases;
}

}  // namespace

int main(int argc, char** argv) {
    bench::takeDisplayOption(argc, argv);
    int rounds = 5, panes = 21;
    double seconds = 10;
    std::vector<std::string> references;
    std::vector<double> rates{0, 19, 190};
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--reference") references.push_back(argv[++i]);
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds") seconds = std::max(1.0, std::atof(argv[++i]));
        else if (a == "--panes") panes = std::max(3, std::atoi(argv[++i]));
        else if (a == "--window") windowSize = argv[++i];
        else if (a == "--rates") {
            rates.clear();
            std::string list = argv[++i];
            for (size_t at = 0; at <= list.size();) {
                size_t comma = list.find(',', at);
                rates.push_back(std::atof(list.substr(at, comma - at).c_str()));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        }
    }
    fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    if (!fs::exists(bin / "Kestrune") || !bench::onPath("Xvfb")) {
        std::fprintf(stderr, "needs %s and Xvfb\n", (bin / "Kestrune").c_str());
        return 2;
    }
    std::vector<std::pair<std::string, fs::path>> builds{{"this build", bin}};
    for (const auto& reference : references)
        builds.push_back({references.size() == 1 ? std::string("reference") : fs::path(reference).filename().string(),
                          fs::canonical(reference)});
    std::string screen = "1600x1000x24";
    if (!windowSize.empty()) {
        const size_t by = windowSize.find('x');
        const int width = std::atoi(windowSize.c_str()), height = by == std::string::npos ? 0 : std::atoi(windowSize.c_str() + by + 1);
        if (width < 300 || height < 200 || !bench::onPath("xdotool")) {
            std::fprintf(stderr, "--window %s: needs WxH and xdotool\n", windowSize.c_str());
            return 2;
        }
        screen = std::to_string(std::max(width, 1600)) + "x" + std::to_string(std::max(height, 1000)) + "x24";
    }
    fs::path scratch = bench::isolatedInstance("kestrune-status-change-bench");
    pid_t xvfb = bench::startXvfb(scratch / "xvfb.log", screen);
    if (xvfb < 0) return 2;
    int status = 0;
    {
        bench::XServerWatch x;
        if (!x.ok()) {
            std::fprintf(stderr, "no DAMAGE or XTEST on the X server\n");
            stop(xvfb);
            return 2;
        }
        // [build][rate] -> per-round CPU, all echoes, per-round echo p50 and p99
        std::map<size_t, std::map<size_t, std::vector<double>>> cpu, servers, echoes, p50s, p99s;
        std::vector<double> loads;
        int start = 0;
        for (int r = 0; r < rounds && status == 0; ++r) {
            for (size_t k = 0; k < builds.size(); ++k) {
                size_t b = (size_t(r) + k) % builds.size();  // alternating which goes first
                std::string error;
                auto phases = measureBuild(builds[b].second, scratch, start++, panes, rates, seconds, x, error);
                if (!error.empty()) {
                    std::fprintf(stderr, "round %d, %s: %s\n", r + 1, builds[b].first.c_str(), error.c_str());
                    status = 1;
                    break;
                }
                std::printf("round %d, %s:", r + 1, builds[b].first.c_str());
                for (size_t i = 0; i < phases.size(); ++i) {
                    cpu[b][i].push_back(phases[i].cpu);
                    servers[b][i].push_back(phases[i].serverCPU);
                    echoes[b][i].insert(echoes[b][i].end(), phases[i].echoes.begin(), phases[i].echoes.end());
                    p50s[b][i].push_back(percentile(phases[i].echoes, 0.5));
                    p99s[b][i].push_back(percentile(phases[i].echoes, 0.99));
                    std::printf("  %g/s: %.2f %% CPU (daemon %.2f; memory server %.2f; typing %.1f), %.2f windows drawn/s in %.0f rects, echo p50 %.1f p99 %.1f ms (%zu keys)",
                                rates[i], phases[i].cpu, phases[i].daemonCPU, phases[i].serverCPU, phases[i].typingCPU,
                                phases[i].drawnShare, phases[i].draws,
                                percentile(phases[i].echoes, 0.5), percentile(phases[i].echoes, 0.99),
                                phases[i].echoes.size());
                }
                loads.push_back(load());
                std::printf("  load %.1f\n", loads.back());
                std::fflush(stdout);
            }
        }
        if (status == 0) {
            std::printf("\n%d panes, %zu of them reporting, window %s, %d rounds of %.0f s per rate, load %.1f-%.1f\n", panes,
                        size_t(panes - 2), windowSize.empty() ? "as the app opens it" : windowSize.c_str(), rounds, seconds, *std::min_element(loads.begin(), loads.end()),
                        *std::max_element(loads.begin(), loads.end()));
            std::printf("  %-12s %8s %16s %15s %14s %14s %18s\n", "build", "changes", "app+daemon CPU", "memory server",
                        "echo p50", "echo p99", "worst round's p99");
            for (size_t b = 0; b < builds.size(); ++b)
                for (size_t i = 0; i < rates.size(); ++i)
                    std::printf("  %-12s %6g/s %14.2f %% %13.2f %% %11.1f ms %11.1f ms %15.1f ms\n", builds[b].first.c_str(),
                                rates[i], median(cpu[b][i]), median(servers[b][i]), median(p50s[b][i]),
                                percentile(echoes[b][i], 0.99), *std::max_element(p99s[b][i].begin(), p99s[b][i].end()));
            std::printf("  goal: 190/s <= 5 %% of a core, 19/s <= 2 %%; echo p99 beside them within 2 ms of 0/s's\n");
        }
    }
    stop(xvfb);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return status;
}
