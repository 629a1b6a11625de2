// How much `kestrune list` costs end to end over one raw round trip on the same socket, in one
// run: the difference is what the program's own start-up adds (budget: under 5 ms). Given another
// build of kestrune-cli (CLIStartupBench <rounds> <other kestrune-cli>), it runs that one in the
// same rounds too, as the reference of a change to how the client is linked.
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
    std::vector<double> raw, listed, baseline, mcpIdle, referenceListed;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!client.rawCall(request)) return 1;
        raw.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        listed.push_back(spawnMs(cli.string(), {"list"}));
        baseline.push_back(spawnMs("/bin/true", {}));
        mcpIdle.push_back(spawnMs(mcp.string(), {}));
        if (!reference.empty()) referenceListed.push_back(spawnMs(reference, {"list"}));
    }
    stop = true;
    server.join();
    ::close(listener);
    fs::remove_all(root);

    if (std::any_of(listed.begin(), listed.end(), [](double v) { return v < 0; })) {
        std::fprintf(stderr, "kestrune list failed (%s)\n", cli.c_str());
        return 1;
    }
    double r = medianMs(raw), l = medianMs(listed), b = medianMs(baseline);
    std::printf("rounds: %d (medians)\n", rounds);
    std::printf("raw socket round trip:      %8.3f ms\n", r);
    std::printf("kestrune list end to end:   %8.3f ms\n", l);
    std::printf("spawn of /bin/true:         %8.3f ms\n", b);
    std::printf("kestrune-mcp, empty input:  %8.3f ms\n", medianMs(mcpIdle));
    std::printf("start-up added by the CLI:  %8.3f ms (over round trip and a bare spawn: %.3f ms)\n", l - r,
                l - r - b);
    std::printf("%s\n", l - r < 5.0 ? "within the 5 ms budget" : "OVER the 5 ms budget");
    if (!referenceListed.empty()) {
        double ref = medianMs(referenceListed);
        std::printf("reference kestrune list:    %8.3f ms (%s)\n", ref, reference.c_str());
        std::printf("this build / reference:     %8.3f\n", l / ref);
    }
    return 0;
}
