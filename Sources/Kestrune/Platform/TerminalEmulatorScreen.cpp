// The screen's rows and the scroll-back: scrolling, a new size, the damage told to the view,
// and the cells and text read back.
#include <algorithm>

#include <vterm.h>

#include "Platform/TerminalEmulatorFeeder.h"

namespace kestrune {

TerminalEmulator::Cell TerminalEmulator::blank() const {
    // Erased cells keep the pen's colours (as terminals do for a coloured background), nothing else.
    return Cell{0, pen_.fg, pen_.bg, 0, 0};
}

void TerminalEmulator::blankRow(Row& r, int from, int to) const {
    if (to < 0) to = cols_;
    if (static_cast<int>(r.cells.size()) != cols_) r.cells.resize(static_cast<size_t>(cols_));
    Cell b = blank();
    std::fill(r.cells.begin() + from, r.cells.begin() + to, b);
    if (from == 0 && to == cols_) {
        r.marks.clear();
        r.wraps = false;
    } else {
        dropMarks(r.marks, from, to);
    }
}

void TerminalEmulator::dropTail(Row& r) const {
    if (r.cells.size() <= static_cast<size_t>(cols_)) return;
    r.cells.resize(static_cast<size_t>(cols_));
    dropMarks(r.marks, cols_, 1 << 30);
}

void TerminalEmulator::pushScrollback(Row& r) {
    if (active_ != &primary_ || scrollbackLimit_ == 0) return;
    Row recycled;
    if (scrollback_.size() >= scrollbackLimit_) {
        // The oldest line's storage becomes the new blank row.
        recycled = std::move(scrollback_.front());
        scrollback_.pop_front();
    }
    scrollback_.push_back(std::move(r));
    r = std::move(recycled);
    r.marks.clear();
    tell({Told::Kind::scrollback, 1});
}

void TerminalEmulator::scrollUp(int top, int bottom, int n) {
    const bool toScrollback = top == 0 && active_ == &primary_;
    if (top == 0 && bottom == rows_) {
        // The whole screen: the ring turns, no row is copied.
        for (int i = 0; i < n; ++i) {
            Row& leaving = row(0);
            if (toScrollback) pushScrollback(leaving);
            blankRow(leaving);
            active_->base = (active_->base + 1) % rows_;
        }
        if (n < rows_) {
            // The rows moved, they did not change: what was damaged moves with them, and only
            // the rows that came in at the bottom are new.
            scrolled_ += n;
            if (damageFirst_ >= 0) {
                damageFirst_ = std::max(damageFirst_ - n, 0);
                damageEnd_ -= n;
                if (damageEnd_ <= 0) damageFirst_ = damageEnd_ = -1;
            }
            emitDamage(rows_ - n, rows_);
            return;
        }
    } else {
        for (int i = 0; i < n; ++i)
            if (toScrollback) pushScrollback(row(top + i));
        for (int r = top; r + n < bottom; ++r) std::swap(row(r), row(r + n));
        for (int r = bottom - n; r < bottom; ++r) blankRow(row(r));
    }
    emitDamage(top, bottom);
}

void TerminalEmulator::scrollDown(int top, int bottom, int n) {
    if (top == 0 && bottom == rows_) {
        for (int i = 0; i < n; ++i) {
            active_->base = (active_->base + rows_ - 1) % rows_;
            blankRow(row(0));
        }
    } else {
        for (int r = bottom - 1; r - n >= top; --r) std::swap(row(r), row(r - n));
        for (int r = top; r < top + n; ++r) blankRow(row(r));
    }
    emitDamage(top, bottom);
}

void TerminalEmulator::resizeBuffers(int rows, int cols, int* cursorDelta) {
    auto linear = [&](Buffer& b) {
        std::vector<Row> out;
        out.reserve(static_cast<size_t>(rows_));
        for (int r = 0; r < rows_; ++r) out.push_back(std::move(b.ring[static_cast<size_t>((b.base + r) % rows_)]));
        return out;
    };
    auto isBlank = [](const Row& r) {
        for (const Cell& c : r.cells)
            if (c.ch != 0) return false;
        return true;
    };
    Buffer* wasActive = active_;
    std::vector<Row> primary = linear(primary_), alternate = linear(alternate_);
    const int oldCols = cols_;
    cols_ = cols;
    // The primary screen: blank rows below the cursor go first, then rows from the top go to
    // scroll-back; growing brings scroll-back rows back. Behind the alternate screen its cursor
    // is the one it had there, where leaving the alternate screen puts it back.
    const bool primaryShown = wasActive == &primary_;
    if (rows < rows_) {
        int cursor = primaryShown ? cursorRow_ : primaryCursorRow_;
        while (static_cast<int>(primary.size()) > rows && static_cast<int>(primary.size()) - 1 > cursor && isBlank(primary.back()))
            primary.pop_back();
        int extra = static_cast<int>(primary.size()) - rows;
        for (int i = 0; i < extra; ++i) {
            active_ = &primary_;
            pushScrollback(primary[static_cast<size_t>(i)]);
        }
        primary.erase(primary.begin(), primary.begin() + std::max(extra, 0));
        if (primaryShown) *cursorDelta -= std::max(extra, 0);
        else primaryCursorRow_ = std::clamp(primaryCursorRow_ - std::max(extra, 0), 0, rows - 1);
        savedCursor_[0].row = std::clamp(savedCursor_[0].row - std::max(extra, 0), 0, rows - 1);
        alternate.resize(static_cast<size_t>(rows));
    } else if (rows > rows_) {
        int pulled = 0;
        while (static_cast<int>(primary.size()) < rows && !scrollback_.empty()) {
            primary.insert(primary.begin(), std::move(scrollback_.back()));
            scrollback_.pop_back();
            ++pulled;
        }
        if (primaryShown) *cursorDelta += pulled;
        else primaryCursorRow_ += pulled;
        // The primary screen's saved cursor stays on its line.
        savedCursor_[0].row += pulled;
        if (pulled) tell({Told::Kind::scrollback, 1});
        primary.resize(static_cast<size_t>(rows));
        alternate.resize(static_cast<size_t>(rows));
    }
    active_ = wasActive;
    rows_ = rows;
    for (auto* rowsOf : {&primary, &alternate}) {
        // A normal screen's line keeps what a narrower screen cannot show, and shows it again
        // when it widens (a program draws its alternate screen again at the new size).
        const bool keepsTail = rowsOf == &primary;
        for (Row& r : *rowsOf) {
            if (r.cells.empty()) {
                blankRow(r);
                continue;
            }
            const size_t had = r.cells.size();
            const size_t kept = keepsTail ? had : std::min<size_t>(had, static_cast<size_t>(oldCols));
            r.cells.resize(std::max(kept, static_cast<size_t>(cols)));
            Cell b = blank();
            for (size_t c = kept; c < r.cells.size(); ++c) r.cells[c] = b;
            if (!keepsTail) dropMarks(r.marks, cols, 1 << 30);
        }
    }
    primary_.ring = std::move(primary);
    primary_.base = 0;
    alternate_.ring = std::move(alternate);
    alternate_.base = 0;
}

void TerminalEmulator::emitDamage(int first, int end) {
    first = std::clamp(first, 0, rows_);
    end = std::clamp(end, 0, rows_);
    if (first >= end) return;
    if (damageFirst_ < 0) {
        damageFirst_ = first;
        damageEnd_ = end;
    } else {
        damageFirst_ = std::min(damageFirst_, first);
        damageEnd_ = std::max(damageEnd_, end);
    }
}

const TerminalEmulator::Row* TerminalEmulator::rowAt(int r) const {
    if (r < 0) {
        long index = static_cast<long>(scrollback_.size()) + r;
        return index < 0 ? nullptr : &scrollback_[static_cast<size_t>(index)];
    }
    return r < rows_ ? &row(r) : nullptr;
}

TerminalCell TerminalEmulator::convert(const Row& r, int col) const {
    const Cell& c = r.cells[static_cast<size_t>(col)];
    TerminalCell out;
    out.foreground = toColor(c.fg, true);
    out.background = toColor(c.bg, false);
    if (c.ch == kWideTail) {
        out.width = 0;
        return out;
    }
    out.width = (c.attrs & kWide) ? 2 : 1;
    out.reverse = c.attrs & kReverse;
    // Concealed text shows only its background, and what is not shown is not read or copied.
    if (c.attrs & kConceal) return out;
    if (c.ch != 0 && c.ch != U' ') out.chars.push_back(static_cast<char32_t>(c.ch));
    if (!r.marks.empty())
        for (const auto& m : r.marks)
            if (m.first == col) out.chars = m.second;
    setStyle(c, out);
    return out;
}

void TerminalEmulator::setStyle(const Cell& c, TerminalCell& out) const {
    out.bold = c.attrs & kBold;
    out.italic = c.attrs & kItalic;
    out.blink = c.attrs & kBlink;
    out.strike = c.attrs & kStrike;
    out.underline = (c.attrs & kUnderlineMask) >> kUnderlineShift;
    if (c.decoration && c.decoration < decorations_.size()) {
        const Decoration& d = decorations_[c.decoration];
        out.hyperlink = d.link;
        if (d.underline) out.underlineColor = toColor(*d.underline, true);
    }
}

int TerminalEmulator::lineSize(int row) const {
    Hold h = hold();
    if (row < 0 || row >= rows_) return 0;
    const VTermLineInfo* info = vterm_state_get_lineinfo(state_, row);
    if (!info || !info->doublewidth) return 0;
    return info->doubleheight == 1 ? 2 : info->doubleheight == 2 ? 3 : 1;
}

TerminalCell TerminalEmulator::cell(int row, int col) const {
    Hold h = hold();
    if (col < 0 || col >= cols_) return {};
    const Row* r = rowAt(row);
    if (!r || col >= static_cast<int>(r->cells.size())) return {};
    return convert(*r, col);
}

void TerminalEmulator::rowCells(int row, std::vector<TerminalCell>& out) const {
    Hold h = hold();
    out.clear();
    out.resize(static_cast<size_t>(cols_));
    const Row* r = rowAt(row);
    if (!r) return;
    const int end = std::min(cols_, static_cast<int>(r->cells.size()));
    // Neighbouring cells mostly share their colours: each is converted once per run.
    uint32_t lastFg = 0, lastBg = 0;
    TerminalColor fg = toColor(lastFg, true), bg = toColor(lastBg, false);
    for (int col = 0; col < end; ++col) {
        const Cell& c = r->cells[static_cast<size_t>(col)];
        TerminalCell& o = out[static_cast<size_t>(col)];
        if (c.fg != lastFg) fg = toColor(lastFg = c.fg, true);
        if (c.bg != lastBg) bg = toColor(lastBg = c.bg, false);
        o.foreground = fg;
        o.background = bg;
        if (c.ch == kWideTail) {
            o.width = 0;
            continue;
        }
        o.width = (c.attrs & kWide) ? 2 : 1;
        o.reverse = c.attrs & kReverse;
        if (c.attrs & kConceal) continue;
        if (c.ch != 0 && c.ch != U' ') o.chars.push_back(static_cast<char32_t>(c.ch));
        setStyle(c, o);
    }
    // As convert(): a mark replaces the character, the last mark of a column wins, and a cell
    // that is concealed or the tail of a wide character keeps none.
    for (const auto& m : r->marks) {
        if (m.first < 0 || m.first >= end) continue;
        const Cell& c = r->cells[static_cast<size_t>(m.first)];
        if (c.ch == kWideTail || (c.attrs & kConceal)) continue;
        out[static_cast<size_t>(m.first)].chars = m.second;
    }
}

std::string TerminalEmulator::lineText(int row) const {
    Hold h = hold();
    // Straight from the cells, as cell() would give their characters: screen reads run after
    // every drain while an automation client watches, so no colours or links are built here.
    const Row* r = rowAt(row);
    if (!r) return {};
    const int end = std::min(cols_, static_cast<int>(r->cells.size()));
    std::string out;
    out.reserve(static_cast<size_t>(end));
    size_t keep = 0;
    for (int c = 0; c < end; ++c) {
        const Cell& cl = r->cells[static_cast<size_t>(c)];
        if (cl.ch == kWideTail) continue;
        if (cl.attrs & kConceal) {
            out.push_back(' ');
            continue;
        }
        const std::u32string* marked = nullptr;
        for (const auto& m : r->marks)
            if (m.first == c) marked = &m.second;
        if (marked && !marked->empty()) {
            for (char32_t ch : *marked) appendUTF8(out, ch);
            keep = out.size();
        } else if (!marked && cl.ch != 0 && cl.ch != U' ') {
            appendUTF8(out, static_cast<char32_t>(cl.ch));
            keep = out.size();
        } else {
            out.push_back(' ');
        }
    }
    out.resize(keep);
    return out;
}

std::vector<std::string> TerminalEmulator::screenLines() const {
    Hold h = hold();
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(rows_));
    for (int r = 0; r < rows_; ++r) lines.push_back(lineText(r));
    return lines;
}

std::vector<std::string> TerminalEmulator::screenTail(int count) const {
    Hold h = hold();
    int end = rows_;
    while (end > 0 && lineText(end - 1).empty()) --end;
    std::vector<std::string> lines;
    for (int r = std::max(0, end - std::max(count, 0)); r < end; ++r) lines.push_back(lineText(r));
    return lines;
}

std::vector<std::string> TerminalEmulator::lastLines(size_t count) const {
    Hold h = hold();
    std::vector<std::string> lines;
    int first = -static_cast<int>(scrollback_.size());
    for (int r = first; r < rows_; ++r) lines.push_back(lineText(r));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return lines;
}

bool TerminalEmulator::wrapsIntoNext(int row) const {
    Hold h = hold();
    const Row* r = rowAt(row);
    return r && r->wraps && row + 1 < rows_;
}

std::pair<int, int> TerminalEmulator::lineRows(int row) const {
    Hold h = hold();
    int first = row, last = row;
    const int top = -static_cast<int>(scrollback_.size());
    while (first > top && wrapsIntoNext(first - 1)) --first;
    while (last < rows_ - 1 && wrapsIntoNext(last)) ++last;
    return {first, last};
}

std::string TerminalEmulator::text(int startRow, int startCol, int endRow, int endCol) const {
    Hold h = hold();
    std::string out;
    for (int r = startRow; r <= endRow; ++r) {
        const bool wraps = r != endRow && wrapsIntoNext(r);
        int from = r == startRow ? startCol : 0;
        int to = r == endRow ? endCol : cols_;
        std::string row;
        size_t keep = 0;
        for (int c = from; c < to && c < cols_; ++c) {
            TerminalCell cl = cell(r, c);
            if (cl.width == 0) continue;
            if (cl.chars.empty()) {
                row.push_back(' ');
            } else {
                for (char32_t ch : cl.chars) appendUTF8(row, ch);
                keep = row.size();
            }
        }
        // Trailing blanks of a row that continues to its end are not part of the selection,
        // unless the line went on past them: then they were printed, and no line ends there.
        if (!wraps && (r != endRow || to >= cols_)) row.resize(keep);
        out += row;
        if (r != endRow && !wraps) out.push_back('\n');
    }
    return out;
}

}  // namespace kestrune
