// The sequences of a chunk, taken in order, that the emulator follows beside libvterm or instead
// of it: modes, saved cursors, the pen's colours and underlines, mode reports, line-drawing text
// and tab stops.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <vterm.h>

#include "Platform/TerminalEmulatorFeeder.h"

namespace kestrune {

namespace {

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
    savedCursor_[0] = savedCursor_[1] = {};
    originMode_ = false;
    marginTop_ = 0;
    insertMode_ = newLineMode_ = leftRightMargins_ = otherCharsets_ = protectedPen_ = false;
    if (pending_.underline) {
        pending_.underline.reset();
        useDecoration();
    }
}

void TerminalEmulator::saveCursor() {
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    savedCursor_[altScreen_ ? 1 : 0] = {true, pos.row, pos.col, pen_, followed_, originMode_, protectedPen_};
}

int TerminalEmulator::leftMargin() {
    if (!leftRightMargins_) return 0;
    // libvterm keeps it to itself, and tells it as a status report: "DCS 1 $ r left ; right s".
    probing_ = true;
    probeOutput_.clear();
    static constexpr char query[] = "\x1bP$qs\x1b\\";
    vterm_input_write(vt_, query, sizeof query - 1);
    probing_ = false;
    const size_t at = probeOutput_.find("$r");
    return at == std::string::npos ? 0 : std::max(std::atoi(probeOutput_.c_str() + at + 2) - 1, 0);
}

void TerminalEmulator::restoreCursor(Feeder& f) {
    SavedCursor saved = savedCursor_[altScreen_ ? 1 : 0];
    if (!saved.saved) {
        VTermColor fg, bg;
        vterm_state_get_default_colors(state_, &fg, &bg);
        saved.pen = Pen{pack(fg), pack(bg), 0};
    }
    // Origin mode first (setting it homes the cursor), then the place, which under origin mode
    // counts from the margins and is kept inside them.
    std::string out;
    if (saved.origin != originMode_) out += saved.origin ? "\x1b[?6h" : "\x1b[?6l";
    originMode_ = saved.origin;
    int row = std::clamp(saved.row, 0, rows_ - 1), col = std::clamp(saved.col, 0, cols_ - 1);
    if (saved.origin) {
        row -= marginTop_;
        col -= leftMargin();
    }
    out += "\x1b[" + std::to_string(std::max(row + 1, 1)) + ";" + std::to_string(std::max(col + 1, 1)) + "H";
    out += saved.protectedPen ? "\x1b[1\"q" : "\x1b[0\"q";
    protectedPen_ = saved.protectedPen;
    // The character sets and the one GL holds.
    for (int g = 0; g < 4; ++g) out += {'\x1b', "()*+"[g], saved.sets.charsets[g]};
    static const char* const shifts[] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
    out += shifts[std::clamp(saved.sets.shift, 0, 3)];
    f.write(out);
    followed_ = saved.sets;
    pen_ = saved.pen;
    tellPen(f, f.written);
    setConceal(saved.sets.conceal);
    // Where libvterm's cursor went, whether or not it told.
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    if (pos.row != cursorRow_ || pos.col != cursorCol_) {
        emitDamage(std::min(pos.row, cursorRow_), std::max(pos.row, cursorRow_) + 1);
        cursorRow_ = pos.row;
        cursorCol_ = pos.col;
    }
}

void TerminalEmulator::followModes(const Sequence& s, Feeder& f) {
    // libvterm sets only the first mode of a list, so a list goes to it one mode at a time.
    const CsiParams p = parseCsiParams(s.params);
    const bool set = s.final == 'h', dec = s.leader == '?';
    for (int i = 0; i < p.count; ++i) {
        if (!dec && p.value[i] == 4) insertMode_ = set;
        if (!dec && p.value[i] == 20) newLineMode_ = set;
        if (dec && p.value[i] == 69) leftRightMargins_ = set;
        if (dec && p.value[i] == 40) columnModeAllowed_ = set;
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
            // DECCOLM, where mode 40 allows it: the width stays, but the screen is cleared, the
            // margins reset and the cursor homed as on a real change.
            if (!columnModeAllowed_) break;
            columns132_ = set;
            f.write("\x1b[r\x1b[2J\x1b[H");
            marginTop_ = 0;
            break;
        case 6:
            f.write(one);
            originMode_ = set;
            break;
        case 1048:
            // DECSC and DECRC, into and out of the shown screen's slot.
            if (set) saveCursor();
            else restoreCursor(f);
            break;
        case 1049:
            // Saved as DECSC saves, in the screen shown (the primary one, unless this comes on
            // the alternate screen already), then a cleared alternate screen; leaving, the
            // primary screen and its saved cursor.
            if (set) {
                saveCursor();
                f.write(altScreen_ ? "\x1b[2J" : "\x1b[?1047h");
            } else {
                f.write("\x1b[?1047l");
                restoreCursor(f);
            }
            break;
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
        const std::string_view whole = f.chunk.substr(s.start, s.end - s.start);
        const std::string_view setting = whole.size() >= 6 && whole.substr(2, 2) == "$q" ? whole.substr(4, whole.size() - 6) : "";
        // libvterm answers the margins and the caret as xterm does; the rest is answered here.
        if (!setting.empty() && setting != "r" && setting != "s" && setting != " q") {
            answerStatusRequest(setting, s, f);
        } else if (whole.substr(0, 5) == "\x1bP2$t" && whole.size() >= 7) {
            f.skip(s);
            restoreTabStops(whole.substr(5, whole.size() - 7), f);
        }
        return;
    }
    if (!s.csi) {
        if (s.intermediate == '#' && s.final == '8' && s.end - s.start == 3) {
            // DECALN fills the screen without changing the width REP repeats by, and its rows
            // are each a line of their own.
            f.give(s.start);
            const int width = lastGlyphWidth_;
            f.give(s.end);
            lastGlyphWidth_ = width;
            for (int r = 0; r < rows_; ++r) row(r).wraps = false;
            wrapRow_ = kNoWrap;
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
            f.skip(s);
            saveCursor();
            return;
        case '8':
            countShifts();
            f.skip(s);
            restoreCursor(f);
            return;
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
            columns132_ = false;
            f.give(s.end);
            steadyCaret(&f);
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
        // DECSTR (what `reset` sends after RIS): xterm turns modifyOtherKeys off with it,
        // forgets the saved cursors and steadies the caret. (libvterm 0.1.4 reads nothing of it.)
        f.give(s.start);
        resetKeyModes();
        protectedPen_ = false;
        savedCursor_[0] = savedCursor_[1] = {};
        f.give(s.end);
        steadyCaret(&f);
        return;
    }
    if (s.intermediate == '"' && s.final == 'q' && s.leader == 0) {
        protectedPen_ = parseCsiParams(s.params).at(0, 0) == 1;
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
        if (lastGlyphWidth_ <= 0) {
            f.skip(s);
        } else {
            // libvterm leaves its wrap pending after a REP that ends one glyph short of the
            // margin too: only its own reading of the next character knows.
            f.give(s.end);
            mayWrapNext_ = true;
        }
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
    } else if ((s.leader == 0 || s.leader == '?') && s.final == 'n' && (originMode_ || s.leader == '?') &&
               parseCsiParams(s.params).at(0, 0) == 6) {
        // Under origin mode the cursor's place is told from the margins; DECXCPR adds the page,
        // as xterm does.
        f.skip(s);
        const int row = std::max(cursorRow_ - (originMode_ ? marginTop_ : 0), 0) + 1;
        const int col = std::max(cursorCol_ - (originMode_ ? leftMargin() : 0), 0) + 1;
        reply(std::string("\x1b[") + (s.leader ? "?" : "") + std::to_string(row) + ";" + std::to_string(col) + (s.leader ? ";1R" : "R"));
    } else if (s.leader == '=' && s.final == 'c' && parseCsiParams(s.params).at(0, 0) == 0) {
        // DA3: the unit's identity, xterm's.
        f.skip(s);
        reply("\x1bP!|00000000\x1b\\");
    } else if ((s.leader == 0 || s.leader == '?') && (s.final == 'h' || s.final == 'l')) {
        countShifts();
        followModes(s, f);
    } else if (s.leader == 0 && (s.final == 's' || s.final == 'u') && (s.final == 'u' || !leftRightMargins_)) {
        // SCOSC and SCORC, as DECSC and DECRC (with left and right margins on, CSI s sets them;
        // off, xterm takes it for SCOSC whatever its parameters, and sets no margins).
        countShifts();
        f.skip(s);
        if (s.final == 's') saveCursor();
        else restoreCursor(f);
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
    // libvterm reads every byte where the direct path is off: that is the reference.
    if (!directText_) return false;
    // After every CSI it reads, libvterm bounds its cursor to the screen, the line's width (half
    // on a double width line) and in origin mode the margins: where that may move it, it reads
    // this one too.
    if (originMode_) return false;
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    const VTermLineInfo* line = pos.row >= 0 && pos.row < rows_ ? vterm_state_get_lineinfo(state_, pos.row) : nullptr;
    if (!line || pos.col < 0 || pos.col >= (line->doublewidth ? cols_ / 2 : cols_)) return false;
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
    if (value >= 0) values[count++] = value;
    else if (!params.empty()) return false;  // an empty last parameter
    else values[count++] = 0;                // "CSI m" resets
    // What libvterm would make of them, on a copy of the pen: the attributes its SGR sets, the
    // default, 16-colour, 256-colour and RGB pens, bold's bright colours included. Anything else
    // (a sub-parameter, a font, conceal, an underline colour) is left to libvterm and the paths
    // that follow it.
    VTermColor defaultFg, defaultBg;
    vterm_state_get_default_colors(state_, &defaultFg, &defaultBg);
    Pen pen = pen_;
    auto flag = [&](uint16_t bit, bool on) { pen.attrs = static_cast<uint16_t>(on ? (pen.attrs | bit) : (pen.attrs & ~bit)); };
    auto underline = [&](int style) {
        pen.attrs = static_cast<uint16_t>((pen.attrs & ~kUnderlineMask) | ((style << kUnderlineShift) & kUnderlineMask));
    };
    auto indexed = [](int index) {
        VTermColor c{};
        vterm_color_indexed(&c, static_cast<uint8_t>(index));
        return pack(c);
    };
    for (int i = 0; i < count;) {
        const long v = values[i];
        int used = 1;
        if (v == 0) {
            // The reset also ends conceal and an underline colour, which are followed elsewhere.
            if (followed_.conceal || pending_.underline) return false;
            pen = Pen{pack(defaultFg), pack(defaultBg), static_cast<uint16_t>(pen.attrs & kConceal)};
        } else if (v == 1) {
            flag(kBold, true);
            const VTermColor fg = unpack(pen.fg);
            if (!VTERM_COLOR_IS_DEFAULT_FG(&fg) && VTERM_COLOR_IS_INDEXED(&fg) && fg.indexed.idx < 8) pen.fg = indexed(fg.indexed.idx + 8);
        } else if (v == 3 || v == 23) {
            flag(kItalic, v == 3);
        } else if (v == 4 || v == 21 || v == 24) {
            underline(v == 4 ? 1 : v == 21 ? 2 : 0);
        } else if (v == 5 || v == 25) {
            flag(kBlink, v == 5);
        } else if (v == 7 || v == 27) {
            flag(kReverse, v == 7);
        } else if (v == 9 || v == 29) {
            flag(kStrike, v == 9);
        } else if (v == 22) {
            flag(kBold, false);
        } else if (v >= 30 && v <= 37) {
            pen.fg = indexed(static_cast<int>(v - 30) + ((pen.attrs & kBold) ? 8 : 0));
        } else if (v >= 90 && v <= 97) {
            pen.fg = indexed(static_cast<int>(v - 90) + 8);
        } else if (v >= 40 && v <= 47) {
            pen.bg = indexed(static_cast<int>(v - 40));
        } else if (v >= 100 && v <= 107) {
            pen.bg = indexed(static_cast<int>(v - 100) + 8);
        } else if (v == 39 || v == 49) {
            (v == 39 ? pen.fg : pen.bg) = pack(v == 39 ? defaultFg : defaultBg);
        } else if ((v == 38 || v == 48) && i + 2 < count && values[i + 1] == 5) {
            (v == 38 ? pen.fg : pen.bg) = indexed(static_cast<int>(values[i + 2]));
            used = 3;
        } else if ((v == 38 || v == 48) && i + 4 < count && values[i + 1] == 2) {
            VTermColor c{};
            vterm_color_rgb(&c, static_cast<uint8_t>(values[i + 2]), static_cast<uint8_t>(values[i + 3]),
                            static_cast<uint8_t>(values[i + 4]));
            (v == 38 ? pen.fg : pen.bg) = pack(c);
            used = 5;
        } else {
            return false;
        }
        i += used;
    }
    pen_ = pen;
    penUntold_ = true;
    return true;
}

void TerminalEmulator::tellPen(Feeder& f, size_t at) {
    f.give(at);
    // Told from a reset, as it was set: libvterm's pen then is what it would have been. Colours
    // come last and as 256-colour or RGB pens, so bold makes none of them bright again.
    std::string sgr = "\x1b[0";
    if (pen_.attrs & kBold) sgr += ";1";
    if (pen_.attrs & kItalic) sgr += ";3";
    const int underline = (pen_.attrs & kUnderlineMask) >> kUnderlineShift;
    if (underline == 1) sgr += ";4";
    else if (underline == 2) sgr += ";21";
    else if (underline == 3) sgr += ";4:3";
    if (pen_.attrs & kBlink) sgr += ";5";
    if (pen_.attrs & kReverse) sgr += ";7";
    if (pen_.attrs & kStrike) sgr += ";9";
    auto add = [&](uint32_t packed, bool foreground) {
        const VTermColor c = unpack(packed);
        if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return;
        if (VTERM_COLOR_IS_INDEXED(&c))
            sgr += (foreground ? ";38;5;" : ";48;5;") + std::to_string(c.indexed.idx);
        else
            sgr += (foreground ? ";38;2;" : ";48;2;") + std::to_string(c.rgb.red) + ";" + std::to_string(c.rgb.green) + ";" +
                   std::to_string(c.rgb.blue);
    };
    add(pen_.fg, true);
    add(pen_.bg, false);
    sgr += 'm';
    penUntold_ = false;
    f.write(sgr);
}

}  // namespace kestrune
