#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Agents/ClaudeHooksSettings.h"
#include "Panes/AgentStatusCenter.h"
#include "Support/Subprocess.h"
#include "StatusTestSupport.h"
#include "Support/AtomicFile.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using statustest::app;
using statustest::eventually;

// Directory events drain on a worker thread: a burst written while a drain runs is still
// reported whole, each pane with its last word.
TEST(AgentStatusCenter, ABurstOfStatusFilesIsReportedWhole) {
    app();
    auto root = testing::makeTempDir("intake");
    AgentStatusCenter center(root, root / "memory-server.json", root / "opencode/plugin/kestrune.js");
    std::map<std::string, AgentPane::Status> last;
    int reports = 0;
    center.onStatus = [&](const std::string& id, AgentPane::Status s) {
        last[id] = s;
        ++reports;
    };
    ASSERT_TRUE(center.start());
    for (int i = 0; i < 60; ++i)
    {
        const std::string id = "pane-" + std::to_string(i);
        ASSERT_TRUE(files::writeAtomically(center.statusDirectory / id, (i % 3 ? "running " : "blocked ") + center.statusToken(id)));
    }
    ASSERT_TRUE(eventually([&] { return last.size() == 60; })) << last.size();
    EXPECT_EQ(last["pane-0"], AgentPane::Status::blocked);
    EXPECT_EQ(last["pane-1"], AgentPane::Status::running);
    EXPECT_EQ(center.hookCoveredPanes().size(), 60u);
    center.stop();
    EXPECT_TRUE(std::filesystem::is_empty(center.statusDirectory)) << "read files are removed when the watch stops";
}

// A writer's temporary file (hidden, renamed into place when whole) is no status: it is neither
// reported nor removed from under the writer, while the statuses beside it arrive.
TEST(AgentStatusCenter, AWritersTemporaryFileIsLeftAlone) {
    app();
    auto root = testing::makeTempDir("intake-hidden");
    AgentStatusCenter center(root, root / "memory-server.json", root / "opencode/plugin/kestrune.js");
    std::vector<std::string> reported;
    center.onStatus = [&](const std::string& id, AgentPane::Status) { reported.push_back(id); };
    ASSERT_TRUE(center.start());
    const auto hidden = center.statusDirectory / ".pane-a.Xk29Qz";
    testing::writeFile(hidden, "running " + center.statusToken("pane-a"));
    testing::writeFile(center.statusDirectory / "pane-b", "done " + center.statusToken("pane-b"));
    ASSERT_TRUE(eventually([&] { return !reported.empty(); }, 60000));
    center.stop();
    AgentStatusCenter again(root, root / "memory-server.json", root / "opencode/plugin/kestrune.js");
    again.onStatus = center.onStatus;
    again.drainStatusFiles();
    EXPECT_EQ(reported, std::vector<std::string>{"pane-b"});
    EXPECT_TRUE(std::filesystem::exists(hidden));
}

// A report speaks for its pane only with the token that pane's environment holds: one carrying
// another pane's token, or none, is dropped and logged without the token. The hooks the pane
// runs carry it, and it stays the pane's across a restart.
TEST(AgentStatusCenter, AReportSpeaksOnlyForThePaneWhoseTokenItCarries) {
    app();
    auto root = testing::makeTempDir("intake-token");
    statustest::LogCapture logs;
    AgentStatusCenter center(root, root / "memory-server.json", root / "opencode/plugin/kestrune.js");
    std::map<std::string, AgentPane::Status> last;
    center.onStatus = [&](const std::string& id, AgentPane::Status s) { last[id] = s; };
    ASSERT_TRUE(center.start());
    const std::string tokenA = center.statusToken("pane-a");
    ASSERT_NE(tokenA, center.statusToken("pane-b"));
    testing::writeFile(center.statusDirectory / "pane-b", "done " + tokenA);
    testing::writeFile(center.statusDirectory / "pane-c", "blocked");

    // The Stop hook, run as the agent runs it in its pane's environment.
    SubprocessOptions run;
    run.executable = "/bin/sh";
    run.arguments = {"-c", ClaudeHooksSettings::statusCommand("done")};
    run.environment = center.environment("pane-d", std::nullopt, std::nullopt, false);
    (*run.environment)["PATH"] = "/usr/bin:/bin";
    auto ran = runSubprocess(run);
    ASSERT_TRUE(ran && ran->exitStatus == 0);
    const std::string otherToken = "dropped a status report for pane pane-b: it carries another pane's token";
    const std::string noToken = "dropped a status report for pane pane-c: it carries no pane token";
    ASSERT_TRUE(eventually([&] { return last.count("pane-d") && logs.contains(otherToken) && logs.contains(noToken); }));
    center.stop();
    EXPECT_TRUE(std::filesystem::is_empty(center.statusDirectory));
    EXPECT_EQ(last, (std::map<std::string, AgentPane::Status>{{"pane-d", AgentPane::Status::done}}));
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(tokenA), std::string::npos) << line;

    AgentStatusCenter again(root, root / "memory-server.json", root / "opencode/plugin/kestrune.js");
    EXPECT_EQ(again.statusToken("pane-a"), tokenA);
    struct stat st {};
    ASSERT_EQ(::stat((root / "status-key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace kestrune
