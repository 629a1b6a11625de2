#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "Platform/TerminalEmulator.h"
#include "TerminalEmulatorTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using testing::EmulatorRecorder;
using testing::terminalFixture;


TEST(TerminalEmulator, ColoursAndAttributesLandOnTheirCells) {
    TerminalEmulator t(5, 40);
    t.feed(terminalFixture("colors.bin"));
    // Fixture: "A" red (31), "B" 256-colour 208, "C" truecolour 10;20;30 on bright blue, "D" bold italic
    // underline, "E" inverse, "F" strike, then plain "G".
    EXPECT_EQ(t.lineText(0), "ABCDEFG");
    auto a = t.cell(0, 0), b = t.cell(0, 1), c = t.cell(0, 2), d = t.cell(0, 3), e = t.cell(0, 4), f = t.cell(0, 5),
         g = t.cell(0, 6);
    EXPECT_FALSE(a.foreground.isDefault);
    EXPECT_EQ(a.foreground, t.paletteColor(1));
    EXPECT_EQ(b.foreground, (TerminalColor{0xFF, 0x87, 0x00, false}));
    EXPECT_EQ(c.foreground, (TerminalColor{10, 20, 30, false}));
    EXPECT_EQ(c.background, t.paletteColor(12));
    EXPECT_TRUE(d.bold && d.italic && d.underline == 1);
    EXPECT_TRUE(e.reverse);
    EXPECT_TRUE(f.strike);
    EXPECT_TRUE(g.foreground.isDefault && g.background.isDefault && !g.bold);
}

TEST(TerminalEmulator, WideAndCombiningCharacters) {
    TerminalEmulator t(3, 20);
    t.feed(terminalFixture("wide.bin"));  // "日本x" / "e\u0301!" / "😀z"
    EXPECT_EQ(t.lineText(0), "日本x");
    EXPECT_EQ(t.cell(0, 0).width, 2);
    EXPECT_EQ(t.cell(0, 1).width, 0);
    EXPECT_EQ(t.cell(0, 4).chars, U"x");
    EXPECT_EQ(t.lineText(1), "e\xCC\x81!");
    EXPECT_EQ(t.cell(1, 0).chars, (std::u32string{U'e', 0x301}));
    EXPECT_EQ(t.lineText(2), "\xF0\x9F\x98\x80z");
    EXPECT_EQ(t.cell(2, 2).chars, U"z");
}

// A paint copies whole rows at once: each must hold exactly what cell() gives, on the screen, in
// the scroll-back and past either.
TEST(TerminalEmulator, AWholeRowHoldsTheCellsOneByOne) {
    TerminalEmulator t(4, 12, 10);
    t.feed(terminalFixture("colors.bin"));
    t.feed("\r\n\x1b[38;2;1;2;3;48;5;200mrgb\x1b[0m e\xcc\x81\xe4\xb8\x80x \x1b[8mhid\xcc\x81\x1b[28m\r\n");
    t.feed("\x1b]8;;https://example.com\x1b\\link\x1b]8;;\x1b\\ \x1b[4:3;58;2;9;8;7mcurl\x1b[0m\r\n");
    t.feed("\x1b[7mrev\x1b[0m \xef\xbc\xa1\xcc\x81z\r\nlast");
    t.feed("\r\n\x1b[41mscrolls the first rows off\x1b[0m");
    ASSERT_GT(t.scrollbackCount(), 0u);
    std::vector<TerminalCell> cells;
    for (int row = -static_cast<int>(t.scrollbackCount()) - 1; row <= t.rows(); ++row) {
        t.rowCells(row, cells);
        ASSERT_EQ(cells.size(), static_cast<size_t>(t.cols())) << row;
        for (int col = 0; col < t.cols(); ++col) EXPECT_EQ(cells[static_cast<size_t>(col)], t.cell(row, col)) << row << "," << col;
    }
}

// A row's text read straight from its cells is the text of its cells one by one, whatever stands
// in them: wide and combining characters, a glyph over half a wide one, links, gaps, scroll-back.
TEST(TerminalEmulator, LineTextIsTheTextOfTheRowsCells) {
    auto fromCells = [](const TerminalEmulator& t, int row) {
        std::string out;
        size_t keep = 0;
        for (int c = 0; c < t.cols(); ++c) {
            TerminalCell cell = t.cell(row, c);
            if (cell.width == 0) continue;
            if (cell.chars.empty()) {
                out.push_back(' ');
                continue;
            }
            for (char32_t ch : cell.chars) {
                std::string utf8;
                if (ch < 0x80) utf8 = char(ch);
                else if (ch < 0x800) utf8 = {char(0xC0 | (ch >> 6)), char(0x80 | (ch & 0x3F))};
                else if (ch < 0x10000) utf8 = {char(0xE0 | (ch >> 12)), char(0x80 | ((ch >> 6) & 0x3F)), char(0x80 | (ch & 0x3F))};
                else utf8 = {char(0xF0 | (ch >> 18)), char(0x80 | ((ch >> 12) & 0x3F)), char(0x80 | ((ch >> 6) & 0x3F)), char(0x80 | (ch & 0x3F))};
                out += utf8;
            }
            keep = out.size();
        }
        out.resize(keep);
        return out;
    };
    const std::string screens[] = {
        terminalFixture("wide.bin"),
        "\xE6\x97\xA5\xE6\x9C\xAC\x1b[1GX\r\n\x1b[3Ga\xCC\x81\xCC\x82 b\r\n",
        "\x1b]8;;https://example.com\x1b\\link\x1b]8;;\x1b\\   gap\x1b[31m red \x1b[0m\r\n",
        "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n\x1b[2;5Hmid\x1b[4;1H\x1b[K",
        "\x1b[?1049h\x1b[2;3Halt\x1b[?1049l",
    };
    for (const auto& bytes : screens) {
        TerminalEmulator t(3, 12);
        t.feed(bytes);
        for (int row = -int(t.scrollbackCount()) - 1; row < t.rows() + 1; ++row)
            EXPECT_EQ(t.lineText(row), fromCells(t, row)) << "row " << row << " of " << ::testing::PrintToString(bytes);
    }
}

TEST(TerminalEmulator, AGlyphOverHalfAWideCharacterBlanksTheOtherHalf) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string line;
        std::vector<int> widths;  // of columns 0..4
    };
    const std::string wide = "\xe4\xb8\xad";  // U+4E2D, two columns
    const Case cases[] = {
        {"narrow over the tail", "a" + wide + "b\x1b[3Gx", "a xb", {1, 1, 1, 1, 1}},
        {"narrow over the head", "a" + wide + "b\x1b[2Gx", "ax b", {1, 1, 1, 1, 1}},
        {"wide over the tail", "a" + wide + "b\x1b[3G" + wide, "a " + wide, {1, 1, 2, 0, 1}},
        {"wide after invalid bytes", "x\xff" + wide + "y", "x\xef\xbf\xbd" + wide + "y", {1, 1, 2, 0, 1}},
        {"wide after a cut sequence", "x\xe4\xb8" + wide + "y", "x\xef\xbf\xbd" + wide + "y", {1, 1, 2, 0, 1}},
    };
    for (const auto& c : cases) {
        TerminalEmulator t(2, 10);
        t.feed(c.bytes);
        std::string line = t.lineText(0);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        EXPECT_EQ(line, c.line) << c.name;
        for (int col = 0; col < 5; ++col) EXPECT_EQ(t.cell(0, col).width, c.widths[size_t(col)]) << c.name << " col " << col;
    }
}

TEST(TerminalEmulator, FullScreenRedrawOnTheAlternateScreenAndBack) {
    TerminalEmulator t(6, 30);
    t.feed("shell prompt$ \r\n");
    t.feed(terminalFixture("tui.bin"));  // enters the alternate screen, sets a scroll region, draws a frame
    EXPECT_TRUE(t.altScreen());
    EXPECT_EQ(t.lineText(0), "+----------+");
    EXPECT_EQ(t.lineText(1), "| status   |");
    EXPECT_EQ(t.lineText(5), "bottom line");
    t.feed("\x1b[?1049l");
    EXPECT_FALSE(t.altScreen());
    EXPECT_EQ(t.lineText(0), "shell prompt$");
}

TEST(TerminalEmulator, ScrollbackKeepsLinesAndHonoursItsLimit) {
    TerminalEmulator t(3, 10, 5);
    for (int i = 0; i < 12; ++i) t.feed("line" + std::to_string(i) + "\r\n");
    EXPECT_EQ(t.scrollbackCount(), 5u);
    EXPECT_EQ(t.lineText(-1), "line9");
    EXPECT_EQ(t.lineText(-5), "line5");
    EXPECT_EQ(t.lineText(0), "line10");
    EXPECT_EQ(t.lastLines(3), (std::vector<std::string>{"line9", "line10", "line11"}));
}

// The screen's tail, read from the bottom, is the last rows up to the last one with text, as
// the whole screen's lines would give it.
TEST(TerminalEmulator, TheScreensTailEndsAtItsLastRowWithText) {
    struct Case {
        const char* output;
        int count;
        std::vector<std::string> tail;
    };
    for (const Case& c : {Case{"", 3, {}}, Case{"top", 3, {"top"}}, Case{"a\r\n\r\nb\r\n", 2, {"", "b"}},
                          Case{"a\r\n\r\nb", 5, {"a", "", "b"}}, Case{"\x1b[6;1Hlast", 1, {"last"}},
                          Case{"x\x1b[3;1H   ", 4, {"x"}}, Case{"1\r\n2\r\n3\r\n4\r\n5\r\n6", 3, {"4", "5", "6"}},
                          Case{"q", 0, {}}}) {
        SCOPED_TRACE(c.output);
        TerminalEmulator t(6, 10);
        t.feed(c.output);
        EXPECT_EQ(t.screenTail(c.count), c.tail);
    }
}

// Pens of resets and colours alone (a coloured flood's) are set without the parser's state
// layer: what saves, brightens, erases with or reports the pen still finds it as it was set.
TEST(TerminalEmulator, ColourPensAreSavedBrightenedErasedWithAndReported) {
    const TerminalColor rgb{4, 5, 6, false};
    struct Case {
        const char* program;
        int col;  // of the cell looked at, on the first row
        std::optional<TerminalColor> foreground, background;  // nullopt: the default
        bool bold = false;
    };
    TerminalEmulator palette(2, 10);
    palette.feed("\x1b[38:5:100mX");  // the sub-parameter form, which is never taken apart from libvterm
    const TerminalColor c100 = palette.cell(0, 0).foreground, c9 = palette.paletteColor(9), c1 = palette.paletteColor(1);
    const Case cases[] = {
        {"\x1b[38;5;100mA\x1b" "7\x1b[0mB\x1b" "8C", 1, c100, std::nullopt},  // DECRC puts the saved pen back
        {"\x1b[38;5;1m\x1b[1mA", 0, c9, std::nullopt, true},  // bold brightens the colour set before
        {"\x1b[1m\x1b[38;5;1mA", 0, c1, std::nullopt, true},  // a 256-colour pen is not brightened
        {"\x1b[1;31m\x1b[0;38;2;4;5;6mA\x1b[39mB", 0, rgb, std::nullopt},
        {"\x1b[1;31m\x1b[0;38;2;4;5;6mA\x1b[39mB", 1, std::nullopt, std::nullopt},
        {"\x1b[48;2;4;5;6m\x1b[2KA\x1b[m", 5, std::nullopt, rgb},  // erased with the pen's background
        {"\x1b[48;5;100;38;2;4;5;6m\x1b[?1049h\x1b[mA\x1b[?1049lB", 0, rgb, c100},  // back with the saved pen
        {"\x1b[38;5;100m\x1b[7mA\x1b[0mB", 1, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.program)));
        TerminalEmulator t(4, 10);
        t.feed(c.program);
        const TerminalCell cell = t.cell(0, c.col);
        EXPECT_EQ(cell.foreground.isDefault, !c.foreground);
        if (c.foreground) {
            EXPECT_EQ(cell.foreground, *c.foreground);
        }
        EXPECT_EQ(cell.background.isDefault, !c.background);
        if (c.background) {
            EXPECT_EQ(cell.background, *c.background);
        }
        EXPECT_EQ(cell.bold, c.bold);
    }
    // Reported as set, and a reset clears a concealed pen and an underline colour too.
    TerminalEmulator t(4, 40);
    EmulatorRecorder r(t);
    t.feed("\x1b[1m\x1b[0;38;5;200;48;2;1;2;3m\x1bP$qm\x1b\\");
    EXPECT_EQ(r.replies, "\x1bP1$r0;38:5:200;48:2::1:2:3m\x1b\\");
    t.feed("\r\x1b[8;4;58;5;3mA\x1b[0mB");
    EXPECT_EQ(t.lineText(0), " B");
    EXPECT_EQ(t.cell(0, 1).underline, 0);
    EXPECT_TRUE(t.cell(0, 1).underlineColor.isDefault);
}

TEST(TerminalEmulator, UnderlineStylesAndColoursLandOnTheirCells) {
    TerminalEmulator t(3, 40);
    // Single, double (21), curly (4:3); the colour by index, by RGB in both forms, then reset by
    // 59 and by 0, each with the pen's other attributes kept.
    t.feed("\x1b[31;4ma\x1b[21mb\x1b[4:3mc\x1b[58;5;2md\x1b[58;2;1;2;3me\x1b[58:2::4:5:6mf\x1b[59mg\x1b[58;5;1m\x1b[mh");
    EXPECT_EQ(t.lineText(0), "abcdefgh");
    const TerminalColor none{0, 0, 0, true};
    struct Expect {
        int underline;
        TerminalColor color;
    } expect[] = {{1, none}, {2, none}, {3, none}, {3, t.paletteColor(2)}, {3, {1, 2, 3, false}}, {3, {4, 5, 6, false}}, {3, none}, {0, none}};
    for (int col = 0; col < 8; ++col) {
        const TerminalCell c = t.cell(0, col);
        EXPECT_EQ(c.underline, expect[col].underline) << col;
        EXPECT_EQ(c.underlineColor, expect[col].color) << col;
        EXPECT_EQ(c.foreground, col < 7 ? t.paletteColor(1) : none) << col;  // 58's arguments are no attributes
        EXPECT_FALSE(c.blink || c.bold) << col;
    }
    // A link and an underline colour together, and each alone again.
    t.feed("\r\n\x1b]8;;https://a.example\x1b\\\x1b[4;58;5;3mx\x1b]8;;\x1b\\y\x1b[59mz");
    EXPECT_EQ(t.cell(1, 0).hyperlink, "https://a.example");
    EXPECT_EQ(t.cell(1, 0).underlineColor, t.paletteColor(3));
    EXPECT_EQ(t.cell(1, 1).hyperlink, "");
    EXPECT_EQ(t.cell(1, 1).underlineColor, t.paletteColor(3));
    EXPECT_TRUE(t.cell(1, 2).underlineColor.isDefault);
}

TEST(TerminalEmulator, TheOldAlternateScreenModeSwitchesBothWays) {
    TerminalEmulator t(5, 20);
    t.feed("main");
    t.feed("\x1b[?47h");
    EXPECT_TRUE(t.altScreen());
    t.feed("\x1b[Halt");
    t.feed("\x1b[?47l");
    EXPECT_FALSE(t.altScreen());
    EXPECT_EQ(t.lineText(0), "main");
}

// Each case fed whole and one byte at a time: concealed cells read and show as blanks, with
// their background.
TEST(TerminalEmulator, ConcealedTextIsNeitherShownNorRead) {
    struct Case {
        std::string input, line;
    } cases[] = {
        {"a\x1b[8mSECRET\x1b[28mb", "a      b"},
        {"a\x1b[8mSECRET\x1b[0mb", "a      b"},
        {"a\x1b[8;1mS\x1b[mb", "a b"},
        {"a\x1b[;8mS\x1b[1;0;4mb", "a b"},
        // Colour arguments and sub-parameters are no attributes, whatever their value.
        {"\x1b[38;5;8mA\x1b[48;2;8;8;8mB\x1b[38:5:8mC\x1b[58:2::8:8:8mD\x1b[4:8mE", "ABCDE"},
        {"\x1b[8;38;5;28mS\x1b[48;5;28mS\x1b[28mb", "  b"},
        // Other attributes leave it on.
        {"\x1b[8m\x1b[1mS\x1b[22;24;39;49mS\x1b[28mb", "  b"},
        // Saved and restored with the cursor; a hard reset ends it.
        {"\x1b[8m\x1b" "7\x1b[28mab\x1b" "8S", " b"},
        {"x\x1b[8m\x1b[?1049h\x1b[28mA\x1b[?1049lS\x1b[28mb", "x b"},
        {"\x1b[8mS\x1b" "cb", "b"},
    };
    for (const auto& c : cases)
        for (bool bytewise : {false, true}) {
            TerminalEmulator t(3, 20);
            if (bytewise)
                for (char ch : c.input) t.feed(std::string_view(&ch, 1));
            else
                t.feed(c.input);
            EXPECT_EQ(t.lineText(0), c.line) << ::testing::PrintToString(c.input) << (bytewise ? " bytewise" : "");
            EXPECT_EQ(t.text(0, 0, 0, 20), c.line) << ::testing::PrintToString(c.input);
        }
    // Only the background of a concealed cell shows; its underline and link do not.
    TerminalEmulator t(3, 20);
    t.feed("\x1b]8;;https://example.com\x1b\\\x1b[8;4;41mS\x1b[m");
    TerminalCell cell = t.cell(0, 0);
    EXPECT_TRUE(cell.chars.empty());
    EXPECT_EQ(cell.background, t.paletteColor(1));
    EXPECT_EQ(cell.underline, 0);
    EXPECT_TRUE(cell.hyperlink.empty());
}

// Where libvterm's own handling differs from xterm and the DEC manuals: DECCOLM clears and homes
// although the width stays, DECSC keeps the character sets, a region of fewer than two rows is
// ignored, and the cursor report under origin mode counts from the top margin.
TEST(TerminalEmulator, ColumnModeSavedCharacterSetsMarginsAndCursorReports) {
    const std::string line = "\xe2\x94\x80";  // 'q' in the line-drawing set
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> screen;
        int row, col;
        std::string reply;
    } cases[] = {
        {"DECCOLM set", "abc\r\ndef\x1b[3;4H\x1b[?40h\x1b[?3h", {}, 0, 0, ""},
        {"DECCOLM without mode 40", "abc\r\ndef\x1b[3;4H\x1b[?3h", {"abc", "def"}, 2, 3, ""},
        {"DECCOLM reset among other modes resets the margins",
         "abc\x1b[2;3r\x1b[?40h\x1b[?7;3lX\x1b[5;1H\nY", {"", "", "", "", "Y"}, 4, 1, ""},
        {"a list of modes sets each", "\x1b[2;4r\x1b[?7;6h\x1b[1;1HX", {"", "X"}, 1, 1, ""},
        {"a list of ANSI modes sets each", "abc\x1b[1;1H\x1b[20;4hX", {"Xabc"}, 0, 1, ""},
        {"DECRC puts G0 back", "\x1b(0\x1b" "7\x1b(Bq\x1b" "8q", {line}, 0, 1, ""},
        {"DECRC puts GL back", "\x1b)0\x0e\x1b" "7\x0fq\x1b" "8q", {line}, 0, 1, ""},
        {"DECRC puts a locking shift back", "\x1b*0\x1bn\x1b" "7\x0fq\x1b" "8q", {line}, 0, 1, ""},
        {"DECRC after a shift in the same write", "\x1b)0\x0eq\x1b" "7\x0fq\x1b" "8qq", {line + line + line}, 0, 3, ""},
        {"leaving the 1049 screen puts the sets back", "\x1b(0\x1b[?1049h\x1b(B\x1b[?1049lq", {line}, 0, 1, ""},
        {"a hard reset forgets the saved sets", "\x1b(0\x1b" "7\x1b" "c\x1b" "8q", {"q"}, 0, 1, ""},
        {"top below bottom is ignored", "\x1b[2;4r\x1b[4;2r\x1b[5;1Hx\x1b[4;1H\n\n\ny", {"", "", "", "y", "x"}, 3, 1, ""},
        {"one row is ignored and the cursor stays", "\x1b[2;2Hx\x1b[3;3ry", {"", " xy"}, 1, 3, ""},
        {"CPR under origin mode", "\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[6n", {}, 2, 2, "\x1b[2;3R"},
        {"DECXCPR under origin mode", "\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[?6n", {}, 2, 2, "\x1b[?2;3;1R"},
        {"DECXCPR", "\x1b[4;7H\x1b[?6n", {}, 3, 6, "\x1b[?4;7;1R"},
        {"CPR without origin mode", "\x1b[2;4r\x1b[?6h\x1b[?6l\x1b[3;3H\x1b[6n", {}, 2, 2, "\x1b[3;3R"},
    };
    for (const auto& c : cases)
        for (bool bytewise : {false, true}) {
            TerminalEmulator t(5, 10);
            EmulatorRecorder r(t);
            if (bytewise)
                for (char ch : c.input) t.feed(std::string_view(&ch, 1));
            else
                t.feed(c.input);
            std::vector<std::string> screen = c.screen;
            screen.resize(5);
            const std::string label = std::string(c.what) + (bytewise ? ", a byte at a time" : "");
            EXPECT_EQ(t.screenLines(), screen) << label;
            EXPECT_EQ(t.cursorRow(), c.row) << label;
            EXPECT_EQ(t.cursorCol(), c.col) << label;
            EXPECT_EQ(r.replies, c.reply) << label;
        }
}

TEST(TerminalEmulator, DamageCoversOnlyChangedRows) {
    TerminalEmulator t(10, 20);
    std::vector<std::pair<int, int>> damage;
    t.callbacks().damage = [&](int a, int b) { damage.emplace_back(a, b); };
    t.feed("\x1b[4;1H");
    damage.clear();
    t.feed("hello");
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0], std::make_pair(3, 4));
}

// The line-drawing set as xterm draws it: '_' blank, 'y' and 'z' as ≤ and ≥; in G0 or in G1
// shifted in, also across writes; the same characters written as UTF-8 stay what they are.
TEST(TerminalEmulator, LineDrawingBlankAndInequalitiesAreXtermsGlyphs) {
    struct Case {
        const char* what;
        std::string program;
        std::string line;
    } cases[] = {
        {"in G0", "\x1b(0_yzq\x1b(B_yz", " \u2264\u2265\u2500_yz"},
        {"in G1 shifted in and out", "\x1b)0\x0e_yz\x0f_yz", " \u2264\u2265_yz"},
        {"a shift across a sequence", "\x1b)0\x0ey\x1b[Cy\x0fy", "\u2264 \u2264y"},
        {"UTF-8 is not the set's", "\x1b(0\u2a7d\u2a7e\x1b(B", "\u2a7d\u2a7e"},
    };
    for (const auto& c : cases)
        for (bool bytewise : {false, true}) {
            TerminalEmulator t(3, 20);
            if (bytewise)
                for (char ch : c.program) t.feed(std::string_view(&ch, 1));
            else
                t.feed(c.program);
            EXPECT_EQ(t.lineText(0), c.line) << c.what << (bytewise ? ", a byte at a time" : "");
        }
}

// Text fed in one piece reaches the screen as it would in pieces, however long.
TEST(TerminalEmulatorFeed, SeveralMiBInOneWriteIsFedInPieces) {
    TerminalEmulator whole(24, 80, 100), pieces(24, 80, 100);
    std::string text;
    for (int i = 0; text.size() < (size_t(3) << 20); ++i) text += "row " + std::to_string(i) + " \xe2\x94\x80\x1b[1mbold\x1b[0m\r\n";
    whole.feed(text);
    for (size_t at = 0; at < text.size(); at += 4096) pieces.feed(std::string_view(text).substr(at, 4096));
    for (int r = -100; r < 24; ++r) EXPECT_EQ(whole.lineText(r), pieces.lineText(r)) << r;
    EXPECT_NE(whole.lineText(22).find("row "), std::string::npos);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
// A row that scrolls in is a normal row, whatever the row it replaced was: drawn at its width
// and wrapped at the screen's edge, not at half of it.
TEST(TerminalEmulator, ARowScrolledInIsNeverDoubleWidth) {
    struct Case {
        const char* what;
        std::string bytes;
        int doubleRow;  // where the double-width line is afterwards, -1 gone
    };
    const std::string full(20, 'x');
    const Case cases[] = {
        {"line feeds below a double-width bottom line", "\x1b[6;1H\x1b#6dw\r\n" + full + "\r\n" + full, 3},
        {"many lines after it", "\x1b[6;1H\x1b#6dw" + [&] {
             std::string many;
             for (int i = 0; i < 30; ++i) many += "\r\n" + full;
             return many;
         }(), -1},
        {"a scroll up inside margins", "\x1b[2;4r\x1b[4;1H\x1b#6dw\x1b[S\x1b[r\x1b[4;1H" + full, 2},
        {"a reverse index at the top", "\x1b[1;1H\x1b#6dw\x1b[1;1H\x1bM" + full, 1},
    };
    for (const Case& c : cases) {
        TerminalEmulator t(6, 20);
        t.feed(c.bytes);
        for (int r = 0; r < t.rows(); ++r) {
            EXPECT_EQ(t.lineSize(r), r == c.doubleRow ? 1 : 0) << c.what << ", row " << r;
            if (t.lineText(r) == full.substr(0, 10)) ADD_FAILURE() << c.what << ": row " << r << " wrapped at half the width";
        }
    }
}
}  // namespace kestrune

namespace kestrune {
namespace {

// Output fed on another thread tells nothing there: its callbacks wait, in the order the output
// asked for them, until the reading thread delivers them; a feed on the reading thread tells
// what waits first.
TEST(TerminalEmulatorQueued, CallbacksWaitForDeliveryInOrder) {
    TerminalEmulator t(4, 20);
    std::vector<std::string> heard;
    std::vector<std::thread::id> announcedOn;
    auto& cb = t.callbacks();
    cb.title = [&](const std::string& s) { heard.push_back("title " + s); };
    cb.output = [&](std::string_view b, bool reply) { heard.push_back((reply ? "reply " : "typed ") + std::string(b)); };
    cb.bell = [&] { heard.push_back("bell"); };
    cb.scrolled = [&](int n) { heard.push_back("scrolled " + std::to_string(n)); };
    cb.damage = [&](int a, int b) { heard.push_back("damage " + std::to_string(a) + "-" + std::to_string(b)); };
    cb.queued = [&] { announcedOn.push_back(std::this_thread::get_id()); };

    std::thread feeder([&] {
        t.feedQueued("\x1b]0;one\x07" "1\r\n2\r\n3\r\n4\r\n5\r\n6" "\x1b[6n" "\x07");
        t.feedQueued("7");
    });
    feeder.join();
    EXPECT_TRUE(heard.empty());
    ASSERT_EQ(announcedOn.size(), 1u);  // once until delivered
    EXPECT_NE(announcedOn[0], std::this_thread::get_id());
    EXPECT_EQ(t.lineText(3), "67");

    EXPECT_TRUE(t.deliverQueued());
    EXPECT_EQ(heard, (std::vector<std::string>{"title one", "reply \x1b[4;2R", "bell", "scrolled 2", "damage 0-4",
                                               "damage 3-4"}));
    EXPECT_FALSE(t.deliverQueued());

    heard.clear();
    std::thread([&] { t.feedQueued("\x1b]0;two\x07"); }).join();
    EXPECT_EQ(announcedOn.size(), 2u);
    t.feed("\x1b]0;three\x07");
    EXPECT_EQ(heard, (std::vector<std::string>{"title two", "title three"}));
    EXPECT_FALSE(t.hasQueued());

    // Screen changes are announced once; a reply or title after them is announced again.
    std::thread([&] {
        t.feedQueued("8");
        t.feedQueued("9");
        EXPECT_FALSE(t.hasQueuedBeyondScreen());
        t.feedQueued("\x1b[5n");
        t.feedQueued("\x1b[5n");
    }).join();
    EXPECT_EQ(announcedOn.size(), 4u);
    EXPECT_TRUE(t.hasQueuedBeyondScreen());
}

// A reader on another thread never sees half of what one feed wrote: a hold keeps the whole
// screen still across its calls while output floods in.
TEST(TerminalEmulatorQueued, AReaderSeesWholeFeedsWhileAnotherThreadFeeds) {
    constexpr int rows = 6, cols = 30;
    TerminalEmulator t(rows, cols, 100);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        // Each feed rewrites every row with one letter.
        for (int i = 0; i < 3000; ++i) {
            const char letter = char('a' + i % 26);
            std::string screen = "\x1b[H";
            for (int r = 0; r < rows; ++r) screen += std::string(cols, letter) + (r + 1 < rows ? "\r\n" : "");
            t.feedQueued(screen);
        }
        done = true;
    });
    int reads = 0, torn = 0;
    std::vector<TerminalCell> cells;
    while (!done.load() || reads == 0) {
        const TerminalEmulator::Hold hold = t.hold();
        const std::string first = t.lineText(0);
        for (int r = 0; r < rows; ++r) {
            t.rowCells(r, cells);
            for (const TerminalCell& c : cells)
                if ((c.chars.empty() ? std::string() : std::string(1, char(c.chars[0]))) != first.substr(0, 1)) ++torn;
        }
        ++reads;
        t.deliverQueued();
    }
    feeder.join();
    EXPECT_EQ(torn, 0) << "over " << reads << " reads";
    EXPECT_EQ(t.lineText(rows - 1), std::string(cols, char('a' + 2999 % 26)));
}

}  // namespace
}  // namespace kestrune
