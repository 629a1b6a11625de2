// The emulator around libvterm: its callbacks, output fed to it past the sequence guard and the
// daemon's size marks, what it tells the view, a reset and a new size, and the queries and OSCs
// it answers itself.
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

VTermStateCallbacks stateCallbacks;
VTermParserCallbacks fallbackCallbacks;

}  // namespace

struct TerminalEmulator::Hooks {
static int onPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    self->lastGlyphWidth_ = info->width;
    // Where a glyph of no width (a mark that found nothing to join) leaves libvterm's wrap is
    // for libvterm to say.
    // A mark joining the last glyph puts it again where it stands, wherever the cursor went:
    // libvterm's wrap is as the glyph left it. A glyph of no width (a mark that found nothing to
    // join) leaves it as libvterm says.
    VTermPos cursor;
    vterm_state_get_cursorpos(self->state_, &cursor);
    const bool again = info->chars[0] && info->chars[1] && (cursor.row != pos.row || cursor.col != pos.col);
    if (!again) {
        const bool endsRow = pos.col + std::max(1, info->width) >= (info->dwl ? self->cols_ / 2 : self->cols_);
        self->mayWrapNext_ = info->width <= 0 || endsRow;
        if (pos.col == 0 && self->wrapRow_ != kNoWrap && pos.row == self->wrapRow_ + 1)
            if (Row* above = self->rowAt(self->wrapRow_)) above->wraps = true;
        if (info->width > 0) {
            self->wrapRow_ = endsRow ? pos.row : kNoWrap;
            self->wrapCol_ = pos.col;
        }
    }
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
    // Moved off the glyph that ended its row (a REP leaves the cursor past it): no wrap follows.
    if (pos.row != self->wrapRow_ || pos.col < self->wrapCol_) self->wrapRow_ = kNoWrap;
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
    // The row a wrap may go on from moves with the rows; off the top it is in scroll-back only
    // where the whole screen scrolled into it.
    int& wrapRow = self->wrapRow_;
    if (wrapRow >= rect.start_row && wrapRow < rect.end_row) {
        const bool intoScrollback = rect.start_row == 0 && self->active_ == &self->primary_ && self->scrollbackLimit_ > 0;
        wrapRow = downward < 0 || (wrapRow - n < rect.start_row && !intoScrollback) ? kNoWrap : wrapRow - n;
    }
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
    self->wrapRow_ = kNoWrap;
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
        if (rect.end_col >= self->cols_) {
            // Erased to the end of the line: nothing of it goes on in the next row.
            self->dropTail(row);
            row.wraps = false;
        }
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
    steadyCaret();
    resetTabStops();
    damageFirst_ = damageEnd_ = -1;
    setStringLimits();
}

TerminalEmulator::~TerminalEmulator() { vterm_free(vt_); }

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
    wrapRow_ = kNoWrap;
    for (Buffer* b : {&primary_, &alternate_})
        for (auto& r : b->ring) blankRow(r);
    scrollback_.clear();
    decorations_.assign(1, Decoration{});
    pending_ = {};
    activeDecoration_ = 0;
    insertMode_ = newLineMode_ = false;
    columns132_ = columnModeAllowed_ = false;
    steadyCaret();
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
        // The screen stays: rows output just changed (a live size mark after it in one read) are
        // still to be told, or the view would never show them.
        resetMargins();
        return;
    }
    vterm_set_size(vt_, rows, cols);
    wrapRow_ = kNoWrap;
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