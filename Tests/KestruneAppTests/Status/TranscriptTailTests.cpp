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

// claude writes its prompt snapshots and request logs after the reply, each tens of kilobytes:
// the reply is found however far back they put it (up to megabytes), and none of them is taken
// for it.
TEST(TranscriptTail, TheReplyIsFoundBehindTheLogsWrittenAfterIt) {
    app();
    auto root = testing::makeTempDir("agent-logs");
    const TranscriptTail::Roots roots{root / "claude", root / "codex"};
    SessionRegistry registry(AgentSessionStore(root / "s.json"), false);
    registry.recordLaunch({"p", "p", AgentPane::Kind::claude, "/work/x", std::nullopt, std::nullopt, std::nullopt, false});
    registry.seedSessionIDForTesting("s1", "p");
    const auto file = roots.claudeProjects / SessionDiscovery::claudeProjectSlug("/work/x") / "s1.jsonl";
    const std::string bulk(20000, 'x'), said = "Done: the quick answer.";
    const std::string reply = R"({"type":"assistant","isSidechain":false,"message":{"role":"assistant","content":[{"type":"text","text":")" + said + R"("}]}})" "\n";
    // Entries that hold text blocks, an assistant's role and the word itself, but are no reply.
    const std::string after =
        R"({"type":"attachment","attachment":{"type":"prompt_snapshot","systemPrompt":[")" + bulk + R"("]}})" "\n" +
        R"({"type":"api-request-blob","message":{"role":"assistant","content":[{"type":"text","text":")" + bulk + R"("}]}})" "\n" +
        R"({"type":"api-request-shape","shape":{"system":[{"type":"text","text":"assistant )" + bulk + R"("}]}})" "\n" +
        R"({"type":"last-prompt","lastPrompt":"QUICK first"})" "\n";
    // None, about 120 kB and about 1.2 MB of them.
    for (int entriesAfter : {0, 2, 20}) {
        std::string text = R"({"type":"user","message":{"role":"user","content":"QUICK first"}})" "\n" + reply;
        for (int i = 0; i < entriesAfter; ++i) text += after;
        testing::writeFile(file, text);
        EXPECT_EQ(TranscriptTail::lastReply(*registry.record("p"), roots), said) << entriesAfter;
    }
    // An unfinished last line is no reply and hides none.
    testing::writeFile(file, reply + after + after + R"({"type":"assistant","message":{"content":[{"type":"text","text":"half)");
    EXPECT_EQ(TranscriptTail::lastReply(*registry.record("p"), roots), said);
}

}  // namespace
}  // namespace kestrune
