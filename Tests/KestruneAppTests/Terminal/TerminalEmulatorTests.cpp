#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "DaemonWire/PTYDaemonWire.h"
#include "KestruneVersion.h"
#include "Platform/TerminalEmulator.h"
#include "Support/Base64.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

struct Recorder {
    std::string typed, replies, clipboard, title;
    int bells = 0;
    explicit Recorder(TerminalEmulator& t) {
        auto& cb = t.callbacks();
        cb.output = [this](std::string_view b, bool reply) { (reply ? replies : typed).append(b); };
        cb.clipboardWrite = [this](const std::string& b) { clipboard = b; };
        cb.title = [this](const std::string& s) { title = s; };
        cb.bell = [this] { ++bells; };
    }
};

std::string fixture(const std::string& name) { return testing::readFile(testing::fixturesDir() / "Terminal" / name); }

TEST(TerminalEmulator, ColoursAndAttributesLandOnTheirCells) {
    TerminalEmulator t(5, 40);
    t.feed(fixture("colors.bin"));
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
    t.feed(fixture("wide.bin"));  // "日本x" / "e\u0301!" / "😀z"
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
    t.feed(fixture("colors.bin"));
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
        fixture("wide.bin"),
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
    t.feed(fixture("tui.bin"));  // enters the alternate screen, sets a scroll region, draws a frame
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

TEST(TerminalEmulator, ResizeKeepsTextAndPullsBackScrolledLines) {
    TerminalEmulator t(3, 20);
    t.feed(fixture("resize.bin"));  // four lines, the last without a line feed
    EXPECT_EQ(t.lineText(2), "four");
    t.resize(5, 20);
    EXPECT_EQ(t.rows(), 5);
    auto lines = t.screenLines();
    EXPECT_EQ(lines[0], "one");
    EXPECT_EQ(lines[3], "four");
    t.resize(2, 8);
    EXPECT_EQ(t.cols(), 8);
    EXPECT_EQ(t.lineText(1), "four");
}

// A narrower screen hides the end of a normal screen's line; widened again, the line is whole,
// on the screen and in the scroll-back, shorter and taller alike. The alternate screen's lines are
// its program's to draw again.
TEST(TerminalEmulator, LinesCutByANarrowScreenComeBackWhenItWidens) {
    std::vector<std::string> lines;
    std::string out;
    for (int i = 1; i <= 10; ++i) {
        lines.push_back("line-" + std::to_string(i % 10) + "-" + std::string(48, 'x'));  // 55 characters
        out += lines.back() + "\r\n";
    }
    TerminalEmulator t(8, 80);
    t.feed(out + "$ ");
    lines.push_back("$");
    ASSERT_EQ(t.lastLines(100), lines);
    for (auto [rows, cols] : {std::pair{8, 5}, {3, 5}, {12, 30}, {8, 80}}) {
        t.resize(rows, cols);
        if (cols == 5) {
            EXPECT_EQ(t.lineText(0), "line-");
        }
    }
    EXPECT_EQ(t.lastLines(100), lines);
    EXPECT_EQ(t.cursorRow(), 7);
    EXPECT_EQ(t.cursorCol(), 2);

    t.feed("\x1b[?1049h\x1b[H" + std::string(80, 'a'));
    t.resize(8, 5);
    t.resize(8, 80);
    EXPECT_EQ(t.lineText(0), "aaaaa");
    t.feed("\x1b[?1049l");
    EXPECT_EQ(t.lastLines(100), lines);
}

// What a narrow screen writes or erases up to its margin takes the place of the line's hidden end;
// what stops short of the margin leaves it, as a wider screen would.
TEST(TerminalEmulator, AHiddenLineEndGoesWhenTheNarrowScreenWritesToItsMargin) {
    const std::string line = "0123456789abcdefghij";
    struct Case {
        const char* narrow;  // written on the first row at 5 columns
        std::string first;   // the first row at 20 columns again
        std::string second;  // the second, which nothing wrote to unless it erased below
    };
    for (const Case& c : {Case{"ab", "ab23456789abcdefghij", line}, Case{"abcde", "abcde", line},
                          Case{"\x1b[3G\x1b[K", "01", line}, Case{"\x1b[2K", "", line}, Case{"\x1b[2@", "  012", line},
                          Case{"\x1b[P", "1234", line}, Case{"\x1b[3G\x1b[J", "01", ""}, Case{"\x1b""c", "", ""}}) {
        SCOPED_TRACE(c.narrow);
        TerminalEmulator t(4, 20);
        t.feed(line + "\r\n" + line);
        t.resize(4, 5);
        t.feed(std::string("\x1b[H") + c.narrow);
        t.resize(4, 20);
        EXPECT_EQ(t.lineText(0), c.first);
        EXPECT_EQ(t.lineText(1), c.second);
    }
}

// Narrowed and widened, shorter and taller, a screen shows what the same output shows on a screen
// that always had the last size: nothing `clear` wiped comes back, nothing a program redrew twice.
TEST(TerminalEmulator, NarrowAndWideStepsLeaveTheScreenTheOutputGivesAtTheLastSize) {
    const std::pair<int, int> steps[] = {{24, 60}, {18, 40}, {30, 120}, {12, 64}, {24, 100}};  // rows, columns
    // What each program prints when it starts or hears the size, for that size.
    struct Program {
        const char* name;
        std::function<std::string(int rows, int cols)> draw;
        std::string before;  // printed once, before the first size change
    };
    std::string history;
    for (int i = 0; i < 60; ++i) history += "old line " + std::to_string(i) + "\r\n";
    const Program programs[] = {
        // A shell: a screenful scrolled away, then `clear` (its ED 3 first, then home and ED 2),
        // then a prompt; it redraws nothing on a size change.
        {"shell", [](int, int) { return std::string(); }, history + "\x1b[3J\x1b[H\x1b[2Jroot@host:~# "},
        // A full-screen program on the other screen: it draws the whole screen at each size.
        {"full screen",
         [](int rows, int cols) {
             std::string out = "\x1b[?1049h\x1b[H\x1b[2J";
             for (int r = 1; r <= rows; ++r) out += "\x1b[" + std::to_string(r) + ";1H" + std::string(size_t(cols), char('a' + r % 26));
             return out;
         },
         history},
        // An agent's box at the bottom of the normal screen, which it wipes and draws again at
        // each size.
        {"agent",
         [](int rows, int cols) {
             std::string out = "\x1b[H\x1b[2J\x1b[" + std::to_string(rows - 2) + ";1H";
             out += "\xe2\x95\xad" + std::string(size_t(cols - 2), '-') + "\xe2\x95\xae\r\n";
             out += "\xe2\x94\x82 > type here" + std::string(size_t(cols - 14), ' ') + "\xe2\x94\x82\r\n";
             out += "\xe2\x95\xb0" + std::string(size_t(cols - 2), '-') + "\xe2\x95\xaf";
             return out;
         },
         history + "\x1b[3J\x1b[H\x1b[2J"},
    };
    for (const auto& program : programs) {
        TerminalEmulator t(24, 80);
        std::string all = program.before + program.draw(24, 80);
        t.feed(all);
        for (auto [rows, cols] : steps) {
            t.resize(rows, cols);
            const std::string redraw = program.draw(rows, cols);
            t.feed(redraw);
            all += redraw;
        }
        TerminalEmulator fresh(steps[4].first, steps[4].second);
        fresh.feed(all);
        EXPECT_EQ(t.screenLines(), fresh.screenLines()) << program.name;
    }
}

TEST(TerminalEmulator, RepliesAreToldApartFromTypedInput) {
    TerminalEmulator t(10, 40);
    Recorder r(t);
    t.feed("\x1b[5;7H\x1b[6n");  // cursor position report
    EXPECT_EQ(r.replies, "\x1b[5;7R");
    t.feed("\x1b[c");  // device attributes
    EXPECT_FALSE(r.replies.substr(6).empty());
    EXPECT_TRUE(r.typed.empty());
    t.sendCharacter(U'a');
    t.sendCharacter(U'c', {.control = true});
    t.sendCharacter(U'x', {.alt = true});
    EXPECT_EQ(r.typed, std::string("a\x03\x1bx"));
}

TEST(TerminalEmulator, ReplayedQueriesGetNoRepliesAndLiveOnesDo) {
    TerminalEmulator t(10, 40);
    Recorder r(t);
    t.feedWithoutReplies("\x1b[5;7H\x1b[6n\x1b[c\x1b[>c\x1b[?2026$p\x1b]10;?\x07");
    EXPECT_EQ(r.replies, "");
    EXPECT_EQ(t.cursorRow(), 4);  // the replayed bytes still drew
    t.feed("\x1b[6n");
    EXPECT_EQ(r.replies, "\x1b[5;7R");
    r.replies.clear();
    t.setRepliesEnabled(false);
    t.feed("\x1b[6n");
    EXPECT_EQ(r.replies, "");
    t.sendCharacter(U'a');
    EXPECT_EQ(r.typed, "a");  // typed input still goes out
}

// A replay holds output written for several sizes; the daemon marks each where it began, and the
// screen takes it there. Live output was written for the screen's own size: its marks do nothing.
TEST(TerminalEmulator, AReplayTakesTheMarkedSizesInTurn) {
    TerminalEmulator t(24, 80);
    t.feedWithoutReplies(ptySizeMark(10, 40) + "\x1b[10;40Ha" + ptySizeMark(12, 60));
    EXPECT_EQ(t.rows(), 12);
    EXPECT_EQ(t.cols(), 60);
    EXPECT_EQ(t.lineText(9), std::string(39, ' ') + "a");  // drawn at 40 columns, where it was
    t.feedWithoutReplies("\x1b[12;60Hz" + ptySizeMark(0, 5) + ptySizeMark(5000, 5) + ptySizeMark(5, 5) .substr(0, 8) + "\x1b\\");
    EXPECT_EQ(t.rows(), 12);  // sizes no screen has are ignored
    EXPECT_EQ(t.lineText(11), std::string(59, ' ') + "z");
    TerminalEmulator live(24, 80);
    live.feed("x" + ptySizeMark(10, 40) + "y");
    EXPECT_EQ(live.rows(), 24);
    EXPECT_EQ(live.cols(), 80);
    EXPECT_EQ(live.lineText(0), "xy");
}

// The daemon marks a resize where its reads were cut, which can be inside a sequence or a
// character: live, the mark changes nothing; in a replay, its size is taken where what it fell
// inside ends. Either way the sequence acts whole and no piece of it is printed.
TEST(TerminalEmulator, ASizeMarkInsideASequenceOrCharacterLeavesItWhole) {
    struct Case {
        const char* what;
        std::string program;
        size_t markAt, unitEnd;  // the mark's place; where the sequence or character it cuts ends
    } cases[] = {
        {"CSI", "ab\x1b[2;5Hx", 7, 8},
        {"escape", "ab\x1b[2;5Hx", 3, 8},
        {"OSC", "\x1b]2;hello world\x07t", 7, 16},
        {"DCS", "\x1b[3g\x1bP2$t1/9/17\x1b\\\tX", 11, 17},
        {"DCS query", "\x1bP$qm\x1b\\q", 4, 7},
        {"character", "price \xE2\x82\xAC ok", 8, 9},
        {"designation", "\x1b(0qqq\x1b(Bz", 2, 3},
        {"text", "ab" "cd", 2, 2},
    };
    const std::string mark = ptySizeMark(10, 100);
    auto screen = [](const TerminalEmulator& t, const Recorder& r) {
        std::string s = std::to_string(t.rows()) + "x" + std::to_string(t.cols()) + " at " +
                        std::to_string(t.cursorRow()) + "," + std::to_string(t.cursorCol()) + " title " + t.title() +
                        " replies " + r.replies + "\n";
        for (int row = 0; row < t.rows(); ++row) s += t.lineText(row) + "\n";
        return s;
    };
    for (const auto& c : cases) {
        const std::string stream = c.program.substr(0, c.markAt) + mark + c.program.substr(c.markAt);
        TerminalEmulator live(24, 80), replayed(24, 80);
        Recorder liveHeard(live), replayHeard(replayed);
        live.feed(c.program);
        replayed.feedWithoutReplies(c.program.substr(0, c.unitEnd));
        replayed.resize(10, 100);
        replayed.feedWithoutReplies(c.program.substr(c.unitEnd));
        const std::string liveScreen = screen(live, liveHeard), replayScreen = screen(replayed, replayHeard);
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            TerminalEmulator t(24, 80), r(24, 80);
            Recorder tHeard(t), rHeard(r);
            t.feed(stream.substr(0, cut));
            t.feed(stream.substr(cut));
            EXPECT_EQ(screen(t, tHeard), liveScreen) << c.what << ", live, cut at " << cut;
            r.feedWithoutReplies(stream.substr(0, cut));
            r.feedWithoutReplies(stream.substr(cut));
            EXPECT_EQ(screen(r, rHeard), replayScreen) << c.what << ", replayed, cut at " << cut;
        }
    }
}

// A full-screen program resized and resized back: the shell's screen behind it comes back as it
// was, its lines and the cursor where they were, whether its cursor stood near the top or the
// bottom (lines then go to the scroll-back and come back from it).
TEST(TerminalEmulator, TheScreenBehindTheAlternateScreenComesBackAfterResizes) {
    struct Case {
        int linesBefore;  // shell lines before the program starts, on a 32-row screen
        std::vector<std::pair<int, int>> sizes;
    } cases[] = {
        {3, {{32, 35}, {32, 84}, {15, 40}, {32, 84}}},
        {3, {{15, 40}, {10, 30}, {40, 84}, {32, 84}}},
        {30, {{15, 40}, {32, 84}}},
        {30, {{20, 84}, {10, 84}, {32, 84}}},
    };
    for (const auto& c : cases) {
        std::string shell;
        for (int i = 0; i < c.linesBefore; ++i) shell += "line " + std::to_string(i) + "\r\n";
        shell += "$ program";
        const std::string program = "\r\n\x1b[?1049h\x1b[H\x1b[2Jfull screen", after = "\x1b[?1049l\r\n$ ";
        TerminalEmulator still(32, 84), resized(32, 84);
        still.feed(shell + program + after);
        resized.feed(shell + program);
        for (auto [rows, cols] : c.sizes) {
            resized.resize(rows, cols);
            resized.feed("\x1b[H\x1b[2Jfull screen");
        }
        resized.feed(after);
        std::string trace = std::to_string(c.linesBefore) + " lines, sizes";
        for (auto [rows, cols] : c.sizes) trace += " " + std::to_string(rows) + "x" + std::to_string(cols);
        SCOPED_TRACE(trace);
        EXPECT_EQ(resized.lastLines(100), still.lastLines(100));
        EXPECT_EQ(resized.cursorRow(), still.cursorRow());
        EXPECT_EQ(resized.cursorCol(), still.cursorCol());
    }
}

TEST(TerminalEmulator, KeyReportModesAndColourQueriesAreAnswered) {
    TerminalEmulator t(10, 40);
    Recorder r(t);
    t.setDefaultColors({0x11, 0x22, 0x33}, {0xF0, 0xE0, 0xD0});
    struct Case {
        const char* program;
        const char* reply;
    } cases[] = {
        {"\x1b[?u", "\x1b[?0u"},
        {"\x1b[>1u\x1b[?u", "\x1b[?1u"},
        {"\x1b[<u\x1b[?u", "\x1b[?0u"},
        {"\x1b[>31u\x1b[?u", "\x1b[?1u"},  // only the flag that is honoured is kept
        {"\x1b[=0;1u\x1b[?u", "\x1b[?0u"},
        {"\x1b[<10u\x1b[?4m", "\x1b[>4;0m"},
        {"\x1b[>4;2m\x1b[?4m", "\x1b[>4;2m"},
        {"\x1b[>4m\x1b[?4m", "\x1b[>4;0m"},
        // Colour queries are answered as they were asked, ended with BEL or with ESC \.
        {"\x1b]10;?\x07", "\x1b]10;rgb:1111/2222/3333\x07"},
        {"\x1b]11;?\x1b\\", "\x1b]11;rgb:f0f0/e0e0/d0d0\x1b\\"},
        {"\x1b]10;?;?\x07", "\x1b]10;rgb:1111/2222/3333\x07\x1b]11;rgb:f0f0/e0e0/d0d0\x07"},
        {"\x1b]12;?\x1b\\", "\x1b]12;rgb:1111/2222/3333\x1b\\"},  // the caret takes the text's colour
        {"\x1b]10;?;?;?\x1b\\", "\x1b]10;rgb:1111/2222/3333\x1b\\\x1b]11;rgb:f0f0/e0e0/d0d0\x1b\\\x1b]12;rgb:1111/2222/3333\x1b\\"},
        // Palette entries: the theme's sixteen, then xterm's cube and greys.
        {"\x1b]4;1;?\x07", "\x1b]4;1;rgb:cdcd/0000/0000\x07"},
        {"\x1b]4;16;?;200;?;255;?\x1b\\",
         "\x1b]4;16;rgb:0000/0000/0000\x1b\\\x1b]4;200;rgb:ffff/0000/d7d7\x1b\\\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\"},
        {"\x1b]4;256;?\x07\x1b]4;x;?\x07\x1b]4;3;red\x07", ""},
    };
    t.setPalette({{0, 0, 0}, {0xCD, 0, 0}});
    for (const auto& c : cases) {
        r.replies.clear();
        t.feed(c.program);
        EXPECT_EQ(r.replies, c.reply) << ::testing::PrintToString(std::string(c.program));
    }
    // A replay restores the modes without answering again; a reset forgets them.
    TerminalEmulator again(10, 40);
    Recorder r2(again);
    again.feedWithoutReplies("\x1b[>1u\x1b[?u\x1b]11;?\x07");
    EXPECT_EQ(r2.replies, "");
    EXPECT_EQ(again.keyboardFlags(), 1);
    again.reset();
    EXPECT_EQ(again.keyboardFlags(), 0);
    EXPECT_TRUE(r.typed.empty());
}

// What Ctrl+C sends after a program turned key reports on: they last until the program takes
// them back, a hard or soft reset (`reset` sends both), or the end of the screen they were asked
// on; each screen keeps its own CSI u flags.
TEST(TerminalEmulator, KeyReportModesEndWithAResetOrTheirScreen) {
    struct Case {
        const char* program;
        const char* ctrlC;
    } cases[] = {
        {"\x1b[>1u", "\x1b[99;5u"},
        {"\x1b[>4;2m", "\x1b[27;5;99~"},
        {"\x1b[>1u\x1b" "c", "\x03"},
        {"\x1b[>4;2m\x1b" "c", "\x03"},
        {"\x1b[>1u\x1b[!p", "\x03"},
        {"\x1b[>4;2m\x1b[!p", "\x03"},
        {"\x1b[?1049h\x1b[>1u\x1b[?1049l", "\x03"},            // asked on the alternate screen
        {"\x1b[?1049h\x1b[>1u\x1b[?1049l\x1b[?1049h", "\x03"},  // which starts without it
        {"\x1b[>1u\x1b[?1049h", "\x03"},                         // the primary screen's stays behind
        {"\x1b[>1u\x1b[?1049h\x1b[>1u\x1b[<u\x1b[?1049l", "\x1b[99;5u"},
        {"\x1b[?1049h\x1b[>1u\x1b" "c", "\x03"},
        {"\x1b[?1049h\x1b[>1u\x1b" "c\x1b[?1049h\x1b[?1049l", "\x03"},
    };
    for (const auto& c : cases) {
        TerminalEmulator t(10, 40);
        Recorder r(t);
        t.feed(c.program);
        t.sendCharacter(U'c', {.control = true});
        EXPECT_EQ(r.typed, c.ctrlC) << ::testing::PrintToString(std::string(c.program));
    }
}

// xterm keeps a saved cursor per screen: what a full-screen program saves on the alternate screen
// leaves the primary screen's, which 1049 saved, as it was; DECRQM 1048 tells whether the screen
// shown has one.
TEST(TerminalEmulator, EachScreenKeepsItsOwnSavedCursor) {
    TerminalEmulator t(10, 40);
    Recorder r(t);
    t.feed("\x1b[?1048$p");
    t.feed("\x1b[5;10H\x1b[1;31m\x1b[?1049h");
    t.feed("\x1b[?1048$p\x1b[2;3H\x1b[32m\x1b" "7\x1b[?1048$p\x1b[8;8Hz\x1b[?1049l");
    EXPECT_EQ(t.cursorRow(), 4);
    EXPECT_EQ(t.cursorCol(), 9);
    t.feed("x");
    const TerminalCell x = t.cell(4, 9);
    EXPECT_EQ(x.chars, U"x");
    TerminalEmulator pen(10, 40);
    pen.feed("\x1b[1;31mx");
    EXPECT_EQ(x, pen.cell(0, 0));  // the pen the primary screen had
    t.feed("\x1b[H\x1b[m\x1b" "8y");  // DECRC on the primary screen: what 1049 saved
    EXPECT_EQ(t.lineText(4).substr(9), "y");
    EXPECT_TRUE(t.cell(4, 9).bold);
    t.feed("\x1b[?1048$p\x1b" "c\x1b[?1048$p");
    EXPECT_EQ(r.replies, "\x1b[?1048;2$y\x1b[?1048;2$y\x1b[?1048;1$y\x1b[?1048;1$y\x1b[?1048;2$y");
    // Without a save on the alternate screen the primary's comes back as before.
    TerminalEmulator plain(10, 40);
    plain.feed("\x1b[3;4H\x1b[?1049h\x1b[9;9H\x1b[?1049l");
    EXPECT_EQ(plain.cursorRow(), 2);
    EXPECT_EQ(plain.cursorCol(), 3);
}

TEST(TerminalEmulator, ModePenAndVersionReportsAreAnsweredAsXtermAnswersThem) {
    TerminalEmulator t(10, 40);
    Recorder r(t);
    t.setCursorColor({0xAA, 0xBB, 0xCC});
    struct Case {
        const char* program;
        const char* reply;
    } cases[] = {
        {"\x1b[?1049$p", "\x1b[?1049;2$y"},
        {"\x1b[?1049h\x1b[?1049$p\x1b[?1047$p\x1b[?1049l", "\x1b[?1049;1$y\x1b[?1047;1$y"},
        {"\x1b[?47$p", "\x1b[?47;2$y"},
        {"\x1b[4$p", "\x1b[4;2$y"},
        {"\x1b[4h\x1b[4$p\x1b[4l\x1b[4$p", "\x1b[4;1$y\x1b[4;2$y"},
        {"\x1b[20$p\x1b[2$p\x1b[12$p\x1b[99$p", "\x1b[20;2$y\x1b[2;2$y\x1b[12;1$y\x1b[99;0$y"},
        {"\x1bP$qm\x1b\\", "\x1bP1$r0m\x1b\\"},
        {"\x1b[1;31;44m\x1bP$qm\x1b\\\x1b[m", "\x1bP1$r0;1;91;44m\x1b\\"},  // bold text in the bright colour
        {"\x1b[101;7;9;3;5;38;2;1;2;3m\x1bP$qm\x1b\\\x1b[m", "\x1bP1$r0;5;7;3;9;38:2::1:2:3;101m\x1b\\"},
        {"\x1b[21;38;5;200m\x1bP$qm\x1b\\\x1b[m", "\x1bP1$r0;21;38:5:200m\x1b\\"},
        {"\x1b[>q", "\x1bP>|Kestrune " KESTRUNE_VERSION "\x1b\\"},
        {"\x1b[>0q", "\x1bP>|Kestrune " KESTRUNE_VERSION "\x1b\\"},
        {"\x1b]12;?\x07", "\x1b]12;rgb:aaaa/bbbb/cccc\x07"},
    };
    for (const auto& c : cases) {
        r.replies.clear();
        t.feed(c.program);
        EXPECT_EQ(r.replies, c.reply) << ::testing::PrintToString(std::string(c.program));
    }
    // A reset forgets the insert mode.
    t.feed("\x1b[4h\x1b" "c");
    r.replies.clear();
    t.feed("\x1b[4$p");
    EXPECT_EQ(r.replies, "\x1b[4;2$y");
    EXPECT_TRUE(r.typed.empty());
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
    Recorder r(t);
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
            Recorder r(t);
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

TEST(TerminalEmulator, ASizeChangeEvenToTheSameSizeResetsTheScrollingMargins) {
    for (int rows : {12, 10}) {
        TerminalEmulator t(10, 20);
        t.feed("\x1b[1;5r\x1b[3;4H");
        t.resize(rows, 20);
        EXPECT_EQ(t.cursorRow(), 2);
        EXPECT_EQ(t.cursorCol(), 3);
        t.feed("\x1b[" + std::to_string(rows) + ";1H");
        for (int i = 0; i < rows + 3; ++i) t.feed("\r\n" + std::to_string(i));
        EXPECT_EQ(t.lineText(rows - 1), std::to_string(rows + 2)) << rows;
        EXPECT_EQ(t.lineText(0), std::to_string(3)) << rows;
    }
}

// A screen rebuilt from a replay: reset, the replay's size set (the same one here), then the
// replayed text from the top-left corner.
TEST(TerminalEmulator, AResetScreenTakesTheNextTextAtItsCorner) {
    TerminalEmulator t(10, 40);
    t.feed("$ echo hi\r\nhi\r\n$ ");
    ASSERT_EQ(t.cursorRow(), 2);
    t.reset();
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.cursorCol(), 0);
    t.resize(10, 40);
    t.feed("$ echo hi\r\nhi\r\n$ ");
    EXPECT_EQ(t.lineText(0), "$ echo hi");
    EXPECT_EQ(t.lineText(1), "hi");
    EXPECT_EQ(t.cursorRow(), 2);
    EXPECT_EQ(t.cursorCol(), 2);
}

TEST(TerminalEmulator, KeysFollowApplicationCursorModeAndBracketedPaste) {
    TerminalEmulator t(5, 20);
    Recorder r(t);
    t.sendKey(TerminalKey::up);
    t.feed("\x1b[?1h");  // application cursor keys
    t.sendKey(TerminalKey::up);
    t.sendKey(TerminalKey::f5);
    t.sendKey(TerminalKey::enter);
    EXPECT_EQ(r.typed, "\x1b[A\x1bOA\x1b[15~\r");
    r.typed.clear();
    t.paste("a\nb");
    EXPECT_EQ(r.typed, "a\rb");
    r.typed.clear();
    t.feed("\x1b[?2004h");
    t.paste("x\x1b[201~y");
    EXPECT_EQ(r.typed, "\x1b[200~xy\x1b[201~");
}

TEST(TerminalEmulator, TheKeypadSendsWhatXtermSendsInEitherKeypadMode) {
    TerminalEmulator t(5, 20);
    Recorder r(t);
    const TerminalKey keys[] = {TerminalKey::keypadEnter, TerminalKey::keypadPlus, TerminalKey::keypadMinus,
                                TerminalKey::keypadMultiply, TerminalKey::keypadDivide, TerminalKey::keypadBegin};
    auto typedFor = [&] {
        r.typed.clear();
        for (TerminalKey k : keys) t.sendKey(k);
        return r.typed;
    };
    EXPECT_EQ(typedFor(), "\r+-*/\x1b[E");
    t.feed("\x1b=");  // DECKPAM
    EXPECT_EQ(typedFor(), "\x1bOM\x1bOk\x1bOm\x1bOj\x1bOo\x1b[E");
    t.feed("\x1b[?1h");  // application cursor keys: the middle key is one of them
    EXPECT_EQ(typedFor(), "\x1bOM\x1bOk\x1bOm\x1bOj\x1bOo\x1bOE");
    t.feed("\x1b>\x1b[?1l");
    EXPECT_EQ(typedFor(), "\r+-*/\x1b[E");
    r.typed.clear();
    t.sendKey(TerminalKey::keypadBegin, {.shift = true});
    EXPECT_EQ(r.typed, "\x1b[1;2E");
    EXPECT_TRUE(r.replies.empty());
}

TEST(TerminalEmulator, MouseReportingWhenTheProgramAsks) {
    TerminalEmulator t(5, 20);
    Recorder r(t);
    t.mouseButton(1, true);
    EXPECT_TRUE(r.typed.empty());
    t.feed("\x1b[?1000h\x1b[?1006h");
    EXPECT_EQ(t.mouseMode(), TerminalMouseMode::click);
    t.mouseMove(2, 3);
    t.mouseButton(1, true);
    t.mouseButton(1, false);
    EXPECT_EQ(r.typed, "\x1b[<0;4;3M\x1b[<0;4;3m");
}

TEST(TerminalEmulator, TitleBellHyperlinksAndCursor) {
    TerminalEmulator t(5, 40);
    Recorder r(t);
    t.feed("\x1b]2;build: ok\x07\a");
    EXPECT_EQ(r.title, "build: ok");
    EXPECT_EQ(r.bells, 1);
    t.feed("see \x1b]8;;https://example.test/x\x1b\\docs\x1b]8;;\x1b\\ end");
    EXPECT_EQ(t.lineText(0), "see docs end");
    EXPECT_EQ(t.cell(0, 4).hyperlink, "https://example.test/x");
    EXPECT_EQ(t.cell(0, 7).hyperlink, "https://example.test/x");
    EXPECT_EQ(t.cell(0, 8).hyperlink, "");
    EXPECT_EQ(t.cell(0, 3).hyperlink, "");
    t.feed("\x1b[6 q\x1b[?25l");
    EXPECT_EQ(t.cursorShape(), TerminalCursorShape::bar);
    EXPECT_FALSE(t.cursorVisible());
}

TEST(TerminalEmulator, ClipboardWritesAreCappedAndNeverRead) {
    TerminalEmulator t(5, 40);
    Recorder r(t);
    t.setClipboardLimit(8);
    t.feed("\x1b]52;c;" + base64::encode("copied") + "\x07");
    EXPECT_EQ(r.clipboard, "copied");
    t.feed("\x1b]52;c;" + base64::encode("far too long for it") + "\x07");
    EXPECT_EQ(r.clipboard, "copied");
    t.feed("\x1b]52;c;?\x07");
    EXPECT_TRUE(r.replies.empty());
    t.setClipboardAllowed(false);
    t.feed("\x1b]52;c;" + base64::encode("other") + "\x07");
    EXPECT_EQ(r.clipboard, "copied");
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

// Live output and the daemon's mark of the size the screen already has, read at once: the rows
// the output changed are told all the same, or its view would go on showing them as they were.
TEST(TerminalEmulator, ASizeMarkOfTheSameSizeKeepsTheDamageOfTheOutputBeforeIt) {
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "fed on another thread" : "fed here");
        TerminalEmulator t(10, 20);
        t.setFollowsSizeMarks(true);
        std::vector<std::pair<int, int>> damage;
        t.callbacks().damage = [&](int a, int b) { damage.emplace_back(a, b); };
        const std::string read = "mark-42\r\n$ " + ptySizeMark(10, 20);
        if (queued) {
            t.feedQueued(read);
            t.deliverQueued();
        } else {
            t.feed(read);
        }
        EXPECT_EQ(t.lineText(1), "$");
        int first = 10, end = 0;
        for (auto [a, b] : damage) first = std::min(first, a), end = std::max(end, b);
        EXPECT_LE(first, 0);
        EXPECT_GE(end, 2);
    }
}

// The tab stop report (DECTABSR) tells the stops HT goes to, whatever set or cleared them, as
// xterm reports them (less its stop past the last column); DECRSPS puts a report's stops back.
TEST(TerminalEmulator, TabStopsAreReportedAndRestoredAsXtermDoes) {
    const std::string everyEight = "1/9/17/25/33/41/49/57/65/73";
    struct Case {
        const char* what;
        std::string program;
        std::string stops;
    } cases[] = {
        {"the default", "", everyEight},
        {"set and cleared one by one", "\x1b[3g\x1b[1;1H\x1bH\x1b[1;5H\x1bH\x1b[1;80H\x1bH\x1b[1;5H\x1b[g\x1b[1;9H\x1bH", "1/9/80"},
        {"all cleared by TBC 5", "\x1b[5g", ""},
        {"restored, a column past the screen left out", "\x1b[3g\x1bP2$t3/7/100\x1b\\", "3/7"},
        {"restored from an empty list", "\x1bP2$t\x1b\\", ""},
        {"the list ends at anything but a column", "\x1bP2$t5/x/12\x1b\\", "5"},
        {"restored after other stops", "\x1b[3g\x1b[1;5H\x1bH\x1bP2$t" + everyEight + "\x1b\\", everyEight},
        {"a hard reset", "\x1b[3g\x1b" "c", everyEight},
        {"a soft reset keeps them", "\x1b[3g\x1b[!p", ""},
    };
    for (const auto& c : cases)
        for (bool bytewise : {false, true}) {
            const std::string label = std::string(c.what) + (bytewise ? ", a byte at a time" : "");
            TerminalEmulator t(24, 80);
            Recorder r(t);
            const std::string program = c.program + "\x1b[2$w";
            if (bytewise)
                for (char ch : program) t.feed(std::string_view(&ch, 1));
            else
                t.feed(program);
            EXPECT_EQ(r.replies, "\x1bP2$u" + c.stops + "\x1b\\") << label;
            // HT from the first column stops at each, then at the last column.
            std::vector<int> expected, walked;
            for (size_t at = 0; at < c.stops.size();) {
                size_t slash = c.stops.find('/', at);
                if (slash == std::string::npos) slash = c.stops.size();
                if (int stop = std::stoi(c.stops.substr(at, slash - at)); stop > 1) expected.push_back(stop);
                at = slash + 1;
            }
            if (expected.empty() || expected.back() != 80) expected.push_back(80);
            t.feed("\x1b[3;1H");
            for (int last = 1; walked.size() < 90;) {
                t.feed("\t");
                const int col = t.cursorCol() + 1;
                if (col == last) break;
                walked.push_back(last = col);
            }
            EXPECT_EQ(walked, expected) << label;
        }
}

// DECRSPS leaves the cursor where it was, also under origin mode, and a back tab (CBT) then
// counts the stops put back: vttest's back-tab screen after its tab stop test.
TEST(TerminalEmulator, RestoringTabStopsKeepsTheCursorAndBackTabsCountThem) {
    TerminalEmulator t(24, 80);
    t.feed("\x1b[5;33H\x1bP2$t3/7\x1b\\X");
    EXPECT_EQ(t.lineText(4), std::string(32, ' ') + "X");
    t.feed("\x1b[3;10r\x1b[?6h\x1b[2;4H\x1bP2$t1/9/17/25/33/41/49/57/65/73\x1b\\Y\x1b[?6l\x1b[r");
    EXPECT_EQ(t.lineText(3), "   Y");
    t.feed("\x1b[3g");
    for (int c = 1; c <= 80; c += 4) t.feed("\x1b[1;" + std::to_string(c) + "H\x1bH");
    t.feed("\x1bP2$t1/9/17/25/33/41/49/57/65/73\x1b\\\x1b[2J");
    t.feed("\x1b[1;80H\x1b[11Z*");
    for (int n = 1; n <= 10; ++n) t.feed("\x1b[1;80H\x1b[" + std::to_string(n) + "Z" + std::to_string(11 - n));
    EXPECT_EQ(t.lineText(0), "1       2       3       4       5       6       7       8       9       10");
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
