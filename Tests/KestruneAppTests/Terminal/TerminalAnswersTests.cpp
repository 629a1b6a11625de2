// Queries answered as xterm answers them. Each row's answer is what xterm 379 (TERM=xterm-256color,
// at the row's size, under Xvfb) answered to the same bytes, unless a row keeps its own and says
// why; every row is answered alike by the direct path and by libvterm reading every byte, whole
// and a byte at a time.
#include <optional>
#include <string>
#include <gtest/gtest.h>

#include "Platform/TerminalEmulator.h"

namespace kestrune {
namespace {

// Each row feeds a program to a new terminal and compares all it sends back as one string. In
// "margins set", CSI 3;8 r sets the margins to rows 3 to 8, the DCS $q r request asks for them,
// and the answer is DCS 1$r, then 3;8r. The 1 marks a request that was understood; the "not known"
// rows expect 0$r and nothing after it.
TEST(TerminalAnswers, QueriesAreAnsweredAsXtermAnswersThem) {
    struct Case {
        const char* what;
        int rows, cols;
        // A hex escape takes in every hex digit after it, so a literal is split where such a
        // character follows: RIS is written "\x1b" "c", since "\x1bc" would be read as one escape.
        // The string is built from a plain literal, so it would end at the first NUL byte.
        std::string program;
        // All answers to the program, joined in the order they are sent. An empty string means
        // that nothing may be sent, as for DA3 with 1.
        std::string xterm;
        // Left out, it means the xterm answer holds. It is optional rather than an empty string
        // because silence is an answer too: after the level is set to 1 xterm says nothing, while
        // ours still reports 64;1.
        std::optional<std::string> ours = {};  // where ours is kept different
    } cases[] = {
        {"DECXCPR at home", 24, 80, "\x1b[?6n", "\x1b[?1;1;1R"},
        {"DECXCPR", 24, 80, "\x1b[4;7H\x1b[?6n", "\x1b[?4;7;1R"},
        {"DECXCPR under origin mode", 24, 80, "\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[?6n", "\x1b[?2;3;1R"},
        {"DA3", 24, 80, "\x1b[=c", "\x1bP!|00000000\x1b\\"},
        {"DA3 with 0", 24, 80, "\x1b[=0c", "\x1bP!|00000000\x1b\\"},
        {"DA3 with 1 is not answered", 24, 80, "\x1b[=1c", ""},
        {"the pen", 24, 80, "\x1bP$qm\x1b\\", "\x1bP1$r0m\x1b\\"},
        {"a bold red pen", 24, 80, "\x1b[1;31m\x1bP$qm\x1b\\", "\x1bP1$r0;1;91m\x1b\\"},
        {"the margins", 24, 80, "\x1bP$qr\x1b\\", "\x1bP1$r1;24r\x1b\\"},
        {"margins set", 24, 80, "\x1b[3;8r\x1bP$qr\x1b\\", "\x1bP1$r3;8r\x1b\\"},
        {"left and right margins", 24, 80, "\x1bP$qs\x1b\\", "\x1bP1$r1;80s\x1b\\"},
        {"left and right margins set", 24, 80, "\x1b[?69h\x1b[5;20s\x1bP$qs\x1b\\", "\x1bP1$r5;20s\x1b\\"},
        {"DECSCA", 24, 80, "\x1bP$q\"q\x1b\\", "\x1bP1$r0\"q\x1b\\"},
        {"DECSCA set", 24, 80, "\x1b[1\"q\x1bP$q\"q\x1b\\", "\x1bP1$r1\"q\x1b\\"},
        {"the conformance level", 24, 80, "\x1bP$q\"p\x1b\\", "\x1bP1$r64;1\"p\x1b\\"},
        // DECSCL is not followed: the terminal stays at level 4 with 7-bit controls, and says so.
        {"the level set to 2", 24, 80, "\x1b[62;1\"p\x1bP$q\"p\x1b\\", "\x1bP1$r62;1\"p\x1b\\", "\x1bP1$r64;1\"p\x1b\\"},
        {"the level set to 4 with 8-bit controls", 24, 80, "\x1b[64;0\"p\x1bP$q\"p\x1b\\", "\x90" "1$r64;0\"p\x9c", "\x1bP1$r64;1\"p\x1b\\"},
        {"the level set to 1", 24, 80, "\x1b[61\"p\x1bP$q\"p\x1b\\", "", "\x1bP1$r64;1\"p\x1b\\"},
        // The caret is a steady block until a program asks for another.
        {"the caret", 24, 80, "\x1bP$q q\x1b\\", "\x1bP1$r2 q\x1b\\"},
        {"the caret set to 0", 24, 80, "\x1b[0 q\x1bP$q q\x1b\\", "\x1bP1$r1 q\x1b\\"},
        {"the caret set to 1", 24, 80, "\x1b[1 q\x1bP$q q\x1b\\", "\x1bP1$r1 q\x1b\\"},
        {"the caret set to 2", 24, 80, "\x1b[2 q\x1bP$q q\x1b\\", "\x1bP1$r2 q\x1b\\"},
        {"the caret set to 3", 24, 80, "\x1b[3 q\x1bP$q q\x1b\\", "\x1bP1$r3 q\x1b\\"},
        {"the caret set to 4", 24, 80, "\x1b[4 q\x1bP$q q\x1b\\", "\x1bP1$r4 q\x1b\\"},
        {"the caret set to 5", 24, 80, "\x1b[5 q\x1bP$q q\x1b\\", "\x1bP1$r5 q\x1b\\"},
        {"the caret set to 6", 24, 80, "\x1b[6 q\x1bP$q q\x1b\\", "\x1bP1$r6 q\x1b\\"},
        {"the caret blinking by mode 12", 24, 80, "\x1b[?12h\x1bP$q q\x1b\\", "\x1bP1$r1 q\x1b\\"},
        {"the caret steady by mode 12", 24, 80, "\x1b[?12l\x1bP$q q\x1b\\", "\x1bP1$r2 q\x1b\\"},
        {"the caret after RIS", 24, 80, "\x1b[5 q\x1b" "c\x1bP$q q\x1b\\", "\x1bP1$r2 q\x1b\\"},
        {"the caret after DECSTR", 24, 80, "\x1b[5 q\x1b[!p\x1bP$q q\x1b\\", "\x1bP1$r2 q\x1b\\"},
        {"mode 12", 24, 80, "\x1b[?12$p", "\x1b[?12;2$y"},
        {"mode 12 set", 24, 80, "\x1b[?12h\x1b[?12$p", "\x1b[?12;1$y"},
        {"mode 12 after a blinking caret", 24, 80, "\x1b[1 q\x1b[?12$p", "\x1b[?12;1$y"},
        // DECSLPP and DECSCPP say what those controls could set: no fewer than 24 lines, and 80
        // or 132 columns as DECCOLM was set (the pane's width stays its own).
        {"the page lines", 24, 80, "\x1bP$qt\x1b\\", "\x1bP1$r24t\x1b\\"},
        {"the columns", 24, 80, "\x1bP$q$|\x1b\\", "\x1bP1$r80$|\x1b\\"},
        {"the screen lines", 24, 80, "\x1bP$q*|\x1b\\", "\x1bP1$r24*|\x1b\\"},
        {"DECCOLM without mode 40 is ignored", 24, 80, "\x1b[5;5H\x1b[?3h\x1b[6n\x1b[?3$p\x1bP$q$|\x1b\\", "\x1b[5;5R\x1b[?3;2$y\x1bP1$r80$|\x1b\\"},
        {"DECCOLM allowed homes the cursor", 24, 80, "\x1b[?40h\x1b[5;5H\x1b[?3h\x1b[6n\x1b[?3$p\x1bP$q$|\x1b\\\x1bP$qt\x1b\\\x1bP$q*|\x1b\\", "\x1b[1;1R\x1b[?3;1$y\x1bP1$r132$|\x1b\\\x1bP1$r24t\x1b\\\x1bP1$r24*|\x1b\\"},
        {"DECCOLM reset", 24, 80, "\x1b[?40h\x1b[?3h\x1b[5;5H\x1b[?3l\x1b[6n\x1b[?3$p\x1bP$q$|\x1b\\", "\x1b[1;1R\x1b[?3;2$y\x1bP1$r80$|\x1b\\"},
        {"DECCOLM after RIS", 24, 80, "\x1b[?40h\x1b[?3h\x1b" "c\x1b[?3$p\x1bP$q$|\x1b\\", "\x1b[?3;2$y\x1bP1$r80$|\x1b\\"},
        {"DECCOLM after DECSTR", 24, 80, "\x1b[?40h\x1b[?3h\x1b[!p\x1b[?3$p\x1bP$q$|\x1b\\", "\x1b[?3;1$y\x1bP1$r132$|\x1b\\"},
        {"DECCOLM once mode 40 is off", 24, 80, "\x1b[?40h\x1b[?3h\x1b[?40l\x1b[?3l\x1b[?3$p\x1bP$q$|\x1b\\", "\x1b[?3;1$y\x1bP1$r132$|\x1b\\"},
        {"mode 40", 24, 80, "\x1b[?40$p", "\x1b[?40;2$y"},
        {"mode 40 set, and kept by RIS", 24, 80, "\x1b[?40h\x1b[?40$p\x1b" "c\x1b[?40$p\x1b[?40l", "\x1b[?40;1$y\x1b[?40;1$y"},
        {"not known: $}", 24, 80, "\x1bP$q$}\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: $~", 24, 80, "\x1bP$q$~\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: *x", 24, 80, "\x1bP$q*x\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: x", 24, 80, "\x1bP$qx\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: >m", 24, 80, "\x1bP$q>m\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: =m", 24, 80, "\x1bP$q=m\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: +q", 24, 80, "\x1bP$q+q\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: #q", 24, 80, "\x1bP$q#q\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: $q", 24, 80, "\x1bP$q$q\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: !p", 24, 80, "\x1bP$q!p\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: %q", 24, 80, "\x1bP$q%q\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: *r", 24, 80, "\x1bP$q*r\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: +r", 24, 80, "\x1bP$q+r\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: &u", 24, 80, "\x1bP$q&u\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: @", 24, 80, "\x1bP$q@\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: -q", 24, 80, "\x1bP$q-q\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: )|", 24, 80, "\x1bP$q)|\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: n", 24, 80, "\x1bP$qn\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: \"t", 24, 80, "\x1bP$q\"t\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: *q", 24, 80, "\x1bP$q*q\x1b\\", "\x1bP0$r\x1b\\"},
        {"not known: $s", 24, 80, "\x1bP$q$s\x1b\\", "\x1bP0$r\x1b\\"},
        {"the page lines of a small screen", 10, 40, "\x1bP$qt\x1b\\", "\x1bP1$r24t\x1b\\"},
        {"the columns of a narrow screen", 10, 40, "\x1bP$q$|\x1b\\", "\x1bP1$r80$|\x1b\\"},
        {"the screen lines of a small screen", 10, 40, "\x1bP$q*|\x1b\\", "\x1bP1$r10*|\x1b\\"},
        {"the margins of a small screen", 10, 40, "\x1bP$qr\x1b\\", "\x1bP1$r1;10r\x1b\\"},
        {"the left and right margins of a narrow screen", 10, 40, "\x1bP$qs\x1b\\", "\x1bP1$r1;40s\x1b\\"},
        // xterm tells the last row's index, a line short of the page: sent back, that would
        // shrink the page. Ours tells the page.
        {"the page lines of a tall screen", 30, 100, "\x1bP$qt\x1b\\", "\x1bP1$r29t\x1b\\", "\x1bP1$r30t\x1b\\"},
        {"the screen lines of a tall screen", 30, 100, "\x1bP$q*|\x1b\\", "\x1bP1$r30*|\x1b\\"},
        {"the columns of a wide screen", 30, 100, "\x1bP$q$|\x1b\\", "\x1bP1$r80$|\x1b\\"},
    };
    // Four runs for a row: whole and bytewise, each with the direct path on and off. A row
    // therefore passes only if neither the cutting of the input nor the path changes the answer.
    for (const Case& c : cases)
        for (bool bytewise : {false, true})
            for (bool direct : {true, false}) {
                // New for each run, because a reset would not clear everything: the row for mode
                // 40 shows it still set after RIS. Left over, it would let a later DECCOLM through
                // that should be ignored.
                TerminalEmulator t(c.rows, c.cols);
                // Set before the first byte, so that one setting holds for the whole program.
                t.setDirectText(direct);
                // Gathers across calls, since one program may ask several things: "DECCOLM reset"
                // expects a cursor report, a mode report and the columns, in that order.
                std::string replies;
                t.callbacks().output = [&](std::string_view bytes, bool reply) {
                    // Output not flagged as a reply is left out of the comparison. The bytes are
                    // copied at once, so the view is not needed after the call.
                    if (reply) replies.append(bytes);
                };
                // Bytewise feeding cuts every sequence at every place: CSI ? 6 n comes in five
                // calls, so the parser has to keep its state between them. Each view covers only
                // the loop's own character and is good for that one call.
                if (bytewise)
                    for (char ch : c.program) t.feed(std::string_view(&ch, 1));
                else
                    t.feed(c.program);
                // The match is exact, so a missing, extra or reordered answer fails. The message
                // names the row and adds the feeding and the path only where they differ from a
                // whole program on the direct path.
                EXPECT_EQ(replies, c.ours.value_or(c.xterm))
                    << c.what << (bytewise ? ", a byte at a time" : "") << (direct ? "" : ", libvterm reading every byte");
            }
}

}  // namespace
}  // namespace kestrune
