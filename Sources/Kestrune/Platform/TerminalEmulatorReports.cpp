// What the emulator answers a program that asks: modes (DECRQM), settings (DECRQSS), the pen as
// an SGR, and the tab stops (and puts back the stops a program hands back).
#include <algorithm>
#include <string>

#include <vterm.h>

#include "Platform/TerminalEmulatorFeeder.h"

namespace kestrune {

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
        if (mode == 3) state = columns132_ ? 1 : 2;
        if (mode == 40) state = columnModeAllowed_ ? 1 : 2;
        if (mode == 47 || mode == 1047 || mode == 1049) state = altScreen_ ? 1 : 2;
        if (mode == 1048) state = savedCursor_[altScreen_ ? 1 : 0].saved ? 1 : 2;  // as xterm: whether one is saved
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

void TerminalEmulator::answerStatusRequest(std::string_view setting, const Sequence& s, Feeder& f) {
    f.skip(s);
    std::string value;
    if (setting == "m") value = describePen() + "m";  // with the reset libvterm leaves out
    else if (setting == "\"q") value = protectedPen_ ? "1\"q" : "0\"q";  // libvterm tells unprotected as 2
    else if (setting == "\"p") value = "64;1\"p";
    // DECSLPP: never fewer than 24 lines, as smaller values of CSI t are window operations.
    else if (setting == "t") value = std::to_string(std::max(rows_, 24)) + "t";
    else if (setting == "*|") value = std::to_string(rows_) + "*|";
    // DECSCPP: 80 or 132 columns as DECCOLM was set, whatever the pane's width.
    else if (setting == "$|") value = columns132_ ? "132$|" : "80$|";
    reply(value.empty() ? std::string("\x1bP0$r\x1b\\") : "\x1bP1$r" + value + "\x1b\\");
}

void TerminalEmulator::steadyCaret(Feeder* f) {
    static constexpr std::string_view steady = "\x1b[2 q";
    if (f) f->write(steady);
    else vterm_input_write(vt_, steady.data(), steady.size());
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

}  // namespace kestrune
