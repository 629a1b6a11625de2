/*
 * Turns fuzz bytes into terminal output and checks that two emulators, one with the direct text
 * path and one without, show the same screen. The first bytes choose the size and the way of
 * cutting, the rest become steps of text and escape sequences, and the result is cut into writes.
 * Both emulators get each write, and their screens are compared after every one. A failure carries
 * the case as a table row, so it can be replayed without the fuzz input.
 */
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "Platform/TerminalEmulator.h"

namespace kestrune::fuzz {

namespace {

// Reads past the end give 0, so a step begun on the last byte still completes, and the same input
// always makes the same case.
class Bytes {
public:
    explicit Bytes(std::string_view input) : input_(input) {}
    bool done() const { return at_ >= input_.size(); }
    uint8_t next() { return done() ? 0 : static_cast<uint8_t>(input_[at_++]); }

private:
    std::string_view input_;
    size_t at_ = 0;
};

// What a program writes around the margin, each step from a byte or two: text runs, REP, insert
// mode, margins, line sizes, character sets, combining marks, wide characters, links, colours
// and the controls and cursor moves that bring the cursor back near the margin.
void appendStep(Bytes& in, int rows, int cols, std::string& out) {
    const uint8_t op = in.next();
    const uint8_t a = in.next();
    auto num = [](int n) { return std::to_string(n); };
    // Of the 32 values, 0 to 5 write text and 25 to 31 fall to the default, so plain runs and raw
    // bytes come up more often than a single control.
    switch (op % 32) {
    case 0: case 1: case 2: case 3: case 4: case 5: {
        // A printable run; a rolling range so that repeated glyphs are told apart.
        const int length = 1 + a % (cols + 8);
        // With 10 columns the run is 1 to 18 characters long, enough to fill the row and go on
        // past the margin.
        const uint8_t from = in.next();
        // The 94 printable characters from ! to ~ go round: after ~ comes ! again, and no control
        // byte or space gets in.
        for (int i = 0; i < length; ++i) out.push_back(static_cast<char>('!' + (from + i) % 94));
        break;
    }
    // A multiple of 4 leaves the count out, which means one; other values give a count between 1
    // and 11.
    case 6: out += a % 4 ? "\x1b[" + num(a % 12) + "b" : "\x1b[b"; break;
    case 7: out += a % 2 ? "\x1b[4h" : "\x1b[4l"; break;
    // The two rows are drawn independently, so the top can also lie below the bottom.
    case 8: out += a % 3 ? "\x1b[" + num(1 + a % rows) + ";" + num(1 + in.next() % rows) + "r" : "\x1b[r"; break;
    case 9: out += a % 2 ? "\x1b[?69h" : "\x1b[?69l"; break;
    case 10: out += "\x1b[" + num(1 + a % cols) + ";" + num(1 + in.next() % cols) + "s"; break;
    case 11: {
        static const char* const sizes[] = {"\x1b#3", "\x1b#4", "\x1b#5", "\x1b#6"};
        out += sizes[a % 4];
        break;
    }
    case 12: {
        static const char* const sets[] = {"\x1b(0", "\x1b(B", "\x1b)0", "\x1b)B", "\x0e", "\x0f", "\x1b(A", "\x1bn"};
        out += sets[a % 8];
        break;
    }
    case 13: {
        // Combining marks, a zero-width joiner and a variation selector.
        static const char* const marks[] = {"\xcc\x81", "\xcc\x88", "\xe2\x80\x8d", "\xef\xb8\x8f", "\xcc\x81\xcc\xa3"};
        out += marks[a % 5];
        break;
    }
    case 14: {
        static const char* const wide[] = {"\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xef\xbc\xa1", "\xc3\xa9", "\xe2\x94\x80"};
        out += wide[a % 5];
        break;
    }
    case 15: out += a % 2 ? "\x1b]8;;https://example.com/" + num(a) + "\x1b\\" : "\x1b]8;;\x1b\\"; break;
    case 16: {
        static const char* const pens[] = {"\x1b[38;5;1m", "\x1b[38;5;2m", "\x1b[48;5;4m", "\x1b[0m", "\x1b[1m",
                                           "\x1b[38;2;1;2;3m", "\x1b[39;49m", "\x1b[7m", "\x1b[8m", "\x1b[28m"};
        out += pens[a % 10];
        break;
    }
    // An odd byte picks one of the last three columns: with 10 columns, 3 gives 3 / 2 % 3 = 1 and
    // so column 9.
    case 17:
        // Onto a column at or near the right margin, or anywhere.
        out += "\x1b[" + num(1 + in.next() % rows) + ";" + num(a % 2 ? cols - a / 2 % 3 : 1 + a % cols) + "H";
        break;
    case 18: {
        // The literals are split before D and E because both are hex digits, which the \x1b escape
        // would otherwise take in. M is none and needs no split.
        static const char* const controls[] = {"\r\n", "\r", "\n", "\t", "\b", "\x1b[C", "\x1b[2D", "\x1b[A",
                                               "\x1bM", "\x1b" "D", "\x1b" "E", "\x1b[G"};
        out += controls[a % 12];
        break;
    }
    case 19: out += a % 2 ? "\x1b[?7l" : "\x1b[?7h"; break;
    case 20: {
        static const char* const erases[] = {"\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[J", "\x1b[2J", "\x1b[3X",
                                             "\x1b[2P", "\x1b[3@", "\x1b[L", "\x1b[M", "\x1b[S", "\x1b[T"};
        out += erases[a % 12];
        break;
    }
    case 21: {
        static const char* const saves[] = {"\x1b" "7", "\x1b" "8", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?47h",
                                            "\x1b[?47l", "\x1b[?1047h", "\x1b[?1047l", "\x1b[?6h", "\x1b[?6l"};
        out += saves[a % 10];
        break;
    }
    case 22: out += a % 2 ? "\x1b[1\"q" : "\x1b[0\"q"; break;
    case 23: out += a % 4 == 0 ? "\x1b" "c" : a % 4 == 1 ? "\x1b[!p" : a % 4 == 2 ? "\x1b#8" : "\x1b[?3l"; break;
    case 24: {
        // A short run ending where the row ends.
        out.push_back(static_cast<char>('A' + a % 26));
        out.push_back(static_cast<char>('a' + a % 26));
        break;
    }
    default:
        // Any byte at all.
        out.push_back(static_cast<char>(a));
        break;
    }
}

}  // namespace

DirectCase directCase(std::string_view input) {
    Bytes in(input);
    DirectCase c;
    // Bytes 23, 78 and 9 give 4 rows, 20 columns and cutting 9. Sizes stay within 1 to 10 rows and
    // 2 to 31 columns, so short output already reaches the margins.
    c.rows = 1 + in.next() % 10;
    c.cols = 2 + in.next() % 30;
    // How the output is cut: every write of one size, sizes 1 to N in turn, or the cuts the input names.
    const uint8_t cutting = in.next();
    std::string output;
    std::vector<size_t> cuts;
    // The limit is tested between steps, so the last step may take the output a little past 4096
    // bytes.
    while (!in.done() && output.size() < 4096) {
        appendStep(in, c.rows, c.cols, output);
        // Only this mode reads an extra byte after each step, and its cuts fall between steps. The
        // sized modes can also cut inside an escape sequence or a UTF-8 character.
        if (cutting % 4 == 3 && in.next() % 4 == 0) cuts.push_back(output.size());
    }
    // Cutting 9 has remainder 1 and 9 / 4 = 2, so the size is 3 and 7 bytes go out as 3, 3 and 1.
    const size_t size = 1 + cutting / 4 % 24;
    if (cutting % 4 == 0) {
        c.pieces.push_back(output);
    } else if (cutting % 4 == 1) {
        for (size_t at = 0; at < output.size(); at += size) c.pieces.push_back(output.substr(at, size));
    } else if (cutting % 4 == 2) {
        // With size 3 the writes are 1, 2, 3, 1, 2 bytes and so on; the last one takes what is
        // left.
        for (size_t at = 0, n = 1; at < output.size(); at += n, n = n % size + 1) c.pieces.push_back(output.substr(at, n));
    } else {
        size_t from = 0;
        for (size_t cut : cuts) {
            c.pieces.push_back(output.substr(from, cut - from));
            from = cut;
        }
        // A cut after the last step leaves no rest, and then no empty write is added.
        if (from < output.size()) c.pieces.push_back(output.substr(from));
    }
    return c;
}

namespace {

struct Screen {
    std::vector<std::vector<TerminalCell>> rows;
    std::vector<int> lineSizes;
    std::vector<bool> wraps;  // which rows' lines went on into the next
    int cursorRow = 0, cursorCol = 0;
    bool operator==(const Screen&) const = default;
};

Screen screenOf(const TerminalEmulator& t) {
    Screen s;
    // Scrollback has negative row numbers: with 3 lines kept, the loop starts at row -3, which is
    // stored at index 0.
    for (int row = -static_cast<int>(t.scrollbackCount()); row < t.rows(); ++row) {
        s.rows.emplace_back();
        t.rowCells(row, s.rows.back());
        // Line sizes are taken for the visible rows alone, so this list is shorter than the rows
        // once there is scrollback.
        if (row >= 0) s.lineSizes.push_back(t.lineSize(row));
        s.wraps.push_back(t.wrapsIntoNext(row));
    }
    s.cursorRow = t.cursorRow();
    s.cursorCol = t.cursorCol();
    return s;
}

// Writes only part of a cell, enough for a message; two unequal cells can print the same text.
std::string describeCell(const TerminalCell& cell) {
    std::string out = "[";
    for (char32_t ch : cell.chars) out += " U+" + std::to_string(static_cast<uint32_t>(ch));
    out += " w" + std::to_string(cell.width);
    if (cell.bold) out += " bold";
    if (!cell.foreground.isDefault) out += " fg" + std::to_string(cell.foreground.red);
    if (!cell.background.isDefault) out += " bg" + std::to_string(cell.background.blue);
    if (!cell.hyperlink.empty()) out += " link";
    return out + " ]";
}

// Meant for screens already found unequal. Row counts come first, because rows of the same index
// can only be matched up when the counts agree.
std::string difference(const Screen& direct, const Screen& reference) {
    if (direct.rows.size() != reference.rows.size())
        return "rows " + std::to_string(direct.rows.size()) + " vs " + std::to_string(reference.rows.size());
    for (size_t r = 0; r < direct.rows.size(); ++r)
        for (size_t c = 0; c < direct.rows[r].size() && c < reference.rows[r].size(); ++c)
            if (!(direct.rows[r][c] == reference.rows[r][c]))
                return "row " + std::to_string(r) + " col " + std::to_string(c) + ": " + describeCell(direct.rows[r][c]) +
                       " vs " + describeCell(reference.rows[r][c]);
    if (direct.lineSizes != reference.lineSizes) return "line sizes differ";
    for (size_t r = 0; r < direct.wraps.size() && r < reference.wraps.size(); ++r)
        if (direct.wraps[r] != reference.wraps[r])
            return "row " + std::to_string(r) + (direct.wraps[r] ? " wraps" : " does not wrap") + " into the next";
    // Reached when no check above has found a difference, so both cursors are printed.
    return "cursor " + std::to_string(direct.cursorRow) + "," + std::to_string(direct.cursorCol) + " vs " +
           std::to_string(reference.cursorRow) + "," + std::to_string(reference.cursorCol);
}

}  // namespace

std::optional<std::string> compareDirect(const DirectCase& c) {
    TerminalEmulator direct(c.rows, c.cols, 20), reference(c.rows, c.cols, 20);
    // With direct text off, the reference sends every byte through libvterm and so sets the
    // expected result.
    reference.setDirectText(false);
    // Raw bytes can happen to spell a clipboard sequence, so both emulators get the same callback
    // that does nothing.
    for (TerminalEmulator* t : {&direct, &reference}) t->callbacks().clipboardWrite = [](const std::string&) {};
    size_t fed = 0;
    for (const std::string& piece : c.pieces) {
        direct.feed(piece);
        reference.feed(piece);
        fed += piece.size();
        // Comparing after each write catches a difference that later output would erase or scroll
        // away. With writes of 3 and 4 bytes, one that shows after the second is reported after 7
        // bytes.
        const Screen a = screenOf(direct), b = screenOf(reference);
        if (!(a == b)) return "after " + std::to_string(fed) + " bytes: " + difference(a, b);
    }
    // What libvterm keeps of the last glyph: a mark joins it, a REP repeats it, a letter wraps
    // first where a wrap was still to come.
    for (TerminalEmulator* t : {&direct, &reference}) t->feed("\xcc\x81\x1b[2bQ");
    const Screen a = screenOf(direct), b = screenOf(reference);
    if (!(a == b)) return "after the probe: " + difference(a, b);
    return std::nullopt;
}

std::string caseRow(const DirectCase& c) {
    std::string out = "{" + std::to_string(c.rows) + ", " + std::to_string(c.cols) + ", {";
    for (size_t i = 0; i < c.pieces.size(); ++i) {
        out += i ? ", \"" : "\"";
        bool hex = false;  // a hex escape goes on through hex digits: the string is cut after one
        // The bytes are taken as unsigned: a negative char would be out of range for isxdigit and
        // would give a wrong index into the digits.
        for (unsigned char ch : c.pieces[i]) {
            const bool hexDigit = std::isxdigit(ch);
            // Byte 0x81 followed by the letter b becomes "\x81" "b"; joined, the compiler would
            // read 81b as one escape. Adjacent literals are put together again, so the bytes stay
            // the same.
            if (hex && hexDigit) out += "\" \"";
            hex = false;
            if (ch == '"' || ch == '\\') {
                out += '\\';
                out += static_cast<char>(ch);
            } else if (ch >= 0x20 && ch < 0x7f) {
                out += static_cast<char>(ch);
            } else {
                static const char digits[] = "0123456789abcdef";
                out += "\\x";
                out += digits[ch >> 4];
                out += digits[ch & 15];
                hex = true;
            }
        }
        out += '"';
    }
    return out + "}}";
}

std::optional<std::string> terminalDirect(std::string_view input) {
    const DirectCase c = directCase(input);
    auto failure = compareDirect(c);
    if (failure) *failure += "\n  as a row: " + caseRow(c);
    return failure;
}

}  // namespace kestrune::fuzz
