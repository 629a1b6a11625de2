// Text written into the cells without libvterm must leave the screen, the cursor and libvterm's
// own state (a wrap still to come, the glyph a REP repeats or a combining mark joins) exactly as
// libvterm reading every byte leaves them: the same output through both, whole and in pieces.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Platform/TerminalEmulator.h"

namespace kestrune {
namespace {

struct CellScreen {
    std::vector<std::vector<TerminalCell>> rows;  // scroll-back, then the screen
    int cursorRow = 0, cursorCol = 0;
    bool operator==(const CellScreen&) const = default;
};

CellScreen cellScreenOf(const TerminalEmulator& t) {
    CellScreen s;
    for (int row = -static_cast<int>(t.scrollbackCount()); row < t.rows(); ++row) {
        s.rows.emplace_back();
        t.rowCells(row, s.rows.back());
    }
    s.cursorRow = t.cursorRow();
    s.cursorCol = t.cursorCol();
    return s;
}

// Where two screens first differ, as text.
std::string firstCellDifference(const CellScreen& a, const CellScreen& b) {
    if (a.rows.size() != b.rows.size()) return "rows " + std::to_string(a.rows.size()) + " vs " + std::to_string(b.rows.size());
    for (size_t r = 0; r < a.rows.size(); ++r)
        for (size_t c = 0; c < a.rows[r].size() && c < b.rows[r].size(); ++c)
            if (!(a.rows[r][c] == b.rows[r][c])) {
                std::string what = "row " + std::to_string(r) + " col " + std::to_string(c) + ":";
                auto chars = [](const TerminalCell& cell) {
                    std::string out;
                    for (char32_t ch : cell.chars) out += " U+" + std::to_string(static_cast<uint32_t>(ch));
                    return out + (cell.bold ? " bold" : "") + " fg " + std::to_string(cell.foreground.red) + "," +
                           std::to_string(cell.foreground.green) + "," + std::to_string(cell.foreground.blue) +
                           (cell.foreground.isDefault ? " default" : "");
                };
                return what + chars(a.rows[r][c]) + " vs" + chars(b.rows[r][c]);
            }
    return "cursor " + std::to_string(a.cursorRow) + "," + std::to_string(a.cursorCol) + " vs " + std::to_string(b.cursorRow) +
           "," + std::to_string(b.cursorCol);
}

// After the output: a combining mark (joins the last glyph), a REP of it, then a letter (which
// wraps first where a wrap was still to come).
const std::string kStateProbe = "\xcc\x81\x1b[2bQ";

// The output through libvterm alone and through the direct path, whole, and in pieces of every
// size from 1 to 13 bytes in turn (libvterm's own reading depends on where its writes end: text
// after a UTF-8 character in the same write is not mapped by the character set); each compared
// after the output and again after the probe.
void expectSameAsLibvterm(const std::string& output, int rows, int cols, const std::string& name) {
    for (bool inPieces : {false, true}) {
        TerminalEmulator reference(rows, cols, 50), direct(rows, cols, 50);
        reference.setDirectText(false);
        for (TerminalEmulator* t : {&reference, &direct}) {
            if (!inPieces) t->feed(output);
            for (size_t at = 0, size = 1; inPieces && at < output.size(); at += size, size = size % 13 + 1)
                t->feed(output.substr(at, size));
        }
        const std::string how = name + (inPieces ? " in pieces" : "");
        EXPECT_TRUE(cellScreenOf(direct) == cellScreenOf(reference)) << how << ": " << firstCellDifference(cellScreenOf(direct), cellScreenOf(reference));
        for (TerminalEmulator* t : {&reference, &direct}) t->feed(kStateProbe);
        EXPECT_TRUE(cellScreenOf(direct) == cellScreenOf(reference))
            << how << ", probed: " << firstCellDifference(cellScreenOf(direct), cellScreenOf(reference));
    }
}

TEST(TerminalDirectText, EachCaseLeavesWhatLibvtermLeaves) {
    const std::string wide = "\xe6\x97\xa5";  // 日
    struct Case {
        const char* name;
        std::string output;
    } cases[] = {
        {"a row filled to its last column, then more", std::string(20, 'a') + "next" + std::string(16, 'b') + "\r\nend"},
        {"a row filled by words in changing colours",
         "\x1b[38;5;1mabcde\x1b[38;5;2mfghij\x1b[38;2;9;8;7mklmno\x1b[38;5;3mpqrst\x1b[38;5;4muvwx"},
        {"a colour taken, then a sequence libvterm reads", "\x1b[38;5;1mabcd\x1b[38;5;2m\x1b[1mefgh\x1b[0m ijkl"},
        {"no wrap", "\x1b[?7l" + std::string(25, 'x') + "yz\x1b[?7h\r\nwrapping again " + std::string(10, 'w')},
        {"insert mode", "0123456789\r\x1b[4habcd\x1b[4lefgh"},
        {"line drawing and the UK set", "\x1b(0lqqqk\x1b(B plain \x1b)A\x0e#abc\x0f#abc\x1b)B"},
        {"protected text", "\x1b[1\"qkeep this\x1b[0\"q gone\x1b[?2K\r\n\x1b[1\"qabcdef\x1b[\"q\x1b[1;3H\x1b[?1K"},
        {"double width and height lines", "\x1b#6double width line\r\n\x1b#3tall text\r\n\x1b#4tall text\r\nplain"},
        {"left and right margins", "\x1b[?69h\x1b[5;15sabcdefghijklmnopqrstuvwxyz\x1b[?69l\x1b[s after"},
        {"over both halves of wide characters", wide + wide + wide + "\x1b[2Gabcd\r\n" + wide + wide + wide + "\x1b[1Gabc"},
        {"combining marks after runs", "cafe\xcc\x81 and naive\xcc\x88 ok" + std::string(10, 'z') + "\xcc\x81"},
        {"a REP after runs", "abcdef\x1b[3b ghij\x1b[30b"},
        {"controls inside text", "abcd\tefgh\bXijkl\rmnop\x1b[2Cqrst\x1b[4Duvwx"},
        {"saved cursor and the other screen", "abcd\x1b" "7efgh\x1b[2;5Hijkl\x1b" "8mnop\x1b[?1049hscreen two\x1b[?1049lqrst"},
        {"a link and a concealed run", "\x1b]8;;https://example.com\x1b\\linked text\x1b]8;;\x1b\\ \x1b[8msecret\x1b[28m shown"},
        {"scrolling regions and scroll-back",
         "\x1b[2;4rline one\r\nline two\r\nline three\r\nline four\r\n\x1b[rfive\r\nsix\r\nseven\r\neight\r\nnine"},
        {"a reset in the middle", "abcdefgh\x1b" "cijklmnop\x1b[!pqrstuvwx"},
        {"bold's bright colours, taken either way round",
         "\x1b[31mabcd\x1b[1mefgh\x1b[22;32mijkl\x1b[1;33mmnop\x1b[0;38;5;3;1mqrst\x1b[mdflt\x1b[1;94;103mbright"},
        {"attributes on and off between runs",
         "\x1b[3mital\x1b[4mic under\x1b[23;24m plain\x1b[7;9mrev strike\x1b[27;29;21mdouble\x1b[24;5mblink\x1b[25m"},
        {"a pen taken, saved with the cursor, changed and restored",
         "\x1b[1;35;44mabcd\x1b" "7\x1b[0;4;92mefgh\x1b" "8ijkl\x1b[mmnop"},
        {"a pen taken, then an SGR libvterm reads on top of it", "\x1b[1;36mabcd\x1b[2mefgh\x1b[8mhide\x1b[0mijkl\x1b[31;1:2mmnop"},
    };
    for (const Case& c : cases) expectSameAsLibvterm(c.output, 6, 20, c.name);
}

// Output made of what programs write, in random order: runs of every length, colours, the
// sequences of the cases above and the controls, on a small screen where rows fill and scroll.
TEST(TerminalDirectText, RandomOutputLeavesWhatLibvtermLeaves) {
    const std::vector<std::string> pieces = {
        "\r\n", "\r", "\n", "\t", "\b", " ", "\x1b[0m", "\x1b[1m", "\x1b[7m", "\x1b[38;5;196m", "\x1b[48;5;22m",
        "\x1b[38;2;1;2;3m", "\x1b[39;49m", "\x1b[m", "\x1b[1;31m", "\x1b[22;37m", "\x1b[4;93;101m", "\x1b[24;27;3m",
        "\x1b[0;5;46m", "\x1b[23;25;9m", "\x1b[21;29m", "\x1b[2m", "\x1b[22;2;33m", "\x1b[K", "\x1b[1K", "\x1b[2J", "\x1b[H", "\x1b[3;7H", "\x1b[5C", "\x1b[3D",
        "\x1b[2A", "\x1b[2@", "\x1b[3P", "\x1b[2L", "\x1b[M", "\x1b[3b", "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h",
        "\x1b(0", "\x1b(B", "\x0e", "\x0f", "\x1b#6", "\x1b#5", "\x1b[1\"q", "\x1b[0\"q", "\x1b[?2J", "\x1b[?69h",
        "\x1b[2;9s", "\x1b[?69l", "\x1b" "7", "\x1b" "8", "\x1b[?1049h", "\x1b[?1049l", "\x1b[2;5r", "\x1b[r",
        "\xe6\x97\xa5", "\xcc\x81", "\xc3\xa9", "\x1b]8;;x\x1b\\", "\x1b]8;;\x1b\\", "\x1b[8m", "\x1b[28m",
    };
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        std::string output;
        for (int i = 0; i < 1500; ++i) {
            if (random() % 2) {
                const size_t length = random() % 30;
                for (size_t k = 0; k < length; ++k) output += static_cast<char>('!' + random() % 94);
            } else {
                // Most seeds keep to ASCII's set, with which text is written directly.
                const std::string& piece = pieces[random() % pieces.size()];
                if (seed <= 3 || (piece != "\x1b(0" && piece != "\x0e")) output += piece;
            }
        }
        expectSameAsLibvterm(output, 8, 24, "seed " + std::to_string(seed));
    }
}

// What a user sees, without the reference: the colours of each word of a flood and the wrap of a
// row that filled exactly.
TEST(TerminalDirectText, WordsKeepTheirColoursAndAFullRowWrapsOnlyForTheNextCharacter) {
    TerminalEmulator t(3, 10);
    t.feed("\x1b[38;5;1mred  \x1b[38;5;2mgreen\x1b[0m");
    EXPECT_EQ(t.lineText(0), "red  green");
    EXPECT_EQ(t.cell(0, 4).foreground, t.paletteColor(1));
    EXPECT_EQ(t.cell(0, 5).foreground, t.paletteColor(2));
    EXPECT_EQ(t.cell(0, 9).foreground, t.paletteColor(2));
    EXPECT_EQ(t.cursorRow(), 0);
    t.feed("x");
    EXPECT_EQ(t.lineText(1), "x");
    EXPECT_TRUE(t.cell(1, 0).foreground.isDefault);
}

}  // namespace
}  // namespace kestrune
