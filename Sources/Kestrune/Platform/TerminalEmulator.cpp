#include "Platform/TerminalEmulator.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include <vterm.h>

#include "KestruneVersion.h"
#include "Platform/TerminalEmulatorFeeder.h"
#include "Support/Base64.h"

namespace kestrune {

namespace {

static_assert(sizeof(VTermColor) == sizeof(uint32_t));

uint32_t pack(const VTermColor& c) {
    uint32_t out;
    std::memcpy(&out, &c, sizeof out);
    return out;
}

VTermColor unpack(uint32_t packed) {
    VTermColor c;
    std::memcpy(&c, &packed, sizeof c);
    return c;
}

void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

VTermModifier toMods(TerminalModifiers m) {
    int mods = VTERM_MOD_NONE;
    if (m.shift) mods |= VTERM_MOD_SHIFT;
    if (m.alt) mods |= VTERM_MOD_ALT;
    if (m.control) mods |= VTERM_MOD_CTRL;
    return static_cast<VTermModifier>(mods);
}

// The modifier parameter of xterm's and the CSI u key reports.
int modifierParameter(TerminalModifiers m) { return 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.control ? 4 : 0); }

// What X's key lookup makes of a character typed with Control: the byte xterm sends for it when
// no program has asked for extended keys. Characters without one are sent as they are.
std::optional<char> controlByte(char32_t c) {
    if ((c >= '@' && c < 0x7F) || c == ' ') return static_cast<char>(c & 0x1F);
    if (c == '2') return '\0';
    if (c >= '3' && c <= '7') return static_cast<char>(c - '3' + 0x1B);
    if (c == '8') return '\x7f';
    if (c == '/') return '\x1f';
    return std::nullopt;
}


VTermStateCallbacks stateCallbacks;
VTermParserCallbacks fallbackCallbacks;

}  // namespace

struct TerminalEmulator::Hooks {
static int onPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    self->lastGlyphWidth_ = info->width;
    self->mayWrapNext_ = pos.col + std::max(1, info->width) >= (info->dwl ? self->cols_ / 2 : self->cols_);
    self->lastGlyphProtected_ = info->protected_cell;
    if (pos.row < 0 || pos.row >= self->rows_ || pos.col < 0 || pos.col >= self->cols_) return 1;
    Row& r = self->row(pos.row);
    const int width = std::max(1, info->width);
    // A glyph over half of a wide character leaves the other half blank, never a head that still
    // spans the new glyph's cell or a tail without its head.
    auto blank = [&](int col) {
        Cell& old = r.cells[static_cast<size_t>(col)];
        old.ch = 0;
        old.attrs &= static_cast<uint16_t>(~kWide);
        dropMarks(r.marks, col, col + 1);
    };
    if (pos.col > 0 && r.cells[static_cast<size_t>(pos.col)].ch == kWideTail) blank(pos.col - 1);
    if (pos.col + width < self->cols_ && r.cells[static_cast<size_t>(pos.col + width)].ch == kWideTail)
        blank(pos.col + width);
    // A line written to its margin goes on in the next row: what it kept past the margin is gone.
    if (pos.col + width >= self->cols_) self->dropTail(r);
    Cell& c = r.cells[static_cast<size_t>(pos.col)];
    c.ch = info->chars[0];
    c.fg = self->pen_.fg;
    c.bg = self->pen_.bg;
    c.attrs = static_cast<uint16_t>(self->pen_.attrs | (info->width > 1 ? kWide : 0) | (info->protected_cell ? kProtected : 0));
    c.decoration = self->activeDecoration_;
    dropMarks(r.marks, pos.col, pos.col + 1);
    if (info->chars[0] && info->chars[1]) {
        std::u32string all;
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i]; ++i) all.push_back(static_cast<char32_t>(info->chars[i]));
        r.marks.emplace_back(pos.col, std::move(all));
    }
    for (int i = 1; i < info->width && pos.col + i < self->cols_; ++i) {
        Cell& tail = r.cells[static_cast<size_t>(pos.col + i)];
        tail = c;
        tail.ch = kWideTail;
        tail.attrs &= static_cast<uint16_t>(~kWide);
        dropMarks(r.marks, pos.col + i, pos.col + i + 1);
    }
    // A row already in this feed's damage adds nothing: a flood's glyphs land on rows its
    // scrolling has damaged.
    if (pos.row < self->damageFirst_ || pos.row >= self->damageEnd_) self->emitDamage(pos.row, pos.row + 1);
    return 1;
}

static int onMoveCursor(VTermPos pos, VTermPos old, int visible, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    self->cursorRow_ = pos.row;
    self->cursorCol_ = pos.col;
    self->cursorVisible_ = visible != 0;
    self->emitDamage(std::min(pos.row, old.row), std::max(pos.row, old.row) + 1);
    return 1;
}

static int onScrollRect(VTermRect rect, int downward, int rightward, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    // Whole rows move as rows; anything narrower is left to moverect and erase.
    if (rightward != 0 || rect.start_col != 0 || rect.end_col != self->cols_) return 0;
    int height = rect.end_row - rect.start_row;
    if (height <= 0 || downward == 0) return 1;
    const int n = std::min(std::abs(downward), height);
    if (downward > 0) self->scrollUp(rect.start_row, rect.end_row, n);
    else self->scrollDown(rect.start_row, rect.end_row, n);
    // libvterm 0.1.4 moves the rows' line sizes with them but leaves the rows that came in with
    // the size of the row that was there: a double-width line at the bottom made every line
    // scrolled in after it double width (drawn so, and wrapped at half the width). A new row
    // is a normal one.
    const int first = downward > 0 ? rect.end_row - n : rect.start_row;
    for (int r = first; r < first + n; ++r)
        if (auto* info = const_cast<VTermLineInfo*>(vterm_state_get_lineinfo(self->state_, r))) *info = VTermLineInfo{};
    return 1;
}

static int onMoveRect(VTermRect dest, VTermRect src, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    int height = src.end_row - src.start_row, width = src.end_col - src.start_col;
    if (height <= 0 || width <= 0) return 1;
    auto copyRow = [&](int i) {
        Row& from = self->row(src.start_row + i);
        Row& to = self->row(dest.start_row + i);
        std::vector<std::pair<int, std::u32string>> moved;
        for (auto& m : from.marks)
            if (m.first >= src.start_col && m.first < src.end_col) moved.emplace_back(m.first - src.start_col + dest.start_col, m.second);
        std::memmove(to.cells.data() + dest.start_col, from.cells.data() + src.start_col, static_cast<size_t>(width) * sizeof(Cell));
        dropMarks(to.marks, dest.start_col, dest.end_col);
        // Characters inserted push the line's end past the margin: nothing kept there follows.
        if (dest.end_col >= self->cols_) self->dropTail(to);
        for (auto& m : moved) to.marks.push_back(std::move(m));
    };
    if (dest.start_row < src.start_row)
        for (int i = 0; i < height; ++i) copyRow(i);
    else
        for (int i = height - 1; i >= 0; --i) copyRow(i);
    self->emitDamage(std::min(dest.start_row, src.start_row), std::max(dest.end_row, src.end_row));
    return 1;
}

static int onErase(VTermRect rect, int selective, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    Cell blank = self->blank();
    for (int r = std::max(rect.start_row, 0); r < std::min(rect.end_row, self->rows_); ++r) {
        Row& row = self->row(r);
        int from = std::max(rect.start_col, 0), to = std::min(rect.end_col, self->cols_);
        for (int c = from; c < to; ++c) {
            Cell& cell = row.cells[static_cast<size_t>(c)];
            if (selective && (cell.attrs & kProtected)) continue;
            cell = blank;
        }
        dropMarks(row.marks, from, to);
        if (rect.end_col >= self->cols_) self->dropTail(row);  // erased to the end of the line
    }
    self->emitDamage(rect.start_row, rect.end_row);
    return 1;
}

static int onInitPen(void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    VTermColor fg, bg;
    vterm_state_get_default_colors(self->state_, &fg, &bg);
    self->pen_ = Pen{pack(fg), pack(bg), 0};
    return 1;
}

static int onSetPenAttr(VTermAttr attr, VTermValue* val, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    Pen& p = self->pen_;
    auto flag = [&](uint16_t bit, bool on) { p.attrs = static_cast<uint16_t>(on ? (p.attrs | bit) : (p.attrs & ~bit)); };
    switch (attr) {
    case VTERM_ATTR_BOLD: flag(kBold, val->boolean); break;
    case VTERM_ATTR_ITALIC: flag(kItalic, val->boolean); break;
    case VTERM_ATTR_BLINK: flag(kBlink, val->boolean); break;
    case VTERM_ATTR_REVERSE: flag(kReverse, val->boolean); break;
    case VTERM_ATTR_STRIKE: flag(kStrike, val->boolean); break;
    case VTERM_ATTR_UNDERLINE:
        p.attrs = static_cast<uint16_t>((p.attrs & ~kUnderlineMask) | ((std::clamp(val->number, 0, 3) << kUnderlineShift) & kUnderlineMask));
        break;
    case VTERM_ATTR_FOREGROUND: p.fg = pack(val->color); break;
    case VTERM_ATTR_BACKGROUND: p.bg = pack(val->color); break;
    default: break;
    }
    return 1;
}

static int onTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    auto* v = value;
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
        self->cursorVisible_ = v->boolean != 0;
        self->emitDamage(self->cursorRow_, self->cursorRow_ + 1);
        break;
    case VTERM_PROP_CURSORBLINK:
        self->cursorBlink_ = v->boolean != 0;
        break;
    case VTERM_PROP_ALTSCREEN: {
        bool on = v->boolean != 0;
        if (on == self->altScreen_) break;
        self->altScreen_ = on;
        self->active_ = on ? &self->alternate_ : &self->primary_;
        if (on) self->primaryKeyboardFlags_ = std::exchange(self->keyboardFlags_, {});
        else self->keyboardFlags_ = std::exchange(self->primaryKeyboardFlags_, {});
        if (on) self->primaryCursorRow_ = self->cursorRow_;
        if (on)
            for (auto& r : self->alternate_.ring) self->blankRow(r);
        self->emitDamage(0, self->rows_);
        break;
    }
    case VTERM_PROP_TITLE:
        self->title_ = v->string ? v->string : "";
        self->tell({Told::Kind::title, 0, 0, self->title_});
        break;
    case VTERM_PROP_REVERSE:
        self->reverseVideo_ = v->boolean != 0;
        self->emitDamage(0, self->rows_);
        break;
    case VTERM_PROP_CURSORSHAPE:
        self->cursorShape_ = v->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? TerminalCursorShape::underline
                             : v->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? TerminalCursorShape::bar
                                                                            : TerminalCursorShape::block;
        break;
    case VTERM_PROP_MOUSE:
        self->mouseMode_ = v->number == VTERM_PROP_MOUSE_CLICK  ? TerminalMouseMode::click
                           : v->number == VTERM_PROP_MOUSE_DRAG ? TerminalMouseMode::drag
                           : v->number == VTERM_PROP_MOUSE_MOVE ? TerminalMouseMode::move
                                                                : TerminalMouseMode::none;
        break;
    default:
        break;
    }
    return 1;
}

static int onBell(void* user) {
    static_cast<TerminalEmulator*>(user)->tell({Told::Kind::bell});
    return 1;
}

static int onResize(int rows, int cols, VTermPos* delta, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    int rowDelta = 0;
    self->resizeBuffers(rows, cols, &rowDelta);
    if (delta) delta->row += rowDelta;
    return 1;
}

static int onSetLineInfo(int row, const VTermLineInfo* now, const VTermLineInfo* before, void* user) {
    if (now->doublewidth != before->doublewidth || now->doubleheight != before->doubleheight)
        static_cast<TerminalEmulator*>(user)->emitDamage(row, row + 1);
    return 1;
}

static int onCSI(const char* leader, const long args[], int argcount, const char* intermed, char command, void* user) {
    if (intermed && intermed[0]) return 0;
    if (leader && leader[0] && leader[1]) return 0;
    char lead = leader ? leader[0] : 0;
    return static_cast<TerminalEmulator*>(user)->handleCSI(lead, args, argcount, command) ? 1 : 0;
}

static int onOSC(const char* command, size_t length, void* user) {
    static_cast<TerminalEmulator*>(user)->handleOSC(std::string_view(command, length));
    return 1;
}

static void onOutput(const char* s, size_t len, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    if (self->probing_) {
        self->probeAnswered_ = true;
        self->probeOutput_.append(s, len);
        return;
    }
    bool isReply = !self->sendingInput_;
    if (isReply && (self->replaying_ || !self->repliesEnabled_)) return;
    if (isReply) self->tell({Told::Kind::reply, 0, 0, std::string(s, len)});
    else if (self->callbacks_.output) self->callbacks_.output(std::string_view(s, len), false);
}
};

TerminalEmulator::TerminalEmulator(int rows, int cols, size_t scrollbackLines)
    : rows_(std::max(rows, 1)), cols_(std::max(cols, kMinCols)), scrollbackLimit_(scrollbackLines) {
    static bool initialised = [] {
        stateCallbacks.putglyph = &Hooks::onPutGlyph;
        stateCallbacks.movecursor = &Hooks::onMoveCursor;
        stateCallbacks.scrollrect = &Hooks::onScrollRect;
        stateCallbacks.moverect = &Hooks::onMoveRect;
        stateCallbacks.erase = &Hooks::onErase;
        stateCallbacks.initpen = &Hooks::onInitPen;
        stateCallbacks.setpenattr = &Hooks::onSetPenAttr;
        stateCallbacks.settermprop = &Hooks::onTermProp;
        stateCallbacks.bell = &Hooks::onBell;
        stateCallbacks.resize = &Hooks::onResize;
        stateCallbacks.setlineinfo = &Hooks::onSetLineInfo;
        fallbackCallbacks.osc = &Hooks::onOSC;
        fallbackCallbacks.csi = &Hooks::onCSI;
        return true;
    }();
    (void)initialised;
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Hooks::onOutput, this);
    state_ = vterm_obtain_state(vt_);
    for (Buffer* b : {&primary_, &alternate_}) b->ring.resize(static_cast<size_t>(rows_));
    {
        VTermColor fg, bg;
        vterm_state_get_default_colors(state_, &fg, &bg);
        pen_ = Pen{pack(fg), pack(bg), 0};
    }
    for (Buffer* b : {&primary_, &alternate_})
        for (auto& r : b->ring) blankRow(r);
    vterm_state_set_callbacks(state_, &stateCallbacks, this);
    vterm_state_set_unrecognised_fallbacks(state_, &fallbackCallbacks, this);
    vterm_state_set_bold_highbright(state_, 1);
    vterm_state_reset(state_, 1);
    resetTabStops();
    damageFirst_ = damageEnd_ = -1;
    setStringLimits();
}

TerminalEmulator::~TerminalEmulator() { vterm_free(vt_); }

TerminalEmulator::Cell TerminalEmulator::blank() const {
    // Erased cells keep the pen's colours (as terminals do for a coloured background), nothing else.
    return Cell{0, pen_.fg, pen_.bg, 0, 0};
}

void TerminalEmulator::blankRow(Row& r, int from, int to) const {
    if (to < 0) to = cols_;
    if (static_cast<int>(r.cells.size()) != cols_) r.cells.resize(static_cast<size_t>(cols_));
    Cell b = blank();
    std::fill(r.cells.begin() + from, r.cells.begin() + to, b);
    if (from == 0 && to == cols_) r.marks.clear();
    else dropMarks(r.marks, from, to);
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

namespace {

struct CsiParams {
    long value[TerminalSequenceGuard::kMaxParameters];
    bool more[TerminalSequenceGuard::kMaxParameters];  // a ':' sub-parameter follows
    int count = 0;
    long at(int i, long fallback) const { return i < count && value[i] != CSI_ARG_MISSING ? value[i] : fallback; }
};

// As libvterm reads them: every separator starts a parameter, an empty one is missing.
CsiParams parseCsiParams(std::string_view text) {
    CsiParams p;
    p.value[0] = CSI_ARG_MISSING;
    p.more[0] = false;
    p.count = 1;
    bool has = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            long v = has ? p.value[p.count - 1] : 0;
            p.value[p.count - 1] = std::min(v * 10 + (c - '0'), 65535L);
            has = true;
        } else if ((c == ';' || c == ':') && p.count < TerminalSequenceGuard::kMaxParameters) {
            p.more[p.count - 1] = c == ':';
            p.value[p.count] = CSI_ARG_MISSING;
            p.more[p.count] = false;
            ++p.count;
            has = false;
        }
    }
    return p;
}

// Whether text is concealed after an SGR, walking its parameters as libvterm's pen does: colour
// arguments of 38, 48 and 58 and ':' sub-parameters are never attributes of their own.
bool concealAfterSgr(const CsiParams& p, bool conceal) {
    int i = 0;
    while (i < p.count) {
        const long v = p.value[i];
        if (v == CSI_ARG_MISSING || v == 0 || v == 28) {
            conceal = false;
        } else if (v == 8) {
            conceal = true;
        } else if (v == 38 || v == 48 || v == 58) {
            const long palette = i + 1 < p.count ? p.value[i + 1] : CSI_ARG_MISSING;
            const int left = p.count - i - 2;
            int used = 0;
            if (palette == 2) used = left < 3 ? std::max(left, 0) : 3;
            else if (palette == 5) used = left > 0 ? 1 : 0;
            i += 1 + used;
        }
        while (i < p.count && p.more[i]) ++i;
        ++i;
    }
    return conceal;
}

}  // namespace

TerminalEmulator::Sequence TerminalEmulator::Sequence::at(std::string_view chunk, size_t start) {
    Sequence s;
    s.start = start;
    size_t i = start + 1;
    const size_t n = chunk.size();
    if (i >= n) {
        s.end = n;
        return s;
    }
    if (chunk[i] == '[') {
        s.csi = true;
        ++i;
        if (i < n && chunk[i] >= 0x3c && chunk[i] <= 0x3f) s.leader = chunk[i];
        while (i < n && chunk[i] >= 0x3c && chunk[i] <= 0x3f) ++i;
        size_t from = i;
        while (i < n && ((chunk[i] >= '0' && chunk[i] <= '9') || chunk[i] == ';' || chunk[i] == ':')) ++i;
        s.params = chunk.substr(from, i - from);
        if (i < n && chunk[i] >= 0x20 && chunk[i] <= 0x2f) s.intermediate = chunk[i];
        while (i < n && chunk[i] >= 0x20 && chunk[i] <= 0x2f) {
            s.intermediates = true;
            ++i;
        }
        if (i < n) s.final = chunk[i++];
    } else if (chunk[i] == ']' || chunk[i] == 'P') {
        s.string = chunk[i];
        // A string runs to its ESC \ (the guard ends every string so, and none holds an ESC).
        const void* st = std::memchr(chunk.data() + i, 0x1b, n - i);
        i = st ? static_cast<size_t>(static_cast<const char*>(st) - chunk.data()) + 2 : n;
    } else {
        if (chunk[i] >= 0x20 && chunk[i] <= 0x2f) s.intermediate = chunk[i];
        while (i < n && chunk[i] >= 0x20 && chunk[i] <= 0x2f) {
            s.intermediates = true;
            ++i;
        }
        if (i < n) s.final = chunk[i++];
    }
    s.end = std::min(i, n);
    return s;
}

namespace {

// The set SI or SO last invoked into GL in [from, to), if either stands there.
std::optional<int> lastShiftIn(std::string_view chunk, size_t from, size_t to) {
    if (to <= from) return std::nullopt;
    const void* si = memrchr(chunk.data() + from, 0x0f, to - from);
    const void* so = memrchr(chunk.data() + from, 0x0e, to - from);
    if (!si && !so) return std::nullopt;
    return so > si ? 1 : 0;
}

}  // namespace

void TerminalEmulator::setConceal(bool on) {
    followed_.conceal = on;
    pen_.attrs = static_cast<uint16_t>(on ? (pen_.attrs | kConceal) : (pen_.attrs & ~kConceal));
}

void TerminalEmulator::resetFollowed() {
    followed_ = {};
    saved_ = {};
    primarySave_ = {};
    savedInAlternate_ = false;
    cursorSaved_[0] = cursorSaved_[1] = false;
    originMode_ = false;
    marginTop_ = 0;
    insertMode_ = newLineMode_ = leftRightMargins_ = otherCharsets_ = false;
    if (pending_.underline) {
        pending_.underline.reset();
        useDecoration();
    }
}

void TerminalEmulator::restoreSaved(Feeder& f) {
    // After libvterm put the cursor and pen back: the character sets and GL as they were saved.
    std::string sets = "\x1b(B\x1b)B\x1b*B\x1b+B";
    for (int g = 0; g < 4; ++g) sets[static_cast<size_t>(3 * g + 2)] = saved_.charsets[g];
    static const char* const shifts[] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
    sets += shifts[std::clamp(saved_.shift, 0, 3)];
    f.write(sets);
    followed_ = saved_;
    setConceal(saved_.conceal);
}

void TerminalEmulator::keepRestoredCursorOnScreen(Feeder& f) {
    // Leaving the alternate screen, libvterm 0.1.4 bounds the cursor it put back without telling:
    // the position it holds is the one to follow.
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    if (pos.row != cursorRow_ || pos.col != cursorCol_) {
        emitDamage(std::min(pos.row, cursorRow_), std::max(pos.row, cursorRow_) + 1);
        cursorRow_ = pos.row;
        cursorCol_ = pos.col;
    }
    // At DECRC it puts back a cursor saved before the screen shrank as it was, off the screen,
    // where the next glyph is written past its line table. Its relative moves bound the column
    // to the screen as well.
    if (cursorRow_ >= rows_) f.write("\x1b[" + std::to_string(cursorRow_ - rows_ + 1) + "A");
    else if (cursorCol_ >= cols_) f.write("\x1b[C");
}

void TerminalEmulator::putBackPrimaryCursorRow(Feeder& f) {
    // libvterm puts back the row the cursor had when the alternate screen was entered, though
    // resizes since then moved the primary screen's lines up or down under it.
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    if (originMode_ || pos.row == primaryCursorRow_ || primaryCursorRow_ < 0 || primaryCursorRow_ >= rows_) return;
    f.write("\x1b[" + std::to_string(primaryCursorRow_ + 1) + ";" + std::to_string(pos.col + 1) + "H");
}

void TerminalEmulator::followModes(const Sequence& s, Feeder& f) {
    // libvterm sets only the first mode of a list, so a list goes to it one mode at a time.
    const CsiParams p = parseCsiParams(s.params);
    const bool set = s.final == 'h', dec = s.leader == '?';
    for (int i = 0; i < p.count; ++i) {
        if (!dec && p.value[i] == 4) insertMode_ = set;
        if (!dec && p.value[i] == 20) newLineMode_ = set;
        if (dec && p.value[i] == 69) leftRightMargins_ = set;
    }
    bool followed = p.count > 1;
    for (int i = 0; i < p.count && !followed && dec; ++i)
        followed = p.value[i] == 3 || p.value[i] == 6 || p.value[i] == 47 || p.value[i] == 1048 || p.value[i] == 1049;
    if (!followed) return;
    f.skip(s);
    for (int i = 0; i < p.count; ++i) {
        const long mode = p.value[i];
        if (mode == CSI_ARG_MISSING) continue;
        const std::string one =
            (dec ? "\x1b[?" : "\x1b[") + std::to_string(dec && mode == 47 ? 1047 : mode) + (set ? "h" : "l");
        if (!dec) {
            f.write(one);
            continue;
        }
        switch (mode) {
        case 3:
            // DECCOLM: the width stays, but the screen is cleared, the margins reset and the
            // cursor homed as on a real change.
            f.write("\x1b[r\x1b[2J\x1b[H");
            marginTop_ = 0;
            break;
        case 6:
            f.write(one);
            originMode_ = set;
            break;
        case 1048:
        case 1049: {
            if (set) saved_ = followed_;
            const bool leaving = mode == 1049 && !set && altScreen_;
            if (mode == 1049 && set && !altScreen_) {
                primarySave_ = {cursorCol_, describePen(true), followed_};
                savedInAlternate_ = false;
                cursorSaved_[0] = true;
            } else if (set) {
                noteCursorSaved();
            }
            const bool primaryOverwritten = leaving && savedInAlternate_;
            f.write(one);
            if (!set) {
                if (primaryOverwritten) {
                    // libvterm put back what the alternate screen saved: the primary's instead,
                    // saved again so that a DECRC there finds it too.
                    saved_ = primarySave_.sets;
                    const int row = std::clamp(primaryCursorRow_, 0, rows_ - 1);
                    f.write("\x1b[" + std::to_string(row + 1) + ";" +
                            std::to_string(std::clamp(primarySave_.col, 0, cols_ - 1) + 1) + "H\x1b[" + primarySave_.pen + "m\x1b" "7");
                    savedInAlternate_ = false;
                }
                restoreSaved(f);
                if (leaving) putBackPrimaryCursorRow(f);
                keepRestoredCursorOnScreen(f);
            }
            break;
        }
        default:
            f.write(one);
            break;
        }
    }
}

void TerminalEmulator::followSequence(const Sequence& s, Feeder& f) {
    auto countShifts = [&] {
        if (auto shift = lastShiftIn(f.chunk, f.shiftFrom, s.start)) followed_.shift = *shift;
        f.shiftFrom = s.end;
    };
    if (s.string == ']') {
        // An OSC the program ended with BEL is answered so.
        if (bellEnded_ < guard_.bellEndedStrings().size() && guard_.bellEndedStrings()[bellEnded_] == s.start) {
            ++bellEnded_;
            f.give(s.start);
            oscEndedWithBell_ = true;
            f.give(s.end);
            oscEndedWithBell_ = false;
        }
        return;
    }
    if (s.string == 'P') {
        // DECRQSS for the pen: libvterm leaves out the reset xterm's answer starts with.
        const std::string_view whole = f.chunk.substr(s.start, s.end - s.start);
        if (whole == "\x1bP$qm\x1b\\") {
            f.skip(s);
            reply("\x1bP1$r" + describePen() + "m\x1b\\");
        } else if (whole.substr(0, 5) == "\x1bP2$t" && whole.size() >= 7) {
            f.skip(s);
            restoreTabStops(whole.substr(5, whole.size() - 7), f);
        }
        return;
    }
    if (!s.csi) {
        if (s.intermediate == '#' && s.final == '8' && s.end - s.start == 3) {
            // DECALN fills the screen without changing the width REP repeats by.
            f.give(s.start);
            const int width = lastGlyphWidth_;
            f.give(s.end);
            lastGlyphWidth_ = width;
            return;
        }
        if (s.intermediates) {
            // A character set designation libvterm knows; it keeps the old set for any other.
            const char* sets = "()*+";
            const char* at = s.intermediate ? std::strchr(sets, s.intermediate) : nullptr;
            if (at && s.end - s.start == 3 && (s.final == '0' || s.final == 'A' || s.final == 'B')) {
                followed_.charsets[at - sets] = s.final;
                if (s.final != 'B') otherCharsets_ = true;
            }
            return;
        }
        switch (s.final) {
        case '7':
            countShifts();
            f.give(s.start);
            saved_ = followed_;
            noteCursorSaved();
            return;
        case '8': {
            // DECRC: libvterm puts the cursor and pen back, the character sets are put back here.
            countShifts();
            f.give(s.end);
            restoreSaved(f);
            keepRestoredCursorOnScreen(f);
            return;
        }
        case 'n':
        case 'o':
            countShifts();
            followed_.shift = s.final == 'n' ? 2 : 3;
            otherCharsets_ = true;
            return;
        case 'N':
        case 'O':
            otherCharsets_ = true;  // a single shift
            return;
        case 'c':
            countShifts();
            resetFollowed();
            resetTabStops();
            f.give(s.start);  // key modes asked for before it are set by then
            resetKeyModes();
            return;
        case 'H': {
            // HTS sets a stop at the cursor's column.
            f.give(s.end);
            VTermPos pos;
            vterm_state_get_cursorpos(state_, &pos);
            if (pos.col >= 0 && pos.col < cols_) tabStops_[static_cast<size_t>(pos.col)] = true;
            return;
        }
        default:
            return;
        }
    }
    if (s.intermediate == '$' && s.final == 'p' && (s.leader == 0 || s.leader == '?')) {
        answerModeRequest(s, f);
        return;
    }
    if (s.intermediate == '$' && s.final == 'w' && s.leader == 0 && parseCsiParams(s.params).at(0, 0) == 2) {
        // DECRQPSR for the tab stops: DECTABSR.
        f.skip(s);
        reply("\x1bP2$u" + tabStopReport() + "\x1b\\");
        return;
    }
    if (s.intermediate == '!' && s.final == 'p' && s.leader == 0) {
        // DECSTR (what `reset` sends after RIS): xterm turns modifyOtherKeys off with it.
        f.give(s.start);
        resetKeyModes();
        return;
    }
    if (s.intermediates) return;
    if (s.leader == 0 && s.final == 'g') {
        // TBC: 0 clears the stop at the cursor's column, 3 (and 5) every stop.
        f.give(s.end);
        const long which = parseCsiParams(s.params).at(0, 0);
        VTermPos pos;
        vterm_state_get_cursorpos(state_, &pos);
        if (which == 0 && pos.col >= 0 && pos.col < cols_) tabStops_[static_cast<size_t>(pos.col)] = false;
        if (which == 3 || which == 5) std::fill(tabStops_.begin(), tabStops_.end(), false);
        return;
    }
    if (s.leader == 0 && s.final == 'J' && parseCsiParams(s.params).at(0, 0) == 3) {
        // ED 3 (what `clear` sends first): the scroll-back goes, as in xterm. Kept, its lines
        // came back onto the screen the next time the screen grew.
        f.skip(s);
        if (!scrollback_.empty()) {
            scrollback_.clear();
            tell({Told::Kind::scrollback, 1});
        }
        return;
    }
    if (s.leader == 0 && s.final == 'b') {
        // REP: the bytes before it may put the glyph it repeats.
        f.give(s.start);
        if (lastGlyphWidth_ <= 0) f.skip(s);
    } else if (s.leader == 0 && s.final == 'm') {
        const CsiParams p = parseCsiParams(s.params);
        if (pending_.underline || s.params.find("58") != std::string_view::npos || s.params.find("59") != std::string_view::npos)
            followUnderlineColor(s, f);
        const bool conceal = concealAfterSgr(p, followed_.conceal);
        if (conceal != followed_.conceal) {
            f.give(s.end);
            setConceal(conceal);
        }
    } else if (s.leader == 0 && s.final == 'r') {
        // A region of fewer than two rows is ignored: the margins and the cursor stay.
        const CsiParams p = parseCsiParams(s.params);
        const long top = std::max(p.at(0, 1), 1L);
        long bottom = p.at(1, 0);
        if (bottom <= 0 || bottom > rows_) bottom = rows_;
        f.skip(s);
        if (bottom > top) {
            f.write("\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r");
            marginTop_ = static_cast<int>(top - 1);
        }
    } else if ((s.leader == 0 || s.leader == '?') && s.final == 'n' && originMode_ && parseCsiParams(s.params).at(0, 0) == 6) {
        // Under origin mode the cursor's row is told from the top margin.
        f.skip(s);
        const int row = std::max(cursorRow_ - marginTop_, 0) + 1;
        reply(std::string("\x1b[") + (s.leader ? "?" : "") + std::to_string(row) + ";" + std::to_string(cursorCol_ + 1) + "R");
    } else if ((s.leader == 0 || s.leader == '?') && (s.final == 'h' || s.final == 'l')) {
        countShifts();
        followModes(s, f);
    } else if (s.leader == 0 && s.final == 's' && s.params.empty()) {
        f.give(s.start);
        noteCursorSaved();
    } else if ((s.leader == '<' || s.leader == '=') && s.final == 'u') {
        f.skip(s);
        const CsiParams p = parseCsiParams(s.params);
        handleCSI(s.leader, p.value, std::min(p.count, 2), 'u');
    }
}

void TerminalEmulator::followUnderlineColor(const Sequence& s, Feeder& f) {
    // libvterm has no underline colour: SGR 58 and 59 are taken out of what it reads (their
    // arguments would read as attributes of their own) and followed here.
    const CsiParams p = parseCsiParams(s.params);
    std::string rest;
    std::optional<uint32_t> color = pending_.underline;
    bool changed = false;
    int i = 0;
    // The text of parameters [from, to), as the program wrote them.
    std::vector<size_t> starts;
    starts.push_back(0);
    for (size_t k = 0; k < s.params.size(); ++k)
        if (s.params[k] == ';' || s.params[k] == ':') starts.push_back(k + 1);
    auto text = [&](int from, int to) {
        const size_t a = starts[static_cast<size_t>(from)];
        const size_t b = static_cast<size_t>(to) < starts.size() ? starts[static_cast<size_t>(to)] - 1 : s.params.size();
        return std::string(s.params.substr(a, b - a));
    };
    auto keep = [&](int from, int to) {
        if (!rest.empty()) rest += ';';
        rest += text(from, to);
    };
    auto value = [&](int k) { return k < p.count ? p.value[k] : CSI_ARG_MISSING; };
    while (i < p.count && static_cast<size_t>(i) < starts.size()) {
        int end = i + 1;
        while (end - 1 < p.count && p.more[end - 1]) ++end;  // ':' sub-parameters belong to it
        const long v = p.value[i];
        if (v == 58 || v == 38 || v == 48) {
            // A colour: as sub-parameters (58:5:n, 58:2::r:g:b, 58:2:r:g:b) or as the arguments
            // after it (58;5;n, 58;2;r;g;b).
            const bool colons = end > i + 1;
            int last = end;
            std::optional<uint32_t> picked;
            const long kind = value(i + 1);
            auto clampByte = [](long x) { return static_cast<uint8_t>(std::clamp(x == CSI_ARG_MISSING ? 0L : x, 0L, 255L)); };
            if (colons) {
                const int subs = end - i - 1;
                if (kind == 5 && subs >= 2) {
                    VTermColor c;
                    vterm_color_indexed(&c, clampByte(value(i + 2)));
                    picked = pack(c);
                } else if (kind == 2 && subs >= 4) {
                    const int at = subs >= 5 ? i + 3 : i + 2;
                    VTermColor c;
                    vterm_color_rgb(&c, clampByte(value(at)), clampByte(value(at + 1)), clampByte(value(at + 2)));
                    picked = pack(c);
                }
            } else if (kind == 5) {
                last = std::min(i + 3, p.count);
                VTermColor c;
                vterm_color_indexed(&c, clampByte(value(i + 2)));
                picked = pack(c);
            } else if (kind == 2) {
                last = std::min(i + 5, p.count);
                VTermColor c;
                vterm_color_rgb(&c, clampByte(value(i + 2)), clampByte(value(i + 3)), clampByte(value(i + 4)));
                picked = pack(c);
            } else {
                last = std::min(i + 2, p.count);
            }
            if (v == 58) {
                if (picked) color = picked;
                changed = true;
            } else {
                keep(i, last);
            }
            i = last;
            continue;
        }
        if (v == 59) {
            color.reset();
            changed = true;
        } else {
            if (v == CSI_ARG_MISSING || v == 0) color.reset();
            keep(i, end);
        }
        i = end;
    }
    if (changed) {
        f.skip(s);
        // Nothing else in it: an empty SGR would reset the pen.
        if (!rest.empty()) f.write("\x1b[" + rest + "m");
    } else {
        f.give(s.end);
    }
    if (color != pending_.underline) {
        pending_.underline = color;
        useDecoration();
    }
}

std::string TerminalEmulator::describePen(bool forLibvterm) const {
    std::string out = "0";
    auto add = [&](const std::string& code) { out += ";" + code; };
    // In xterm's order.
    if (pen_.attrs & kBold) add("1");
    const int underline = (pen_.attrs & kUnderlineMask) >> kUnderlineShift;
    if (underline == 1) add("4");
    else if (underline == 2) add("21");
    else if (underline == 3) add("4:3");
    if (pen_.attrs & kBlink) add("5");
    if (pen_.attrs & kReverse) add("7");
    if (pen_.attrs & kConceal) add("8");
    if (pen_.attrs & kItalic) add("3");
    if (pen_.attrs & kStrike) add("9");
    auto color = [&](uint32_t packed, bool foreground) {
        VTermColor c = unpack(packed);
        if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return;
        if (VTERM_COLOR_IS_INDEXED(&c)) {
            const int idx = c.indexed.idx;
            if (idx < 8) add(std::to_string((foreground ? 30 : 40) + idx));
            else if (idx < 16) add(std::to_string((foreground ? 90 : 100) + idx - 8));
            else add(std::string(foreground ? "38" : "48") + (forLibvterm ? ";5;" : ":5:") + std::to_string(idx));
            return;
        }
        const char* sep = forLibvterm ? ";" : ":";
        add(std::string(foreground ? "38" : "48") + (forLibvterm ? ";2;" : ":2::") + std::to_string(c.rgb.red) + sep +
            std::to_string(c.rgb.green) + sep + std::to_string(c.rgb.blue));
    };
    color(pen_.fg, true);
    color(pen_.bg, false);
    return out;
}

void TerminalEmulator::answerModeRequest(const Sequence& s, Feeder& f) {
    // DECRQM: 1 set, 2 reset, 0 not known. libvterm answers the DEC modes it keeps; the screen
    // switches and the ANSI modes are answered here, as xterm answers them.
    const CsiParams p = parseCsiParams(s.params);
    const long mode = p.at(0, -1);
    int state = -1;
    if (s.leader == '?') {
        if (mode == 47 || mode == 1047 || mode == 1049) state = altScreen_ ? 1 : 2;
        if (mode == 1048) state = cursorSaved_[altScreen_ ? 1 : 0] ? 1 : 2;  // as xterm: whether one is saved
    } else {
        switch (mode) {
        case 4: state = insertMode_ ? 1 : 2; break;
        case 20: state = newLineMode_ ? 1 : 2; break;
        case 2: case 3: state = 2; break;   // the keyboard is never locked, controls never shown
        case 12: state = 1; break;          // no local echo
        default: state = 0; break;
        }
    }
    if (state < 0) return;
    f.skip(s);
    reply(std::string("\x1b[") + (s.leader ? "?" : "") + std::to_string(mode < 0 ? 0 : mode) + ";" + std::to_string(state) + "$y");
}

void TerminalEmulator::followGraphicsText(size_t from, size_t to, Feeder& f) {
    // xterm draws '_' of the line-drawing set blank, and 'y' and 'z' as plain less-or-equal and
    // greater-or-equal; libvterm keeps the first and has the slanted forms for the others.
    const char* sets = followed_.charsets;
    if (from >= to || std::find(sets, sets + 4, '0') == sets + 4) return;
    int shift = followed_.shift;
    if (auto counted = lastShiftIn(f.chunk, f.shiftFrom, from)) shift = *counted;
    for (size_t i = from; i < to; ++i) {
        const char c = f.chunk[i];
        if (c == 0x0e || c == 0x0f) {
            shift = c == 0x0e ? 1 : 0;
        } else if ((c == '_' || c == 'y' || c == 'z') && sets[std::clamp(shift, 0, 3)] == '0') {
            f.give(i);
            // UTF-8 is read as such whatever set GL holds.
            f.write(c == '_' ? " " : c == 'y' ? "\xe2\x89\xa4" : "\xe2\x89\xa5");
            f.written = i + 1;
        }
    }
}

void TerminalEmulator::resetTabStops(int from) {
    tabStops_.resize(static_cast<size_t>(cols_));
    for (int c = std::max(from, 0); c < cols_; ++c) tabStops_[static_cast<size_t>(c)] = c % 8 == 0;
}

std::string TerminalEmulator::tabStopReport() const {
    std::string out;
    for (int c = 0; c < cols_; ++c)
        if (tabStops_[static_cast<size_t>(c)]) out += (out.empty() ? "" : "/") + std::to_string(c + 1);
    return out;
}

void TerminalEmulator::restoreTabStops(std::string_view list, Feeder& f) {
    // The columns listed, one-based and '/'-separated, become the only stops; as in xterm the
    // list ends at anything else, and a column off the screen is left out.
    std::fill(tabStops_.begin(), tabStops_.end(), false);
    long column = 0;
    bool digits = false;
    auto take = [&] {
        if (digits && column >= 1 && column <= cols_) tabStops_[static_cast<size_t>(column - 1)] = true;
        column = 0;
        digits = false;
    };
    for (char c : list) {
        if (c >= '0' && c <= '9') {
            column = std::min(column * 10 + (c - '0'), 100000L);
            digits = true;
        } else if (c == '/') {
            take();
        } else {
            break;
        }
    }
    take();
    // libvterm sets a stop only at the cursor: the cursor goes along its row to each and comes
    // back to its column (a horizontal move never changes the row).
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    std::string moves = "\x1b[3g";
    for (int c = 0; c < cols_; ++c)
        if (tabStops_[static_cast<size_t>(c)]) moves += "\x1b[" + std::to_string(c + 1) + "G\x1bH";
    moves += "\x1b[" + std::to_string(pos.col + 1) + "G";
    f.write(moves);
}

void TerminalEmulator::feedChunk(std::string_view chunk) {
    Feeder f{*this, vt_, chunk};
    bellEnded_ = 0;
    size_t at = 0;
    // The guard has found every sequence of the chunk already; the plain control sequences of a
    // coloured flood are taken as it read them.
    for (const TerminalSequenceGuard::Passed& passed : guard_.passed()) {
        Sequence s;
        if (passed.plain) {
            s.start = passed.start;
            s.end = passed.end;
            s.csi = true;
            s.final = chunk[passed.end - 1];
            s.params = chunk.substr(passed.start + 2, passed.end - passed.start - 3);
        } else {
            s = Sequence::at(chunk, passed.start);
        }
        f.textFrom = at;
        f.textTo = s.start;
        followGraphicsText(at, s.start, f);
        at = s.end;
        // The text before it is drawn with the pen before it.
        f.give(s.start);
        if (passed.plain && s.final == 'm' && takeColors(s.params)) {
            f.skip(s);
            continue;
        }
        // What follows reads libvterm's cursor or changes what it draws.
        endDirect(f);
        // An SGR that starts with a reset sets libvterm's whole pen: nothing needs telling first.
        const bool resets = passed.plain && s.final == 'm' &&
                            (s.params.empty() || s.params == "0" || s.params.substr(0, 2) == "0;");
        if (penUntold_ && !resets) tellPen(f, s.start);
        penUntold_ = false;
        followSequence(s, f);
    }
    f.textFrom = at;
    f.textTo = chunk.size();
    followGraphicsText(at, chunk.size(), f);
    f.give(chunk.size());
    endDirect(f);
    if (auto shift = lastShiftIn(chunk, f.shiftFrom, chunk.size())) followed_.shift = *shift;
}

bool TerminalEmulator::takeColors(std::string_view params) {
    // Each parameter a number of at most three digits, separated by ';' alone.
    long values[TerminalSequenceGuard::kMaxParameters];
    int count = 0;
    long value = -1;
    for (char c : params) {
        if (c >= '0' && c <= '9') {
            value = value < 0 ? c - '0' : value * 10 + (c - '0');
            if (value > 255) return false;
        } else if (c == ';' && value >= 0 && count + 1 < TerminalSequenceGuard::kMaxParameters) {
            values[count++] = value;
            value = -1;
        } else {
            return false;
        }
    }
    if (value < 0) return false;  // a reset, or an empty last parameter
    values[count++] = value;
    // What libvterm would make of them: default colours, 256-colour and RGB pens.
    struct Step {
        bool background = false;
        uint32_t color = 0;
    };
    Step steps[TerminalSequenceGuard::kMaxParameters];
    int stepCount = 0;
    VTermColor defaultFg, defaultBg;
    vterm_state_get_default_colors(state_, &defaultFg, &defaultBg);
    for (int i = 0; i < count;) {
        const long v = values[i];
        Step& step = steps[stepCount++];
        if (v == 39 || v == 49) {
            step.background = v == 49;
            step.color = pack(step.background ? defaultBg : defaultFg);
            i += 1;
        } else if ((v == 38 || v == 48) && i + 2 < count && values[i + 1] == 5) {
            VTermColor c{};
            vterm_color_indexed(&c, static_cast<uint8_t>(values[i + 2]));
            step.background = v == 48;
            step.color = pack(c);
            i += 3;
        } else if ((v == 38 || v == 48) && i + 4 < count && values[i + 1] == 2) {
            VTermColor c{};
            vterm_color_rgb(&c, static_cast<uint8_t>(values[i + 2]), static_cast<uint8_t>(values[i + 3]),
                            static_cast<uint8_t>(values[i + 4]));
            step.background = v == 48;
            step.color = pack(c);
            i += 5;
        } else {
            return false;
        }
    }
    for (int i = 0; i < stepCount; ++i) {
        const Step& step = steps[i];
        if (step.background) {
            pen_.bg = step.color;
        } else {
            pen_.fg = step.color;
        }
    }
    penUntold_ = true;
    return true;
}

void TerminalEmulator::tellPen(Feeder& f, size_t at) {
    f.give(at);
    // Told as the colours were set: libvterm's pen then is what it would have been.
    std::string sgr = "\x1b[";
    auto add = [&](uint32_t packed, bool foreground) {
        const VTermColor c = unpack(packed);
        if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
            sgr += foreground ? "39" : "49";
        else if (VTERM_COLOR_IS_INDEXED(&c))
            sgr += (foreground ? "38;5;" : "48;5;") + std::to_string(c.indexed.idx);
        else
            sgr += (foreground ? "38;2;" : "48;2;") + std::to_string(c.rgb.red) + ";" + std::to_string(c.rgb.green) + ";" +
                   std::to_string(c.rgb.blue);
    };
    add(pen_.fg, true);
    sgr += ';';
    add(pen_.bg, false);
    sgr += 'm';
    penUntold_ = false;
    f.write(sgr);
}

void TerminalEmulator::feedGuarded(std::string_view bytes) {
    size_t at = 0;
    // A size taken inside a sequence or a character waits for its end, which was written for
    // the size before: one byte at a time until the guard is back on the ground.
    while (pendingSize_ && !guard_.atGround() && at < bytes.size()) feedChunk(guard_.filter(bytes.substr(at++, 1), guarded_));
    if (pendingSize_ && guard_.atGround()) {
        const auto [rows, cols] = *pendingSize_;
        pendingSize_.reset();
        resize(rows, cols);
    }
    if (at < bytes.size()) feedChunk(guard_.filter(bytes.substr(at), guarded_));
}

void TerminalEmulator::feedPiece(std::string_view piece) {
    // The size the output was written for from here on (the daemon marks every size change in
    // its output): taken while replaying or where live output follows the marks, never by libvterm.
    marks_.clear();
    const std::string_view bytes = sizeMarks_.filter(piece, unmarked_, marks_);
    size_t at = 0;
    for (const auto& mark : marks_) {
        feedGuarded(bytes.substr(at, mark.at - at));
        at = mark.at;
        if ((replaying_ || followsSizeMarks_) && mark.rows >= 1 && mark.rows <= 1000 && mark.cols >= 1 && mark.cols <= 1000)
            pendingSize_ = {int(mark.rows), int(mark.cols)};
    }
    feedGuarded(bytes.substr(at));
}

void TerminalEmulator::feed(std::string_view bytes) {
    Hold h = hold();
    if (bytes.empty()) return;
    if (!replaying_ && !followsSizeMarks_) pendingSize_.reset();  // live output is already at the screen's size
    // libvterm 0.1.4 decodes a write's text into an array on the stack, as long as the write: a
    // few MiB of text in one piece overflows it. Output is given to it in pieces as it arrives.
    for (size_t at = 0; at < bytes.size(); at += kFeedPiece) feedPiece(bytes.substr(at, kFeedPiece));
    if (unmarked_.capacity() > (1u << 20)) std::string().swap(unmarked_);
    if (guarded_.capacity() > (1u << 20)) std::string().swap(guarded_);
    if (const int lines = std::exchange(scrolled_, 0); lines > 0) tell({Told::Kind::scrolled, lines});
    if (damageFirst_ >= 0) {
        int first = damageFirst_, end = damageEnd_;
        damageFirst_ = damageEnd_ = -1;
        tell({Told::Kind::damage, first, end});
    }
}

void TerminalEmulator::feedQueued(std::string_view bytes) {
    lock_.lockToFeed();
    Hold h(lock_, std::adopt_lock);
    queueing_ = true;
    feed(bytes);
    queueing_ = false;
    if (told_.empty()) return;
    const bool announce = !announced_ || (urgentQueued_ && !urgentAnnounced_);
    announced_ = true;
    urgentAnnounced_ = urgentQueued_;
    if (announce && callbacks_.queued) callbacks_.queued();
}

bool TerminalEmulator::deliverQueued() {
    Hold h = hold();
    announced_ = urgentQueued_ = urgentAnnounced_ = false;
    if (told_.empty()) return false;
    deliverLocked();
    return true;
}

void TerminalEmulator::deliverLocked() {
    // A callback may feed or resize, which tells (and delivers) again: the list is taken first.
    std::vector<Told> list = std::exchange(told_, {});
    announced_ = urgentQueued_ = urgentAnnounced_ = false;
    for (const Told& t : list) run(t);
}

void TerminalEmulator::tell(Told told) {
    if (!queueing_) {
        // What waits was told first.
        if (!told_.empty()) deliverLocked();
        run(told);
        return;
    }
    if (told.kind == Told::Kind::scrollback && !told_.empty() && told_.back().kind == Told::Kind::scrollback) {
        told_.back().a += told.a;
        return;
    }
    using Kind = Told::Kind;
    if (told.kind != Kind::damage && told.kind != Kind::scrolled && told.kind != Kind::scrollback) urgentQueued_ = true;
    told_.push_back(std::move(told));
}

void TerminalEmulator::run(const Told& t) {
    switch (t.kind) {
    case Told::Kind::damage:
        if (callbacks_.damage) callbacks_.damage(t.a, t.b);
        break;
    case Told::Kind::scrolled:
        if (callbacks_.scrolled) callbacks_.scrolled(t.a);
        break;
    case Told::Kind::title:
        if (callbacks_.title) callbacks_.title(t.text);
        break;
    case Told::Kind::bell:
        if (callbacks_.bell) callbacks_.bell();
        break;
    case Told::Kind::clipboard:
        if (callbacks_.clipboardWrite) callbacks_.clipboardWrite(t.text);
        break;
    case Told::Kind::reply:
        if (callbacks_.output) callbacks_.output(t.text, true);
        break;
    case Told::Kind::resized:
        if (callbacks_.resized) callbacks_.resized(t.a, t.b);
        break;
    case Told::Kind::scrollback:
        if (callbacks_.scrollbackChanged)
            for (int i = 0; i < t.a; ++i) callbacks_.scrollbackChanged();
        break;
    }
}

void TerminalEmulator::ScreenLock::lock() {
    readers_.fetch_add(1);
    mutex_.lock();
    if (readers_.fetch_sub(1) == 1 && feederWaits_.load()) {
        std::lock_guard g(gateMutex_);
        gate_.notify_all();
    }
}

void TerminalEmulator::ScreenLock::lockToFeed() {
    if (readers_.load() > 0) {
        std::unique_lock g(gateMutex_);
        feederWaits_.store(true);
        gate_.wait(g, [this] { return readers_.load() == 0; });
        feederWaits_.store(false);
    }
    mutex_.lock();
}

void TerminalEmulator::feedWithoutReplies(std::string_view bytes) {
    Hold h = hold();
    replaying_ = true;
    feed(bytes);
    replaying_ = false;
}

void TerminalEmulator::resetKeyModes() {
    modifyOtherKeys_ = 0;
    keyboardFlags_.clear();
    primaryKeyboardFlags_.clear();
}

void TerminalEmulator::resetMargins() {
    // DECSTBM homes the cursor; put it back where it was. Nothing here answers the program.
    int row = cursorRow_, col = cursorCol_;
    marginTop_ = 0;
    const bool wasReplaying = std::exchange(replaying_, true);
    std::string seq = "\x1b[r\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
    vterm_input_write(vt_, seq.data(), seq.size());
    replaying_ = wasReplaying;
}

void TerminalEmulator::reset() {
    Hold h = hold();
    if (altScreen_) {
        altScreen_ = false;
        active_ = &primary_;
    }
    vterm_state_reset(state_, 1);
    guard_.reset();
    sizeMarks_ = PTYSizeMarkFilter();
    pendingSize_.reset();
    // The hard reset homes the cursor without telling: a margin reset after it would put the
    // cursor back where the old screen left it, and a replay would start there.
    cursorRow_ = cursorCol_ = 0;
    for (Buffer* b : {&primary_, &alternate_})
        for (auto& r : b->ring) blankRow(r);
    scrollback_.clear();
    decorations_.assign(1, Decoration{});
    pending_ = {};
    activeDecoration_ = 0;
    insertMode_ = newLineMode_ = false;
    resetKeyModes();
    resetFollowed();
    resetTabStops();
    damageFirst_ = damageEnd_ = -1;
    scrolled_ = 0;
    penUntold_ = false;
    tell({Told::Kind::scrollback, 1});
    tell({Told::Kind::damage, 0, rows_});
}

void TerminalEmulator::resize(int rows, int cols) {
    Hold h = hold();
    rows = std::max(rows, 1);
    cols = std::max(cols, kMinCols);
    if (rows == rows_ && cols == cols_) {
        resetMargins();
        damageFirst_ = damageEnd_ = -1;
        return;
    }
    vterm_set_size(vt_, rows, cols);
    rows_ = rows;
    const int oldCols = std::exchange(cols_, cols);
    // As libvterm does: the columns kept keep their stops, new ones get one every eight.
    tabStops_.resize(static_cast<size_t>(cols));
    if (cols > oldCols) resetTabStops(oldCols);
    resetMargins();
    damageFirst_ = damageEnd_ = -1;
    scrolled_ = 0;
    tell({Told::Kind::resized, rows, cols});
    tell({Told::Kind::damage, 0, rows_});
}

void TerminalEmulator::setScrollbackLimit(size_t lines) {
    Hold h = hold();
    scrollbackLimit_ = lines;
    while (scrollback_.size() > scrollbackLimit_) scrollback_.pop_front();
}

TerminalColor TerminalEmulator::toColor(uint32_t packed, bool isForeground) const {
    VTermColor c = unpack(packed);
    TerminalColor out;
    if (isForeground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) {
        out.isDefault = true;
        return out;
    }
    if (VTERM_COLOR_IS_INDEXED(&c))
        if (auto set = programPalette_.find(c.indexed.idx); set != programPalette_.end()) return set->second;
    if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx >= 16) {
        // The 256-colour cube and grey ramp with xterm's levels, which programs are written for.
        int i = c.indexed.idx;
        if (i >= 232) {
            uint8_t v = static_cast<uint8_t>(8 + (i - 232) * 10);
            out.red = out.green = out.blue = v;
        } else {
            static const uint8_t levels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
            i -= 16;
            out.red = levels[i / 36];
            out.green = levels[(i / 6) % 6];
            out.blue = levels[i % 6];
        }
        return out;
    }
    vterm_state_convert_color_to_rgb(state_, &c);
    out.red = c.rgb.red;
    out.green = c.rgb.green;
    out.blue = c.rgb.blue;
    return out;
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

std::string TerminalEmulator::text(int startRow, int startCol, int endRow, int endCol) const {
    Hold h = hold();
    std::string out;
    for (int r = startRow; r <= endRow; ++r) {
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
        // Trailing blanks of a row that continues to its end are not part of the selection.
        if (r != endRow || to >= cols_) row.resize(keep);
        out += row;
        if (r != endRow) out.push_back('\n');
    }
    return out;
}

void TerminalEmulator::replyOSC(const std::string& body) {
    reply("\x1b]" + body + (oscEndedWithBell_ ? "\x07" : "\x1b\\"));
}

void TerminalEmulator::useDecoration() {
    if (pending_ == Decoration{}) {
        activeDecoration_ = 0;
        return;
    }
    if (activeDecoration_ && decorations_[activeDecoration_] == pending_) return;
    // The recent ones are looked through: a program going back and forth between two underline
    // colours, or a link and plain text, uses the same few.
    const size_t n = decorations_.size();
    for (size_t i = n - 1; i >= 1 && i + 64 >= n; --i)
        if (decorations_[i] == pending_) {
            activeDecoration_ = static_cast<uint16_t>(i);
            return;
        }
    // Indexes are cell-sized; when they run out, the oldest are reused.
    if (decorations_.size() >= 0xFFFF) decorations_.resize(1);
    decorations_.push_back(pending_);
    activeDecoration_ = static_cast<uint16_t>(decorations_.size() - 1);
}

void TerminalEmulator::typed(std::string_view bytes) {
    if (callbacks_.output) callbacks_.output(bytes, false);
}

void TerminalEmulator::reply(std::string_view bytes) {
    if (replaying_ || !repliesEnabled_) return;
    tell({Told::Kind::reply, 0, 0, std::string(bytes)});
}

bool TerminalEmulator::extendedKey(int code, TerminalModifiers mods, int shiftedCode) {
    // Only a program that asked gets a key as a report.
    const int m = modifierParameter(mods);
    if (keyboardFlags() & 1) {
        typed("\x1b[" + std::to_string(code) + (m > 1 ? ";" + std::to_string(m) : std::string()) + "u");
        return true;
    }
    if (modifyOtherKeys_ > 0 && m > 1) {
        typed("\x1b[27;" + std::to_string(m) + ";" + std::to_string(shiftedCode < 0 ? code : shiftedCode) + "~");
        return true;
    }
    return false;
}

void TerminalEmulator::sendKey(TerminalKey key, TerminalModifiers mods) {
    Hold h = hold();
    if (key >= TerminalKey::keypadEnter && key <= TerminalKey::keypadDivide) {
        // In application keypad mode (DECKPAM) these send SS3 and a letter, as xterm's do;
        // otherwise what the main keyboard's Return and characters send.
        static constexpr struct {
            VTermKey key;
            char32_t character;
        } keypad[] = {{VTERM_KEY_KP_ENTER, 0}, {VTERM_KEY_KP_PLUS, U'+'}, {VTERM_KEY_KP_MINUS, U'-'},
                      {VTERM_KEY_KP_MULT, U'*'}, {VTERM_KEY_KP_DIVIDE, U'/'}};
        const auto& entry = keypad[static_cast<int>(key) - static_cast<int>(TerminalKey::keypadEnter)];
        probing_ = true;
        probeOutput_.clear();
        vterm_keyboard_key(vt_, entry.key, VTERM_MOD_NONE);
        probing_ = false;
        if (probeOutput_.rfind("\x1bO", 0) == 0) {
            sendingInput_ = true;
            vterm_keyboard_key(vt_, entry.key, toMods(mods));
            sendingInput_ = false;
        } else if (entry.character) {
            sendCharacter(entry.character, mods);
        } else {
            sendKey(TerminalKey::enter, mods);
        }
        return;
    }
    // Return, Tab, Backspace and Escape send what xterm sends: the modifiers xterm folds into
    // the plain byte stay out of it unless the program asked for key reports.
    const bool reports = (keyboardFlags() & 1) != 0;
    const std::string esc = mods.alt ? "\x1b" : "";
    switch (key) {
    case TerminalKey::enter:
        if ((mods.control || mods.shift || (reports && mods.alt)) && extendedKey(13, mods)) return;
        mods.control = mods.shift = false;
        break;
    case TerminalKey::tab:
        if (mods.shift) break;  // back-tab, CSI Z
        if ((mods.control || (reports && mods.alt)) && extendedKey(9, mods)) return;
        mods.control = false;
        break;
    case TerminalKey::backspace:
        if ((mods.control || mods.shift || (reports && mods.alt)) && extendedKey(127, mods)) return;
        typed(esc + (mods.control ? "\x08" : "\x7f"));
        return;
    case TerminalKey::escape:
        if ((reports || mods.control || mods.shift) && extendedKey(27, mods)) return;
        typed(esc + "\x1b");
        return;
    case TerminalKey::keypadBegin: {
        // A cursor key to xterm: CSI E, or SS3 E while the program asked for application cursor
        // keys (told by what libvterm sends for Up).
        probing_ = true;
        probeOutput_.clear();
        vterm_keyboard_key(vt_, VTERM_KEY_UP, VTERM_MOD_NONE);
        probing_ = false;
        const int m = modifierParameter(mods);
        if (m > 1) typed("\x1b[1;" + std::to_string(m) + "E");
        else typed(probeOutput_ == "\x1bOA" ? "\x1bOE" : "\x1b[E");
        return;
    }
    default:
        break;
    }
    VTermKey k = VTERM_KEY_NONE;
    switch (key) {
    case TerminalKey::enter: k = VTERM_KEY_ENTER; break;
    case TerminalKey::tab: k = VTERM_KEY_TAB; break;
    case TerminalKey::backspace: k = VTERM_KEY_BACKSPACE; break;
    case TerminalKey::escape: k = VTERM_KEY_ESCAPE; break;
    case TerminalKey::up: k = VTERM_KEY_UP; break;
    case TerminalKey::down: k = VTERM_KEY_DOWN; break;
    case TerminalKey::left: k = VTERM_KEY_LEFT; break;
    case TerminalKey::right: k = VTERM_KEY_RIGHT; break;
    case TerminalKey::insert: k = VTERM_KEY_INS; break;
    case TerminalKey::deleteKey: k = VTERM_KEY_DEL; break;
    case TerminalKey::home: k = VTERM_KEY_HOME; break;
    case TerminalKey::end: k = VTERM_KEY_END; break;
    case TerminalKey::pageUp: k = VTERM_KEY_PAGEUP; break;
    case TerminalKey::pageDown: k = VTERM_KEY_PAGEDOWN; break;
    default:
        k = static_cast<VTermKey>(VTERM_KEY_FUNCTION(1 + static_cast<int>(key) - static_cast<int>(TerminalKey::f1)));
        break;
    }
    sendingInput_ = true;
    vterm_keyboard_key(vt_, k, toMods(mods));
    sendingInput_ = false;
}

void TerminalEmulator::sendCharacter(char32_t c, TerminalModifiers mods) {
    Hold h = hold();
    // A capital with Alt or Control is its letter's key with Shift: modifyOtherKeys names the
    // capital, as xterm does, CSI u the key's own lower-case letter with Shift among the modifiers.
    if ((mods.alt || mods.control) && c >= U'A' && c <= U'Z') {
        c += U'a' - U'A';
        mods.shift = true;
    }
    // Shift is already in the character, except for a letter (sent in lower case) and a space.
    const bool letter = c >= U'a' && c <= U'z';
    if (c != U' ' && !letter) mods.shift = false;
    const char32_t shifted = letter && mods.shift ? c - (U'a' - U'A') : c;
    if (!mods.control && !mods.alt) {
        std::string text;
        appendUTF8(text, c);
        typed(text);
        return;
    }
    const auto control = mods.control ? controlByte(c) : std::nullopt;
    // Level 1 reports only what the plain bytes cannot say; level 2 and CSI u every modified key.
    const bool ambiguous = mods.control && (!control || mods.shift);
    if ((keyboardFlags() & 1) || modifyOtherKeys_ > 1 || (modifyOtherKeys_ == 1 && ambiguous)) {
        if (extendedKey(static_cast<int>(c), mods, static_cast<int>(shifted))) return;
    }
    std::string out = mods.alt ? "\x1b" : "";
    if (control) out.push_back(*control);
    else appendUTF8(out, shifted);
    typed(out);
}

void TerminalEmulator::sendText(std::string_view utf8) {
    Hold h = hold();
    if (utf8.empty()) return;
    if (callbacks_.output) callbacks_.output(utf8, false);
}

bool TerminalEmulator::bracketedPaste() const {
    Hold h = hold();
    // libvterm keeps the mode to itself; its start marker is written only while the mode is on.
    probing_ = true;
    probeAnswered_ = false;
    vterm_keyboard_start_paste(vt_);
    probing_ = false;
    return probeAnswered_;
}

void TerminalEmulator::paste(std::string_view utf8) {
    Hold h = hold();
    // Line feeds become carriage returns, as a typed Return would send.
    std::string text(utf8);
    std::string normalised;
    normalised.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normalised.push_back(text[i] == '\n' ? '\r' : text[i]);
    }
    // A pasted end marker must not end bracketed paste early.
    for (size_t p; (p = normalised.find("\x1b[201~")) != std::string::npos;) normalised.erase(p, 6);
    sendingInput_ = true;
    vterm_keyboard_start_paste(vt_);
    sendingInput_ = false;
    sendText(normalised);
    sendingInput_ = true;
    vterm_keyboard_end_paste(vt_);
    sendingInput_ = false;
}

void TerminalEmulator::mouseMove(int row, int col, TerminalModifiers mods) {
    Hold h = hold();
    if (mouseMode_ == TerminalMouseMode::none) return;
    sendingInput_ = reportingMouse_ = true;
    vterm_mouse_move(vt_, row, col, toMods(mods));
    sendingInput_ = reportingMouse_ = false;
}

void TerminalEmulator::mouseButton(int button, bool pressed, TerminalModifiers mods) {
    Hold h = hold();
    if (mouseMode_ == TerminalMouseMode::none) return;
    sendingInput_ = reportingMouse_ = true;
    vterm_mouse_button(vt_, button, pressed, toMods(mods));
    sendingInput_ = reportingMouse_ = false;
}

void TerminalEmulator::focusChanged(bool focused) {
    Hold h = hold();
    sendingInput_ = true;
    if (focused) vterm_state_focus_in(state_);
    else vterm_state_focus_out(state_);
    sendingInput_ = false;
}

void TerminalEmulator::setPalette(const std::vector<TerminalColor>& sixteen) {
    Hold h = hold();
    for (int i = 0; i < 16 && static_cast<size_t>(i) < sixteen.size(); ++i) {
        VTermColor c;
        vterm_color_rgb(&c, sixteen[static_cast<size_t>(i)].red, sixteen[static_cast<size_t>(i)].green,
                        sixteen[static_cast<size_t>(i)].blue);
        vterm_state_set_palette_color(state_, i, &c);
    }
    tell({Told::Kind::damage, 0, rows_});
}

void TerminalEmulator::setDefaultColors(TerminalColor foreground, TerminalColor background) {
    Hold h = hold();
    VTermColor fg, bg;
    vterm_color_rgb(&fg, foreground.red, foreground.green, foreground.blue);
    vterm_color_rgb(&bg, background.red, background.green, background.blue);
    vterm_state_set_default_colors(state_, &fg, &bg);
}

TerminalColor TerminalEmulator::indexedColor(int index) const {
    VTermColor c;
    vterm_color_indexed(&c, static_cast<uint8_t>(index));
    return toColor(pack(c), true);
}

std::pair<TerminalColor, TerminalColor> TerminalEmulator::themeDefaultColors() const {
    VTermColor fg, bg;
    vterm_state_get_default_colors(state_, &fg, &bg);
    vterm_state_convert_color_to_rgb(state_, &fg);
    vterm_state_convert_color_to_rgb(state_, &bg);
    return {{fg.rgb.red, fg.rgb.green, fg.rgb.blue, false}, {bg.rgb.red, bg.rgb.green, bg.rgb.blue, false}};
}

TerminalColor TerminalEmulator::paletteColor(int index) const {
    Hold h = hold();
    VTermColor c;
    vterm_state_get_palette_color(state_, index, &c);
    vterm_state_convert_color_to_rgb(state_, &c);
    return {c.rgb.red, c.rgb.green, c.rgb.blue, false};
}

void TerminalEmulator::setClipboardLimit(size_t bytes) {
    Hold h = hold();
    clipboardLimit_ = bytes;
    setStringLimits();
}

void TerminalEmulator::setStringLimits() {
    // An OSC string may carry a clipboard write of the limit in base64; a DCS only a status query.
    size_t osc = std::max(TerminalSequenceGuard::kDefaultStringLimit, (clipboardLimit_ + 2) / 3 * 4 + 64);
    guard_.setStringLimits(osc, TerminalSequenceGuard::kDefaultStringLimit);
}

bool TerminalEmulator::handleCSI(char leader, const long args[], int argcount, char command) {
    auto arg = [&](int i, long fallback) {
        return i < argcount && !CSI_ARG_IS_MISSING(args[i]) ? CSI_ARG(args[i]) : fallback;
    };
    if (command == 'm' && leader == '>') {
        // modifyOtherKeys: CSI > 4 ; level m sets it; CSI > 4 m or CSI > m puts it back.
        long resource = arg(0, -1);
        if (resource == 4) modifyOtherKeys_ = static_cast<int>(std::clamp(arg(1, 0), 0L, 2L));
        else if (resource == -1) modifyOtherKeys_ = 0;
        return true;
    }
    if (command == 'q' && leader == '>') {
        // XTVERSION: the terminal's name and version.
        if (arg(0, 0) == 0) reply("\x1bP>|Kestrune " KESTRUNE_VERSION "\x1b\\");
        return true;
    }
    if (command == 'm' && leader == '?') {
        if (arg(0, -1) == 4) reply("\x1b[>4;" + std::to_string(modifyOtherKeys_) + "m");
        return true;
    }
    if (command != 'u') return false;
    // Progressive key reports: only "disambiguate" (1) is honoured, so only it is kept and told.
    constexpr int kKnown = 1;
    constexpr size_t kDepth = 16;
    switch (leader) {
    case '?':
        reply("\x1b[?" + std::to_string(keyboardFlags()) + "u");
        return true;
    case '>':
        if (keyboardFlags_.size() >= kDepth) keyboardFlags_.erase(keyboardFlags_.begin());
        keyboardFlags_.push_back(static_cast<int>(arg(0, 0)) & kKnown);
        return true;
    case '<': {
        size_t n = static_cast<size_t>(std::clamp(arg(0, 1), 1L, 1024L));
        keyboardFlags_.resize(keyboardFlags_.size() > n ? keyboardFlags_.size() - n : 0);
        return true;
    }
    case '=': {
        int flags = static_cast<int>(arg(0, 0)) & kKnown;
        long mode = arg(1, 1);
        int now = keyboardFlags();
        int next = mode == 2 ? (now | flags) : mode == 3 ? (now & ~flags) : flags;
        if (keyboardFlags_.empty()) keyboardFlags_.push_back(next);
        else keyboardFlags_.back() = next;
        return true;
    }
    default:
        return false;
    }
}

void TerminalEmulator::handleOSC(std::string_view command) {
    auto semi = command.find(';');
    std::string_view code = command.substr(0, semi);
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : command.substr(semi + 1);
    if (handleColorOSC(code, rest)) return;
    if (code == "8") {
        // OSC 8 ; params ; URI — an empty URI closes the link.
        auto uriAt = rest.find(';');
        pending_.link = uriAt == std::string_view::npos ? std::string() : std::string(rest.substr(uriAt + 1));
        useDecoration();
    } else if (code == "52") {
        // OSC 52 ; selection ; base64 — "?" asks to read the clipboard, which is never answered.
        auto dataAt = rest.find(';');
        if (dataAt == std::string_view::npos) return;
        std::string_view data = rest.substr(dataAt + 1);
        if (data == "?" || !clipboardAllowed_ || data.size() > (clipboardLimit_ + 2) / 3 * 4 + 4) return;
        auto decoded = base64::decode(data);
        if (decoded && decoded->size() <= clipboardLimit_) tell({Told::Kind::clipboard, 0, 0, std::move(*decoded)});
    }
}

}  // namespace kestrune
