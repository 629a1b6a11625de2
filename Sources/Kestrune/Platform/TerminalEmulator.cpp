#include "Platform/TerminalEmulator.h"

#include <algorithm>
#include <cstring>

#include <vterm.h>

#include "Support/Base64.h"

namespace kestrune {

namespace {

TerminalColor toColor(const VTermScreen* screen, VTermColor c, bool isForeground) {
    TerminalColor out;
    if (isForeground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) {
        out.isDefault = true;
        return out;
    }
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
    vterm_screen_convert_color_to_rgb(screen, &c);
    out.red = c.rgb.red;
    out.green = c.rgb.green;
    out.blue = c.rgb.blue;
    return out;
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

// The screen layer's callbacks; the void* signatures in the header keep vterm.h out of it.
VTermScreenCallbacks screenCallbacks;
VTermParserCallbacks fallbackCallbacks;

}  // namespace

struct TerminalEmulator::Hooks {
static int onDamage(VTermRect rect, void* user) {
    static_cast<TerminalEmulator*>(user)->emitDamage(rect.start_row, rect.end_row);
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

static int onTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    auto* v = value;
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
        self->cursorVisible_ = v->boolean != 0;
        break;
    case VTERM_PROP_CURSORBLINK:
        self->cursorBlink_ = v->boolean != 0;
        break;
    case VTERM_PROP_ALTSCREEN:
        self->altScreen_ = v->boolean != 0;
        self->links_.clear();
        break;
    case VTERM_PROP_TITLE:
        self->title_ = v->string ? v->string : "";
        if (self->callbacks_.title) self->callbacks_.title(self->title_);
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
    auto* self = static_cast<TerminalEmulator*>(user);
    if (self->callbacks_.bell) self->callbacks_.bell();
    return 1;
}

static int onResize(int rows, int cols, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    self->rows_ = rows;
    self->cols_ = cols;
    return 1;
}

static int onPushLine(int cols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    if (self->scrollbackLimit_ == 0) return 0;
    int used = cols;
    while (used > 0 && cells[used - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cells[used - 1].bg)) --used;
    Line line;
    if (self->scrollback_.size() >= self->scrollbackLimit_) {
        // Reuse the oldest line's storage.
        line = std::move(self->scrollback_.front());
        self->scrollback_.pop_front();
        line.links.clear();
    }
    line.count = used;
    line.raw.resize(static_cast<size_t>(used) * sizeof(VTermScreenCell));
    if (used) std::memcpy(line.raw.data(), cells, line.raw.size());
    // Links on the top row go with it; the others move up one row.
    for (auto& span : self->links_) {
        if (span.row == 0) line.links.push_back({{span.startCol, span.endCol}, span.url});
        span.row -= 1;
    }
    std::erase_if(self->links_, [](const LinkSpan& s) { return s.row < 0; });
    self->linkStartRow_ -= 1;
    self->scrollback_.push_back(std::move(line));
    if (self->callbacks_.scrollbackChanged) self->callbacks_.scrollbackChanged();
    return 1;
}

static int onPopLine(int cols, VTermScreenCell* cells, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    if (self->scrollback_.empty()) return 0;
    Line line = std::move(self->scrollback_.back());
    self->scrollback_.pop_back();
    const auto* stored = reinterpret_cast<const VTermScreenCell*>(line.raw.data());
    for (int c = 0; c < cols; ++c) {
        if (c < line.count) {
            cells[c] = stored[c];
            continue;
        }
        VTermScreenCell& out = cells[c];
        std::memset(&out, 0, sizeof out);
        out.width = 1;
        out.fg.type = VTERM_COLOR_DEFAULT_FG;
        out.bg.type = VTERM_COLOR_DEFAULT_BG;
    }
    for (auto& span : self->links_) span.row += 1;
    for (auto& [range, url] : line.links) self->links_.push_back({0, range.first, range.second, url});
    self->linkStartRow_ += 1;
    if (self->callbacks_.scrollbackChanged) self->callbacks_.scrollbackChanged();
    return 1;
}

static int onOSC(const char* command, size_t length, void* user) {
    static_cast<TerminalEmulator*>(user)->handleOSC(std::string_view(command, length));
    return 1;
}

static void onOutput(const char* s, size_t len, void* user) {
    auto* self = static_cast<TerminalEmulator*>(user);
    if (self->callbacks_.output) self->callbacks_.output(std::string_view(s, len), !self->sendingInput_);
}
};

TerminalEmulator::TerminalEmulator(int rows, int cols, size_t scrollbackLines)
    : rows_(std::max(rows, 1)), cols_(std::max(cols, 1)), scrollbackLimit_(scrollbackLines) {
    static bool initialised = [] {
        screenCallbacks.damage = &Hooks::onDamage;
        screenCallbacks.movecursor = &Hooks::onMoveCursor;
        screenCallbacks.settermprop = &Hooks::onTermProp;
        screenCallbacks.bell = &Hooks::onBell;
        screenCallbacks.resize = &Hooks::onResize;
        screenCallbacks.sb_pushline = &Hooks::onPushLine;
        screenCallbacks.sb_popline = &Hooks::onPopLine;
        fallbackCallbacks.osc = &Hooks::onOSC;
        return true;
    }();
    (void)initialised;
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Hooks::onOutput, this);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    vterm_screen_set_callbacks(screen_, &screenCallbacks, this);
    vterm_screen_set_unrecognised_fallbacks(screen_, &fallbackCallbacks, this);
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_state_set_bold_highbright(state_, 1);
    vterm_screen_reset(screen_, 1);
    vterm_screen_flush_damage(screen_);
    damageFirst_ = damageEnd_ = -1;
}

TerminalEmulator::~TerminalEmulator() { vterm_free(vt_); }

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

void TerminalEmulator::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
    if (damageFirst_ >= 0) {
        int first = damageFirst_, end = damageEnd_;
        damageFirst_ = damageEnd_ = -1;
        if (callbacks_.damage) callbacks_.damage(first, end);
    }
}

void TerminalEmulator::reset() {
    vterm_screen_reset(screen_, 1);
    vterm_screen_flush_damage(screen_);
    scrollback_.clear();
    links_.clear();
    activeLink_.clear();
    damageFirst_ = damageEnd_ = -1;
    if (callbacks_.scrollbackChanged) callbacks_.scrollbackChanged();
    if (callbacks_.damage) callbacks_.damage(0, rows_);
}

void TerminalEmulator::resize(int rows, int cols) {
    rows = std::max(rows, 1);
    cols = std::max(cols, 1);
    if (rows == rows_ && cols == cols_) return;
    vterm_set_size(vt_, rows, cols);
    rows_ = rows;
    cols_ = cols;
    vterm_screen_flush_damage(screen_);
    links_.clear();
    damageFirst_ = damageEnd_ = -1;
    if (callbacks_.resized) callbacks_.resized(rows, cols);
    if (callbacks_.damage) callbacks_.damage(0, rows_);
}

void TerminalEmulator::setScrollbackLimit(size_t lines) {
    scrollbackLimit_ = lines;
    while (scrollback_.size() > scrollbackLimit_) scrollback_.pop_front();
}

TerminalCell TerminalEmulator::convert(const void* raw) const {
    const auto* c = static_cast<const VTermScreenCell*>(raw);
    TerminalCell out;
    if (c->chars[0] == static_cast<uint32_t>(-1)) {
        // The second half of a wide character.
        out.width = 0;
        out.foreground = toColor(screen_, c->fg, true);
        out.background = toColor(screen_, c->bg, false);
        return out;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c->chars[i]; ++i) out.chars.push_back(static_cast<char32_t>(c->chars[i]));
    if (out.chars.size() == 1 && out.chars[0] == U' ') out.chars.clear();
    out.width = c->width;
    out.bold = c->attrs.bold;
    out.italic = c->attrs.italic;
    out.blink = c->attrs.blink;
    out.reverse = c->attrs.reverse;
    out.strike = c->attrs.strike;
    out.underline = static_cast<int>(c->attrs.underline);
    out.foreground = toColor(screen_, c->fg, true);
    out.background = toColor(screen_, c->bg, false);
    return out;
}

TerminalCell TerminalEmulator::cell(int row, int col) const {
    if (col < 0 || col >= cols_) return {};
    if (row < 0) {
        long index = static_cast<long>(scrollback_.size()) + row;
        if (index < 0) return {};
        const Line& line = scrollback_[static_cast<size_t>(index)];
        if (col >= line.count) return {};
        TerminalCell out = convert(reinterpret_cast<const VTermScreenCell*>(line.raw.data()) + col);
        for (const auto& [range, url] : line.links)
            if (col >= range.first && col < range.second) out.hyperlink = url;
        return out;
    }
    if (row >= rows_) return {};
    VTermScreenCell vc{};
    if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &vc)) return {};
    TerminalCell out = convert(&vc);
    for (const auto& span : links_)
        if (span.row == row && col >= span.startCol && col < span.endCol) out.hyperlink = span.url;
    if (!activeLink_.empty()) {
        bool afterStart = row > linkStartRow_ || (row == linkStartRow_ && col >= linkStartCol_);
        bool beforeCursor = row < cursorRow_ || (row == cursorRow_ && col < cursorCol_);
        if (afterStart && beforeCursor) out.hyperlink = activeLink_;
    }
    return out;
}

std::string TerminalEmulator::lineText(int row) const {
    std::string out;
    size_t keep = 0;
    for (int c = 0; c < cols_; ++c) {
        TerminalCell cl = cell(row, c);
        if (cl.width == 0) continue;
        if (cl.chars.empty()) {
            out.push_back(' ');
        } else {
            for (char32_t ch : cl.chars) appendUTF8(out, ch);
            keep = out.size();
        }
    }
    out.resize(keep);
    return out;
}

std::vector<std::string> TerminalEmulator::screenLines() const {
    std::vector<std::string> lines;
    lines.reserve(static_cast<size_t>(rows_));
    for (int r = 0; r < rows_; ++r) lines.push_back(lineText(r));
    return lines;
}

std::vector<std::string> TerminalEmulator::lastLines(size_t count) const {
    std::vector<std::string> lines;
    int first = -static_cast<int>(scrollback_.size());
    for (int r = first; r < rows_; ++r) lines.push_back(lineText(r));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return lines;
}

std::string TerminalEmulator::text(int startRow, int startCol, int endRow, int endCol) const {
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

void TerminalEmulator::sendKey(TerminalKey key, TerminalModifiers mods) {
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
    sendingInput_ = true;
    vterm_keyboard_unichar(vt_, static_cast<uint32_t>(c), toMods(mods));
    sendingInput_ = false;
}

void TerminalEmulator::sendText(std::string_view utf8) {
    if (utf8.empty()) return;
    if (callbacks_.output) callbacks_.output(utf8, false);
}

void TerminalEmulator::paste(std::string_view utf8) {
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
    if (mouseMode_ == TerminalMouseMode::none) return;
    sendingInput_ = true;
    vterm_mouse_move(vt_, row, col, toMods(mods));
    sendingInput_ = false;
}

void TerminalEmulator::mouseButton(int button, bool pressed, TerminalModifiers mods) {
    if (mouseMode_ == TerminalMouseMode::none) return;
    sendingInput_ = true;
    vterm_mouse_button(vt_, button, pressed, toMods(mods));
    sendingInput_ = false;
}

void TerminalEmulator::focusChanged(bool focused) {
    sendingInput_ = true;
    if (focused) vterm_state_focus_in(state_);
    else vterm_state_focus_out(state_);
    sendingInput_ = false;
}

void TerminalEmulator::setPalette(const std::vector<TerminalColor>& sixteen) {
    for (int i = 0; i < 16 && static_cast<size_t>(i) < sixteen.size(); ++i) {
        VTermColor c;
        vterm_color_rgb(&c, sixteen[static_cast<size_t>(i)].red, sixteen[static_cast<size_t>(i)].green,
                        sixteen[static_cast<size_t>(i)].blue);
        vterm_state_set_palette_color(state_, i, &c);
    }
    if (callbacks_.damage) callbacks_.damage(0, rows_);
}

void TerminalEmulator::setDefaultColors(TerminalColor foreground, TerminalColor background) {
    VTermColor fg, bg;
    vterm_color_rgb(&fg, foreground.red, foreground.green, foreground.blue);
    vterm_color_rgb(&bg, background.red, background.green, background.blue);
    vterm_state_set_default_colors(state_, &fg, &bg);
}

TerminalColor TerminalEmulator::paletteColor(int index) const {
    VTermColor c;
    vterm_state_get_palette_color(state_, index, &c);
    vterm_screen_convert_color_to_rgb(screen_, &c);
    return {c.rgb.red, c.rgb.green, c.rgb.blue, false};
}

void TerminalEmulator::handleOSC(std::string_view command) {
    auto semi = command.find(';');
    std::string_view code = command.substr(0, semi);
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : command.substr(semi + 1);
    if (code == "8") {
        // OSC 8 ; params ; URI — an empty URI closes the link.
        auto uriAt = rest.find(';');
        std::string uri(uriAt == std::string_view::npos ? std::string_view() : rest.substr(uriAt + 1));
        if (!activeLink_.empty()) {
            // Record the cells written since the link opened, row by row.
            for (int r = std::max(linkStartRow_, 0); r <= cursorRow_; ++r) {
                int from = r == linkStartRow_ ? linkStartCol_ : 0;
                int to = r == cursorRow_ ? cursorCol_ : cols_;
                if (to > from) links_.push_back({r, from, to, activeLink_});
            }
        }
        activeLink_ = uri;
        linkStartRow_ = cursorRow_;
        linkStartCol_ = cursorCol_;
    } else if (code == "52") {
        // OSC 52 ; selection ; base64 — "?" asks to read the clipboard, which is never answered.
        auto dataAt = rest.find(';');
        if (dataAt == std::string_view::npos) return;
        std::string_view data = rest.substr(dataAt + 1);
        if (data == "?" || !clipboardAllowed_ || data.size() > (clipboardLimit_ + 2) / 3 * 4 + 4) return;
        auto decoded = base64::decode(data);
        if (decoded && decoded->size() <= clipboardLimit_ && callbacks_.clipboardWrite) callbacks_.clipboardWrite(*decoded);
    }
}

}  // namespace kestrune
