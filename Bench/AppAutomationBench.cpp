// The application's automation socket, timed against its references in one run: a
// `capabilities` round trip over the raw socket (budget 2 ms), and `kestrune list` against the
// start of /bin/true (budget: 3 ms above it). The server and the action layer are the
// application's own, answering on the GUI thread of this process.
#include <QGuiApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Automation/AppActions.h"
#include "Automation/AutomationClient.h"
#include "Automation/AutomationServer.h"
#include "Panes/PaneHostStore.h"
#include "Support/Paths.h"

#include "BenchSupport.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using bench::spawnMs;

namespace {

// Needs at least one sample. main calls it only after every round has finished, and there are at
// least 5. With 200 rounds it takes index 100, the upper middle value.
double medianMs(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // 200 rounds without an argument; anything below 5, or not a number, becomes 5.
    int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/kestrune-appbench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    fs::path root = tmpl;
    ::setenv("KESTRUNE_ROOT", root.c_str(), 1);
    // Qt is shown only the program name, not the round count. It keeps a reference to this
    // variable, which therefore has to outlive app.
    int qargc = 1;
    QGuiApplication app(qargc, argv);

    using namespace kestrune;
    static WorkspaceState state = WorkspaceState::preview();
    PaneHostStore hosts;
    AppActions::shared().bind({[] { return state; }, [](const WorkspaceState& s) { state = s; }}, &hosts, {});
    auto& server = AutomationServer::shared();
    // Set before start(), and inside the private folder, so the bench listens on a socket of its
    // own.
    server.socketPath = (root / "kestrune.sock").string();
    server.start();
    if (!server.isRunning()) {
        std::fprintf(stderr, "the automation server did not start\n");
        return 1;
    }
    std::string cli = (paths::executableDirectory().parent_path() / "bin" / "kestrune-cli").string();

    // Filled by the worker and read by main only after join(), so they need no lock.
    std::vector<double> raw, persistent, listed, baseline;
    bool failed = false;
    // The calls block, and the GUI thread has to be free to answer them; made from that thread,
    // they would wait for a reply it could never send.
    std::thread worker([&] {
        AutomationClient client(server.socketPath, std::nullopt);
        const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"capabilities"})";
        for (int i = 0; i < 20; ++i) (void)client.rawCall(request);  // warm up
        {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            // copy() adds no terminator. The zeroed struct and the one byte held back provide it.
            server.socketPath.copy(a.sun_path, sizeof a.sun_path - 1);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            std::string line = request + "\n";
            char buf[8192];
            for (int i = 0; i < rounds; ++i) {
                auto start = Steady::now();
                (void)!::write(fd, line.data(), line.size());
                // A reply may arrive in several reads. Only one request is outstanding at a time,
                // so a chunk ending in a newline ends the reply; a closed connection or an error
                // ends the loop too.
                for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                    if (buf[n - 1] == '\n') break;
                persistent.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
            }
            ::close(fd);
        }
        // All three timings are taken in each round, so a change in the machine's load falls on
        // each of them. A failure ends the loop after its round.
        for (int i = 0; i < rounds && !failed; ++i) {
            auto start = Steady::now();
            failed = !client.rawCall(request);
            raw.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
            listed.push_back(spawnMs(cli, {"list"}));
            baseline.push_back(spawnMs("/bin/true", {}));
            // A negative time from spawnMs counts as a failed launch.
            failed = failed || listed.back() < 0;
        }
        // Queued to the GUI thread, where the loop runs. If the worker finishes before exec()
        // starts, the call waits in the queue and still ends it.
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    server.stop();
    fs::remove_all(root);
    if (failed) {
        std::fprintf(stderr, "a call failed (%s)\n", cli.c_str());
        return 1;
    }
    // The overhead printed below is a difference of medians: 4.2 ms for the list and 1.5 ms for
    // /bin/true give 2.7 ms, within budget. Going over prints OVER but still exits with 0.
    double r = medianMs(raw), l = medianMs(listed), b = medianMs(baseline);
    std::printf("rounds: %d (medians)\n", rounds);
    std::printf("capabilities round trip, raw socket: %7.3f ms  (budget 2 ms: %s)\n", r, r <= 2 ? "within" : "OVER");
    std::printf("capabilities on one open connection: %7.3f ms\n", medianMs(persistent));
    std::printf("kestrune list end to end:            %7.3f ms\n", l);
    std::printf("spawn of /bin/true:                  %7.3f ms\n", b);
    std::printf("kestrune list above /bin/true:       %7.3f ms  (budget 3 ms: %s)\n", l - b, l - b <= 3 ? "within" : "OVER");
    return 0;
}
