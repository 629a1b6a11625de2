// Printable text without libvterm. Most of a program's output is runs of printable ASCII between
// colour changes, and libvterm spends more on reading them (a write, a decode, a glyph and a
// cursor callback each) than on everything else. Where a run only puts glyphs along a row, it is
// written into the cells here; libvterm is told where its cursor went before it reads anything
// else, and given the run's last character again so that its wrap, REP and combining state is
// what its own reading would have left.
#include <cstdio>
#include <cstring>

#include <vterm.h>

#include "Platform/TerminalEmulatorFeeder.h"

namespace kestrune {

namespace {

bool isPrintable(char c) { return c >= 0x20 && c <= 0x7e; }

// Shorter runs outside an open one are left to libvterm: a run costs a cursor move to close.
constexpr size_t kShortestRun = 4;

}  // namespace

void TerminalEmulator::Feeder::write(std::string_view bytes) {
    self.endDirect(*this);
    vterm_input_write(vt, bytes.data(), bytes.size());
}

void TerminalEmulator::Feeder::give(size_t upTo) {
    while (written < upTo) {
        size_t through = upTo;  // the end of what libvterm reads next
        if (written < textFrom) {
            through = std::min(upTo, textFrom);
        } else if (written < textTo && self.directText_ && !self.insertMode_ && !self.leftRightMargins_ && !self.otherCharsets_) {
            const size_t limit = std::min(upTo, textTo);
            size_t text = written;
            while (text < limit && isPrintable(chunk[text])) ++text;
            const size_t n = text - written;
            size_t took = 0;
            if (n > 0 && (run.open || n >= kShortestRun)) {
                took = self.putDirect(*this, chunk.substr(written, n));
                if (took == n) {
                    written = text;
                    continue;
                }
            }
            if (took == kNotDirect) {
                through = text;
            } else if (took > 0 || (n > 0 && (run.open || n >= kShortestRun))) {
                // The row is full, or libvterm may wrap first: it reads one character.
                written += took;
                through = written + 1;
            } else {
                // Up to the next run worth writing here.
                through = text;
                while (through < limit) {
                    while (through < limit && !isPrintable(chunk[through])) ++through;
                    size_t end = through;
                    while (end < limit && isPrintable(chunk[end])) ++end;
                    if (end == through || end - through >= kShortestRun) break;
                    through = end;
                }
                if (through == limit) through = upTo;
            }
        }
        self.endDirect(*this);
        if (!self.otherCharsets_ && std::memchr(chunk.data() + written, 0x0e, through - written)) self.otherCharsets_ = true;
        vterm_input_write(vt, chunk.data() + written, through - written);
        written = through;
    }
}

size_t TerminalEmulator::putDirect(Feeder& f, std::string_view text) {
    Feeder::Run& run = f.run;
    if (!run.open) {
        // Insert mode, margins and other character sets (which change how libvterm draws text)
        // keep the text from here: libvterm reads it as it came, in one piece (its decoder
        // takes ASCII after a UTF-8 character as UTF-8, past the set in GL). Double width lines
        // wrap elsewhere.
        if (mayWrapNext_) return 0;
        VTermPos pos;
        vterm_state_get_cursorpos(state_, &pos);
        if (pos.row < 0 || pos.row >= rows_ || pos.col < 0 || pos.col >= cols_) return 0;
        const VTermLineInfo* line = vterm_state_get_lineinfo(state_, pos.row);
        if (line && (line->doublewidth || line->doubleheight)) return kNotDirect;
        run = {true, pos.row, pos.col, pos.col, 0, {}};
    }
    const size_t n = std::min(text.size(), static_cast<size_t>(std::max(cols_ - run.end, 0)));
    if (n == 0) return 0;
    Row& r = row(run.row);
    Cell* cells = r.cells.data();
    const int from = run.end, to = run.end + static_cast<int>(n);
    // A character over half of a wide one leaves the other half blank, as onPutGlyph does.
    auto blank = [&](int col) {
        cells[col].ch = 0;
        cells[col].attrs &= static_cast<uint16_t>(~kWide);
        dropMarks(r.marks, col, col + 1);
    };
    if (from > 0 && cells[from].ch == kWideTail) blank(from - 1);
    if (to < cols_ && cells[to].ch == kWideTail) blank(to);
    const Cell pen{0, pen_.fg, pen_.bg, pen_.attrs, activeDecoration_};
    for (int c = from; c < to; ++c) {
        cells[c] = pen;
        cells[c].ch = static_cast<unsigned char>(text[static_cast<size_t>(c - from)]);
    }
    dropMarks(r.marks, from, to);
    run.end = to;
    run.last = text[n - 1];
    run.cell = cells[to - 1];
    lastGlyphWidth_ = 1;
    if (run.row < damageFirst_ || run.row >= damageEnd_) emitDamage(run.row, run.row + 1);
    return n;
}

void TerminalEmulator::endDirect(Feeder& f) {
    Feeder::Run& run = f.run;
    if (!run.open) return;
    run.open = false;
    char bytes[24];
    int length = 0;
    if (const int moves = run.end - 1 - run.start; moves > 0) length = std::snprintf(bytes, sizeof bytes, "\x1b[%dC", moves);
    bytes[length++] = run.last;
    // The last character again, with the pen it was written with (a colour taken since then
    // belongs to what follows).
    const Pen pen = pen_;
    const uint16_t decoration = activeDecoration_;
    pen_ = Pen{run.cell.fg, run.cell.bg, run.cell.attrs};
    activeDecoration_ = run.cell.decoration;
    vterm_input_write(vt_, bytes, static_cast<size_t>(length));
    pen_ = pen;
    activeDecoration_ = decoration;
    // libvterm's pen was the same for the whole run: its protection was too.
    if (lastGlyphProtected_) {
        Row& r = row(run.row);
        for (int c = run.start; c < run.end - 1; ++c) r.cells[static_cast<size_t>(c)].attrs |= kProtected;
    }
}

}  // namespace kestrune
