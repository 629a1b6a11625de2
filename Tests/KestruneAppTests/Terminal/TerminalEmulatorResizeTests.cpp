// The screen across size changes and replays: lines cut and brought back, the daemon's size
// marks, the screen behind a full-screen program.
#include <gtest/gtest.h>

#include "DaemonWire/PTYSizeMark.h"
#include "Platform/TerminalEmulator.h"
#include "TerminalEmulatorTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using testing::EmulatorRecorder;
using testing::terminalFixture;


TEST(TerminalEmulator, ResizeKeepsTextAndPullsBackScrolledLines) {
    TerminalEmulator t(3, 20);
    t.feed(terminalFixture("resize.bin"));  // four lines, the last without a line feed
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
    auto screen = [](const TerminalEmulator& t, const EmulatorRecorder& r) {
        std::string s = std::to_string(t.rows()) + "x" + std::to_string(t.cols()) + " at " +
                        std::to_string(t.cursorRow()) + "," + std::to_string(t.cursorCol()) + " title " + t.title() +
                        " replies " + r.replies + "\n";
        for (int row = 0; row < t.rows(); ++row) s += t.lineText(row) + "\n";
        return s;
    };
    for (const auto& c : cases) {
        const std::string stream = c.program.substr(0, c.markAt) + mark + c.program.substr(c.markAt);
        TerminalEmulator live(24, 80), replayed(24, 80);
        EmulatorRecorder liveHeard(live), replayHeard(replayed);
        live.feed(c.program);
        replayed.feedWithoutReplies(c.program.substr(0, c.unitEnd));
        replayed.resize(10, 100);
        replayed.feedWithoutReplies(c.program.substr(c.unitEnd));
        const std::string liveScreen = screen(live, liveHeard), replayScreen = screen(replayed, replayHeard);
        for (size_t cut = 0; cut <= stream.size(); ++cut) {
            TerminalEmulator t(24, 80), r(24, 80);
            EmulatorRecorder tHeard(t), rHeard(r);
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

}  // namespace
}  // namespace kestrune
