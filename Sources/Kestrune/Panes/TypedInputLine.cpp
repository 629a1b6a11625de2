#include "Panes/TypedInputLine.h"

#include <cstring>

namespace kestrune {

void TypedInputLine::clear() {
    count_ = 0;
    command_ = false;
    escape_ = Escape::none;
    inPaste_ = false;
    csiLength_ = 0;
}

bool TypedInputLine::submit() {
    const bool turn = count_ > 0 && !command_;
    count_ = 0;
    command_ = false;
    return turn;
}

void TypedInputLine::add(unsigned char c) {
    if ((c & 0xc0) == 0x80) return;  // UTF-8 counts once
    if (count_ == 0) command_ = c == '/';
    ++count_;
}

bool TypedInputLine::feed(std::string_view bytes) {
    bool submitted = false;
    for (unsigned char c : bytes) {
        switch (escape_) {
        case Escape::start:
            escape_ = c == '[' ? Escape::csi : c == 'O' ? Escape::ss3 : Escape::none;
            csiLength_ = 0;
            continue;  // Alt with a key, or the start of a key sequence
        case Escape::ss3:
            escape_ = Escape::none;
            if (c == 'M') submitted = submit() || submitted;  // keypad Enter
            continue;
        case Escape::csi:
            if (c >= 0x40 && c <= 0x7e) {
                escape_ = Escape::none;
                // The markers around a paste: what comes between them is text on the line.
                if (c == '~' && csiLength_ == 3 && std::memcmp(csiParams_, "200", 3) == 0) inPaste_ = true;
                if (c == '~' && csiLength_ == 3 && std::memcmp(csiParams_, "201", 3) == 0) inPaste_ = false;
            } else if (csiLength_ < sizeof csiParams_) {
                csiParams_[csiLength_++] = char(c);
            }
            continue;
        case Escape::none: break;
        }
        if (c == 0x1b) {
            escape_ = Escape::start;
            continue;
        }
        if (inPaste_) {
            add(c);
            continue;
        }
        switch (c) {
        case '\r':
        case '\n': submitted = submit() || submitted; break;
        case 0x7f:
        case 0x08:
            if (count_ > 0) --count_;
            break;
        case 0x03:  // Ctrl-C
        case 0x15:  // Ctrl-U
            count_ = 0;
            break;
        default:
            // Other control keys are commands to the program, not text.
            if (c >= 0x20) add(c);
        }
    }
    return submitted;
}

}  // namespace kestrune
