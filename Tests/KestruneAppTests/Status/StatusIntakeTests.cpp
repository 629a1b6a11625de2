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

}  // namespace
}  // namespace kestrune
