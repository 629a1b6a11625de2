// The daemon's notices of pane-table changes, and the client that asks hello only after one,
// against the real daemon and against a stand-in for a daemon of the version before.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "DaemonClient.h"
#include "DaemonWire/DaemonPaneTable.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "Support/Base64.h"
#include "TestSupport.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// Notice lines waiting on a watch connection now.
int noticesWaiting(Connection& watch, std::string& rest) {
    char chunk[4096];
    for (;;) {
        // Takes what has already arrived and never waits, so a silent watch counts as zero
        // notices. An incomplete last line stays in `rest` for the next call.
        ssize_t n = ::recv(watch.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) break;
        rest.append(chunk, size_t(n));
    }
    int lines = 0;
    for (size_t lf; (lf = rest.find('\n')) != std::string::npos; rest.erase(0, lf + 1)) {
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this method returns
        // an int. A line that is no notice fails the test but is still counted.
        EXPECT_EQ(rest.substr(0, lf), PTYDaemonWire::panesChangedLine);
        ++lines;
    }
    return lines;
}

// Spawns, exits, resizes and closes are heard; writes and hellos are not. A watcher that goes
// costs the daemon nothing more.
TEST(Daemon, AWatchHearsEachChangeOfThePaneTableAndNothingElse) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    auto watch = std::make_unique<Connection>(daemon.socket());
    EXPECT_EQ(watch->call("watchPanes")["result"]["ok"], true);
    std::string rest;
    // Every change is written on the daemon's strand before it answers the next request.
    auto heard = [&] {
        control.call("hello");
        return noticesWaiting(*watch, rest);
    };
    // Subscribing is itself no change. Each later check also starts from an empty stream, because
    // every call of `heard` takes what was waiting.
    EXPECT_EQ(heard(), 0);

    ASSERT_EQ(control.call("spawn", spawnParams("cat", "/bin/cat", {}))["result"]["ok"], true);
    // The shell blocks in `read` until it gets a line, so its exit comes when the test writes one
    // below and not during the checks in between.
    ASSERT_EQ(control.call("spawn", spawnParams("ends", "/bin/sh", {"-c", "read x; exit 3"}))["result"]["ok"], true);
    // At least one and not exactly two: how many notices two spawns make is left open.
    EXPECT_GE(heard(), 1);
    EXPECT_EQ(control.call("write", {{"paneID", "cat"}, {"base64", base64::encode("typed\n")}})["result"]["ok"], true);
    EXPECT_EQ(heard(), 0) << "input changes no pane";

    control.call("resize", {{"paneID", "cat"}, {"cols", 100}, {"rows", 30}});
    EXPECT_GE(heard(), 1);
    control.call("write", {{"paneID", "ends"}, {"base64", base64::encode("\n")}});
    // The exit happens in the pane's own time, after the write is answered, so one hello is not
    // enough to order it and the check is repeated.
    EXPECT_TRUE(waitUntil([&] { return heard() > 0; })) << "the exit shows";
    control.call("close", {{"paneID", "ends"}});
    EXPECT_GE(heard(), 1);

    // `heard` dereferences `watch` and must not be called from here on.
    watch.reset();
    ASSERT_EQ(control.call("spawn", spawnParams("more", "/bin/cat", {}))["result"]["ok"], true);
    // `cat` and `more` remain; `ends` left the table with its close, not with its exit.
    EXPECT_EQ(control.call("hello")["result"]["panes"].size(), 2u);
}

// A client of the version before: answers hello, knows no watchPanes.
class OlderDaemon {
public:
    // The serving thread starts only once the socket listens, so a client may connect as soon as
    // `ok()` is true. On failure no thread exists, which is why the destructor asks `joinable`.
    explicit OlderDaemon(std::string socket) : socket_(std::move(socket)) {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
        ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listen_, 8) == 0;
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~OlderDaemon() {
        // The thread must have ended before the listening descriptor is closed, as it polls and
        // accepts on it.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
        ::unlink(socket_.c_str());
    }
    bool ok() const { return ok_; }
    // Atomic because the serving thread counts while the test's thread reads. `refused` counts
    // requests of any method but hello.
    std::atomic<int> hellos{0}, refused{0};
    std::atomic<bool> secondPaneRunning{false};

private:
    void serve() {
        std::vector<std::pair<int, std::string>> clients;
        while (!stop_) {
            // Slot 0 is the listener and slot i belongs to clients[i - 1]. The list is built anew
            // each round, as clients come and go.
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (auto& [fd, input] : clients) fds.push_back({fd, POLLIN, 0});
            // The time-out bounds how long an idle server takes to see `stop_`: about 20 ms.
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            // A new client goes to the end, past the slots polled this round, so the pairing of
            // slots and clients holds; it is first read in the next round.
            if (fds[0].revents & POLLIN) clients.emplace_back(::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC), "");
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                auto& [fd, input] = clients[i - 1];
                char chunk[4096];
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    ::close(fd);
                    // Only marked here: erasing inside the loop would shift later clients against
                    // their slots. The marked ones go after the loop, as does a failed accept,
                    // which also holds -1.
                    fd = -1;
                    continue;
                }
                // A request may arrive in pieces or several at once, so bytes gather per client
                // and only whole lines are parsed.
                input.append(chunk, size_t(n));
                for (size_t lf; (lf = input.find('\n')) != std::string::npos; input.erase(0, lf + 1)) {
                    Json request = Json::parse(input.substr(0, lf));
                    Json answer;
                    if (request["method"] == "hello") {
                        // Counted before the answer is sent, so a caller that has its answer finds
                        // it in the count.
                        ++hellos;
                        // Pane b is listed in each answer and only its running flag changes, so a
                        // reader that went by the number of panes would miss the change.
                        Json panes = Json::array({{{"paneID", "a"}, {"running", true}, {"pid", 41}, {"spawnedAt", 0},
                                                   {"rows", 24}, {"cols", 80}},
                                                  {{"paneID", "b"}, {"running", secondPaneRunning.load()}, {"pid", 42},
                                                   {"spawnedAt", 1}, {"rows", 24}, {"cols", 80}}});
                        answer = {{"jsonrpc", "2.0"}, {"id", request["id"]},
                                  {"result", {{"protocolVersion", 2}, {"daemonPID", 7}, {"panes", panes}}}};
                    } else {
                        // -32601 is JSON-RPC's code for an unknown method. The connection stays
                        // open after it.
                        ++refused;
                        answer = {{"jsonrpc", "2.0"}, {"id", request["id"]},
                                  {"error", {{"code", -32601}, {"message", "unknown method: " + request["method"].get<std::string>()}}}};
                    }
                    std::string line = answer.dump() + "\n";
                    (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
                }
            }
            std::erase_if(clients, [](const auto& c) { return c.first < 0; });
        }
        for (auto& [fd, input] : clients) ::close(fd);
    }
    std::string socket_;
    int listen_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using Panes = std::vector<DaemonPaneTable::Pane>;

TEST(DaemonPaneTable, AsksOnlyAfterANoticeAndFollowsARestartedDaemon) {
    auto folder = makeTempDir("table");
    DaemonPaneTable table;
    std::string socket;
    {
        // The inner block ends this daemon before the next starts in the same folder; `socket`
        // outlives it and is used again for the second.
        DaemonProcess daemon(folder);
        ASSERT_TRUE(daemon.started());
        socket = daemon.socket();
        AutomationClient control(socket, 5);
        Connection setup(socket);
        ASSERT_EQ(setup.call("spawn", spawnParams("a", "/bin/cat", {}))["result"]["ok"], true);
        const int pid = setup.call("hello")["result"]["panes"][0]["pid"].get<int>();
        EXPECT_EQ(table.running(control), (Panes{{"a", pid}}));
        EXPECT_TRUE(table.watching());
        for (int i = 0; i < 5; ++i) EXPECT_EQ(table.running(control), (Panes{{"a", pid}}));
        // Six calls so far and one hello: the first asked, the other five were answered from what
        // the table held.
        EXPECT_EQ(table.asked(), 1) << "nothing changed: the daemon is not asked";

        ASSERT_EQ(setup.call("spawn", spawnParams("b", "/bin/sh", {"-c", "read x"}))["result"]["ok"], true);
        EXPECT_EQ(table.running(control).size(), 2u);
        // The spawn came over another connection, so the table learned of it by notice, and it
        // cost one more question.
        EXPECT_EQ(table.asked(), 2);
        setup.call("write", {{"paneID", "b"}, {"base64", base64::encode("\n")}});
        EXPECT_TRUE(waitUntil([&] { return table.running(control).size() == 1; })) << "the ended pane goes";
        EXPECT_EQ(setup.call("shutdown")["result"]["ok"], true);
        EXPECT_EQ(daemon.waitExit(5s), 0);
    }
    DaemonProcess restarted(folder);
    ASSERT_TRUE(restarted.started());
    AutomationClient control(socket, 5);
    Connection setup(socket);
    ASSERT_EQ(setup.call("spawn", spawnParams("c", "/bin/cat", {}))["result"]["ok"], true);
    // The table has to drop pane a, still running at the shutdown, and find c; this may take more
    // than one call.
    EXPECT_TRUE(waitUntil([&] {
        auto now = table.running(control);
        return now.size() == 1 && now[0].paneID == "c";
    })) << "the new daemon's panes";
    EXPECT_TRUE(table.watching());
    // Compared with itself and not with a fixed number, since the wait above may have asked any
    // number of times.
    const int asked = table.asked();
    table.running(control);
    EXPECT_EQ(table.asked(), asked);
}

TEST(DaemonPaneTable, AnOlderDaemonIsAskedAtEveryCallAndAskedToWatchOnce) {
    const std::string socket = (makeTempDir("older") / "rezu.sock").string();
    OlderDaemon older(socket);
    ASSERT_TRUE(older.ok());
    AutomationClient control(socket, 5);
    DaemonPaneTable table;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(table.running(control), (Panes{{"a", 41}}));
    EXPECT_FALSE(table.watching());
    // Without notices nothing tells the table that its answer still holds, so four calls make four
    // hellos.
    EXPECT_EQ(older.hellos.load(), 4);
    EXPECT_EQ(older.refused.load(), 1) << "refused once: not asked again";
    older.secondPaneRunning = true;
    // No notice announces this change; it is seen because this call asks again.
    EXPECT_EQ(table.running(control), (Panes{{"a", 41}, {"b", 42}})) << "a changed answer is read";
    EXPECT_EQ(older.refused.load(), 1);
}

}  // namespace
}  // namespace kestrune::testing
