// The real programs end to end: the application offscreen with its automation socket, the
// command line driving a shell pane in it, and the MCP server's tools through a stdio client.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include "Support/AppPaths.h"
#include "Support/JSON.h"
#include "Support/Subprocess.h"
#include "TestSupport.h"

extern char** environ;

namespace kestrune {
namespace {

namespace fs = std::filesystem;

SubprocessResult run(const std::string& program, const std::vector<std::string>& args,
                     const std::optional<std::string>& input = std::nullopt) {
    SubprocessOptions o;
    o.executable = (testing::binDir() / program).string();
    o.arguments = args;
    o.environment = subprocess::currentEnvironment();
    o.standardInput = input;
    o.timeout = std::chrono::seconds(30);
    auto r = runSubprocess(o);
    return r ? *r : SubprocessResult{};
}

Json cliJSON(const std::vector<std::string>& args) {
    auto r = run("kestrune-cli", args);
    EXPECT_EQ(r.exitStatus, 0) << args.front() << ": " << r.standardError;
    auto j = parseJSON(r.standardOutput);
    return j ? *j : Json();
}

class AutomationEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("SHELL", "/bin/sh", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QT_QUICK_BACKEND", "software", 1);
        std::string app = (testing::binDir() / "Kestrune").string();
        char* argv[] = {app.data(), nullptr};
        ASSERT_EQ(::posix_spawn(&appPID, app.c_str(), nullptr, nullptr, argv, environ), 0);
        socket = (AppPaths::instanceRoot() / "kestrune.sock").string();
        ASSERT_TRUE(testing::waitUntil([] { return run("kestrune-cli", {"capabilities"}).exitStatus == 0; },
                                       std::chrono::seconds(30), std::chrono::milliseconds(100)));
    }
    static void TearDownTestSuite() {
        if (appPID > 0) {
            ::kill(appPID, SIGTERM);
            int status = 0;
            if (!testing::waitUntil([&] { return ::waitpid(appPID, &status, WNOHANG) == appPID; }, std::chrono::seconds(10))) {
                ::kill(appPID, SIGKILL);
                ::waitpid(appPID, &status, 0);
            }
            // An ordinary quit takes the socket with it.
            if (fs::exists(socket)) ADD_FAILURE() << "the automation socket outlived the application";
        }
        (void)run("kestrune-cli", {"stop-all"});
    }
    static inline pid_t appPID = -1;
    static inline std::string socket;
};

TEST_F(AutomationEndToEndTest, TheCommandLineDrivesAShellPane) {
    Json listed = cliJSON({"list", "--json"});
    ASSERT_FALSE(listed["workspaces"].empty());

    Json launched = cliJSON({"launch", "--profile", "terminal", "--task", "e2e shell", "--json"});
    std::string pane = launched["paneID"];
    ASSERT_FALSE(pane.empty());
    ASSERT_TRUE(testing::waitUntil([&] { return run("kestrune-cli", {"status", pane}).standardOutput == "running\n"; },
                                   std::chrono::seconds(20), std::chrono::milliseconds(100)));
    auto sent = run("kestrune-cli", {"send", pane, "echo e2e-$((6*7))", "--submit"});
    EXPECT_EQ(sent.standardOutput, "sent\n");
    EXPECT_TRUE(testing::waitUntil(
        [&] { return run("kestrune-cli", {"read-screen", pane}).standardOutput.find("e2e-42") != std::string::npos; },
        std::chrono::seconds(20), std::chrono::milliseconds(100)));

    EXPECT_EQ(run("kestrune-cli", {"rename-pane", pane, "builder"}).exitStatus, 0);
    bool named = false;
    Json after = cliJSON({"list", "--json"});
    for (const auto& s : after["workspaces"])
        for (const auto& t : s["tabs"])
            for (const auto& p : t["panes"]) named = named || (p["id"] == pane && p.value("name", "") == "builder");
    EXPECT_TRUE(named);

    // The MCP server's tools reach the same pane.
    std::string session =
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                        {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()},
                                    {"clientInfo", {{"name", "e2e"}, {"version", "1"}}}}}}) + "\n" +
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}) + "\n" +
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                        {"params", {{"name", "kestrune_status"}, {"arguments", {{"paneID", pane}}}}}}) + "\n" +
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
                        {"params", {{"name", "kestrune_read_screen"}, {"arguments", {{"paneID", pane}, {"lines", 5}}}}}}) + "\n" +
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 4}, {"method", "tools/call"},
                        {"params", {{"name", "kestrune_status"}, {"arguments", {{"paneID", "nope"}}}}}}) + "\n" +
        encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"},
                        {"params", {{"name", "kestrune_screenshot_pane"}, {"arguments", {{"paneID", pane}}}}}}) + "\n";
    auto mcp = run("kestrune-mcp", {}, session);
    std::map<int64_t, Json> replies;
    std::stringstream lines(mcp.standardOutput);
    for (std::string line; std::getline(lines, line);)
        if (auto j = parseJSON(line); j && j->contains("id")) replies[(*j)["id"].get<int64_t>()] = *j;
    ASSERT_EQ(replies.size(), 5u) << mcp.standardOutput << mcp.standardError;
    EXPECT_EQ(replies[1]["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(replies[2]["result"]["isError"], false);
    EXPECT_NE(replies[2]["result"]["content"][0]["text"].get<std::string>().find("running"), std::string::npos);
    EXPECT_NE(replies[3]["result"]["content"][0]["text"].get<std::string>().find("e2e-42"), std::string::npos);
    EXPECT_EQ(replies[4]["result"]["isError"], true);
    // The pane's terminal drawn as a PNG.
    auto shot = parseJSON(replies[5]["result"]["content"][0].value("text", ""));
    ASSERT_TRUE(shot) << replies[5].dump().substr(0, 300);
    EXPECT_TRUE((*shot)["pngBase64"].get<std::string>().starts_with("iVBORw0KGgo"));

    EXPECT_EQ(run("kestrune-cli", {"close-pane", pane}).exitStatus, 0);
    auto gone = run("kestrune-cli", {"status", pane});
    EXPECT_EQ(gone.exitStatus, 2);
    EXPECT_NE(gone.standardError.find("pane not found"), std::string::npos) << gone.standardError;
}

}  // namespace
}  // namespace kestrune
