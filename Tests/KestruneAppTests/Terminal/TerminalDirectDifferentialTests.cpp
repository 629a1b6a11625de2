// The direct text path against libvterm reading every byte, through the differential fuzz
// harness's own comparison: every input it ever found, as a row, and a seeded set of its inputs.
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "../../Fuzz/TerminalDirectTarget.cpp"
#include "TestSupport.h"

namespace kestrune {
namespace {

using fuzz::DirectCase;

std::string printable(char from, char to) {
    std::string out;
    for (char c = from; c <= to; ++c) out.push_back(c);
    return out;
}

// Each input that ever differed, reduced: the screen, and the output in the writes it came in.
struct Found {
    const char* name;
    DirectCase output;
};

TEST(TerminalDirectDifferential, EveryInputFoundReadsAsLibvtermReadsIt) {
    const Found found[] = {
        // A mark in the same write as a run that ended in the last column was read on its own,
        // after libvterm's wrap was pending, and dropped.
        {"a combining mark after a run to the margin", {4, 12, {"xxxxxxxxcafe\xcc\x81Z"}}},
        {"a combining mark after a run to the margin, at the margin again", {4, 12, {std::string(12, 'x') + "cafe\xcc\x81Z"}}},
        {"a zero-width joiner after a run to the margin", {3, 8, {"abcdefgh\xe2\x80\x8dijk"}}},
        {"two marks after a run to the margin", {3, 8, {"\x1b[2;3Habcdef\xcc\x81\xcc\xa3x"}}},
        // A REP that ended one column short of the margin left libvterm's wrap pending, which
        // the direct path did not know: the next character was shown at the margin and again on
        // the next row.
        {"a REP near the margin, then a run",
         {8, 7, {"\x1b[b\x1b[b\x1b[b\x1b[b" + printable('&', 'D') + "\x1b[b\x1b]8;;x\x1b\\\x1b[b\x1b[b" + printable('!', '/')}}},
        {"a REP to one short of the margin, then a run", {3, 8, {"abcde\x1b[1bxyzw"}}},
        {"a REP to one short of the margin, in pieces", {3, 8, {"abcde", "\x1b[1b", "xyzw"}}},
        // A mark joining the glyph before a REP put that glyph again where it stood: its row was
        // taken for where libvterm's cursor was, with no wrap pending.
        {"a mark after a REP that ended at the margin",
         {4, 4, {"!\"\x1b[J\xcc\x81()*+,-\xe6\x97\xa5#\x1b[6b\xcc\x81!\"#$%&'()*"}}},
        // Text after a character that is not ASCII is one piece of UTF-8 to libvterm, up to the
        // next control: a mark after it joins across the margin only when read with all of it.
        {"a joiner at the margin of a double-width line",
         {1, 2, {"!!!!!lmnopq\x1b#6\x1b#6\x1b#6\x1b[4l\"#$%&\xe2\x80\x8d\x1b[9b#$%&Bb\x1b[2b*+"}}},
        {"a joiner at the margin, in UTF-8 text", {2, 2, {"5", "\x1b" "8\xff./01234\xe2\x80\x8d", "/01234567"}}},
        {"a joiner at the margin, in UTF-8 text after a restore",
         {1, 3, {"999\x15vwxyz{|}~\x1b" "8", "\xffTUVWXYZ[\xe2\x80\x8d" "Aa!", "#$%\x1b]8;;https:/", "/example.com/23",
                 "9\x1b\\\x1b]8;;https:/", "/example.com/23", "9\x1b\\\x1b]8;;\x1b\\3&'()", "*\x05&'()*+,-."}}},
        // libvterm's own restore of a cursor it never saved left it above the margins under
        // origin mode; the run written after it ended with a cursor move, which libvterm pulled
        // into the margins, and its last character landed two rows down.
        {"a run after a restore in origin mode, above the margins",
         {7, 30, {"\x1b" "c\x1b[?47l\x1b" "8\x1b[?47l\x1b[?6h\x0f\x1b[r\x1b[3;6r\x1b[1\"q\x1b" "8[\\]!\"#$%&'()*+,-./0123456789:;<=>?@A"}}},
    };
    for (const Found& f : found) {
        auto failure = fuzz::compareDirect(f.output);
        EXPECT_FALSE(failure) << f.name << ": " << failure.value_or("");
    }
}

// What the harness found in the SGR path that skips libvterm: a reset with the cursor past the
// half a double width line keeps, where libvterm's reading of it bounds the cursor.
TEST(TerminalDirectDifferential, TheSGRPathReadsAsLibvterm) {
    const Found found[] = {
        {"a reset after a line made double height", {7, 3, {"\xf4\x1b#3\x1b\\\x1b[m"}}},
        {"the seeded input 95", {7, 3, {"KLMNOPEFGHIJKLMNO\x13\xcc\x81\xef\xb8\x8f\x1b[1\"q", "\x1b(B\x1b[3;3H\x1b[0\"qMNOPQR\xf0\x9f\x98\x80", "VWXYZ[\\]^_\xe3", "\x1b[?1049l", "\x1b[?47hSs", "/\x1b[38;5;1m\x1b[1\"q\x1b#4\x1b#4defghijklm\xef\xbc\xa1\x1b[4l\x1bM", "KLMNOPQRSTU", "\x1b[?7h", "\xc8\x1b#612349\x8c", "\x1b[3b\x1b[1;2H\x1b[1\"q\xd3\xef\xb8\x8f", "\x1b[?69h\xda\xa1", "EehSs\x1b[4h\x93\x1b[2K\x1b[?69h\x90\x1b[7m\x1b" "c", "\x12\x91\x1b[?7h\xec\x1b[2D\x1b" "7\x1b[1;1H\x1b[2;1s\\]^_\x1b[4lab\x1b[1;1Hz\x1b[9b\x1b[?1047h", "M", "\x1b]8;;https://example.com/137\x1b\\", "\xcc\x81\xcc\xa3\x1b" "7", "\x1b[3@\xf4\x1b#3\x91\x1b[b\x1b[4l\x1b#3\x1b]8;;https://example.com/135\x1b\\", "\x1b[48;5;4m\xef\xb8\x8f\x1b)0rstuvwxyz{|\x0estWw", "\x1b#6Ww\x1b[0m\x90"}}},
    };
    for (const Found& f : found) {
        auto failure = fuzz::compareDirect(f.output);
        EXPECT_FALSE(failure) << f.name << ": " << failure.value_or("");
    }
}

// Inputs the fuzzer kept (its corpus seeds and what it found), replayed as it read them.
TEST(TerminalDirectDifferential, KeptInputsReadAsLibvtermReadsThem) {
    size_t replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testing::fixturesDir() / "Fuzz" / "TerminalDirect")) {
        auto failure = fuzz::terminalDirect(testing::readFile(entry.path()));
        EXPECT_FALSE(failure) << entry.path() << ": " << failure.value_or("");
        ++replayed;
    }
    EXPECT_GT(replayed, 0u);
}

// The harness's inputs from a seeded generator: every cutting, sizes and steps alike.
TEST(TerminalDirectDifferential, SeededInputsReadAsLibvtermReadsThem) {
    std::mt19937 random(117);
    int failures = 0;
    for (int i = 0; i < 200 && failures < 5; ++i) {
        std::string input(40 + random() % 260, '\0');
        for (char& c : input) c = static_cast<char>(random());
        input[2] = static_cast<char>(i % 96);  // each cutting and piece size in turn
        auto failure = fuzz::terminalDirect(input);
        if (failure) ++failures;
        EXPECT_FALSE(failure) << "input " << i << ": " << failure.value_or("");
    }
}

}  // namespace
}  // namespace kestrune
