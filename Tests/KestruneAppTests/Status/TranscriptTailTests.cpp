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

TEST(TranscriptTail, ClaudePaneUsesItsSessionElseTheProjectsRecentTranscript) {
    app();
    auto root = testing::makeTempDir("claude-projects");
    SessionRegistry registry(AgentSessionStore(root / "s.json"), false);
    registry.discoveryDelays = {};
    registry.recordLaunch({"known", "p", AgentPane::Kind::claude, "/work/x", std::nullopt, std::nullopt, std::nullopt, false});
    registry.seedSessionIDForTesting("mine", "known");
    auto project = root / SessionDiscovery::claudeProjectSlug("/work/x");
    testing::writeFile(project / "mine.jsonl", "mine\n");
    testing::writeFile(project / "newer.jsonl", "newer\n");
    testing::writeFile(project / "newest.JSONL", "wrong case\n");
    testing::writeFile(project / "newest.jsonl.bak", "further extension\n");
    auto old = fs::file_time_type::clock::now() - std::chrono::seconds(120);
    fs::last_write_time(project / "mine.jsonl", old);

    EXPECT_EQ(TranscriptTail::forClaudePane("known", "/ignored", registry, root), "mine\n");
    // Without a record the argument names the folder; the newest transcript of the last minute wins.
    EXPECT_EQ(TranscriptTail::forClaudePane("stranger", "/work/x", registry, root), "newer\n");
    fs::last_write_time(project / "newer.jsonl", old);
    EXPECT_FALSE(TranscriptTail::forClaudePane("stranger", "/work/x", registry, root));
    EXPECT_FALSE(TranscriptTail::forClaudePane("stranger", "/work/none", registry, root));
}

}  // namespace
}  // namespace kestrune
