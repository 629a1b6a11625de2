// What the user does, sent to the program: keys as the program asked for them, typed text,
// pastes, the mouse and focus.
#include <optional>

#include <vterm.h>

#include "Platform/TerminalEmulatorFeeder.h"

namespace kestrune {

namespace {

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

}  // namespace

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
    // the plain byte stay out of it unless the program asked for key reports. Under
    // modifyOtherKeys, xterm reports them as it does (level 2: any modifier but the ones named).
    const bool reports = (keyboardFlags() & 1) != 0;
    const bool allKeys = !reports && modifyOtherKeys_ > 1;
    const bool modified = mods.shift || mods.alt || mods.control;
    const bool shiftAlone = mods.shift && !mods.alt && !mods.control;
    const bool controlAlone = mods.control && !mods.alt && !mods.shift;
    const std::string esc = mods.alt ? "\x1b" : "";
    auto otherKey = [&](int code) { typed("\x1b[27;" + std::to_string(modifierParameter(mods)) + ";" + std::to_string(code) + "~"); };
    switch (key) {
    case TerminalKey::enter:
        if ((mods.control || mods.shift || (reports && mods.alt)) && extendedKey(13, mods)) return;
        mods.control = mods.shift = false;
        break;
    case TerminalKey::tab:
        if (reports) {
            if (mods.shift) break;  // back-tab, CSI Z
            if ((mods.control || mods.alt) && extendedKey(9, mods)) return;
            mods.control = false;
            break;
        }
        // Shift alone is back-tab at every level; below level 2 Shift wins over the rest, and
        // level 1 reports Control only without Alt (which sends ESC and Tab).
        if (allKeys && modified && !shiftAlone) return otherKey(9);
        if (mods.shift) return typed("\x1b[Z");
        if (modifyOtherKeys_ == 1 && controlAlone) return otherKey(9);
        return typed(esc + "\t");
    case TerminalKey::backspace:
        if (reports) {
            if ((mods.control || mods.shift || mods.alt) && extendedKey(127, mods)) return;
        } else if (allKeys && modified && !controlAlone) {
            // With Control the key is ^H, and so is its report's code.
            return otherKey(mods.control ? 8 : 127);
        }
        typed(esc + (mods.control ? "\x08" : "\x7f"));
        return;
    case TerminalKey::escape:
        if (reports && extendedKey(27, mods)) return;
        if (allKeys && modified) return otherKey(27);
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
    // Shift is already in the character, except for a letter (sent in lower case) and a space:
    // CSI u leaves it out then; xterm's modifyOtherKeys reports name it all the same.
    const bool letter = c >= U'a' && c <= U'z';
    const TerminalModifiers pressed = mods;
    if (c != U' ' && !letter) mods.shift = false;
    const char32_t shifted = letter && mods.shift ? c - (U'a' - U'A') : c;
    const bool reports = (keyboardFlags() & 1) != 0;
    auto otherKey = [&] {
        typed("\x1b[27;" + std::to_string(modifierParameter(pressed)) + ";" + std::to_string(static_cast<uint32_t>(shifted)) + "~");
    };
    if (!mods.control && !mods.alt) {
        // Level 2 reports Shift with a space, and with the printable keys that have a control
        // form ('@' to '~'): the others' shifted symbols go as they are, as xterm sends them.
        if (!reports && modifyOtherKeys_ > 1 && pressed.shift && (c == U' ' || (shifted >= 0x40 && shifted < 0x7f)))
            return otherKey();
        std::string text;
        appendUTF8(text, c);
        typed(text);
        return;
    }
    const auto control = mods.control ? controlByte(c) : std::nullopt;
    // Level 1 reports only what the plain bytes cannot say (Control with Shift on a letter is its
    // control byte still); level 2 and CSI u every modified key.
    if (reports) {
        if (extendedKey(static_cast<int>(c), mods, static_cast<int>(shifted))) return;
    } else if (modifyOtherKeys_ > 1 || (modifyOtherKeys_ == 1 && mods.control && !control)) {
        return otherKey();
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

}  // namespace kestrune
