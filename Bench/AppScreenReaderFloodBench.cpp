// The flood's speed with a screen reader's accessibility bus up, beside the same without it: runs
// of AppTerminalBench by turns, each on a session bus of its own, one plain and one with
// --screen-reader (the bridge on, a reader attached that has read the whole tree and listens to
// every event). Each run floods one shape into the app's pane and into st beside it; the app's
// rate and its time against st's in the same run are taken from its output. Medians over rounds.
//
//   AppScreenReaderFloodBench [--rounds N] [--mib M] [--shape long]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace fs = std::filesystem;
using bench::capture, bench::median;

int main(int argc, char** argv) {
    int rounds = 5, mib = 32;
    std::string shape = "long";
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds") rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--mib") mib = std::max(1, std::atoi(argv[++i]));
        else if (a == "--shape") shape = argv[++i];
    }
    const fs::path terminalBench = fs::canonical("/proc/self/exe").parent_path() / "AppTerminalBench";
    if (!fs::exists(terminalBench) || !bench::onPath("dbus-run-session")) {
        std::fprintf(stderr, "needs %s and dbus-run-session\n", terminalBench.c_str());
        return 2;
    }
    const char* sides[] = {"without the bus", "with a reader"};
    std::map<int, std::vector<double>> rate, versusSt;
    std::vector<double> loads;
    static const std::regex runLine(R"(run 1: st ([0-9.]+) MiB/s, app pane ([0-9.]+) MiB/s.*load ([0-9.]+))");
    std::printf("%s flood, %d MiB at 200x60, %d rounds, the two sides by turns\n", shape.c_str(), mib, rounds);
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            const int side = (r + k) % 2;  // who goes first alternates
            const std::string command = "dbus-run-session -- " + terminalBench.string() + " --runs 1 --mib " +
                                        std::to_string(mib) + " --shapes " + shape +
                                        (side == 1 ? " --screen-reader" : "") + " 2>&1";
            const std::string out = capture(command);
            std::smatch m;
            if (!std::regex_search(out, m, runLine)) {
                std::fprintf(stderr, "round %d, %s: no run in the terminal bench's output:\n%s\n", r + 1, sides[side],
                             out.c_str());
                return 1;
            }
            const double st = std::atof(m[1].str().c_str()), app = std::atof(m[2].str().c_str());
            loads.push_back(std::atof(m[3].str().c_str()));
            rate[side].push_back(app);
            if (st > 0) versusSt[side].push_back(st / app);  // the app's time as a multiple of st's
            const size_t attached = out.find("screen reader heard: ");
            std::printf("round %d, %-16s app pane %.1f MiB/s, st %.1f MiB/s (app's time %.2fx st's), load %.1f%s%s\n",
                        r + 1, sides[side], app, st, st > 0 ? st / app : 0.0, loads.back(),
                        attached == std::string::npos ? "" : "; ",
                        attached == std::string::npos ? "" : out.substr(attached, out.find('\n', attached) - attached).c_str());
            std::fflush(stdout);
        }
    }
    std::printf("\nmedians over %d rounds, load %.1f-%.1f:\n", rounds, *std::min_element(loads.begin(), loads.end()),
                *std::max_element(loads.begin(), loads.end()));
    for (int side = 0; side < 2; ++side)
        std::printf("  %-16s app pane %.1f MiB/s, app's time %.2fx st's\n", sides[side], median(rate[side]),
                    versusSt[side].empty() ? 0.0 : median(versusSt[side]));
    if (median(rate[0]) > 0)
        std::printf("  with a reader: %.2fx the rate without the bus\n", median(rate[1]) / median(rate[0]));
    return 0;
}
