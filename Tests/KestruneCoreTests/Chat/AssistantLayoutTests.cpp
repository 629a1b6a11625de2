/*
 * Checks two pieces of assistant text and layout logic with plain values, without a window or a
 * running agent. The layout tests turn a string of role letters into messages, pass them to
 * partition with the number of exchanges to show, and compare the returned blocks by message
 * index. The sentence tests pin the exact wording of the info lines, including which missing value
 * decides the sentence.
 */
#include <gtest/gtest.h>

#include "Chat/AssistantTranscriptLayout.h"

namespace kestrune {
namespace {

using Role = AssistantMessage::Role;
using AssistantTranscriptLayout::Block;

// Builds one message per letter: u is user, t is tool, e is error, and any other letter is
// assistant. Ids and texts are identical throughout, so only role and position can influence the
// layout.
std::vector<AssistantMessage> messages(const std::string& roles) {
    std::vector<AssistantMessage> out;
    for (char r : roles)
        out.push_back({"0F8FAD5B-D9CB-469F-A165-70867728950E",
                       r == 'u' ? Role::user : r == 't' ? Role::tool : r == 'e' ? Role::error : Role::assistant, ""});
    return out;
}

TEST(AssistantTranscriptLayout, HidesOldExchangesAndFoldsToolRuns) {
    using AssistantTranscriptLayout::partition;
    EXPECT_EQ(partition({}, 2).collapsedCount, 0u);
    EXPECT_TRUE(partition({}, 2).blocks.empty());
    // Without a user message there is no exchange to count, so nothing is hidden and each line
    // keeps its own block.
    EXPECT_EQ(partition(messages("aaa"), 2).blocks.size(), 3u);

    // Users at 0, 3 and 7 of ten: the last two exchanges start at 3.
    auto layout = partition(messages("uaauaaauaa"), 2);
    EXPECT_EQ(layout.collapsedCount, 3u);
    EXPECT_EQ(layout.blocks.front(), (Block{Block::Kind::message, {3}}));
    // Exactly two exchanges exist, so nothing collapses, not even the two assistant lines before
    // the first user message.
    EXPECT_EQ(partition(messages("aauau"), 2).collapsedCount, 0u);

    auto runs = partition(messages("utttatttt"), 2);
    // Three tool lines in a row stay single blocks, while four fold into one: indexes 0 to 4 give
    // five blocks and 5 to 8 give the sixth.
    ASSERT_EQ(runs.blocks.size(), 6u);
    EXPECT_EQ(runs.blocks[1], (Block{Block::Kind::message, {1}}));
    EXPECT_EQ(runs.blocks[5], (Block{Block::Kind::toolRun, {5, 6, 7, 8}}));

    // Tool lines before the first shown position never join a shown run.
    auto hidden = partition(messages("ttttutttu"), 1);
    // Users sit at 4 and 8, so showing one exchange hides indexes 0 to 7, including both tool
    // runs.
    EXPECT_EQ(hidden.collapsedCount, 8u);
    EXPECT_EQ(hidden.blocks, (std::vector<Block>{{Block::Kind::message, {8}}}));
}

TEST(AssistantInfo, SpokenSentences) {
    using namespace AssistantInfo;
    EXPECT_EQ(usageLine("nexus", "12.3k", std::nullopt), "nexus has used 12.3k tokens this session (no priced model yet).");
    EXPECT_EQ(usageLine("nexus", "12.3k", "$0.42"), "nexus has used 12.3k tokens this session, about $0.42.");
    // A missing token count decides the sentence, even when a cost is present.
    EXPECT_EQ(usageLine("nexus", std::nullopt, "$1"), "No usage recorded for nexus this session yet.");
    EXPECT_EQ(usageRollupLine("web", 0, "1k", std::nullopt), "No usage recorded in web this session yet.");
    EXPECT_EQ(usageRollupLine("web", 1, "1k", "$2.00"), "Across 1 agent pane in web: 1k tokens this session, about $2.00.");
    EXPECT_EQ(usageRollupLine("web", 3, "1k", std::nullopt), "Across 3 agent panes in web: 1k tokens this session (no priced model yet).");
    EXPECT_EQ(diffLine("n", 1, 0, 0), "n changed 1 file: +0 −0.");
    EXPECT_EQ(diffLine("n", 0, 0, 0), "n has no changes yet.");
    // Line counts alone are enough to report a change; the "no changes" sentence needs zeros
    // throughout.
    EXPECT_EQ(diffLine("n", 0, 5, 2), "n changed 0 files: +5 −2.");
    // The digest is trimmed first, so one made of whitespace counts as missing.
    EXPECT_EQ(digestLine("n", " \n "), "No digest for n yet — only Claude and Codex panes produce digests.");
    EXPECT_EQ(digestLine("n", "  fixed it \n"), "n: fixed it");
    EXPECT_EQ(attentionLines({}), "Nobody needs you right now.");
    EXPECT_EQ(attentionLines({{"nexus", "kestrune", "blocked"}, {"web", "site", "done"}}),
              "2 agents need you: nexus in kestrune is blocked; web in site is done.");
    EXPECT_EQ(attentionLines({{"a", "b", "done"}}), "1 agent needs you: a in b is done.");
    EXPECT_EQ(sessionsLines("w", {}), "No recent sessions in w.");
    EXPECT_EQ(sessionsLines("w", {"Fix", "Docs"}), "Recent sessions in w: Fix, Docs.");
}

}  // namespace
}  // namespace kestrune
