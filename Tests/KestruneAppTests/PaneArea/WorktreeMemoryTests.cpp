// An agent in a worktree shares the memory of the project the worktree belongs to: its memory
// task and its preflight name the project's folder, while it works in the worktree.
#include <gtest/gtest.h>

#include "../../KestruneCoreTests/Git/LoopbackHTTPServer.h"
#include "PaneAreaTestSupport.h"
#include "Memory/MemoryServerConfig.h"
#include "Support/JSON.h"
#include "Support/Unicode.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {
namespace {

using K = AgentPane::Kind;
namespace fs = std::filesystem;

class WorktreeMemoryTest : public testing::PaneAreaTest {
protected:
    void SetUp() override {
        PaneAreaTest::SetUp();
        bin = testing::makeTempDir("agentbin");
        log = testing::makeTempDir("agentlog");
        // Records its folder and its arguments, then waits at a prompt.
        testing::writeFile(bin / "claude",
                           "#!/bin/sh\npwd > \"" + (log / "cwd").string() + "\"\nprintf '%s\\n' \"$@\" > \"" +
                               (log / "args").string() + "\"\necho started\nread -r line\n",
                           true);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        testing::setLoginPATH(bin.string() + ":" + savedPath);
    }
    void TearDown() override {
        testing::setLoginPATH(savedPath);
        PaneAreaTest::TearDown();
    }
    fs::path bin, log;
    std::string savedPath;
};

TEST_F(WorktreeMemoryTest, AWorktreesAgentReadsAndWritesItsProjectsMemory) {
    const std::string repo = testing::makeRepo("shared");
    const std::string worktree = (fs::path(repo).parent_path() / "shared-wt").string();
    testing::git({"worktree", "add", "-q", "-b", "kestrune/wt", worktree}, repo);
    testing::LoopbackHTTPServer server(testing::routes({
        {"POST /launch-task", [](const testing::RecordedRequest&) { return testing::json(200, R"({"id":"T-1"})"); }},
    }));
    testing::writeFile(MemoryServerConfig::defaultURL(),
                       encodeJSON(Json{{"port", server.port()}, {"token", "token-0123456789abcdef"}, {"dbPath", "/tmp/m.db"}}));
    MemoryServerConfig::resetReachabilityCache();

    WorkspaceState s = stateWith(0, repo);
    WorkspaceState::ProfilePaneOptions options;
    options.worktreePath = worktree;
    options.autoStart = true;
    options.taskSummary = "tidy the readme";
    s.addAgentPane(defaultLaunchProfile(K::claude), options);
    auto w = window(s, true);
    auto view = show(*w, 1000, 600);
    ASSERT_TRUE(testing::pumpUntil([&] { return fs::exists(log / "args"); }, std::chrono::seconds(30)));

    // It works in the worktree...
    std::string cwd = testing::readFile(log / "cwd");
    EXPECT_EQ(fs::weakly_canonical(unicode::trimmed(cwd)), fs::weakly_canonical(worktree)) << cwd;
    // ...and is told to take up the project's memory, under a task of the project.
    std::string args = testing::readFile(log / "args");
    EXPECT_NE(args.find("Call memory_bootstrap for project \"" + repo + "\"."), std::string::npos) << args;
    EXPECT_EQ(args.find("project \"" + worktree + "\""), std::string::npos) << args;
    std::vector<std::string> projects;
    for (const auto& r : server.requests())
        if (r.path() == "/launch-task") projects.push_back(Json::parse(r.body).value("project", ""));
    EXPECT_EQ(projects, std::vector<std::string>{repo});
}

}  // namespace
}  // namespace kestrune
