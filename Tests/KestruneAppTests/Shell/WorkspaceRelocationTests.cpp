#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "../../KestruneCoreTests/Git/LoopbackHTTPServer.h"
#include "MainWindow/WorkspaceRelocation.h"
#include "Memory/MemoryServerConfig.h"
#include "Support/AppPaths.h"
#include "Support/AtomicFile.h"
#include "TestSupport.h"
#include "Workspace/ProjectRelocator.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using WorkspaceRelocation::MemoryOutcome;

void writeMemoryConfig(int port) {
    Json config = {{"port", port}, {"token", "secret-token-0123456789"}, {"dbPath", "/tmp/memory.db"}};
    ASSERT_TRUE(files::writeAtomically(MemoryServerConfig::defaultURL(), encodeJSON(config), 0600));
    MemoryServerConfig::resetReachabilityCache();
}

TEST(WorkspaceRelocation, ReadsTheMovedCountFromPlainAndStreamedReplies) {
    struct Case {
        std::string reply;
        MemoryOutcome expected;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"moved\":{\"a\":2,\"b\":1}}"}]}})",
         MemoryOutcome::success(3)},
        {"event: message\n\ndata: \t{\"result\":{\"content\":[{\"text\":\"{\\\"moved\\\":{}}\"}]}}  \n",
         MemoryOutcome::success(0)},
        {R"({"error":{"code":-32000,"message":"no such tool"}})", MemoryOutcome::failed("memory server: no such tool")},
        {"data: [1,2]\ndata: {\"result\":{\"content\":[]}}\n",
         MemoryOutcome::failed("could not read the memory server's reply")},
        {R"({"result":{"content":[{"text":"{\"moved\":{\"a\":\"2\"}}"}]}})",
         MemoryOutcome::failed("could not read the memory server's reply")},
    };
    for (const auto& c : cases) EXPECT_EQ(WorkspaceRelocation::parseMoved(c.reply), c.expected) << c.reply;
}

TEST(WorkspaceRelocation, SummaryCountsEachKindOfMove) {
    WorkspaceRelocation::Report report;
    EXPECT_EQ(report.summary(), "Nothing was keyed to the old path.");
    report.memoriesMoved = 0;
    EXPECT_EQ(report.summary(), "Moved 0 memories.");
    report.memoriesMoved = 3;
    report.movedFiles = {{"workflows", "a", "b"}, {"assistant", "c", "d"}, {"assistant", "e", "f"}};
    report.sessionPathsRewritten = 4;
    EXPECT_EQ(report.summary(), "Moved 3 memories, 1 board file, 2 assistant conversations, 4 session paths.");
    report.errors = {"workflows: exists", "agent-sessions: bad"};
    EXPECT_EQ(report.summary(), "Relocation failed: workflows: exists; agent-sessions: bad");
}

TEST(WorkspaceRelocation, StopsWhenTheMemoryServerIsNotRunning) {
    fs::remove(MemoryServerConfig::defaultURL());
    auto instance = testing::makeTempDir("instance");
    testing::writeFile(instance / "agent-sessions.json", R"([{"cwd":"/old/p"}])");
    auto report = WorkspaceRelocation::relocate("/old", "/new", {}, instance);
    EXPECT_FALSE(report.memoriesMoved);
    EXPECT_EQ(report.errors, std::vector<std::string>{WorkspaceRelocation::notRunning});
    EXPECT_EQ(testing::readFile(instance / "agent-sessions.json"), R"([{"cwd":"/old/p"}])");
}

TEST(WorkspaceRelocation, MovesMemoriesFilesAndSessionPaths) {
    testing::LoopbackHTTPServer server([](const testing::RecordedRequest& r) {
        if (r.path() != "/mcp" || r.header("Authorization") != "Bearer secret-token-0123456789") return testing::json(401, "{}");
        auto body = Json::parse(r.body);
        if (body["params"]["name"] != "memory_relocate" || body["params"]["arguments"]["from"] != "/old/home")
            return testing::json(400, "{}");
        return testing::CannedResponse{
            200, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"type\":\"text\","
                 "\"text\":\"{\\\"moved\\\":{\\\"notes\\\":5}}\"}]}}\n\n",
            {{"Content-Type", "text/event-stream"}}};
    });
    writeMemoryConfig(server.port());
    auto instance = testing::makeTempDir("instance");

    std::vector<WorkspaceSpace> spaces(3);
    spaces[0].path = "/old/home/app";
    spaces[1].path = "/old/home/site";
    spaces[2].path = "/old/home/remote";
    spaces[2].remoteHostID = "host-1";
    auto workflowFile = [&](const std::string& project) {
        return instance / "workflows" / (ProjectRelocator::workflowSlug(project) + ".json");
    };
    testing::writeFile(workflowFile("/old/home/app"), "boards of app");
    testing::writeFile(workflowFile("/old/home/site"), "boards of site");
    testing::writeFile(workflowFile("/new/home/site"), "already here");  // never replaced
    testing::writeFile(instance / "agent-sessions.json",
                       R"([{"id":"s1","cwd":"/old/home/app","worktreePath":"/old/home/app/.wt/x"},{"id":"s2","cwd":"/tmp"}])");

    auto report = WorkspaceRelocation::relocate("/old/home", "/new/home", spaces, instance);
    EXPECT_EQ(report.memoriesMoved, 5) << report.summary();
    ASSERT_EQ(report.movedFiles.size(), 1u);
    EXPECT_EQ(testing::readFile(workflowFile("/new/home/app")), "boards of app");
    EXPECT_FALSE(fs::exists(workflowFile("/old/home/app")));
    EXPECT_EQ(testing::readFile(workflowFile("/new/home/site")), "already here");
    EXPECT_EQ(testing::readFile(workflowFile("/old/home/site")), "boards of site");
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].rfind("workflows: ", 0), 0u);
    EXPECT_EQ(report.sessionPathsRewritten, 2);
    auto sessions = Json::parse(testing::readFile(instance / "agent-sessions.json"));
    EXPECT_EQ(sessions[0]["cwd"], "/new/home/app");
    EXPECT_EQ(sessions[0]["worktreePath"], "/new/home/app/.wt/x");
    EXPECT_EQ(sessions[1]["cwd"], "/tmp");
    fs::remove(MemoryServerConfig::defaultURL());
}

}  // namespace
}  // namespace kestrune
