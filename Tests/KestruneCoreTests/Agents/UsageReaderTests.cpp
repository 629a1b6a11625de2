/*
 * Runs the token-usage readers for Claude, Codex and Kimi transcripts, and the line splitter for
 * growing files, over fixture transcripts and files written in place. A reader lives as long as
 * its test, and each read() takes in what was appended since the one before and returns the totals
 * so far. The order of writes and reads therefore matters: an expected value depends on all
 * earlier steps in the test. Claude and Kimi counts add up, while a Codex count replaces the one
 * before it. Expected ModelTokens list input, output, cache write and cached input, in that order.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Agents/ClaudeUsageReader.h"
#include "Agents/CodexUsageReader.h"
#include "Agents/KimiUsageReader.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::makeTempDir;
using testing::readFile;
using testing::writeFile;

// Fixtures are shared between tests, so a test that appends to one first copies it into a
// temporary folder.
fs::path fixture(const std::string& name) { return testing::fixturesDir() / "Agents" / "transcripts" / name; }

// The stream closes on return, so the text is in the file before the next read. Binary mode keeps
// the bytes exactly as given, which matters for the cut lines and the invalid byte below.
void append(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
}

TEST(TokenUsage, CompactTotalAndSums) {
    // The unit follows from the raw number, before rounding: 999999 is below a million, so it is
    // shown in thousands, and 999.999 rounds up to "1000.0k".
    const std::vector<std::pair<int64_t, std::string>> cases{
        {0, "0"}, {999, "999"}, {1000, "1.0k"}, {1234, "1.2k"}, {999999, "1000.0k"}, {1000000, "1.0M"}, {2500000, "2.5M"}};
    for (const auto& [n, text] : cases) {
        TokenUsage u{{{"m", ModelTokens{n, 0, 0, 0}}}};
        EXPECT_EQ(u.compactTotal(), text) << n;
    }
    // A model on both sides is added field by field, and one on a single side is carried over. The
    // grand total covers all four fields of both models: 11+22+33+44 is 110, plus 4 for "b" gives
    // 114.
    TokenUsage a{{{"a", {1, 2, 3, 4}}}};
    TokenUsage ab{{{"a", {10, 20, 30, 40}}, {"b", {1, 1, 1, 1}}}};
    TokenUsage sum = a + ab;
    EXPECT_EQ(sum.byModel.at("a"), (ModelTokens{11, 22, 33, 44}));
    EXPECT_EQ(sum.byModel.at("b"), (ModelTokens{1, 1, 1, 1}));
    EXPECT_EQ(sum.grandTotalTokens(), 114);
    EXPECT_EQ(TokenUsage{}.grandTotalTokens(), 0);

    auto decoded = decodeJSON<TokenUsage>(std::string_view(encodeJSON(toJSON(sum))));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, sum);
    // The fourth count is absent here. Decoding fails instead of filling in zero.
    EXPECT_FALSE(decodeJSON<ModelTokens>(std::string_view(R"({"input":1,"output":2,"cacheWrite":3})")));
}

TEST(ClaudeUsageReader, TotalsFixtureTranscript) {
    ClaudeUsageReader reader(fixture("claude-session.jsonl"));
    TokenUsage usage = reader.read();
    ASSERT_EQ(usage.byModel.size(), 2u);
    EXPECT_EQ(usage.byModel.at("claude-sonnet-4-5"), (ModelTokens{15, 250, 3000, 41000}));
    // usage null, a count given as a string, and a capitalised type add nothing.
    EXPECT_EQ(usage.byModel.at("claude-opus-4-1"), (ModelTokens{0, 7, 0, 0}));
    EXPECT_EQ(reader.read(), usage);  // nothing appended
}

TEST(ClaudeUsageReader, ReadsIncrementallyAcrossPartialLinesAndTruncation) {
    const fs::path file = makeTempDir() / "s.jsonl";
    // The reader is made before its file exists. That gives empty usage, not an error, and the
    // same reader picks the file up once it appears.
    ClaudeUsageReader reader(file);
    EXPECT_TRUE(reader.read().byModel.empty());  // not there yet

    const std::string line = R"({"type":"assistant","message":{"model":"m","usage":{"input_tokens":1,"output_tokens":2}}})";
    // One finished line and the first 30 bytes of a second, without a line feed: just the finished
    // one counts.
    writeFile(file, line + "\n" + line.substr(0, 30));
    EXPECT_EQ(reader.read().byModel.at("m"), (ModelTokens{1, 2, 0, 0}));
    // The rest completes the cut line. It can only parse if the reader held on to the 30 bytes it
    // had already consumed.
    append(file, line.substr(30) + "\n");
    EXPECT_EQ(reader.read().byModel.at("m"), (ModelTokens{2, 4, 0, 0}));
    // The same line twice, naming no reply, is counted twice.
    append(file, line + "\n");
    EXPECT_EQ(reader.read().byModel.at("m"), (ModelTokens{3, 6, 0, 0}));

    writeFile(file, line + "\n");  // shorter than what was consumed: start over
    // The totals are dropped along with the read position; otherwise this would be 4 and 8.
    EXPECT_EQ(reader.read().byModel.at("m"), (ModelTokens{1, 2, 0, 0}));

    // An invalid byte spoils only its own line.
    append(file, "{\"type\":\"assistant\",\"message\":{\"model\":\"\xff\",\"usage\":{\"output_tokens\":5}}}\n\n[1]\n" + line +
                     "\n");
    // One read covers four lines: the one with the bad byte, an empty one, an array where an
    // object is expected, and a good one. The middle two add nothing and stop nothing.
    TokenUsage usage = reader.read();
    EXPECT_EQ(usage.byModel.at("m"), (ModelTokens{2, 4, 0, 0}));
    // The bad byte turns into U+FFFD, whose UTF-8 form is EF BF BD, so the line's 5 output tokens
    // are kept under that name.
    EXPECT_EQ(usage.byModel.at("\xEF\xBF\xBD"), (ModelTokens{0, 5, 0, 0}));
}

// claude writes one line per content block of a reply (thinking, text, tool_use), each with the
// reply's usage: a reply counts once, with its latest line's counts, however the lines are read.
TEST(ClaudeUsageReader, AReplyWrittenAsSeveralLinesCountsOnce) {
    // The ids argument is raw JSON placed beside "type", so it must be empty or end with a comma.
    const auto line = [](const std::string& ids, int64_t input, int64_t output, const std::string& model = "m") {
        return R"({"type":"assistant",)" + ids + R"("message":{"model":")" + model + R"(","usage":{"input_tokens":)" +
               std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) + "}}}\n";
    };
    const auto withMessage = [&](const std::string& id, int64_t input, int64_t output, const std::string& model = "m") {
        std::string l = line("", input, output, model);
        // Inserting before the "model" key puts the id inside the message object, unlike
        // requestId, which sits at the top level.
        l.insert(l.find(R"("model")"), R"("id":")" + id + R"(",)");
        return l;
    };
    struct Case {
        const char* name;
        std::string transcript;
        ModelTokens wanted;
    };
    // Counts are expected under "m" in each case. Two replies of two blocks give 5+7=12 and
    // 23+57=80, and a first count of 5/1 followed by 5/23 gives 5/23, not 10/24.
    const std::vector<Case> cases{
        {"three blocks of one reply", withMessage("a", 5, 23) + withMessage("a", 5, 23) + withMessage("a", 5, 23), {5, 23, 0, 0}},
        {"two replies of two blocks each", withMessage("a", 5, 23) + withMessage("a", 5, 23) + withMessage("b", 7, 57) + withMessage("b", 7, 57),
         {12, 80, 0, 0}},
        {"a first count then the final one", withMessage("a", 5, 1) + withMessage("a", 5, 23), {5, 23, 0, 0}},
        {"by request id without a message id", line(R"("requestId":"r1",)", 5, 23) + line(R"("requestId":"r1",)", 5, 23), {5, 23, 0, 0}},
        {"a tool result between a reply's blocks",
         withMessage("a", 5, 23) + R"({"type":"user","message":{"role":"user","content":"x"}})" "\n" + withMessage("a", 5, 23),
         {5, 23, 0, 0}},
        {"lines naming no reply each count", line("", 5, 23) + line("", 5, 23), {10, 46, 0, 0}},
        {"an id that is no string names none", line(R"("requestId":7,)", 5, 23) + line(R"("requestId":7,)", 5, 23), {10, 46, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = makeTempDir() / "s.jsonl";
        writeFile(file, c.transcript);
        ClaudeUsageReader fresh(file);
        EXPECT_EQ(fresh.read().byModel.at("m"), c.wanted);
        // The same transcript as claude writes it, read as the tracker reads it: a piece at a time.
        const fs::path live = makeTempDir() / "s.jsonl";
        writeFile(live, "");
        ClaudeUsageReader incremental(live);
        // A piece of 37 bytes is shorter than any line here, so no read gets a whole line at once
        // and the blocks of one reply arrive in different reads. The reader must remember replies
        // between reads to match the fresh one.
        for (size_t at = 0; at < c.transcript.size(); at += 37) {
            append(live, c.transcript.substr(at, 37));
            incremental.read();
        }
        EXPECT_EQ(incremental.read(), fresh.read());
    }

    // A reply whose later line names another model moves its counts there.
    const fs::path file = makeTempDir() / "s.jsonl";
    // Reply "a" first puts 5/1 under "m". Its second line takes that back and puts 5/23 under "n",
    // which leaves "m" with the 1/1 of reply "b".
    writeFile(file, withMessage("a", 5, 1, "m") + withMessage("a", 5, 23, "n") + withMessage("b", 1, 1, "m"));
    ClaudeUsageReader moved(file);
    const TokenUsage usage = moved.read();
    EXPECT_EQ(usage.byModel.at("m"), (ModelTokens{1, 1, 0, 0}));
    EXPECT_EQ(usage.byModel.at("n"), (ModelTokens{5, 23, 0, 0}));
}

// Hundreds of megabytes written without a line end once kept the app at that much: a line past
// the limit is skipped to its end and the lines around it still arrive.
TEST(AppendedLines, ALineWithoutEndIsSkippedNotKept) {
    fs::path file = makeTempDir("lines") / "t.jsonl";
    writeFile(file, "first\n");
    AppendedLines lines;
    EXPECT_EQ(lines.readFrom(file).lines, std::vector<std::string>{"first"});
    const std::string endless(AppendedLines::maxLineBytes + (1 << 20), 'x');
    append(file, endless);
    // The overlong text is neither handed out as a line nor held as a partial one, so memory use
    // stays bounded while the line goes on.
    EXPECT_TRUE(lines.readFrom(file).lines.empty());
    EXPECT_TRUE(lines.partial().empty());
    // The skip carries over from the read before and ends at the line feed. After that "next" is a
    // normal line, and "half" waits for its end.
    append(file, endless + "\nnext\nhalf");
    EXPECT_EQ(lines.readFrom(file).lines, std::vector<std::string>{"next"});
    EXPECT_EQ(lines.partial(), "half");
    append(file, "-done\n");
    EXPECT_EQ(lines.readFrom(file).lines, std::vector<std::string>{"half-done"});
}

TEST(ClaudeUsageReader, TranscriptLocation) {
    // Slashes and the space in the working folder all become dashes, and the session id names the
    // file.
    EXPECT_EQ(ClaudeUsageReader::claudeTranscriptURL("/Users/me/my app", "abc", "/P"),
              fs::path("/P/-Users-me-my-app/abc.jsonl"));
}

TEST(CodexUsageReader, KeepsTheLatestRunningTotalsForTheLastModel) {
    CodexUsageReader reader(fixture("codex-rollout.jsonl"));
    TokenUsage usage = reader.read();
    ASSERT_EQ(usage.byModel.size(), 1u);
    EXPECT_EQ(usage.byModel.at("gpt-5.5"), (ModelTokens{2000, 120, 0, 1000}));

    const fs::path file = makeTempDir() / "rollout-x.jsonl";
    writeFile(file, readFile(fixture("codex-rollout.jsonl")));
    CodexUsageReader live(file);
    // Takes in the copied content, so each later read sees just the batch appended before it.
    live.read();
    // A batch with only a model switch leaves the snapshot; the next count moves it whole.
    append(file, R"({"type":"turn_context","payload":{"model":"gpt-5-codex"}})" "\n");
    EXPECT_EQ(live.read().byModel.count("gpt-5.5"), 1u);
    append(file, R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":10,"cached_input_tokens":50}}}})"
                 "\n" R"({"type":"turn_context","payload":{"model":"o9"}})" "\n");
    // The count stands before the switch to "o9" in this batch, yet it lands there: the last model
    // named owns the whole snapshot, and the entry for "gpt-5.5" is gone.
    usage = live.read();
    ASSERT_EQ(usage.byModel.size(), 1u);
    EXPECT_EQ(usage.byModel.at("o9"), (ModelTokens{0, 0, 0, 50}));  // cached beyond input: input 0

    // An empty totals object is still a count, one of zeros, so it replaces the 50 cached tokens.
    append(file, R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{}}}})" "\n");
    EXPECT_EQ(live.read().byModel.at("o9"), (ModelTokens{}));

    writeFile(file, R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"output_tokens":3}}}})" "\n");
    usage = live.read();  // truncated: the model is back to the default
    EXPECT_EQ(usage.byModel.at("gpt-5.5"), (ModelTokens{0, 3, 0, 0}));
}

TEST(CodexUsageReader, FindsRolloutBySuffix) {
    const fs::path root = makeTempDir();
    writeFile(root / "2026" / "12" / "rollout-x-abc.jsonl", "");
    writeFile(root / "abc.jsonl", "");
    writeFile(root / ".hidden" / "y-abc.jsonl", "");
    // The search goes down into subfolders, but passes over the bare "abc.jsonl" and the match
    // inside a hidden folder.
    EXPECT_EQ(CodexUsageReader::codexRolloutURL("abc", root), root / "2026" / "12" / "rollout-x-abc.jsonl");
    EXPECT_FALSE(CodexUsageReader::codexRolloutURL("zzz", root));
    EXPECT_FALSE(CodexUsageReader::codexRolloutURL("abc", root / "missing"));
}

TEST(KimiUsageReader, TotalsWireFileAndFindsIt) {
    const fs::path root = makeTempDir();
    // A plain file where group folders are expected must not stop the search.
    writeFile(root / "a-plain-file", "x");
    const fs::path wire = root / "group" / "session_1" / "agents" / "main" / "wire.jsonl";
    writeFile(wire, readFile(fixture("kimi-wire.jsonl")));
    ASSERT_EQ(KimiUsageReader::kimiWireURL("session_1", root), wire);
    EXPECT_FALSE(KimiUsageReader::kimiWireURL("session_2", root));
    EXPECT_FALSE(KimiUsageReader::kimiWireURL("session_1", root / "missing"));

    KimiUsageReader reader(wire);
    TokenUsage usage = reader.read();
    ASSERT_EQ(usage.byModel.size(), 2u);
    EXPECT_EQ(usage.byModel.at("kimi-k2"), (ModelTokens{100, 27, 5, 300}));
    EXPECT_EQ(usage.byModel.at("kimi-k2-turbo"), (ModelTokens{1, 2, 3, 4}));
    append(wire, R"({"type":"usage.record","model":"kimi-k2","usage":{"inputOther":1}})" "\n");
    // Each usage record is an increment, unlike a Codex running total: 100 plus 1 is 101, and the
    // counts the record leaves out stay as they were.
    EXPECT_EQ(reader.read().byModel.at("kimi-k2"), (ModelTokens{101, 27, 5, 300}));
}

}  // namespace
}  // namespace kestrune
