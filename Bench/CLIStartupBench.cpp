// How much `kestrune list` costs end to end beside a bare spawn of /bin/true and one raw round
// trip on the same socket, in the same rounds: list over /bin/true is what the program adds to a
// process start (target: at most 3 ms). Given other builds of kestrune-cli and kestrune-mcp
// (CLIStartupBench <rounds> <other kestrune-cli> [<other kestrune-mcp>]), it runs those in the
// same rounds too, as the reference of a change to how the programs are linked.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Automation/AutomationClient.h"
#include "Support/Paths.h"

#include "BenchSupport.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::spawnMs;

namespace {

const std::string reply =
    R"({"jsonrpc":"2.0","id":1,"result":{"workspaces":[{"id":"/p","name":"p","path":"/p","selected":true,)"
    R"("tabs":[{"id":"T","name":"Main","panes":[{"id":"P","kind":"claude","status":"idle"}]}]}]}})"
    "\n";

// Answers every connection with the canned listing.
void serve(int listener, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            if (std::find(buf, buf + n, '\n') != buf + n) break;
        (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
}

double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
    fs::path bin = kestrune::paths::executableDirectory().parent_path() / "bin";
    fs::path cli = bin / "kestrune-cli";
    fs::path mcp = bin / "kestrune-mcp";
    std::string reference = argc > 2 ? argv[2] : "";
    std::string referenceMCP = argc > 3 ? argv[3] : "";
    char tmpl[] = "/tmp/kestrune-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    fs::path root = tmpl;
    std::string socketPath = (root / "kestrune.sock").string();
    ::setenv("KESTRUNE_ROOT", root.c_str(), 1);

    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0) return 1;
    std::atomic<bool> stop{false};
    std::thread server(serve, listener, std::cref(stop));

    kestrune::AutomationClient client(socketPath, std::nullopt);
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"listWorkspaces","params":{}})";
    std::vector<double> raw, listed, baseline, mcpIdle, referenceListed, referenceMCPIdle;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!client.rawCall(request)) return 1;
        raw.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        listed.push_back(spawnMs(cli.string(), {"list"}));
        baseline.push_back(spawnMs("/bin/true", {}));
        mcpIdle.push_back(spawnMs(mcp.string(), {}));
        if (!reference.empty()) referenceListed.push_back(spawnMs(reference, {"list"}));
        if (!referenceMCP.empty()) referenceMCPIdle.push_back(spawnMs(referenceMCP, {}));
    }
    stop = true;
    server.join();
    ::close(listener);
    fs::remove_all(root);

    if (std::any_of(listed.begin(), listed.end(), [](double v) { return v < 0; })) {
        std::fprintf(stderr, "kestrune list failed (%s)\n", cli.c_str());
        return 1;
    }
    double r = medianMs(raw), l = medianMs(listed), b = medianMs(baseline), m = medianMs(mcpIdle);
    std::printf("rounds: %d, each in turn (medians)\n", rounds);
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
    return 0;
}
