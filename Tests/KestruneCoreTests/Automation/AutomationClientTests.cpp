/*
 * Drives the automation client against a Unix socket server running inside the test, whose handler
 * decides what each request gets back. A call ends in a decoded result, a raw line or a
 * ClientError whose kind tells where it failed: no connection, a broken or late reply, an
 * unreadable one, or an error sent by the server. The tests cover each of these, then the limits
 * on path length, waiting time and line length, and a signal arriving in the middle of a read.
 */
#include "Automation/AutomationClient.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "UnixSocketTestServer.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::UnixSocketTestServer;
using Kind = AutomationClient::ClientError::Kind;

// Each call makes a folder of its own, so servers of different tests never meet on one path.
fs::path socketIn(const std::string& prefix) { return testing::makeTempDir(prefix) / "s.sock"; }

struct PaneIDParams {
    std::string paneID;
};
// Gives the params their wire form: PaneIDParams{"P1"} is sent as {"paneID":"P1"}.
Json toJSON(const PaneIDParams& r) { return Json{{"paneID", r.paneID}}; }

TEST(AutomationClient, SendsOneRequestLineWithIdOneAndDecodesTheResult) {
    // The reply carries id 42 although the request had id 1, and the call still succeeds: the
    // client doesn't compare ids. It also stops at the first line feed, so the second line has no
    // effect.
    UnixSocketTestServer server(socketIn("ok"),
                                UnixSocketTestServer::replying("{\"jsonrpc\":\"2.0\",\"id\":42,\"result\":{\"ok\":true}}\n"
                                                               "trailing bytes that are not read\n"));
    ASSERT_TRUE(server.listening());
    AutomationClient client(server.path().string(), 5);
    auto r = client.call<OKResult>("sendText", PaneIDParams{"P1"});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok);
    auto noParams = client.call<OKResult>("listWorkspaces", NoParams{});
    ASSERT_TRUE(noParams);
    server.stop();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], R"({"jsonrpc":"2.0","id":1,"method":"sendText","params":{"paneID":"P1"}})");
    // The second call on the same client uses id 1 again, and a call without parameters still
    // sends an empty object.
    EXPECT_EQ(requests[1], R"({"jsonrpc":"2.0","id":1,"method":"listWorkspaces","params":{}})");
}

TEST(AutomationClient, ReplyFailures) {
    struct Case {
        const char* reply;
        Kind kind;
    };
    // An error wins over a result in the same reply. A line that arrives whole but doesn't fit is
    // a decode failure, including the number 1 for a boolean, while a missing line feed is an io
    // failure even after complete JSON.
    const Case cases[] = {
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"ok\":true},\"error\":{\"code\":-32001,\"message\":\"no pane\"}}\n",
         Kind::rpc},
        {"{\"jsonrpc\":\"2.0\",\"id\":1}\n", Kind::decode},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"ok\":1}}\n", Kind::decode},
        {"\n", Kind::decode},
        {"garbage\n", Kind::decode},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"ok\":true}}", Kind::io},  // closed before a line feed
        {"", Kind::io},
    };
    for (const auto& c : cases) {
        UnixSocketTestServer server(socketIn("fail"), UnixSocketTestServer::replying(c.reply));
        AutomationClient client(server.path().string(), 5);
        auto r = client.call<OKResult>("closePane", NoParams{});
        ASSERT_FALSE(r) << c.reply;
        EXPECT_EQ(r.error().kind, c.kind) << c.reply;
        if (c.kind == Kind::rpc) {
            EXPECT_EQ(r.error().code, -32001);
            EXPECT_EQ(r.error().message, "no pane");
        }
    }
}

TEST(AutomationClient, FailuresDescribeThemselves) {
    using E = AutomationClient::ClientError;
    EXPECT_EQ(E::rpc(-32004, "no such pane: x").describe(), R"(rpc(code: -32004, message: "no such pane: x"))");
    // Quotes, backslashes and line feeds get short escapes, and other control characters their hex
    // code in braces, so a description stays on one line.
    EXPECT_EQ(E::rpc(1, "a\"b\\c\nd\x01").describe(), R"(rpc(code: 1, message: "a\"b\\c\nd\u{1}"))");
    EXPECT_EQ(E::io().describe(), "io");
    EXPECT_EQ(E::decode().describe(), "decode");
    EXPECT_EQ(E::socketUnavailable().describe(), "socketUnavailable");
}

TEST(AutomationClient, RawCallReturnsTheLineUndecoded) {
    UnixSocketTestServer server(socketIn("raw"), [](int fd, const std::string& request) {
        UnixSocketTestServer::send(fd, "echo:" + request + "\nmore");
    });
    AutomationClient client(server.path().string(), std::nullopt);
    auto r = client.rawCall(R"({"id":9})");
    ASSERT_TRUE(r);
    // The line feed is not part of the returned text, and what follows it is dropped.
    EXPECT_EQ(*r, R"(echo:{"id":9})");
}

TEST(AutomationClient, SocketPathLimitAndMissingServer) {
    // A folder name chosen so the socket path is exactly 103 bytes.
    fs::path base = testing::makeTempDir("len");
    // With a base of 40 bytes, fixed is 47 and the folder name gets 56 letters: 40+1+56+1+5 is
    // 103.
    size_t fixed = base.string().size() + 1 + 1 + 5;  // "/" + dir + "/" + "s.soc"
    // The subtraction below is unsigned and would wrap to a huge length if the temporary folder's
    // path were too long.
    ASSERT_LT(fixed, 103u);
    fs::path dir = base / std::string(103 - fixed, 'd');
    fs::create_directories(dir);
    fs::path exact = dir / "s.soc";
    ASSERT_EQ(exact.string().size(), 103u);
    UnixSocketTestServer server(exact, UnixSocketTestServer::replying("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"ok\":true}}\n"));
    ASSERT_TRUE(server.listening());
    EXPECT_TRUE(AutomationClient(exact.string(), 5).call<OKResult>("x", NoParams{}));

    // One byte more, 104 in all, is refused as an unavailable socket. The request count below
    // shows that this call never reached the server.
    auto tooLong = AutomationClient(exact.string() + "k", 5).call<OKResult>("x", NoParams{});
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().kind, Kind::socketUnavailable);
    server.stop();
    EXPECT_EQ(server.requests().size(), 1u);

    auto missing = AutomationClient((base / "nothing.sock").string(), 5).rawCall("{}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::socketUnavailable);

    // A socket file nobody listens on any more.
    auto stale = AutomationClient(exact.string(), 5).rawCall("{}");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, Kind::socketUnavailable);
}

TEST(AutomationClient, TimeLimitEndsACallThatGetsNoAnswer) {
    // The handler needs the server it belongs to, which doesn't exist yet when the lambda is
    // written. The pointer is filled in before the client calls, so the handler finds it set.
    UnixSocketTestServer* self = nullptr;
    UnixSocketTestServer server(socketIn("slow"), [&self](int fd, const std::string&) { self->waitForClose(fd); });
    self = &server;
    AutomationClient client(server.path().string(), 1);
    auto start = std::chrono::steady_clock::now();
    auto r = client.call<OKResult>("waitIdle", NoParams{});
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::io);
    // The limit is one second. The lower bound leaves some slack for timing and shows that the
    // call really waited; the upper one shows that it didn't hang.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(AutomationClient, OverlongReplyLineFailsWithIO) {
    UnixSocketTestServer server(socketIn("big"), [](int fd, const std::string&) {
        std::string chunk(1 << 20, 'x');
        // The loop runs while the count is at or below the limit, so the text sent before the line
        // feed is always longer than the limit.
        for (size_t sent = 0; sent <= AutomationClient::maxLineBytes; sent += chunk.size())
            UnixSocketTestServer::send(fd, chunk);
        UnixSocketTestServer::send(fd, "\n");
    });
    auto r = AutomationClient(server.path().string(), 5).rawCall("{}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::io);
}

// An empty handler is enough: the default action of SIGUSR1 would end the process, and an ignored
// signal would not interrupt the read.
extern "C" void ignoreSignal(int) {}

TEST(AutomationClient, SignalDuringAReadDoesNotFailTheCall) {
    struct sigaction sa {};
    sa.sa_handler = ignoreSignal;  // no SA_RESTART: the blocked read really sees EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

    // The two flags fix the order: request received, signal sent, reply sent. Holding the reply
    // back keeps the client waiting when the signal comes.
    std::atomic<bool> received{false};
    std::atomic<bool> interrupted{false};
    UnixSocketTestServer server(socketIn("sig"), [&](int fd, const std::string&) {
        received = true;
        testing::waitUntil([&] { return interrupted.load(); });
        UnixSocketTestServer::send(fd, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"ok\":true}}\n");
    });
    // Taken on the test's own thread, which makes the call below; inside the poker thread it would
    // name the poker instead.
    pthread_t caller = ::pthread_self();
    std::thread poker([&] {
        testing::waitUntil([&] { return received.load(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the caller block in its read
        ::pthread_kill(caller, SIGUSR1);
        interrupted = true;
    });
    auto r = AutomationClient(server.path().string(), 5).call<OKResult>("info", NoParams{});
    // Joined before the old action is restored, so the signal can't meet the default action, and
    // before the ASSERT, since returning with a joinable thread would terminate the program.
    poker.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok);
}

}  // namespace
}  // namespace kestrune
