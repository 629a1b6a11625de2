#include <gtest/gtest.h>

#include "Agents/ClaudeUsageReader.h"
#include "Agents/SessionDiscovery.h"
#include "Panes/SessionRegistry.h"
#include "Panes/TranscriptTail.h"
#include "StatusTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using statustest::app;

TEST(TranscriptTail, TailsByByteCount) {
    auto dir = testing::makeTempDir("tail");
    struct Case {
        std::string content;
        uint64_t max;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"short\n", 64, "short\n"},
        {"exactly8", 8, "exactly8"},
        {"first line\nsecond\n", 7, "second\n"},
        {"\xC3\xA9t\xC3\xA9", 4, "\xEF\xBF\xBDt\xC3\xA9"},  // the cut falls inside "é"
        {"", 10, std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto file = dir / ("f" + std::to_string(i));
        testing::writeFile(file, cases[i].content);
        EXPECT_EQ(TranscriptTail::of(file, cases[i].max), cases[i].expected) << i;
    }
    EXPECT_FALSE(TranscriptTail::of(dir / "missing", 10));
}

// A pane reads its own session's log and no other: not the folder's newest transcript, which may
// be another pane's; codex's reply comes from the rollout named by the pane's thread.
TEST(TranscriptTail, APaneReadsOnlyItsOwnSessionsLog) {
    app();
    auto root = testing::makeTempDir("agent-logs");
    const TranscriptTail::Roots roots{root / "claude", root / "codex"};
    SessionRegistry registry(AgentSessionStore(root / "s.json"), false);
    registry.recordLaunch({"known", "p", AgentPane::Kind::claude, "/work/x", std::nullopt, std::nullopt, std::nullopt, false});
    registry.recordLaunch({"stranger", "p", AgentPane::Kind::claude, "/work/x", std::nullopt, std::nullopt, std::nullopt, false});
    registry.recordLaunch({"cx", "p", AgentPane::Kind::codex, "/work/x", std::nullopt, std::nullopt, std::nullopt, false});
    registry.seedSessionIDForTesting("mine", "known");
    registry.seedSessionIDForTesting("0199a213-81c0-7800-8aa1-bbab2a035a53", "cx");
    auto project = roots.claudeProjects / SessionDiscovery::claudeProjectSlug("/work/x");
    auto said = [](const std::string& text) {
        return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + text + R"("}]}})" "\n";
    };
    testing::writeFile(project / "mine.jsonl", said("mine"));
    testing::writeFile(project / "newer.jsonl", said("newer"));
    fs::last_write_time(project / "mine.jsonl", fs::file_time_type::clock::now() - std::chrono::seconds(120));
    testing::writeFile(roots.codexSessions / "2026/12/28/rollout-2026-12-28T06-00-00-0199a213-81c0-7800-8aa1-bbab2a035a53.jsonl",
                       R"({"type":"event_msg","payload":{"type":"agent_message","phase":"final_answer","message":"codex says"}})" "\n");

    EXPECT_EQ(TranscriptTail::forClaudePane("known", registry, roots.claudeProjects), said("mine"));
    EXPECT_FALSE(TranscriptTail::forClaudePane("stranger", registry, roots.claudeProjects));
    EXPECT_FALSE(TranscriptTail::forClaudePane("nobody", registry, roots.claudeProjects));
    EXPECT_EQ(TranscriptTail::lastReply(*registry.record("known"), roots), "mine");
    EXPECT_FALSE(TranscriptTail::lastReply(*registry.record("stranger"), roots));
    EXPECT_EQ(TranscriptTail::lastReply(*registry.record("cx"), roots), "codex says");
}

}  // namespace
}  // namespace kestrune
