// What the screen tells its program and sends for keys: replies, key report modes, queries,
// the mouse, the title, the clipboard and tab stops.
#include <gtest/gtest.h>

#include "KestruneVersion.h"
#include "Platform/TerminalEmulator.h"
#include "Support/Base64.h"
#include "TerminalEmulatorTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using testing::EmulatorRecorder;

TEST(TerminalEmulator, RepliesAreToldApartFromTypedInput) {
    TerminalEmulator t(10, 40);
    EmulatorRecorder r(t);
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
    EmulatorRecorder r(t);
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

TEST(TerminalEmulator, KeyReportModesAndColourQueriesAreAnswered) {
    TerminalEmulator t(10, 40);
    EmulatorRecorder r(t);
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
    EmulatorRecorder r2(again);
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
        EmulatorRecorder r(t);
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
    EmulatorRecorder r(t);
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
    EmulatorRecorder r(t);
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

TEST(TerminalEmulator, KeysFollowApplicationCursorModeAndBracketedPaste) {
    TerminalEmulator t(5, 20);
    EmulatorRecorder r(t);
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
    EmulatorRecorder r(t);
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
    EmulatorRecorder r(t);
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
    EmulatorRecorder r(t);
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
    EmulatorRecorder r(t);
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
            EmulatorRecorder r(t);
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

}  // namespace
}  // namespace kestrune
