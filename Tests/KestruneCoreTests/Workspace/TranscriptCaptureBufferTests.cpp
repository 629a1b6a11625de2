/*
 * Feeds terminal output in chunks to a capture buffer and compares the plain text lines that come
 * out. Append returns the lines finished so far and flush hands out the unfinished rest, so state
 * carries over from chunk to chunk and the order of calls matters. One test covers control
 * characters and escape sequences, the other the length limits.
 */
#include <gtest/gtest.h>

#include "Workspace/TranscriptCaptureBuffer.h"

using namespace kestrune;

namespace {
using Lines = std::vector<std::string>;

// Feeds the chunks in order and collects every line, then the flushed tail.
Lines run(const std::vector<std::string>& chunks, bool flush = true) {
    // The texts below stay far under this limit, so no line is cut for its length.
    TranscriptCaptureBuffer b(1000);
    Lines all;
    for (const auto& c : chunks) {
        auto lines = b.append(c);
        all.insert(all.end(), lines.begin(), lines.end());
    }
    if (flush)
        if (auto tail = b.flush()) all.push_back(*tail);
    return all;
}
}  // namespace

TEST(TranscriptCapture, Cases) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        Lines lines;
    };
    // Chunks break in the middle of words, escape sequences and CR LF pairs on purpose. A CR waits
    // for the next character: LF ends the line, anything else starts it over, so in "lost\r\r\n"
    // the second CR wipes the text. Literals are split after a hex escape where the next letter
    // would otherwise be read as a hex digit, as in "\x07" "after".
    const std::vector<Case> cases{
        {"split lines", {"hel", "lo", "\n"}, {"hello"}},
        {"progress overwrite", {"10%\r20%\r30%\n"}, {"30%"}},
        {"crlf", {"a\r", "\nb\r\n"}, {"a", "b"}},
        {"second cr loses the line", {"lost\r\r\n"}, {}},
        {"cr then flush", {"gone\r"}, {}},
        {"colours", {"\x1b[31mred\x1b[0m text\n"}, {"red text"}},
        {"erase line", {"old\x1b[2Knew\n"}, {"new"}},
        {"cursor move", {"a\x1b[", "5Cb\n"}, {"b"}},
        {"alternate screen", {"x\x1b[?1049hdrawn\ny\x1b[?1049lz\n"}, {"drawn", "z"}},
        {"window title", {"\x1b]0;title\x07" "after\x1b]2;t\x1b\\\n"}, {"after"}},
        {"backspace", {"\b", "abd\bc\n"}, {"abc"}},
        {"blank lines", {"  \t \n  padded  \n"}, {"padded"}},
        {"reset and restore", {"a\x1b" "cb\x1b" "8c\n"}, {"c"}},
        {"intermediate chars stay", {"\x1b(Bx\n"}, {"Bx"}},
        {"long parameters are cut", {"a\x1b[?" + std::string(40, '1') + "1049hb\n"}, {"ab"}},
        {"bell and form feed dropped", {"a\x07\x0c" "b\n"}, {"ab"}},
        {"backspace over a multi-byte character", {"caf\xC3\xA9\b", "\bfe\n"}, {"cafe"}},
        {"bytes that are not UTF-8", {"a\xFF" "b\n"}, {"a\xEF\xBF\xBD" "b"}},
        {"printable run after a carriage return", {"old\rnew text\n"}, {"new text"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.chunks), c.lines) << c.what;
}

TEST(TranscriptCapture, Limits) {
    TranscriptCaptureBuffer b(1000);
    EXPECT_EQ(b.maxPendingLength(), 4000);
    // Exactly 4000 pending characters are still held. The next one hands them out as a line cut to
    // 1000, and the other 3001 are gone, so flush finds nothing.
    auto lines = b.append(std::string(4000, 'x'));
    EXPECT_TRUE(lines.empty());
    lines = b.append("x");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(1000, 'x'));
    EXPECT_EQ(b.flush(), std::nullopt);

    // The limit counts scalars across chunks, whatever mix of runs and other characters.
    TranscriptCaptureBuffer mixed(10, 5);
    // Four bytes but three scalars, which leaves room for two more under the limit of 5.
    EXPECT_TRUE(mixed.append("ab\xC3\xA9").empty());
    EXPECT_EQ(mixed.append("cdefg"), (Lines{"ab\xC3\xA9" "cde"}));  // the sixth scalar hands it out
    EXPECT_EQ(mixed.flush(), "fg");

    // A limit of 0 is raised to 1, and the pending limit does not go below 2048 here.
    TranscriptCaptureBuffer tiny(0);
    EXPECT_EQ(tiny.maxLineLength(), 1);
    EXPECT_EQ(tiny.maxPendingLength(), 2048);
    EXPECT_EQ(tiny.append("héllo\n"), (Lines{"h"}));
}
