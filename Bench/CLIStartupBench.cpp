// How much `kestrune list` costs end to end against the real application with panes open (it
// is started here under a private Xvfb, or offscreen without one, on a fresh instance), beside a
// bare spawn of /bin/true and one raw round trip of the same call on the same socket, in the same
// rounds, by turns: list over /bin/true is what the program adds to a process start (target: at
// most 3 ms). Given other builds of kestrune-cli and kestrune-mcp
// (CLIStartupBench [rounds] [other kestrune-cli] [other kestrune-mcp] [--panes N] [--display :N]),
// it runs those in the same rounds too, as the reference of a change to how the programs are linked.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "Automation/AutomationClient.h"
#include "Support/Paths.h"

#include "BenchSupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::spawnMs;

namespace {

double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bench::takeDisplayOption(argc, argv);
    int panes = 10;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--panes" && i + 1 < argc) panes = std::max(1, std::atoi(argv[++i]));
        else positional.push_back(a);
    }
    int rounds = !positional.empty() ? std::max(5, std::atoi(positional[0].c_str())) : 200;
    fs::path bin = kestrune::paths::executableDirectory().parent_path() / "bin";
    fs::path cli = bin / "kestrune-cli";
    fs::path mcp = bin / "kestrune-mcp";
    std::string reference = positional.size() > 1 ? positional[1] : "";
    std::string referenceMCP = positional.size() > 2 ? positional[2] : "";
    if (!fs::exists(bin / "Kestrune")) {
        std::fprintf(stderr, "needs %s\n", (bin / "Kestrune").c_str());
        return 2;
    }
    fs::path scratch = bench::isolatedInstance("kestrune-cli-bench");
    bench::useFreshHome(scratch / "user");
    pid_t xvfb = -1;
    if (bench::onPath("Xvfb")) {
        xvfb = bench::startXvfb(scratch / "xvfb.log");
        if (xvfb < 0) return 2;
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    const fs::path socket = scratch / "user" / "root" / "kestrune.sock";
    const std::string appLog = (scratch / "app.log").string();
    pid_t app = bench::spawn({(bin / "Kestrune").string()}, appLog);
    std::optional<std::string> listing;
    for (int i = 0; i < 300 && !listing; ++i) {
        listing = bench::rpc(socket, "listWorkspaces");
        if (!listing) std::this_thread::sleep_for(100ms);
    }
    auto finish = [&](int status) {
        bench::stop(app);
        bench::run({cli.string(), "stop-all"});
        bench::stop(xvfb);
        std::error_code ec;
        fs::remove_all(scratch, ec);
        return status;
    };
    if (!listing) {
        std::fprintf(stderr, "the app never answered on %s (see %s)\n", socket.c_str(), appLog.c_str());
        return finish(1);
    }
    // Plain shells added to what the window opened with, so the listing is a user's.
    if (!bench::addShellPanes(socket, panes)) return finish(1);
    listing = bench::rpc(socket, "listWorkspaces");
    size_t listedPanes = 0;
    for (size_t at = 0; listing && (at = listing->find("\"status\"", at)) != std::string::npos; ++at) ++listedPanes;
    std::this_thread::sleep_for(2s);  // the shells' first prompts are out of the way

    const std::string socketPath = socket.string();
    kestrune::AutomationClient client(socketPath, std::nullopt);
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"listWorkspaces","params":{}})";
    std::vector<double> raw, listed, baseline, mcpIdle, referenceListed, referenceMCPIdle;
    // Each round runs every contender once, and the order turns round by round, so that none
    // always follows the raw call or another spawn.
    std::vector<std::pair<std::vector<double>*, std::function<double()>>> contenders{
        {&listed, [&] { return spawnMs(cli.string(), {"list"}); }},
        {&baseline, [] { return spawnMs("/bin/true", {}); }},
        {&mcpIdle, [&] { return spawnMs(mcp.string(), {}); }},
    };
    if (!reference.empty()) contenders.push_back({&referenceListed, [&] { return spawnMs(reference, {"list"}); }});
    if (!referenceMCP.empty()) contenders.push_back({&referenceMCPIdle, [&] { return spawnMs(referenceMCP, {}); }});
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!client.rawCall(request)) return finish(1);
        raw.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        for (size_t k = 0; k < contenders.size(); ++k) {
            auto& [into, spawn] = contenders[(k + size_t(i)) % contenders.size()];
            into->push_back(spawn());
        }
    }
    if (std::any_of(listed.begin(), listed.end(), [](double v) { return v < 0; })) {
        std::fprintf(stderr, "kestrune list failed (%s)\n", cli.c_str());
        return finish(1);
    }
    double r = medianMs(raw), l = medianMs(listed), b = medianMs(baseline), m = medianMs(mcpIdle);
    std::printf("rounds: %d, each in turn (medians), against the running app with %zu panes listed; load %s", rounds,
                listedPanes, bench::readFile("/proc/loadavg").value_or("?\n").c_str());
    std::printf("raw socket round trip:      %8.3f ms\n", r);
    std::printf("spawn of /bin/true:         %8.3f ms\n", b);
    std::printf("kestrune list end to end:   %8.3f ms (%.2fx /bin/true)\n", l, l / b);
    std::printf("kestrune-mcp, empty input:  %8.3f ms (%.2fx /bin/true)\n", m, m / b);
    std::printf("list over /bin/true:        %8.3f ms (%s the 3 ms target; over it and the round trip: %.3f ms)\n",
                l - b, l - b <= 3.0 ? "within" : "OVER", l - b - r);
    if (!referenceListed.empty()) {
        double ref = medianMs(referenceListed);
        std::printf("reference kestrune list:    %8.3f ms (%.3f ms over /bin/true; %s)\n", ref, ref - b, reference.c_str());
        std::printf("this build / reference:     %8.3f\n", l / ref);
    }
    if (!referenceMCPIdle.empty()) {
        double ref = medianMs(referenceMCPIdle);
        std::printf("reference kestrune-mcp:     %8.3f ms (%s)\n", ref, referenceMCP.c_str());
        std::printf("this build / reference:     %8.3f\n", m / ref);
    }
    return finish(0);
}
