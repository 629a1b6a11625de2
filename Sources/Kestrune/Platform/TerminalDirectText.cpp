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
// What ends libvterm's reading of a piece of text (DEL may not: it is taken as text here).
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

// Whether libvterm, having read `bytes` and then more text in the same write, reads that text as
// UTF-8: a character that is not ASCII came after the last control (or, with none, before).
bool endsInUTF8Span(std::string_view bytes, bool before) {
    size_t from = bytes.size();
    while (from > 0 && !isControl(bytes[from - 1])) --from;
    if (from > 0) before = false;
    for (size_t i = from; i < bytes.size() && !before; ++i) before = static_cast<unsigned char>(bytes[i]) >= 0x80;
    return before;
}

// Shorter runs outside an open one are left to libvterm: a run costs a cursor move to close.
constexpr size_t kShortestRun = 4;

}  // namespace

void TerminalEmulator::Feeder::write(std::string_view bytes) {
    self.endDirect(*this);
    vterm_input_write(vt, bytes.data(), bytes.size());
}

void TerminalEmulator::Feeder::give(size_t upTo) {
    // Reading every byte, libvterm reads [written, upTo) in one write: after a character that is
    // not ASCII, it decodes the text up to the next control as UTF-8 in one piece (where a mark
    // joins the glyph before it across the margin), which only its own reading matches.
    bool utf8Span = false;
    while (written < upTo) {
        size_t through = upTo;  // the end of what libvterm reads next
        if (written < textFrom) {
            through = std::min(upTo, textFrom);
        } else if (written < textTo && self.directText_ && !self.insertMode_ && !self.leftRightMargins_ && !self.otherCharsets_) {
            const size_t limit = std::min(upTo, textTo);
            // The rest of a span libvterm reads as UTF-8, up to its next control, in one piece.
            auto spanEnd = [&](size_t from) {
                while (from < limit && !isControl(chunk[from])) ++from;
                return from == limit ? upTo : from;
            };
            if (utf8Span) {
                // A control there ends the span: libvterm reads at least that.
                through = std::max(spanEnd(written), written + 1);
            } else {
                size_t text = written;
                while (text < limit && isPrintable(chunk[text])) ++text;
                // A character after the run that is not ASCII may be a mark that joins the run's
                // last: libvterm joins them across the margin only when it reads both in one write.
                const bool joins = text > written && text < limit && static_cast<unsigned char>(chunk[text]) >= 0x80;
                const size_t n = text - written - (joins ? 1 : 0);
                const bool worth = n > 0 && (run.open || n >= kShortestRun);
                size_t took = 0;
                if (worth) {
                    took = self.putDirect(*this, chunk.substr(written, n));
                    if (took == n && !joins) {
                        written = text;
                        continue;
                    }
                }
                if (took != kNotDirect && worth && took < n) {
                    // The row is full, or libvterm may wrap first: it reads one character.
                    written += took;
                    through = written + 1;
                } else {
                    // Up to the next run worth writing here, or to the end of the span once a
                    // character that is not ASCII makes it UTF-8.
                    if (took != kNotDirect) written += took;
                    through = text;
                    while (through < limit) {
                        while (through < limit && !isPrintable(chunk[through]) && static_cast<unsigned char>(chunk[through]) < 0x80)
                            ++through;
                        if (through < limit && static_cast<unsigned char>(chunk[through]) >= 0x80) {
                            through = spanEnd(through);
                            break;
                        }
                        size_t end = through;
                        while (end < limit && isPrintable(chunk[end])) ++end;
                        if (end == through || end - through >= kShortestRun) break;
                        through = end;
                    }
                    if (through == limit) through = upTo;
                }
            }
        }
        self.endDirect(*this);
        const std::string_view read = chunk.substr(written, through - written);
        if (!self.otherCharsets_ && std::memchr(read.data(), 0x0e, read.size())) self.otherCharsets_ = true;
        vterm_input_write(vt, read.data(), read.size());
        utf8Span = endsInUTF8Span(read, utf8Span);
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
        VTermPos pos;
        vterm_state_get_cursorpos(state_, &pos);
        if (mayWrapNext_) return 0;
        if (pos.row < 0 || pos.row >= rows_ || pos.col < 0 || pos.col >= cols_) return 0;
        // The run ends with a cursor move, after which libvterm pulls its cursor inside the
        // margins under origin mode: from a cursor outside them (where libvterm's own DECRC
        // could leave it) the run's last character landed rows away. Under origin mode, which
        // few programs use, libvterm reads the text itself.
        if (originMode_) return kNotDirect;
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
