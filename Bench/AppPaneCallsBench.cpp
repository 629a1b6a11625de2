// Automation calls while panes stream: `readScreen`, `paneStatus` and `sendText` round trips on
// the app's socket (under a private Xvfb), first with 10 idle shell panes, then in the same run
// while each of them prints lines as fast as it can. p50 and p99 of each call, both phases, beside
// `capabilities`, which the GUI thread answers behind the panes' output. With --reference, another
// build's app (its folder of programs) runs by turns with this one, each start on a fresh instance
// root, --rounds times; each round's streaming p99 is shown, and the medians of the rounds' figures.
// --spinners N starts N processes that only spin, for the whole run (both builds alike), to
// measure on a machine as busy as a loaded one (from two and a half minutes before the first round); each round
// gives the one-minute load average as it ends.
//
//   dbus-run-session -- AppPaneCallsBench [--panes N] [--calls C] [--reference DIR] [--rounds R]
//                                         [--spinners N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using bench::isolatedInstance, bench::median, bench::ms, bench::onPath, bench::percentile, bench::processesOf,
      bench::rpc, bench::run, bench::spawn, bench::startXvfb, bench::stop;

namespace {

// Every pane's id, in the order the listing names them.
std::vector<std::string> paneIDs(const std::string& listing) {
    std::vector<std::string> out;
    static const std::regex pane(R"re(\{"id"\s*:\s*"([^"]+)"[^{}\[\]]*"kind")re");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), pane); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

using Times = std::map<std::string, std::vector<double>>;

void measure(const fs::path& sock, const std::vector<std::string>& paneIDs, int calls, Times& out) {
    for (int i = 0; i < calls; ++i) {
        const std::string& id = paneIDs[size_t(i) % paneIDs.size()];
        for (auto [method, params] : {std::pair<std::string, std::string>{"readScreen", "{\"paneID\":\"" + id + "\",\"lines\":40}"},
                                      {"paneStatus", "{\"paneID\":\"" + id + "\"}"},
                                      {"sendText", "{\"paneID\":\"" + id + "\",\"text\":\" \"}"},
                                      {"capabilities", "{}"}}) {
            auto start = Steady::now();
            if (!rpc(sock, method, params)) std::fprintf(stderr, "%s failed\n", method.c_str());
            out[method].push_back(ms(start));
        }
        std::this_thread::sleep_for(2ms);
    }
}

const char* const methods[] = {"readScreen", "paneStatus", "sendText", "capabilities"};

// One start of the app in `bin` on a fresh instance under `scratch`: the calls with idle panes,
// then while they stream. False (with the reason on stderr) when the app never answered.
bool measureBuild(const fs::path& bin, const fs::path& scratch, int index, int panes, int calls, Times& idle,
                  Times& streaming) {
    fs::path home = scratch / ("start-" + std::to_string(index));
    bench::useFreshHome(home);
    const std::string log = (home / "app.log").string();
    fs::path sock = home / "root" / "kestrune.sock";
    pid_t app = spawn({(bin / "Kestrune").string()}, log);
    std::optional<std::string> listing;
    for (int i = 0; i < 300 && !listing; ++i) {
        listing = rpc(sock, "listWorkspaces");
        if (!listing) std::this_thread::sleep_for(100ms);
    }
    bool ok = listing.has_value();
    if (!ok) {
        std::fprintf(stderr, "the app at %s never answered on %s (see %s)\n", bin.c_str(), sock.c_str(), log.c_str());
    } else {
        // The window opens with one pane; plain shells are added, in a new tab when one is full.
        if (!bench::addShellPanes(sock, panes)) std::fprintf(stderr, "fewer than %d panes\n", panes);
        std::vector<std::string> ids = paneIDs(rpc(sock, "listWorkspaces").value_or(""));
        std::this_thread::sleep_for(3s);
        // Only panes that answer are measured (a listing may name a pane that is not a shell).
        std::erase_if(ids, [&](const std::string& id) { return id.empty() || !rpc(sock, "paneStatus", "{\"paneID\":\"" + id + "\"}"); });
        measure(sock, ids, calls, idle);
        for (const auto& id : ids)
            rpc(sock, "sendText", "{\"paneID\":\"" + id + "\",\"text\":\"while :; do seq 1 100000; done\",\"submit\":true}");
        std::this_thread::sleep_for(2s);
        measure(sock, ids, calls, streaming);
        if (index == 0) std::printf("%zu shell panes, %d calls each\n", ids.size(), calls);
    }
    stop(app);
    run({(bin / "kestrune-cli").string(), "stop-all"});
    for (pid_t p : processesOf(bin / "kestrune-ptyd", (home / "root").string())) ::kill(p, SIGTERM);
    return ok;
}

double load() {
    double one = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0;
        std::fclose(f);
    }
    return one;
}

}  // namespace

int main(int argc, char** argv) {
    bench::takeDisplayOption(argc, argv);
    int panes = 10, calls = 300, rounds = 1, spinners = 0;
    std::string reference;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--panes") panes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--calls") calls = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--reference") reference = argv[++i];
        else if (a == "--spinners") spinners = std::max(0, std::atoi(argv[++i]));
    }
    fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    if (!fs::exists(bin / "Kestrune") || !onPath("Xvfb")) {
        std::fprintf(stderr, "needs %s and Xvfb\n", (bin / "Kestrune").c_str());
        return 2;
    }
    std::vector<std::pair<std::string, fs::path>> builds{{"this build", bin}};
    if (!reference.empty()) builds.push_back({"reference", fs::canonical(reference)});
    fs::path scratch = isolatedInstance("kestrune-calls-bench");
    pid_t xvfb = startXvfb(scratch / "xvfb.log");
    if (xvfb < 0) return 2;
    const std::vector<pid_t> spin = bench::startSpinners(spinners, true);
    if (!spin.empty()) std::this_thread::sleep_for(150s);  // the one-minute load average shows them by then
    int status = 0;
    // [build] -> all calls of every round, and each round's p99 while streaming, by method
    std::vector<Times> idle(builds.size()), streaming(builds.size());
    std::vector<std::map<std::string, std::vector<double>>> roundP99(builds.size());
    std::vector<double> loads;
    int start = 0;
    for (int r = 0; r < rounds && status == 0; ++r) {
        for (size_t k = 0; k < builds.size() && status == 0; ++k) {
            size_t b = (size_t(r) + k) % builds.size();  // alternating which goes first
            Times i, st;
            if (!measureBuild(builds[b].second, scratch, start++, panes, calls, i, st)) {
                status = 1;
                break;
            }
            loads.push_back(load());
            std::printf("round %d, %-10s streaming p99:", r + 1, builds[b].first.c_str());
            for (const char* m : methods) {
                roundP99[b][m].push_back(percentile(st[m], 0.99));
                std::printf("  %s %.2f", m, percentile(st[m], 0.99));
                idle[b][m].insert(idle[b][m].end(), i[m].begin(), i[m].end());
                streaming[b][m].insert(streaming[b][m].end(), st[m].begin(), st[m].end());
            }
            std::printf(" ms  load %.1f\n", loads.back());
            std::fflush(stdout);
        }
    }
    if (status == 0) {
        std::printf("\n%d rounds, %d spinners, load %.1f-%.1f; p50/p99 over every call, and the median of the rounds' streaming p99\n",
                    rounds, spinners, *std::min_element(loads.begin(), loads.end()), *std::max_element(loads.begin(), loads.end()));
        std::printf("  %-10s %-12s      idle p50    p99   |  streaming p50    p99   | rounds' p99\n", "build", "call");
        for (size_t b = 0; b < builds.size(); ++b)
            for (const char* m : methods)
                std::printf("  %-10s %-12s  %8.2f %8.2f  |  %8.2f %8.2f  | %8.2f ms\n", builds[b].first.c_str(), m,
                            percentile(idle[b][m], 0.5), percentile(idle[b][m], 0.99), percentile(streaming[b][m], 0.5),
                            percentile(streaming[b][m], 0.99), median(roundP99[b][m]));
        if (!reference.empty()) std::printf("reference: %s\n", builds[1].second.c_str());
        std::printf("capabilities: the reference, a call answered on the GUI thread\n");
        std::printf("goal: p99 under 5 ms while streaming, in every round\n");
    }
    for (pid_t p : spin) ::kill(p, SIGKILL);
    for (pid_t p : spin) ::waitpid(p, nullptr, 0);
    stop(xvfb);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return status;
}
