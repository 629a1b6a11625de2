/*
 * Covers loading of memory-server.json, the cached reachability check and the token-bearing
 * requests of MemoryServerConfig, together with the LoopbackSocketOwner functions that tell which
 * uid holds a loopback port. The request tests run against a local HTTP server and read back what
 * it recorded; the socket tests open real sockets on 127.0.0.1. The last test joins the two
 * halves: a Python process under another uid holds the port, and what it prints shows what reached
 * it. Reachability answers are cached in state shared by all configs, so the tests that expect a
 * first answer reset it beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <tuple>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "../Git/LoopbackHTTPServer.h"
#include "Memory/LoopbackSocketOwner.h"
#include "Memory/MemoryServerConfig.h"
#include "Support/Dates.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

// Goes through a real file so that every case takes the same path as a config on disk; nullopt
// means the load was refused.
std::optional<MemoryServerConfig> loadText(const std::string& text) {
    auto file = testing::makeTempDir("cfg") / "memory-server.json";
    testing::writeFile(file, text);
    return MemoryServerConfig::load(file);
}

// The arguments are pasted in as raw JSON, so a string must bring its own quotes: 7801 gives a
// number, "\"7801\"" a string of the wrong type.
std::string config(const std::string& port, const std::string& token, const std::string& dbPath) {
    return "{\"port\":" + port + ",\"token\":" + token + ",\"dbPath\":" + dbPath + "}";
}

// The cases sit on the edges of each rule. Ports run from 1 to 65535 and must be whole numbers. A
// token needs 16 characters, counted as characters and not bytes, with no whitespace, a newline or
// no-break space included. A dbPath may hold an inner space but may not be blank or end in one.
// Unknown keys are ignored, a missing key is not.
TEST(MemoryServerConfig, LoadValidatesEachField) {
    const std::string tok = "\"abcdefghijklmnop\"";  // 16 characters
    const std::string db = "\"/data/memory.db\"";
    struct Case {
        std::string text;
        bool loads;
    } cases[] = {
        {config("7801", tok, db), true},
        {config("1", tok, db), true},
        {config("65535", tok, db), true},
        {config("0", tok, db), false},
        {config("65536", tok, db), false},
        {config("-3", tok, db), false},
        {config("\"7801\"", tok, db), false},
        {config("7801.5", tok, db), false},
        {config("7801", "\"abcdefghijklmno\"", db), false},  // 15
        {config("7801", "\"ééééééééééééééé\"", db), false},   // 15 characters, 30 bytes
        {config("7801", "\"abcdefgh ijklmnop\"", db), false},
        {config("7801", "\"abcdefghijklmnop\\n\"", db), false},
        {config("7801", "\"\\u00a0abcdefghijklmnop\"", db), false},
        {config("7801", tok, "\"   \""), false},
        {config("7801", tok, "\"/data/memory.db \""), false},
        {config("7801", tok, "\"/my data/memory.db\""), true},
        {"{\"port\":7801,\"token\":" + tok + ",\"dbPath\":" + db + ",\"extra\":1}", true},
        {"{\"port\":7801,\"token\":" + tok + "}", false},
        {"not json", false},
        // Nested past the reader's limit: bad input, as any unreadable file, never a crash.
        {config("7801", tok, db).insert(1, "\"x\":" + std::string(60'000, '[') + std::string(60'000, ']') + ","), false},
    };
    // The message is cut to 120 characters because the nested case is more than 120,000 long.
    for (const auto& c : cases) EXPECT_EQ(loadText(c.text).has_value(), c.loads) << c.text.substr(0, 120);
    EXPECT_FALSE(MemoryServerConfig::load(testing::makeTempDir() / "absent.json"));
    auto loaded = loadText(config("7801", tok, db));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (MemoryServerConfig{7801, "abcdefghijklmnop", "/data/memory.db"}));
    // The host comes from the argument and the port from the config.
    EXPECT_EQ(loaded->mcp("127.0.0.1").url, "http://127.0.0.1:7801/mcp");
}

// Owns a listening TCP socket on 127.0.0.1. The port is left at zero for bind, so the kernel picks
// a free one and getsockname reads it back.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        // getsockname reads this as the size of the buffer and then overwrites it, so it must be
        // set before the call.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Resetting fd lets the destructor run after an explicit close without closing the same number
    // again, which might belong to another descriptor by then.
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Listener() { close(); }
};

TEST(MemoryServerConfig, ReachabilityIsCachedForFiveSecondsPerPort) {
    Listener listener;
    MemoryServerConfig cfg{listener.port, "abcdefghijklmnop", "/db"};
    MemoryServerConfig::resetReachabilityCache();
    // The time is a parameter, so the cache can age without sleeping. At 4.9 s the answer is still
    // the cached true although the listener is gone; at exactly 5 s the port is tried again.
    auto now = Date(std::chrono::seconds(1'000'000));
    EXPECT_TRUE(cfg.isReachable(now));
    listener.close();
    EXPECT_TRUE(cfg.isReachable(now + 4900ms));
    EXPECT_FALSE(cfg.isReachable(now + 5s));
    EXPECT_FALSE(MemoryServerConfig::probe(listener.port));
    // Numbers outside the port range are refused, not shortened: 70000 cut to 16 bits would be
    // port 4464.
    EXPECT_FALSE(MemoryServerConfig::probe(0));
    EXPECT_FALSE(MemoryServerConfig::probe(70000));

    // Another port never answers from the cache.
    MemoryServerConfig other{cfg.port == 1 ? 2 : 1, cfg.token, cfg.dbPath};
    EXPECT_FALSE(other.isReachable(now + 5s));
}

TEST(MemoryServerConfig, LaunchTaskSendsTheRequestFormAndTakesOnlyAStringID) {
    std::string reply = R"({"id":"task-1"})";
    int status = 200;
    // The handler captures status and reply by reference, so later assignments change what the
    // running server answers.
    testing::LoopbackHTTPServer server([&](const testing::RecordedRequest&) {
        return testing::json(status, reply);
    });
    MemoryServerConfig cfg{server.port(), "abcdefghijklmnop", "/db"};
    EXPECT_EQ(cfg.createLaunchTask("/p", "Fix it", "claude", {}, {}, {}, {}), "task-1");
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/launch-task");
    EXPECT_EQ(sent.header("Authorization"), "Bearer abcdefghijklmnop");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // Parsed JSON is compared, so key order and spacing do not matter. The empty optional
    // arguments leave no keys behind, and the project also serves as the workspace.
    EXPECT_EQ(Json::parse(sent.body), Json::parse(R"({"project":"/p","workspace":"/p","title":"Fix it",
        "body":"Started from Kestrune","agent":"claude"})"));

    EXPECT_TRUE(cfg.createLaunchTask("/p", "t", "codex", "p1", "Pane", "tab", "s"));
    // The five keys from above and one for each of the four optional arguments.
    EXPECT_EQ(Json::parse(server.requests().at(1).body).size(), 9u);

    // Each reply fails for one reason: an id that is a number, a status other than 200, an array
    // in place of an object, and JSON that breaks off.
    for (auto [s, body] : {std::pair{200, R"({"id":7})"}, {201, R"({"id":"x"})"}, {200, "[1]"}, {200, "{"}}) {
        status = s;
        reply = body;
        EXPECT_FALSE(cfg.createLaunchTask("/p", "t", "a", {}, {}, {}, {})) << s << body;
    }
}

TEST(MemoryServerConfig, PaneIDsStayOneEncodedPathSegment) {
    testing::LoopbackHTTPServer server([](const testing::RecordedRequest&) { return testing::json(200, "{}"); });
    MemoryServerConfig cfg{server.port(), "abcdefghijklmnop", "/db"};
    // The slash, space and question mark would otherwise add a path segment or start a query. The
    // dots may stay, since here they are only part of a longer segment.
    cfg.updatePaneRuntimeStatus("a/../b c?x", "running", "Working", std::nullopt);
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.target, "/pane-runtime/a%2F..%2Fb%20c%3Fx/status");
    EXPECT_EQ(Json::parse(sent.body), Json::parse(R"({"status":"running","summary":"Working"})"));
    // An id that is nothing but two dots would mean the parent directory, so here the dots are
    // encoded too.
    EXPECT_EQ(MemoryServerConfig::launchTaskClosePath(".."), "/launch-task/%2E%2E/close");

    // Nothing listening: the call returns quietly.
    MemoryServerConfig dead{1, cfg.token, cfg.dbPath};
    dead.updatePaneRuntimeStatus("p", "idle", "", "n");
    EXPECT_FALSE(dead.createLaunchTask("/p", "t", "a", {}, {}, {}, {}));
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

namespace owner = LoopbackSocketOwner;

}  // namespace

namespace LoopbackSocketOwner {
// GoogleTest finds PrintTo through the namespace of its argument, so it has to stand beside Row
// and not in the unnamed namespace.
void PrintTo(const Row& r, std::ostream* out) {
    *out << r.localAddress << ":" << r.localPort << " -> " << r.remoteAddress << ":" << r.remotePort << " state " << r.state
         << " uid " << r.uid;
}
}  // namespace LoopbackSocketOwner

namespace {

// Rows as the kernel writes them: a listener on 127.0.0.1:8080 of uid 1000, a connection to it,
// a dual-stack listener on [::]:7801 of uid 0, and lines that do not read.
TEST(LoopbackSocketOwner, ReadsTheKernelsTables) {
    const std::string v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 5187 1 0 100 0 0 10 0\n"
        "   1: 0100007F:1F90 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  1000        0 5188 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1\n"
        "   3: 0100007F:1F91\n";
    const std::string v6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:1E79 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 9 1 0 100 0 0 10 0\n";
    auto rows = owner::parse(v4);
    ASSERT_EQ(rows.size(), 2u);
    // The address stays in the table's hex text, while ports and state become numbers.
    EXPECT_EQ(rows[0], (owner::Row{"0100007F", 8080, "00000000", 0, 0x0A, 1000}));
    EXPECT_EQ(rows[1].remotePort, 0xA1B2);
    auto six = owner::parse(v6);
    rows.insert(rows.end(), six.begin(), six.end());

    // The last argument is the uid to compare with: the same listener is ours for 1000 and foreign
    // for 0.
    EXPECT_TRUE(owner::listener(rows, 8080, 1000).ours());
    EXPECT_EQ(owner::listener(rows, 8080, 0).foreignUID, 1000u);
    EXPECT_EQ(owner::listener(rows, 7801, 1000).foreignUID, 0u);  // [::] takes 127.0.0.1 as well
    EXPECT_FALSE(owner::listener(rows, 9999, 1000).listening);
    // The client's port comes first here, the reverse of lookupConnection. The match is the row
    // whose local port is 8080 and whose remote port is the client's.
    EXPECT_EQ(owner::serverEndOwner(rows, 0xA1B2, 8080), 1000u);
    EXPECT_EQ(owner::serverEndOwner(rows, 0xA1B3, 8080), std::nullopt);
}

// The client sockets are not bound explicitly, so the kernel assigns their port during connect;
// call this only afterwards.
uint16_t localPort(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

// Returns a connected descriptor that the caller must close, or -1 after closing the socket
// itself.
int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? fd : (::close(fd), -1);
}

// The kernel's lookup answers as its tables do: the listeners on the port, and the server's end
// of the connection from clientPort, with their owners.
void expectLookupAgreesWithTables(uint16_t port, uint16_t clientPort) {
    if (!owner::lookupAvailable()) {
        std::printf("no socket lookup on this kernel: the tables are read\n");
        return;
    }
    auto key = [](const owner::Row& r) { return std::tie(r.localAddress, r.localPort, r.remoteAddress, r.remotePort, r.state, r.uid); };
    // The two sources may list rows in different orders, so copies are sorted before they are
    // compared.
    auto sorted = [&](std::vector<owner::Row> rows) {
        std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
        return rows;
    };
    // The tables are read before the lookups ask the kernel, so the caller must keep the listener
    // and the connection open throughout.
    const auto tables = owner::currentRows();
    std::vector<owner::Row> listening, serverEnd;
    for (const auto& r : tables) {
        if (r.state == 0x0A && r.localPort == port) listening.push_back(r);
        // Both ends of a loopback connection are in the tables; asking for the server's port as
        // the local one leaves out the client's end.
        if (r.state != 0x0A && r.localPort == port && r.remotePort == clientPort) serverEnd.push_back(r);
    }
    auto listeners = owner::lookupListeners(port);
    ASSERT_TRUE(listeners);
    EXPECT_EQ(sorted(*listeners), sorted(listening));
    auto connection = owner::lookupConnection(port, clientPort);
    ASSERT_TRUE(connection);
    EXPECT_EQ(*connection, serverEnd);
    // Without this, two empty lists would also count as agreement.
    EXPECT_EQ(serverEnd.size(), 1u);
}

// On this machine's own tables: a listener and a connection of this process are this user's.
TEST(LoopbackSocketOwner, FindsThisUsersListenerAndConnection) {
    Listener listener;
    auto found = owner::listener(static_cast<uint16_t>(listener.port));
    EXPECT_TRUE(found.ours());
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(listener.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // No accept is needed: the kernel completes the handshake for a connection waiting in the
    // listen queue.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length);
    EXPECT_EQ(owner::serverEndOwner(ntohs(local.sin_port), static_cast<uint16_t>(listener.port)), ::geteuid());
    expectLookupAgreesWithTables(static_cast<uint16_t>(listener.port), ntohs(local.sin_port));
    ::close(client);
}

// A program run as the user "nobody" (uid 65534); its standard output comes back through `out`.
struct ForeignProcess {
    // Stays -1 unless the spawn succeeds. The destructor must test for that, as kill(-1) would
    // signal every process it is allowed to reach.
    pid_t pid = -1;
    FILE* out = nullptr;
    explicit ForeignProcess(const std::string& python) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copy made by dup2 loses the close-on-exec flag, so the child keeps its standard
        // output while both original pipe ends close at exec.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> args{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", python};
        // These pointers lead into the strings of args, which must stay unchanged until the spawn
        // returns.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid, "setpriv", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent has closed its write end, so reading ends once the child is gone instead of
        // blocking. The stream now owns fds[0], and fclose closes it.
        out = ::fdopen(fds[0], "r");
    }
    // Blocks until the child prints a line. The newline is kept, so an empty string can only mean
    // end of output or a failed start.
    std::string line() {
        char buffer[65536] = {};
        return out && std::fgets(buffer, sizeof buffer, out) ? std::string(buffer) : std::string();
    }
    ~ForeignProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (out) std::fclose(out);
    }
};

// Another local user holding the port: the app connects at most, and sends nothing, least of all
// the token, whatever the other program answers.
TEST(MemoryServerConfig, AnotherUsersListenerNeverHearsTheToken) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    // Answers every connection with 200 and prints what reached it, one line per connection.
    ForeignProcess listener(
        "import socket\n"
        "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(8)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "while True:\n"
        "    c,_=s.accept(); c.settimeout(5)\n"
        "    try:\n"
        "        data=c.recv(65536)\n"
        "        print(repr(data), flush=True)\n"
        "        c.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\n{}')\n"
        "    except Exception: print('error', flush=True)\n"
        "    c.close()\n");
    // The first line printed is the chosen port. If nothing could be started, atoi turns the empty
    // string into 0 and the assertion stops the test.
    const int port = std::atoi(listener.line().c_str());
    ASSERT_GT(port, 0) << "the listener did not start";

    MemoryServerConfig cfg{port, "tok-abcdefghijklmnop", "/db"};
    EXPECT_EQ(owner::listener(static_cast<uint16_t>(port)).foreignUID, 65534u);
    // probe only asks whether something accepts a connection, so it is true here while
    // isReachable, which also weighs the owner, is false.
    EXPECT_TRUE(MemoryServerConfig::probe(port));
    MemoryServerConfig::resetReachabilityCache();
    EXPECT_FALSE(cfg.isReachable(dates::now()));  // agents are not handed the token for it
    EXPECT_FALSE(cfg.acceptsToken());
    EXPECT_FALSE(cfg.post("/session-message", {{"content", "secret"}}));
    EXPECT_FALSE(cfg.createLaunchTask("/p", "t", "claude", {}, {}, {}, {}));

    // The listener takes one connection after another: once the test's own last one is printed,
    // whatever the requests above sent has been printed before it.
    int last = connectTo(port);
    ASSERT_GE(last, 0);
    // The server's end of a connection to it is the other user's, as the lookup and the tables say.
    EXPECT_EQ(owner::serverEndOwner(localPort(last), static_cast<uint16_t>(port)), 65534u);
    expectLookupAgreesWithTables(static_cast<uint16_t>(port), localPort(last));
    // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would end the whole test
    // program.
    ASSERT_EQ(::send(last, "END", 3, MSG_NOSIGNAL), 3);
    std::string heard;
    // The child prints the repr of its data, so a request with line breaks still arrives as one
    // line.
    for (std::string l = listener.line(); !l.empty(); l = listener.line()) {
        heard += l;
        if (l.find("END") != std::string::npos) break;
    }
    ::close(last);
    EXPECT_NE(heard.find("END"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("tok-abcdefghijklmnop"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("secret"), std::string::npos) << heard;
}

}  // namespace
}  // namespace kestrune
