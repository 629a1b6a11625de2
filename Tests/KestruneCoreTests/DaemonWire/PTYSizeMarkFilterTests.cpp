#include <gtest/gtest.h>

#include "DaemonWire/PTYSizeMark.h"
#include "DaemonWire/PTYSizeMarkFilter.h"

namespace kestrune {
namespace {

// However the stream is cut into reads, the marks go and every other byte stays, in order.
TEST(PTYSizeMarkFilter, MarksGoWhereverTheReadsAreCut) {
    const std::string mark = ptySizeMark(23, 89);
    struct Case {
        std::string stream, program;
    } cases[] = {
        // A mark between the bytes of a character.
        {"price \xE2\x82" + mark + "\xAC ok\r\n", "price \xE2\x82\xAC ok\r\n"},
        {mark + "a" + ptySizeMark(1000, 1000) + mark, "a"},
        // The program's own sequences stay, a prefix of a mark and an unended one too.
        {"\x1b]0;title\x07\x1b[1m\x1b]7714x\x1b]7714;1;2\x1b[0m", "\x1b]0;title\x07\x1b[1m\x1b]7714x\x1b]7714;1;2\x1b[0m"},
        {"\x1b]7714;" + std::string(60, '1') + "\x1b\\", "\x1b]7714;" + std::string(60, '1') + "\x1b\\"},
        {"end\x1b", "end\x1b"},
        // A mark's text without its ESC, and one after a bare bracket, in coloured output.
        {"]7714;1;2\x1b\\ ]]\x1b[31m]" + mark + "\x1b[0m]", "]7714;1;2\x1b\\ ]]\x1b[31m]\x1b[0m]"},
    };
    for (const auto& c : cases) {
        for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
            PTYSizeMarkFilter filter;
            std::string out = filter.feed(std::string_view(c.stream).substr(0, cut));
            out += filter.feed(std::string_view(c.stream).substr(cut));
            out += filter.finish();
            EXPECT_EQ(out, c.program) << "cut at " << cut << " of " << c.stream;
        }
        // Byte by byte.
        PTYSizeMarkFilter filter;
        std::string out;
        for (char b : c.stream) out += filter.feed(std::string_view(&b, 1));
        EXPECT_EQ(out + filter.finish(), c.program) << c.stream;
    }
}

// Only what could still become a mark is held back.
TEST(PTYSizeMarkFilter, HoldsBackOnlyAMarkInProgress) {
    PTYSizeMarkFilter filter;
    EXPECT_EQ(filter.feed("ab\x1b]77"), "ab");
    EXPECT_EQ(filter.feed("14;24;8"), "");
    EXPECT_EQ(filter.feed("0\x1b\\cd\x1b"), "cd");
    EXPECT_EQ(filter.feed("[A"), "\x1b[A");
    EXPECT_EQ(filter.finish(), "");
}

}  // namespace
}  // namespace kestrune
