// Automation calls while panes stream: `readScreen`, `paneStatus` and `sendText` round trips on
// the app's socket (under a private Xvfb), first with 10 idle shell panes, then in the same run
// while each of them prints lines as fast as it can. p50 and p99 of each call, both phases, beside
// `capabilities`, which the GUI thread answers behind the panes' output.
//
//   dbus-run-session -- AppPaneCallsBench [--panes N] [--calls C]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using bench::isolatedInstance, bench::ms, bench::onPath, bench::percentile, bench::rpc, bench::run,
      bench::spawn, bench::startXvfb, bench::stop;

namespace {

// The value of the first `"key":"…"` after `from` in a reply.
std::string stringAfter(const std::string& reply, const std::string& key, size_t from = 0) {
    std::string marker = "\"" + key + "\":\"";
    size_t at = reply.find(marker, from);
    if (at == std::string::npos) return "";
    at += marker.size();
    return reply.substr(at, reply.find('"', at) - at);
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

}  // namespace

int main(int argc, char** argv) {
    int panes = 10, calls = 300;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "--panes") panes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--calls") calls = std::max(1, std::atoi(argv[++i]));
    }
    fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    if (!fs::exists(bin / "Kestrune") || !onPath("Xvfb")) {
        std::fprintf(stderr, "needs %s and Xvfb\n", (bin / "Kestrune").c_str());
        return 2;
    }
    fs::path scratch = isolatedInstance("kestrune-calls-bench");
    bench::markOnboardingDone();
    const std::string log = (scratch / "app.log").string();
    pid_t xvfb = startXvfb(400, scratch / "xvfb.log");

    fs::path sock = scratch / "root" / "kestrune.sock";
    pid_t app = spawn({(bin / "Kestrune").string()}, log);
    int status = 0;
    std::optional<std::string> listing;
    for (int i = 0; i < 300 && !listing; ++i) {
        listing = rpc(sock, "listWorkspaces");
        if (!listing) std::this_thread::sleep_for(100ms);
    }
    std::vector<std::string> ids;
    Times idle, streaming;
    if (!listing) {
        std::fprintf(stderr, "the app never answered on %s (see %s)\n", sock.c_str(), log.c_str());
        status = 1;
        goto done;
    }
    // The window opens with one pane; each split adds a plain shell.
    ids.push_back(stringAfter(*listing, "id", listing->find("\"panes\"")));
    for (int i = 1; i < panes; ++i)
        if (auto reply = rpc(sock, "splitPane", "{\"kind\":\"terminal\"}")) ids.push_back(stringAfter(*reply, "paneID"));
    std::this_thread::sleep_for(3s);
    // Only panes that answer are measured (a listing may name a pane that is not a shell).
    std::erase_if(ids, [&](const std::string& id) { return id.empty() || !rpc(sock, "paneStatus", "{\"paneID\":\"" + id + "\"}"); });
    measure(sock, ids, calls, idle);
    for (const auto& id : ids)
        rpc(sock, "sendText", "{\"paneID\":\"" + id + "\",\"text\":\"while :; do seq 1 100000; done\",\"submit\":true}");
    std::this_thread::sleep_for(2s);
    measure(sock, ids, calls, streaming);
    std::printf("%zu shell panes, %d calls each                    idle p50    p99   |  streaming p50    p99\n", ids.size(), calls);
    for (const char* m : {"readScreen", "paneStatus", "sendText", "capabilities"})
        std::printf("  %-12s                              %8.2f %8.2f  |  %8.2f %8.2f ms\n", m, percentile(idle[m], 0.5),
                    percentile(idle[m], 0.99), percentile(streaming[m], 0.5), percentile(streaming[m], 0.99));
    std::printf("capabilities: the reference, a call answered on the GUI thread\n");
    std::printf("goal: p99 under 5 ms while streaming\n");
done:
    stop(app);
    run({(bin / "kestrune-cli").string(), "stop-all"});
    stop(xvfb);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return status;
}
