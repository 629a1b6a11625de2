#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "../Git/LoopbackHTTPServer.h"
#include "Memory/MemoryServerConfig.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

std::optional<MemoryServerConfig> loadText(const std::string& text) {
    auto file = testing::makeTempDir("cfg") / "memory-server.json";
    testing::writeFile(file, text);
    return MemoryServerConfig::load(file);
}

std::string config(const std::string& port, const std::string& token, const std::string& dbPath) {
    return "{\"port\":" + port + ",\"token\":" + token + ",\"dbPath\":" + dbPath + "}";
}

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
    for (const auto& c : cases) EXPECT_EQ(loadText(c.text).has_value(), c.loads) << c.text.substr(0, 120);
    EXPECT_FALSE(MemoryServerConfig::load(testing::makeTempDir() / "absent.json"));
    auto loaded = loadText(config("7801", tok, db));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (MemoryServerConfig{7801, "abcdefghijklmnop", "/data/memory.db"}));
    EXPECT_EQ(loaded->mcp("127.0.0.1").url, "http://127.0.0.1:7801/mcp");
}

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
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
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
    auto now = Date(std::chrono::seconds(1'000'000));
    EXPECT_TRUE(cfg.isReachable(now));
    listener.close();
    EXPECT_TRUE(cfg.isReachable(now + 4900ms));
    EXPECT_FALSE(cfg.isReachable(now + 5s));
    EXPECT_FALSE(MemoryServerConfig::probe(listener.port));
    EXPECT_FALSE(MemoryServerConfig::probe(0));
    EXPECT_FALSE(MemoryServerConfig::probe(70000));

    // Another port never answers from the cache.
    MemoryServerConfig other{cfg.port == 1 ? 2 : 1, cfg.token, cfg.dbPath};
    EXPECT_FALSE(other.isReachable(now + 5s));
}

TEST(MemoryServerConfig, LaunchTaskSendsTheRequestFormAndTakesOnlyAStringID) {
    std::string reply = R"({"id":"task-1"})";
    int status = 200;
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
    EXPECT_EQ(Json::parse(sent.body), Json::parse(R"({"project":"/p","workspace":"/p","title":"Fix it",
        "body":"Started from Kestrune","agent":"claude"})"));

    EXPECT_TRUE(cfg.createLaunchTask("/p", "t", "codex", "p1", "Pane", "tab", "s"));
    EXPECT_EQ(Json::parse(server.requests().at(1).body).size(), 9u);

    for (auto [s, body] : {std::pair{200, R"({"id":7})"}, {201, R"({"id":"x"})"}, {200, "[1]"}, {200, "{"}}) {
        status = s;
        reply = body;
        EXPECT_FALSE(cfg.createLaunchTask("/p", "t", "a", {}, {}, {}, {})) << s << body;
    }
}

TEST(MemoryServerConfig, PaneIDsStayOneEncodedPathSegment) {
    testing::LoopbackHTTPServer server([](const testing::RecordedRequest&) { return testing::json(200, "{}"); });
    MemoryServerConfig cfg{server.port(), "abcdefghijklmnop", "/db"};
    cfg.updatePaneRuntimeStatus("a/../b c?x", "running", "Working", std::nullopt);
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.target, "/pane-runtime/a%2F..%2Fb%20c%3Fx/status");
    EXPECT_EQ(Json::parse(sent.body), Json::parse(R"({"status":"running","summary":"Working"})"));
    EXPECT_EQ(MemoryServerConfig::launchTaskClosePath(".."), "/launch-task/%2E%2E/close");

    // Nothing listening: the call returns quietly.
    MemoryServerConfig dead{1, cfg.token, cfg.dbPath};
    dead.updatePaneRuntimeStatus("p", "idle", "", "n");
    EXPECT_FALSE(dead.createLaunchTask("/p", "t", "a", {}, {}, {}, {}));
}

}  // namespace
}  // namespace kestrune
