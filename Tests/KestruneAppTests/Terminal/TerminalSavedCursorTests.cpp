// The saved cursor as xterm keeps it: one per screen, put back by DECRC, SCORC and the 1048 and
// 1049 modes with its pen, protection and origin mode, and nothing saved puts back the home
// position and the default pen. Each row's answers are what xterm 379 (TERM=xterm-256color, 24×80)
// answered to the same bytes and the same queries.
#include <gtest/gtest.h>

#include "Platform/TerminalEmulator.h"

namespace kestrune {
namespace {

std::string at(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

// The cursor report, the pen, the protection, origin mode, the alternate screen and the caret's
// visibility, in that order.
const std::string kQueries = "\x1b[6n\x1bP$qm\x1b\\\x1bP$q\"q\x1b\\\x1b[?6$p\x1b[?47$p\x1b[?25$p";

struct Answers {
    std::string cursor, pen = "0", protection = "0";
    bool origin = false, alternate = false, caretShown = true;
    std::string replies() const {
        return "\x1b[" + cursor + "R\x1bP1$r" + pen + "m\x1b\\\x1bP1$r" + protection + "\"q\x1b\\\x1b[?6;" + (origin ? "1" : "2") +
               "$y\x1b[?47;" + (alternate ? "1" : "2") + "$y\x1b[?25;" + (caretShown ? "1" : "2") + "$y";
    }
};

TEST(TerminalSavedCursor, ComesBackAsXtermPutsItBack) {
    const std::string E = "\x1b";
    struct Case {
        const char* what;
        std::string output;
        Answers answers;
    } cases[] = {
        // vttest's three alternate-screen tests.
        {"47: the primary screen's, past a save on the alternate one",
         at(7, 5) + E + "7" + at(22, 1) + E + "[?47h" + at(15, 7) + E + "7" + at(22, 1) + E + "[?47l" + E + "8", {"7;5"}},
        {"1047: 1048 saves over DECSC, the alternate screen's save is its own",
         at(7, 5) + E + "7" + at(9, 7) + E + "[?1048h" + at(22, 1) + E + "[?1047h" + at(15, 7) + E + "7" + at(22, 1) + E +
             "[?1047l" + E + "8" + E + "[?1048l",
         {"9;7"}},
        {"1049: the place it saved", at(7, 5) + E + "7" + at(22, 1) + E + "[?1049h" + at(12, 1) + E + "#8" + at(22, 1) + E + "[?1049l" + E + "8",
         {"22;1"}},
        // One per screen.
        {"nothing saved on the alternate screen", E + "[1;31m" + at(5, 5) + E + "7" + E + "[m" + E + "[?47h" + at(3, 3) + E + "8",
         {"1;1", "0", "0", false, true}},
        {"the alternate screen's kept across 47", at(3, 3) + E + "[1m" + E + "[?47h" + E + "7" + E + "[m" + E + "[?47l" + at(9, 9) + E +
             "[?47h" + at(1, 1) + E + "8",
         {"3;3", "0;1", "0", false, true}},
        {"the alternate screen's kept across 1047", E + "[?1047h" + at(3, 3) + E + "7" + E + "[?1047l" + E + "[?1047h" + at(1, 1) + E + "8",
         {"3;3", "0", "0", false, true}},
        {"the alternate screen's kept across 1049", E + "[?1049h" + at(3, 3) + E + "7" + E + "[?1049l" + E + "[?1049h" + at(1, 1) + E + "8",
         {"3;3", "0", "0", false, true}},
        {"the primary screen's after a save on the alternate one",
         at(5, 6) + E + "7" + E + "[?47h" + at(3, 3) + E + "7" + E + "[?47l" + at(1, 1) + E + "8", {"5;6"}},
        {"leaving 1049 after a save on the alternate screen", at(5, 6) + E + "[?1049h" + at(3, 3) + E + "7" + at(8, 8) + E + "[?1049l",
         {"5;6"}},
        {"1049 saves over DECSC", at(5, 6) + E + "7" + at(7, 8) + E + "[?1049h" + E + "[?1049l" + at(1, 1) + E + "8", {"7;8"}},
        {"1049 on the alternate screen saves there", E + "[?47h" + at(4, 4) + E + "[?1049h" + at(2, 2) + E + "[?1049l", {"1;1"}},
        {"1049 twice", at(5, 6) + E + "[?1049h" + at(3, 3) + E + "[?1049h" + at(2, 2) + E + "[?1049l", {"5;6"}},
        {"1049 on the alternate screen, then 47 out",
         at(6, 6) + E + "7" + E + "[?47h" + at(4, 4) + E + "[?1049h" + at(2, 2) + E + "[?47l" + at(1, 1) + E + "8", {"6;6"}},
        {"1048 saved on the primary screen, put back on the alternate one",
         at(5, 6) + E + "[?1048h" + E + "[?47h" + at(3, 3) + E + "[?1048l", {"1;1", "0", "0", false, true}},
        {"leaving 47 keeps the cursor; DECRC puts the primary's back", at(4, 4) + E + "7" + at(2, 2) + E + "[?47l" + E + "8", {"4;4"}},
        {"leaving 1047", at(4, 4) + E + "7" + E + "[?1047h" + at(2, 2) + E + "[?1047l" + E + "8", {"4;4"}},
        // What resets forget, and nothing saved.
        {"a hard reset forgets it", E + "[1m" + at(5, 5) + E + "7" + E + "c" + at(3, 3) + E + "8", {"1;1"}},
        {"a soft reset forgets it", E + "[1m" + at(5, 5) + E + "7" + E + "[!p" + at(3, 3) + E + "8", {"1;1"}},
        {"nothing saved: home and the default pen", E + "[1;31m" + at(5, 5) + E + "8", {"1;1"}},
        {"nothing saved, in origin mode: origin mode off", E + "[3;6r" + E + "[?6h" + at(2, 2) + E + "8", {"1;1"}},
        {"the harness's input: a reset, then nothing saved in origin mode",
         E + "c" + E + "[?47l" + E + "8" + E + "[?47l" + E + "[?6h\x0f" + E + "[r" + E + "[3;6r" + E + "[1\"q" + E + "8", {"1;1"}},
        // What it holds.
        {"origin mode, and the place inside the margins", E + "[3;6r" + E + "[?6h" + at(2, 2) + E + "7" + E + "[?6l" + at(1, 1) + E + "8",
         {"2;2", "0", "0", true}},
        {"origin mode off", E + "[3;6r" + at(2, 2) + E + "7" + E + "[?6h" + at(2, 2) + E + "8", {"2;2"}},
        {"origin mode with left and right margins",
         E + "[?69h" + E + "[3;6r" + E + "[5;20s" + E + "[?6h" + at(2, 3) + E + "7" + E + "[?6l" + at(1, 1) + E + "8", {"2;3", "0", "0", true}},
        {"the pen", E + "[1;4;31;42m" + E + "7" + E + "[m" + E + "8", {"1;1", "0;1;4;91;42"}},
        {"a 256-colour and an RGB pen", E + "[38;5;100;48;2;1;2;3m" + E + "7" + E + "[m" + E + "8", {"1;1", "0;38:5:100;48:2::1:2:3"}},
        {"the protection", E + "[1\"q" + E + "7" + E + "[0\"q" + E + "8", {"1;1", "0", "1"}},
        {"not the caret hidden after it", E + "7" + E + "[?25l" + E + "8", {"1;1", "0", "0", false, false, false}},
        {"not the caret shown after it", E + "[?25l" + E + "7" + E + "[?25h" + E + "8", {"1;1"}},
        {"a row written to its end", at(1, 79) + "A" + E + "7" + at(5, 5) + E + "8" + "x", {"1;80"}},
        // SCOSC and SCORC are DECSC and DECRC, parameters or not, unless DECLRMM makes CSI s the margins.
        {"SCOSC and SCORC", at(5, 6) + E + "[s" + at(1, 1) + E + "[u", {"5;6"}},
        {"SCORC on the other screen", at(5, 6) + E + "[s" + E + "[?47h" + at(3, 3) + E + "[u", {"1;1", "0", "0", false, true}},
        {"SCOSC with parameters", at(5, 6) + E + "[2;5s" + at(1, 1) + E + "[u", {"5;6"}},
        {"SCORC with parameters", at(5, 6) + E + "[s" + at(1, 1) + E + "[5u", {"5;6"}},
        {"CSI s under DECLRMM sets the margins", at(5, 6) + E + "[?69h" + E + "[s" + at(1, 1) + E + "[u", {"1;1"}},
        {"DECSC under DECLRMM", at(5, 6) + E + "[?69h" + E + "7" + at(1, 1) + E + "8", {"5;6"}},
    };
    for (const auto& c : cases)
        for (bool bytewise : {false, true})
            for (bool direct : {true, false}) {
                TerminalEmulator t(24, 80);
                t.setDirectText(direct);
                std::string replies;
                t.callbacks().output = [&](std::string_view bytes, bool reply) {
                    if (reply) replies.append(bytes);
                };
                if (bytewise)
                    for (char ch : c.output) t.feed(std::string_view(&ch, 1));
                else
                    t.feed(c.output);
                t.feed(kQueries);
                EXPECT_EQ(replies, c.answers.replies())
                    << c.what << (bytewise ? ", a byte at a time" : "") << (direct ? "" : ", libvterm reading every byte");
            }
}

// The character sets come back with the screen's own saved cursor, and what a screen saved keeps
// to its lines when the screen shrinks under it.
TEST(TerminalSavedCursor, CharacterSetsAndLinesComeBackWithTheScreensCursor) {
    const std::string line = "\xe2\x94\x80";  // 'q' in the line-drawing set
    {
        TerminalEmulator t(5, 20);
        t.feed("\x1b(0\x1b" "7\x1b(B\x1b[?47h\x1b" "8q\x1b[?47l\x1b(B\x1b" "8q");
        EXPECT_EQ(t.lineText(0), line);  // the primary screen's sets
        t.feed("\x1b[?47h");
        EXPECT_EQ(t.lineText(0), "");
        t.feed("\x1b(0\x1b[2;1H\x1b" "7\x1b(B\x1b[?47l\x1b[?47h\x1b" "8q");
        EXPECT_EQ(t.lineText(1), line);  // the alternate screen's, its own
    }
    for (bool alternate : {false, true}) {
        // Saved on line "c" (by DECSC, or on entering the alternate screen); the screen loses
        // two lines off its top into scroll-back, then gets them back.
        TerminalEmulator t(5, 20);
        t.feed("a\r\nb\r\nc\r\nd\r\ne\x1b[3;2H");
        t.feed(alternate ? "\x1b[?1049h" : "\x1b" "7");
        t.resize(3, 20);
        t.feed(alternate ? "\x1b[?1049l" : "\x1b[H\x1b" "8");
        EXPECT_EQ(t.lineText(t.cursorRow()), "c") << alternate;
        EXPECT_EQ(t.cursorCol(), 1) << alternate;
        t.feed("\x1b[H\x1b" "7");
        t.resize(5, 20);
        t.feed("\x1b[5;5H\x1b" "8");
        EXPECT_EQ(t.lineText(t.cursorRow()), "c") << alternate;
        EXPECT_EQ(t.cursorRow(), 2) << alternate;
    }
}

}  // namespace
}  // namespace kestrune
