// Agents on this machine reach the memory server through `kestrune-mcp --memory`, which reads the
// server's port and token at each request: when another user takes the port the server leaves,
// no agent's address goes stale, and that user's program never hears the token.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "../../KestruneCoreTests/Git/LoopbackHTTPServer.h"
#include "ForeignUserProcess.h"
#include "Memory/MemoryServerConfig.h"
#include "RealAgents.h"
#include "Shell/MemoryServerSupervisor.h"
#include "ShellTestApp.h"
#include "Support/JSON.h"
#include "Support/Paths.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"
#include "Workspace/AutomationMCP.h"
#include "Workspace/MemoryMCPConfig.h"

namespace kestrune {
// Its own namespace: the unity build puts this file beside the supervisor's tests.
namespace memorybridgetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int freePort() {
    testing::LoopbackHTTPServer probe([](const testing::RecordedRequest&) { return testing::json(200, "{}"); });
    return probe.port();
}

fs::path writeConfig(const fs::path& folder, int port, const std::string& token) {
    auto file = folder / "memory-server.json";
    testing::writeFile(file, encodeJSON(Json{{"port", port}, {"token", token}, {"dbPath", (folder / "memory.db").string()}}));
    ::chmod(file.c_str(), 0600);
    return file;
}

std::unique_ptr<MemoryServerSupervisor> supervisor(const fs::path& config) {
    testing::shellApp();
    auto s = std::make_unique<MemoryServerSupervisor>();
    s->configURL = [config] { return config; };
    s->resourcePath = [] { return std::optional<std::string>(paths::resourcesDirectory().string()); };
    s->systemNode = [] { return std::optional<std::string>(); };
    s->executablePath = [] { return std::string("/nowhere/bin/Kestrune"); };
    return s;
}

// Waits until this user's server answers on the port the file names, with the token it names.
std::optional<MemoryServerConfig> serving(const fs::path& config, std::optional<int> notOn = std::nullopt) {
    std::optional<MemoryServerConfig> now;
    bool up = testing::pumpUntil([&] {
        now = MemoryServerConfig::load(config);
        return now && (!notOn || now->port != *notOn) && MemoryServerConfig::probe(now->port) && now->acceptsToken();
    }, 40s);
    return up ? now : std::nullopt;
}

// A listener of the user "nobody" on `port` that prints each connection's first bytes.
std::unique_ptr<testing::ForeignUserProcess> foreignListener(int port) {
    auto p = std::make_unique<testing::ForeignUserProcess>(
        "import socket\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1'," + std::to_string(port) + ")); s.listen(8)\n"
        "print('listening', flush=True)\n"
        "while True:\n"
        "  c=s.accept()[0]; c.settimeout(1)\n"
        "  try: print('heard', repr(c.recv(65536)), flush=True)\n"
        "  except Exception: print('heard nothing', flush=True)\n"
        "  c.close()\n");
    if (p->line() != "listening\n") return nullptr;
    return p;
}

// Everything the listener printed, once it is ended.
std::vector<std::string> heard(testing::ForeignUserProcess& listener) {
    ::kill(listener.pid, SIGTERM);
    std::vector<std::string> lines;
    for (std::string line; !(line = listener.line()).empty();) lines.push_back(line);
    return lines;
}

// The bridge as an agent starts it, spoken to line by line.
struct Bridge {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buffered;
    explicit Bridge(const fs::path& config) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        std::string program = (testing::binDir() / "kestrune-mcp").string(), flag = "--memory", file = config.string();
        char* argv[] = {program.data(), flag.data(), file.data(), nullptr};
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
    }
    ~Bridge() {
        if (in >= 0) ::close(in);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        if (out >= 0) ::close(out);
    }
    Json ask(const Json& message) {
        const std::string line = encodeJSON(message) + "\n";
        if (::write(in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return Json();
        while (buffered.find('\n') == std::string::npos) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) return Json();
            char chunk[65536];
            ssize_t n = ::read(out, chunk, sizeof chunk);
            if (n <= 0) return Json();
            buffered.append(chunk, static_cast<size_t>(n));
        }
        std::string reply = buffered.substr(0, buffered.find('\n'));
        buffered.erase(0, reply.size() + 1);
        auto parsed = parseJSON(reply);
        return parsed ? *parsed : Json(reply);
    }
};

Json request(int id, const std::string& method) { return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}}; }

bool mayRun() { return ::geteuid() == 0 && fs::exists(paths::resourcesDirectory() / "node"); }

// One bridge across the move: before it the server answers, while another user holds the port
// nothing is sent there, after it the same bridge finds the server on its new port.
TEST(MemoryBridge, FollowsTheServerAcrossAMoveAndSendsAnotherUsersPortNothing) {
    if (!mayRun()) GTEST_SKIP() << "needs root (a listener of another user) and the shipped runtime";
    const int port = freePort();
    auto dir = testing::makeTempDir("bridge");
    const fs::path config = writeConfig(dir, port, "first-token-0123456789");
    auto first = supervisor(config);
    first->start();
    ASSERT_TRUE(serving(config)) << testing::readFile(dir / "memory-server.log");

    Bridge bridge(config);
    ASSERT_GT(bridge.pid, 0);
    Json hello = bridge.ask(request(1, "initialize"));
    EXPECT_EQ(hello["result"]["serverInfo"]["name"], "kestrune-memory") << hello;

    // The application quits and its server with it; another user takes the port.
    first->stop();
    ASSERT_TRUE(testing::pumpUntil([&] { return !MemoryServerConfig::probe(port); }));
    first.reset();
    auto listener = foreignListener(port);
    ASSERT_TRUE(listener) << "the other user's listener did not start";
    Json refused = bridge.ask(request(2, "tools/list"));
    EXPECT_EQ(refused["id"], 2) << refused;
    EXPECT_NE(refused["error"]["message"].get<std::string>().find("not held by this user's server"), std::string::npos)
        << refused;

    // The next start moves the server, with a new token; the same bridge follows it.
    auto second = supervisor(config);
    second->start();
    auto moved = serving(config, port);
    ASSERT_TRUE(moved) << testing::readFile(dir / "memory-server.log");
    EXPECT_NE(moved->token, "first-token-0123456789");
    Json tools = bridge.ask(request(3, "tools/list"));
    EXPECT_EQ(tools["id"], 3) << tools;
    EXPECT_TRUE(tools["result"]["tools"].is_array() && !tools["result"]["tools"].empty()) << tools;
    second->stop();
    ASSERT_TRUE(testing::pumpUntil([&] { return !MemoryServerConfig::probe(moved->port); }));

    for (const auto& line : heard(*listener)) {
        EXPECT_EQ(line.find("token"), std::string::npos) << line;
        EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
    }
}

// A real claude given its configuration before the move starts the bridge after it, reaches the
// moved server, and the other user's program on the old port hears nothing.
TEST(MemoryBridge, ARealClaudeConfiguredBeforeTheMoveReachesTheMovedServer) {
    if (!mayRun()) GTEST_SKIP() << "needs root (a listener of another user) and the shipped runtime";
    KESTRUNE_REQUIRE_AGENT(testing::RealAgent::claude);
    testing::LoopbackModelService service;
    auto work = testing::makeTempDir("claude-work");
    testing::realAgents::seedHome(paths::home(), service, {work});
    testing::realAgents::useOffline(service);

    const int port = freePort();
    auto dir = testing::makeTempDir("bridge-claude");
    const fs::path config = writeConfig(dir, port, "first-token-0123456789");
    // The configuration claude is given: written while the server was on its first port.
    MemoryMCPConfig memory = MemoryServerConfig::load(config)->mcp("127.0.0.1");
    memory.bridge = MemoryMCPConfig::localBridge(config);
    ASSERT_TRUE(memory.bridge);
    const fs::path mcpFile = dir / "claude-mcp.json";
    testing::writeFile(mcpFile, memory.claudeMCPJSON());
    EXPECT_EQ(testing::readFile(mcpFile).find("first-token"), std::string::npos);
    EXPECT_EQ(testing::readFile(mcpFile).find(std::to_string(port)), std::string::npos);

    auto listener = foreignListener(port);
    ASSERT_TRUE(listener) << "the other user's listener did not start";
    auto s = supervisor(config);
    s->start();
    auto moved = serving(config, port);
    ASSERT_TRUE(moved) << testing::readFile(dir / "memory-server.log");

    SubprocessOptions o;
    o.executable = testing::realAgents::program(testing::RealAgent::claude)->string();
    o.arguments = {"-p", "QUICK", "--mcp-config", mcpFile.string(), "--output-format", "stream-json", "--verbose"};
    o.environment = subprocess::currentEnvironment();
    o.workingDirectory = work.string();
    o.timeout = 120s;
    auto ran = runSubprocess(o);
    ASSERT_TRUE(ran);
    std::optional<Json> init;
    std::istringstream lines(ran->standardOutput);
    for (std::string line; std::getline(lines, line);)
        if (auto j = parseJSON(line); j && j->is_object() && j->value("subtype", "") == "init") init = *j;
    ASSERT_TRUE(init) << ran->standardOutput << ran->standardError;
    std::string status;
    for (const auto& server : (*init)["mcp_servers"])
        if (server.is_object() && server.value("name", "") == "memory") status = server.value("status", "");
    EXPECT_EQ(status, "connected") << init->dump();
    s->stop();
    ASSERT_TRUE(testing::pumpUntil([&] { return !MemoryServerConfig::probe(moved->port); }));

    for (const auto& line : heard(*listener)) {
        EXPECT_EQ(line.find("token"), std::string::npos) << line;
        EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
    }
}

}  // namespace memorybridgetest
}  // namespace kestrune
