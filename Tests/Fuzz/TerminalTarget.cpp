/*
 * Plays raw input bytes as a series of operations on one TerminalEmulator, and returns a message
 * when the cursor leaves the screen or a resize does not take. A single read position runs through
 * the input, so each operand read moves where the next operation starts. The low four bits of an
 * operation byte choose the step, and its high bits set sizes or options. Some steps pass input
 * bytes straight through, while others expand a few bytes into long sequences or whole saved
 * screens.
 */
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzTargets.h"
#include "Panes/EndedScreenStore.h"
#include "Platform/TerminalEmulator.h"
#include "Support/JSON.h"

namespace kestrune::fuzz {

namespace {

// Reads the input as a script: each step is an operation byte and its operands.
class Script {
public:
    explicit Script(std::string_view input) : input_(input) {}
    bool done() const { return at_ >= input_.size(); }
    // Past the end this gives 0 rather than failing, so a step cut short by the input still runs
    // with zero operands.
    uint8_t byte() { return done() ? 0 : static_cast<uint8_t>(input_[at_++]); }
    std::string_view bytes(size_t n) {
        // at_ never passes the input's size, so the subtraction cannot wrap; a request for 9 bytes
        // with 4 left gives 4.
        n = std::min(n, input_.size() - at_);
        auto out = input_.substr(at_, n);
        at_ += n;
        return out;
    }

private:
    std::string_view input_;
    size_t at_ = 0;
};

std::string repeated(std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A piece of the input repeated up to 4,080 times (operands read in order).
std::string repeatedPiece(Script& s) {
    const size_t length = s.byte() % 16;
    const std::string_view piece = s.bytes(length);
    return repeated(piece, size_t(s.byte()) * 16);
}

// Sequences at and past the parser's limits, made from a few operand bytes.
std::string limitSequence(Script& s) {
    // The kind is read before the count, as the declarators run in order; n is 0 to 255, so a
    // sequence may also have no repeats.
    uint8_t kind = s.byte(), n = s.byte();
    switch (kind % 8) {
    // The last byte falls in 0x40 to 0x7e, the range that ends a CSI sequence.
    case 0: return "\x1b[" + repeated("1;", n) + std::string(1, char(0x40 + s.byte() % 0x3f));
    case 1: return "\x1b[38" + repeated(":1", n) + "m";
    case 2: return "\x1b[" + repeated("?", n) + "1h";
    case 3: return "\x1b[" + repeated("9", n) + std::string(1, char(0x40 + s.byte() % 0x3f));
    case 4: return "\x1b" + repeated(" ", n) + "F";
    // Up to 255 * 64 groups of four characters, 65,280 in all; an odd n ends with BEL and an even
    // one with ESC and a backslash, so both terminators are used.
    case 5: return "\x1b]52;c;" + repeated("QUFB", size_t(n) * 64) + (n % 2 ? "\x07" : "\x1b\\");
    case 6: return "\x1b]8;;" + repeated("u", size_t(n) * 32) + "\x1b\\link\x1b]8;;\x1b\\";
    default: return "\x1bP" + repeated("$q", n) + "m\x1b\\";
    }
}

}  // namespace

std::optional<std::string> terminal(std::string_view input) {
    Script s(input);
    int rows = 1 + s.byte() % 40, cols = 1 + s.byte() % 120;
    TerminalEmulator t(rows, cols, 50);
    size_t replies = 0;
    t.callbacks().output = [&](std::string_view bytes, bool) { replies += bytes.size(); };
    t.callbacks().clipboardWrite = [](const std::string&) {};
    std::optional<std::string> failure;
    auto check = [&](const char* after) {
        // The first failure is kept, since a later one may only follow from it.
        if (failure) return;
        // The column may equal cols(), one past the last cell, but the row must be below rows().
        if (t.rows() < 1 || t.cols() < 1 || t.cursorRow() < 0 || t.cursorRow() >= t.rows() || t.cursorCol() < 0 ||
            t.cursorCol() > t.cols())
            failure = std::string("cursor outside the screen after ") + after;
    };
    // Each pass takes at least the operation byte, so the loop ends with the input.
    while (!s.done() && !failure) {
        uint8_t op = s.byte();
        switch (op % 16) {
        case 0: case 1: case 2: case 3: case 4: case 5:
            // Takes 1 to 61 bytes: op 0x25 is case 5 with high part 2, so 1 + 2 * 4 = 9. A
            // sequence may be split between steps.
            t.feed(s.bytes(1 + op / 16 * 4));
            check("feed");
            break;
        case 6:
            t.feedWithoutReplies(s.bytes(1 + op / 16 * 4));
            check("replay");
            break;
        case 7: case 8: {
            // A whole sequence, or one cut anywhere into two feeds.
            std::string seq = limitSequence(s);
            // The cut is below the sequence's length: byte 128 of a 10-byte sequence cuts at 5,
            // and byte 0 leaves the first feed empty.
            size_t cut = s.byte() * seq.size() / 256;
            t.feed(std::string_view(seq).substr(0, cut));
            t.feed(std::string_view(seq).substr(cut));
            check("a long sequence");
            break;
        }
        case 9:
            rows = 1 + s.byte() % 40;
            cols = 1 + s.byte() % 120;
            t.resize(rows, cols);
            // A width below kMinCols is raised to it, so the check compares with the raised value.
            if (t.rows() != rows || t.cols() != std::max(cols, TerminalEmulator::kMinCols)) failure = "resize did not take";
            check("resize");
            break;
        case 10:
            t.setRepliesEnabled(s.byte() % 2);
            break;
        case 11:
            t.sendKey(static_cast<TerminalKey>(s.byte() % (static_cast<int>(TerminalKey::f12) + 1)),
                      {.shift = bool(op & 16), .alt = bool(op & 32), .control = bool(op & 64)});
            t.sendCharacter(static_cast<char32_t>(s.byte()), {});
            break;
        case 12:
            t.paste(s.bytes(s.byte() % 32));
            t.mouseButton(1 + s.byte() % 3, op & 16);
            // Row positions run from -1 to rows, one step outside the screen on either side: with
            // 24 rows, -1 to 24.
            t.mouseMove(s.byte() % (rows + 2) - 1, s.byte() % (cols + 2) - 1);
            break;
        case 13:
            t.setClipboardLimit(size_t(s.byte()) * 16);
            break;
        case 14:
            // Bits above the low four pick the variant: 0x1e resets, 0x2e builds a kept screen,
            // 0x6e takes the file from the input, and 0x0e replays output.
            if (op & 16) {
                t.reset();
                check("reset");
            } else if (op & 32) {
                // A kept screen shown at start: the file as it was planted, or rows made long.
                std::string file;
                if (op & 64) {
                    file = std::string(s.bytes(size_t(s.byte()) * 4));
                } else {
                    Json lines = Json::array();
                    for (int n = 1 + s.byte() % 8; n > 0; --n) lines.push_back(repeatedPiece(s));
                    // Pieces may hold invalid UTF-8, on which dump throws by default; the replace
                    // handler substitutes those bytes instead.
                    file = Json{{"version", 1}, {"lines", std::move(lines)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
                }
                // A file that does not parse is skipped, and the cursor is checked all the same.
                if (auto kept = EndedScreenStore::parse(file)) t.feedWithoutReplies(EndedScreenStore::screenText(*kept));
                check("a kept screen");
            } else {
                // The output a reattach replays at start, in one piece.
                t.feedWithoutReplies(repeatedPiece(s));
                check("a replay at start");
            }
            break;
        default:
            // Everything the screen can be asked, over scroll-back too.
            for (int r = -int(t.scrollbackCount()); r < t.rows(); ++r) (void)t.lineText(r);
            (void)t.text(-int(t.scrollbackCount()), 0, t.rows() - 1, t.cols());
            (void)t.lastLines(5);
            (void)t.cell(t.cursorRow(), std::min(t.cursorCol(), t.cols() - 1));
            (void)t.bracketedPaste();
            break;
        }
    }
    (void)replies;
    return failure;
}

}  // namespace kestrune::fuzz
