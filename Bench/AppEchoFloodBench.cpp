// A typed key's echo beside a flood in another pane, as a user sees it, under a load made by the
// bench itself. The app (its binary, under a private Xvfb) with two shell panes side by side: one
// prints a file of coloured scrolling lines over and over, while keys typed into the other through
// the X server (XTEST), by turns a letter and its erasure, are timed to their echo's pixels
// changed on the screen. st runs in the same rounds as the reference: two windows side by side,
// the same flood in one and a shell in the other. With --reference NAME=DIR another build's bin
// folder (its app and daemon) runs in the same rounds too; the order of what runs alternates.
//
// The load: --cpus LIST confines this bench and all it starts (Xvfb, the apps, their daemons,
// shells and floods, st) to a few cores, where --spinners N processes that only spin run as well,
// so the contention per core is what a busy machine's load spreads over every core, whatever the
// rest of the machine does. Measured per round on those cores while the keys are typed: the
// threads running or waiting to run there, on average per core (sampled), and that times the
// machine's core count (the load average that contention would be on the whole machine).
//
// On the 15-core machine, 5 spinners on 3 cores make about 2 threads per core (load 30) beside
// the app's flood, and 1.8-2.0 beside st's:
//
//   dbus-run-session -- AppEchoFloodBench [--reference NAME=DIR]... [--rounds N] [--keys K]
//                                         [--cpus 12-14] [--spinners 5] [--mib M]
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "XServerWatch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using bench::median, bench::percentile, bench::processesOf, bench::rpc, bench::spawn, bench::stop;
using Rect = bench::XServerWatch::Rect;

namespace {

// Lines of words in changing 256-colour and true-colour pens, up to 200 columns (as AppTerminalBench's).
void writeFlood(const fs::path& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::string line;
    for (size_t written = 0, i = 0; written < bytes; ++i) {
        line.clear();
        const size_t width = 60 + (i * 37) % 140;
        for (size_t w = 0, col = 0; col < width; ++w) {
            const size_t c = (i + w * 11) % 256;
            if (w % 3 == 2) line += "\x1b[38;2;" + std::to_string(c) + ";" + std::to_string(255 - c) + ";120m";
            else line += "\x1b[38;5;" + std::to_string(c) + "m";
            const std::string word = "word" + std::to_string((i * 7 + w) % 1000);
            line += word + " ";
            col += word.size() + 1;
        }
        line += "\x1b[0m\n";
        out << line;
        written += line.size();
    }
}

std::vector<int> parseCPUs(const std::string& list) {
    std::vector<int> out;
    std::stringstream in(list);
    for (std::string part; std::getline(in, part, ',');) {
        const size_t dash = part.find('-');
        const int a = std::atoi(part.substr(0, dash).c_str());
        const int b = dash == std::string::npos ? a : std::atoi(part.substr(dash + 1).c_str());
        for (int c = a; c <= b; ++c) out.push_back(c);
    }
    return out;
}

// Threads running or waiting to run on `cpus` now: every thread's state and the core it is on or
// queued for (/proc/*/task/*/stat; a few hundred threads on this machine).
int runnableOn(const std::vector<int>& cpus) {
    int n = 0;
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::error_code tec;
        for (const auto& task : fs::directory_iterator(proc.path() / "task", tec)) {
            auto stat = bench::readFile((task.path() / "stat").string());
            if (!stat) continue;
            // After the command's closing parenthesis: state is the 1st field, the core the 37th.
            const size_t paren = stat->rfind(')');
            if (paren == std::string::npos) continue;
            std::istringstream fields(stat->substr(paren + 2));
            std::string state, field;
            fields >> state;
            if (state != "R") continue;
            for (int i = 2; i <= 37 && fields >> field; ++i) {
            }
            if (std::find(cpus.begin(), cpus.end(), std::atoi(field.c_str())) != cpus.end()) ++n;
        }
    }
    return n;
}

// Average threads running or runnable per core on `cpus` while something is measured, sampled
// every 20 ms by a thread that runs on any core (so the sampling adds nothing to what it counts).
class Contention {
public:
    std::vector<int> cpus;
    void begin() {
        samples_ = 0;
        sum_ = 0;
        quit_ = false;
        thread_ = std::thread([this] {
            cpu_set_t all;
            CPU_ZERO(&all);
            for (long c = 0; c < ::sysconf(_SC_NPROCESSORS_ONLN); ++c) CPU_SET(c, &all);
            ::sched_setaffinity(0, sizeof all, &all);
            while (!quit_) {
                sum_ += runnableOn(cpus);
                ++samples_;
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    // Ends the sampling; the average per core.
    double end() {
        quit_ = true;
        if (thread_.joinable()) thread_.join();
        return samples_ && !cpus.empty() ? double(sum_) / double(samples_) / double(cpus.size()) : 0;
    }

private:
    std::thread thread_;
    std::atomic<bool> quit_{false};
    long sum_ = 0, samples_ = 0;
};

// The cell a typed letter lands in, inside `frame`: typed with nothing else going on, the pixels
// before and after compared, the letter erased again. Nothing when nothing changed.
std::optional<Rect> echoCell(bench::XServerWatch& x, const Rect& frame) {
    const xcb_keycode_t letter = x.keycodeOf('a'), erase = x.keycodeOf(0xff08 /* BackSpace */);
    const std::string before = x.pixels(frame);
    x.typeKey(letter);
    std::this_thread::sleep_for(1s);
    const std::string after = x.pixels(frame);
    x.typeKey(erase);
    std::this_thread::sleep_for(500ms);
    int minX = frame.width, maxX = -1, minY = frame.height, maxY = -1;
    if (before.size() != after.size() || before.empty()) return std::nullopt;
    for (int y = 0; y < frame.height; ++y)
        for (int xx = 0; xx < frame.width; ++xx) {
            const size_t at = (size_t(y) * size_t(frame.width) + size_t(xx)) * 4;
            if (std::memcmp(before.data() + at, after.data() + at, 4) != 0) {
                minX = std::min(minX, xx), maxX = std::max(maxX, xx);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    if (maxX < 0) return std::nullopt;
    // The left half of what changed: the letter's cell (the cursor moved on to the next one).
    return Rect{frame.x + minX, frame.y + minY, std::max(1, (maxX - minX + 1) / 2), maxY - minY + 1};
}

// `keys` keys by turns a letter and its erasure, each timed from XTEST to its echo's pixels; the
// next ~50 ms after the last one's echo (or its time-out).
std::vector<double> typeKeys(bench::XServerWatch& x, const Rect& cell, int keys) {
    const xcb_keycode_t letter = x.keycodeOf('a'), erase = x.keycodeOf(0xff08 /* BackSpace */);
    std::vector<double> out;
    for (int i = 0; i < keys || i % 2; ++i) {
        const std::string was = x.pixels(cell);
        x.drain();
        const auto at = Steady::now();
        x.typeKey(i % 2 ? erase : letter);
        if (x.watchDrawing(at + 3s, [&](const Rect& r, Steady::time_point) { return r.intersects(cell) && x.pixels(cell) != was; }))
            out.push_back(bench::ms(at));
        std::this_thread::sleep_for(50ms);
    }
    return out;
}

struct Round {
    std::vector<double> echoes;  // ms
    double perCore = 0;
    std::string error;
};

void setHome(const fs::path& home) {
    bench::useFreshHome(home);
    std::ofstream(home / ".profile") << "PS1='$ '\n";
    ::setenv("SHELL", "/bin/bash", 1);
    ::unsetenv("KESTRUNE_REZU_SOCKET");
}

std::string floodCommand(const fs::path& file) { return "while :; do cat " + file.string() + "; done"; }

// One start of the app in `bin`: two panes, the first flooding, keys typed into the second.
Round measureApp(const fs::path& bin, const fs::path& scratch, int index, const fs::path& file, int keys,
                 bench::XServerWatch& x, Contention& contention) {
    Round round;
    const fs::path home = scratch / ("start-" + std::to_string(index));
    setHome(home);
    const fs::path sock = home / "root" / "kestrune.sock";
    const std::string log = (home / "app.log").string();
    x.drain();
    std::vector<std::string> argv{(bin / "Kestrune").string()};
    if (bench::onPath("dbus-run-session")) argv.insert(argv.begin(), {"dbus-run-session", "--"});
    const pid_t app = spawn(argv, log);
    auto finish = [&] {
        stop(app);
        bench::run({(bin / "kestrune-cli").string(), "stop-all"});
        for (pid_t p : processesOf(bin / "kestrune-ptyd", (home / "root").string())) ::kill(p, SIGTERM);
    };
    const auto mapped = x.waitForMap(Steady::now() + 60s);
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
        ready = fs::exists(sock) && rpc(sock, "listWorkspaces").has_value();
        if (!ready) std::this_thread::sleep_for(100ms);
    }
    if (!ready || !mapped) {
        round.error = "the app at " + bin.string() + " never answered (see " + log + ")";
        finish();
        return round;
    }
    for (int i = std::max(bench::paneCount(sock), 0); i < 2; ++i) rpc(sock, "splitPane", "{\"kind\":\"terminal\"}");
    std::vector<std::string> ids;
    const std::string listing = rpc(sock, "listWorkspaces").value_or("");
    static const std::regex pane(R"re(\{"id"\s*:\s*"([^"]+)"[^{}\[\]]*"kind")re");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), pane); it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    if (ids.size() < 2) {
        round.error = "the app lists fewer than two panes";
        finish();
        return round;
    }
    std::this_thread::sleep_for(3s);  // both shells up, the window settled
    rpc(sock, "selectPane", "{\"paneID\":\"" + ids[1] + "\"}");
    x.focus(mapped->window);
    std::this_thread::sleep_for(500ms);
    const auto cell = echoCell(x, mapped->frame);
    if (!cell) {
        round.error = "a typed key changed nothing on the screen";
        finish();
        return round;
    }
    if (!rpc(sock, "sendText", "{\"paneID\":\"" + ids[0] + "\",\"text\":\"" + floodCommand(file) + "\",\"submit\":true}")) {
        round.error = "the flood could not be typed";
        finish();
        return round;
    }
    std::this_thread::sleep_for(1500ms);  // the flood under way
    contention.begin();
    round.echoes = typeKeys(x, *cell, keys);
    round.perCore = contention.end();
    finish();
    return round;
}

// st: a shell in one window, the same flood in another beside it.
Round measureSt(const fs::path& scratch, int index, const fs::path& file, int keys, bench::XServerWatch& x,
                Contention& contention) {
    Round round;
    const fs::path home = scratch / ("st-" + std::to_string(index));
    setHome(home);
    pid_t echo = -1;
    std::optional<bench::XServerWatch::Mapped> mapped;
    // Now and then st's first window is never mapped here (its log says nothing): started again.
    for (int attempt = 0; attempt < 3 && !mapped; ++attempt) {
        if (echo > 0) stop(echo);
        x.drain();
        echo = spawn({"st", "-g", "100x60+0+0", "-e", "bash", "--norc", "--noprofile", "-i"}, (home / "st.log").string());
        mapped = x.waitForMap(Steady::now() + 20s);
    }
    const pid_t flood = spawn({"st", "-g", "100x60+800+0", "-e", "sh", "-c", floodCommand(file)});
    x.waitForMap(Steady::now() + 20s);
    auto finish = [&] {
        stop(flood);
        stop(echo);
    };
    if (!mapped) {
        round.error = "st's window never showed (see " + (home / "st.log").string() + ")";
        finish();
        return round;
    }
    std::this_thread::sleep_for(1500ms);
    x.focus(mapped->window);
    std::this_thread::sleep_for(300ms);
    const auto cell = echoCell(x, mapped->frame);
    if (!cell) {
        round.error = "a key typed into st changed nothing on the screen";
        finish();
        return round;
    }
    contention.begin();
    round.echoes = typeKeys(x, *cell, keys);
    round.perCore = contention.end();
    finish();
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    bench::takeDisplayOption(argc, argv);
    int rounds = 5, keys = 100, spinners = 0;
    size_t mib = 8;
    std::string cpuList;
    std::vector<std::pair<std::string, fs::path>> builds;
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    builds.push_back({"this build", bin});
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reference") {
            const std::string v = argv[++i];
            const size_t eq = v.find('=');
            builds.push_back({eq == std::string::npos ? "reference" : v.substr(0, eq), fs::canonical(eq == std::string::npos ? v : v.substr(eq + 1))});
        } else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keys") keys = std::max(2, std::atoi(argv[++i]));
        else if (a == "--spinners") spinners = std::max(0, std::atoi(argv[++i]));
        else if (a == "--cpus") cpuList = argv[++i];
        else if (a == "--mib") mib = size_t(std::max(1, std::atoi(argv[++i])));
    }
    if (!fs::exists(bin / "Kestrune") || !bench::onPath("Xvfb")) {
        std::fprintf(stderr, "needs %s and Xvfb\n", (bin / "Kestrune").c_str());
        return 2;
    }
    const bool st = bench::onPath("st");
    if (!st) std::printf("st is not installed: no reference (Debian package stterm)\n");
    const long machineCores = ::sysconf(_SC_NPROCESSORS_ONLN);
    Contention contention;
    if (!cpuList.empty()) {
        contention.cpus = parseCPUs(cpuList);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : contention.cpus) CPU_SET(c, &set);
        if (::sched_setaffinity(0, sizeof set, &set) != 0) {
            std::fprintf(stderr, "cannot confine this bench to cores %s: %s\n", cpuList.c_str(), std::strerror(errno));
            return 2;
        }
    } else {
        for (int c = 0; c < machineCores; ++c) contention.cpus.push_back(c);
    }
    const fs::path scratch = bench::isolatedInstance("kestrune-echo-flood-bench");
    const fs::path file = scratch / "flood.txt";
    writeFlood(file, mib << 20);
    const pid_t xvfb = bench::startXvfb(scratch / "xvfb.log");
    if (xvfb < 0) return 2;
    const std::vector<pid_t> spin = bench::startSpinners(spinners, false);
    std::vector<std::string> names;
    for (auto& b : builds) names.push_back(b.first);
    if (st) names.push_back("st");
    std::map<std::string, std::vector<double>> echoes, p99s, perCore;
    std::vector<double> loads;
    int status = 0;
    {
        bench::XServerWatch x;
        if (!x.ok()) {
            std::fprintf(stderr, "no DAMAGE or XTEST on the X server\n");
            status = 2;
        }
        int start = 0;
        for (int r = 0; r < rounds && status == 0; ++r) {
            for (size_t k = 0; k < names.size() && status == 0; ++k) {
                const std::string& name = names[(size_t(r) + k) % names.size()];  // who goes first alternates
                Round round = name == "st" ? measureSt(scratch, start++, file, keys, x, contention)
                                           : measureApp(std::find_if(builds.begin(), builds.end(), [&](auto& b) { return b.first == name; })->second,
                                                        scratch, start++, file, keys, x, contention);
                if (!round.error.empty()) {
                    std::fprintf(stderr, "round %d, %s: %s\n", r + 1, name.c_str(), round.error.c_str());
                    status = 1;
                    break;
                }
                double l[1] = {0};
                getloadavg(l, 1);
                loads.push_back(l[0]);
                echoes[name].insert(echoes[name].end(), round.echoes.begin(), round.echoes.end());
                p99s[name].push_back(percentile(round.echoes, 0.99));
                perCore[name].push_back(round.perCore);
                std::printf("round %d, %-10s echo p50 %6.1f ms, p99 %6.1f ms, max %6.1f ms (%zu keys), %.2f runnable per core "
                            "(machine-wide load %.1f), load average %.1f\n",
                            r + 1, name.c_str(), percentile(round.echoes, 0.5), percentile(round.echoes, 0.99),
                            round.echoes.empty() ? 0.0 : *std::max_element(round.echoes.begin(), round.echoes.end()),
                            round.echoes.size(), round.perCore, round.perCore * double(machineCores), l[0]);
                std::fflush(stdout);
            }
        }
    }
    if (status == 0) {
        std::printf("\nkeys typed beside a flood in the next pane, %d rounds of %d keys, cores %s, %d spinners, load average %.1f-%.1f\n",
                    rounds, keys, cpuList.empty() ? "all" : cpuList.c_str(), spinners,
                    *std::min_element(loads.begin(), loads.end()), *std::max_element(loads.begin(), loads.end()));
        std::printf("  %-12s %10s %10s %18s %16s %12s\n", "", "echo p50", "echo p99", "median round p99", "runnable/core",
                    "as load");
        for (const auto& name : names)
            std::printf("  %-12s %7.1f ms %7.1f ms %15.1f ms %16.2f %12.1f\n", name.c_str(), percentile(echoes[name], 0.5),
                        percentile(echoes[name], 0.99), median(p99s[name]), median(perCore[name]),
                        median(perCore[name]) * double(machineCores));
        std::printf("  goal: p99 < 16 ms at load >= 25\n");
    }
    for (pid_t p : spin) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
    stop(xvfb);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return status;
}
