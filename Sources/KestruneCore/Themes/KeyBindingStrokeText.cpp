/*
 * Reads one stroke from text and writes it as stored text, Linux text or glyphs. Reading accepts
 * many spellings of a modifier, while each writer uses one fixed spelling and order, so parsing
 * and writing again gives the canonical form. linuxChord replaces some chords that a desktop
 * takes, with DesktopShortcuts deciding which are taken. linuxShortcutText runs these steps over a
 * whole text: parse a piece, move it to its Linux chord, write it with linuxText.
 */
#include <utility>

#include "Support/Unicode.h"
#include "Themes/DesktopShortcuts.h"
#include "Themes/KeyBindingStroke.h"

namespace kestrune {

namespace {

// The comparison is exact, so the word must already be lower case; parse sees to that. A word
// outside the table gives no bit, which makes parse reject the whole piece.
std::optional<int64_t> modifierWord(std::string_view word) {
    static const std::pair<std::string_view, int64_t> words[] = {
        {"cmd", KeyBindingModifiers::command},  {"command", KeyBindingModifiers::command},
        {"⌘", KeyBindingModifiers::command},    {"opt", KeyBindingModifiers::option},
        {"option", KeyBindingModifiers::option}, {"alt", KeyBindingModifiers::option},
        {"⌥", KeyBindingModifiers::option},     {"ctrl", KeyBindingModifiers::control},
        {"control", KeyBindingModifiers::control}, {"^", KeyBindingModifiers::control},
        {"shift", KeyBindingModifiers::shift},  {"⇧", KeyBindingModifiers::shift},
        // The command modifier is the Super key on Linux, and is typed by that name.
        {"super", KeyBindingModifiers::command}, {"meta", KeyBindingModifiers::command},
        {"win", KeyBindingModifiers::command},
    };
    for (const auto& [w, bit] : words)
        if (w == word) return bit;
    return std::nullopt;
}

}  // namespace

KeyBindingStroke KeyBindingStroke::make(std::string_view key, KeyBindingModifiers modifiers) {
    return KeyBindingStroke{unicode::lowercased(key), modifiers};
}

// The last part is the key and the parts before it must be modifiers. "Cmd+Opt+T" splits into
// "cmd", "opt" and "t", giving key "t" with modifiers 1 | 2 = 3. "foo+t" gives nothing because
// "foo" is no modifier, while a lone "c" is a key without modifiers. The key itself is not checked
// against a list.
std::optional<KeyBindingStroke> KeyBindingStroke::parse(std::string_view piece) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= piece.size()) {
        size_t end = piece.find('+', start);
        if (end == std::string_view::npos) end = piece.size();
        if (end > start) parts.push_back(unicode::lowercased(piece.substr(start, end - start)));
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    KeyBindingModifiers modifiers;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        auto bit = modifierWord(parts[i]);
        if (!bit) return std::nullopt;
        modifiers.rawValue |= *bit;
    }
    return KeyBindingStroke{parts.back(), modifiers};
}

// The order is fixed whatever order was typed: "shift+cmd+c" parses and comes back as
// "cmd+shift+c". Bits outside the four known modifiers are not written.
std::string KeyBindingStroke::text() const {
    std::string out;
    for (auto [bit, word] : {std::pair{KeyBindingModifiers::command, "cmd"}, std::pair{KeyBindingModifiers::option, "opt"},
                             std::pair{KeyBindingModifiers::control, "ctrl"},
                             std::pair{KeyBindingModifiers::shift, "shift"}})
        if (modifiers.rawValue & bit) out += std::string(word) + "+";
    return out + key;
}

std::string KeyBindingStroke::linuxText() const {
    std::string out;
    for (auto [bit, word] : {std::pair{KeyBindingModifiers::command, "super"}, std::pair{KeyBindingModifiers::option, "alt"},
                             std::pair{KeyBindingModifiers::control, "ctrl"},
                             std::pair{KeyBindingModifiers::shift, "shift"}})
        if (modifiers.rawValue & bit) out += std::string(word) + "+";
    return out + key;
}

bool KeyBindingStroke::heldByDesktop() const { return DesktopShortcuts::holder(*this).has_value(); }

KeyBindingStroke KeyBindingStroke::linuxChord() const {
    // A chord that no desktop takes must stay as it is, so this test comes before the rules that
    // move chords.
    if (!heldByDesktop()) return *this;
    using M = KeyBindingModifiers;
    // The size check keeps a named key such as "tab" from matching by its first letter, and keeps
    // key[0] from being read on an empty key.
    const bool single = key.size() == 1;
    // The modifiers are compared as a whole, so Super+Shift+T is not moved here. When a desktop
    // holds them, Super+3 becomes control | option (4 | 2 = 6), written "alt+ctrl+3", and Super+T
    // becomes control | shift (4 | 8 = 12), written "ctrl+shift+t". The letter range expects the
    // lower case that make and parse produce.
    if (modifiers.rawValue == M::command && single) {
        // Not Alt+digit, which readline, irssi and weechat read in a terminal; not Alt+Super+digit:
        // GNOME's zoom is Alt+Super+8.
        if (key[0] >= '1' && key[0] <= '9') return {key, M{M::control | M::option}};
        if (key[0] >= 'a' && key[0] <= 'z') return {key, M{M::control | M::shift}};
    }
    if (modifiers.rawValue == M::option && key == "space") return {key, M{M::control | M::option}};
    // Any other chord a desktop takes stays as stored; the key bindings page says who takes it.
    return *this;
}

// With `canonical` the modifiers are only renamed and linuxChord is left out, so this does not
// undo a moved chord: "ctrl+shift+o" stays as it is and does not return to "cmd+o".
std::string linuxShortcutText(std::string_view text, bool canonical) {
    // Each stroke between the separators (a space between chord strokes, a comma between
    // alternatives) is renamed; the separators and what does not parse stay as written.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == ',') {
            out += text[i++];
            continue;
        }
        // text[i] is not a separator here, so the piece has at least one character and the loop
        // moves forward.
        size_t end = text.find_first_of(" ,", i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(i, end - i);
        auto stroke = KeyBindingStroke::parse(piece);
        out += stroke ? (canonical ? stroke->text() : stroke->linuxChord().linuxText()) : std::string(piece);
        i = end;
    }
    return out;
}

std::string KeyBindingStroke::glyphText() const {
    std::string out;
    // Glyphs follow their own order, with command last, unlike text(), which puts it first. No '+'
    // is placed between them, so the result is for display and parse would not split it into
    // modifiers and key.
    for (auto [bit, glyph] : {std::pair{KeyBindingModifiers::control, "⌃"}, std::pair{KeyBindingModifiers::option, "⌥"},
                              std::pair{KeyBindingModifiers::shift, "⇧"}, std::pair{KeyBindingModifiers::command, "⌘"}})
        if (modifiers.rawValue & bit) out += glyph;
    return out + keyGlyph(key);
}

// Names are compared in lower case, and a key without a glyph is shown in upper case: "t" becomes
// "T" and "f5" becomes "F5".
std::string KeyBindingStroke::keyGlyph(std::string_view key) {
    static const std::pair<std::string_view, const char*> glyphs[] = {
        {"left", "←"},   {"right", "→"},  {"up", "↑"},     {"down", "↓"},   {"return", "↩"},
        {"enter", "↩"},  {"escape", "⎋"}, {"esc", "⎋"},    {"space", "␣"},  {"tab", "⇥"},
        {"delete", "⌫"}, {"backspace", "⌫"},
    };
    for (const auto& [name, glyph] : glyphs)
        if (name == key) return glyph;
    return unicode::uppercased(key);
}

}  // namespace kestrune
