// An agent typed into a shell in a linked worktree shares the memory of the checkout the worktree
// belongs to: the shim opens its task and points its bootstrap there, while the agent runs where
// it was started.
#include <filesystem>

#include <gtest/gtest.h>

#include "Agents/AgentStatusArtifacts.h"
#include "Support/JSON.h"
#include "Support/Subprocess.h"
#include "../Git/LoopbackHTTPServer.h"
#include "TestSupport.h"

namespace kestrune {
namespace shim_worktree_tests {

namespace fs = std::filesystem;
using testing::makeTempDir;
using testing::readFile;
using testing::writeFile;

void gitIn(const fs::path& cwd, std::vector<std::string> args) {
    SubprocessOptions o;
    o.executable = "/usr/bin/git";
    o.arguments = std::move(args);
    o.workingDirectory = cwd.string();
    o.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", cwd.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    auto r = runSubprocess(o);
    ASSERT_TRUE(r && r->exitStatus == 0) << (r ? r->standardError : r.error().message);
}

TEST(AgentCommandShim, AnAgentInALinkedWorktreeSharesItsCheckoutsMemory) {
    auto root = makeTempDir("shim-wt");
    ASSERT_TRUE(AgentStatusArtifacts::provision(root, false));
    const fs::path base = fs::canonical(makeTempDir("shim-wt-repos"));
    const fs::path repo = base / "project", worktree = base / "project-wt", plain = base / "plain";
    fs::create_directories(repo / "src");
    fs::create_directories(plain);
    writeFile(repo / "src/a.txt", "a\n");
    gitIn(repo, {"init", "-q", "-b", "main"});
    gitIn(repo, {"-c", "user.email=t@example.invalid", "-c", "user.name=T", "add", "."});
    gitIn(repo, {"-c", "user.email=t@example.invalid", "-c", "user.name=T", "commit", "-q", "-m", "first"});
    gitIn(repo, {"worktree", "add", "-q", "-b", "side", worktree.string()});
    // A worktree reached through a link is the same worktree.
    fs::create_directory_symlink(worktree, base / "link-to-wt");

    // Says where it runs and what it was told, then ends.
    auto fake = makeTempDir("shim-wt-claude");
    writeFile(fake / "claude", "#!/bin/sh\npwd -P\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n", true);
    auto home = makeTempDir("shim-wt-home");
    // The shim's JSON and port steps are the client's: an installed one, found on PATH.
    auto client = makeTempDir("shim-wt-client");
    fs::create_symlink(fs::path(KESTRUNE_BIN_DIR) / "kestrune-cli", client / "kestrune");

    struct Case {
        fs::path cwd;
        fs::path project;
    };
    const std::vector<Case> cases = {
        {repo, repo},
        {worktree, repo},
        {worktree / "src", repo / "src"},
        {base / "link-to-wt" / "src", repo / "src"},
        {plain, plain},
    };
    for (const Case& c : cases) {
        testing::LoopbackHTTPServer memory([](const testing::RecordedRequest& r) {
            if (r.method == "POST" && r.target == "/launch-task") return testing::json(200, R"({"id":"T-7"})");
            return testing::json(200, "{}");
        });
        writeFile(home / "memory-server.json", "{\"port\":" + std::to_string(memory.port()) + ",\"token\":\"tok-1\"}");
        SubprocessOptions o;
        o.executable = (root / "bin/claude").string();
        o.arguments = {"--model", "x"};
        o.workingDirectory = c.cwd.string();
        o.environment = {{"PATH", (root / "bin").string() + ":" + fake.string() + ":" + client.string() + ":/usr/bin:/bin"},
                         {"HOME", home.string()},
                         {"KESTRUNE_MEMORY_CONFIG", (home / "memory-server.json").string()}};
        // Several client and curl starts: generous on a loaded machine.
        o.timeout = std::chrono::seconds(60);
        auto r = runSubprocess(o);
        ASSERT_TRUE(r && r->exitStatus == 0) << c.cwd << (r ? r->standardError : r.error().message);

        // The agent runs where it was started...
        const std::string out = r->standardOutput;
        EXPECT_EQ(out.substr(0, out.find('\n')), fs::canonical(c.cwd).string()) << out;
        // ...and is told to take up the checkout's memory, under a task of the checkout's.
        EXPECT_NE(out.find("Call memory_bootstrap for project \"" + c.project.string() + "\"."), std::string::npos)
            << c.cwd << "\n" << out;
        std::vector<std::string> projects, workspaces;
        for (const auto& request : memory.requests()) {
            auto body = parseJSON(request.body);
            ASSERT_TRUE(body) << request.body;
            projects.push_back((*body)["project"].get<std::string>());
            workspaces.push_back((*body)["workspace"].get<std::string>());
        }
        EXPECT_EQ(projects, std::vector<std::string>(2, c.project.string())) << c.cwd;
        EXPECT_EQ(workspaces, std::vector<std::string>(2, fs::canonical(c.cwd).string())) << c.cwd;
    }
}

}  // namespace shim_worktree_tests
}  // namespace kestrune
