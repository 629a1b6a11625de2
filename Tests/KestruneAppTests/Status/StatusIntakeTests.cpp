#include <gtest/gtest.h>

#include "Panes/AgentStatusCenter.h"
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
        ASSERT_TRUE(files::writeAtomically(center.statusDirectory / ("pane-" + std::to_string(i)), i % 3 ? "running" : "blocked"));
    ASSERT_TRUE(eventually([&] { return last.size() == 60; })) << last.size();
    EXPECT_EQ(last["pane-0"], AgentPane::Status::blocked);
    EXPECT_EQ(last["pane-1"], AgentPane::Status::running);
    EXPECT_EQ(center.hookCoveredPanes().size(), 60u);
    EXPECT_TRUE(std::filesystem::is_empty(center.statusDirectory));
    center.stop();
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
    testing::writeFile(hidden, "running");
    testing::writeFile(center.statusDirectory / "pane-b", "done");
    ASSERT_TRUE(eventually([&] { return !reported.empty(); }, 60000));
    center.stop();
    AgentStatusCenter again(root, root / "memory-server.json", root / "opencode/plugin/kestrune.js");
    again.onStatus = center.onStatus;
    again.drainStatusFiles();
    EXPECT_EQ(reported, std::vector<std::string>{"pane-b"});
    EXPECT_TRUE(std::filesystem::exists(hidden));
}

}  // namespace
}  // namespace kestrune
