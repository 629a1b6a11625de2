/*
 * Splits a shortcut text into strokes and joins them again, and maps strokes and shortcuts to and
 * from JSON. Work on a single stroke is left to KeyBindingStroke: parse cuts the text and hands
 * over the pieces, while text, glyphText and linuxChord walk the strokes in order. That order is
 * part of the shortcut, because a chord is its strokes in sequence.
 */
#include "Themes/KeyBindingShortcut.h"

#include <nlohmann/json.hpp>

namespace kestrune {

std::optional<KeyBindingShortcut> KeyBindingShortcut::parse(std::string_view text) {
    KeyBindingShortcut shortcut;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(" ,", start);
        if (end == std::string_view::npos) end = text.size();
        // An empty piece, as between two separators in a row or after a trailing one, is skipped:
        // "ctrl+b  c" still gives two strokes.
        if (end > start) {
            if (auto stroke = KeyBindingStroke::parse(text.substr(start, end - start)))
                shortcut.strokes.push_back(std::move(*stroke));
        }
        start = end + 1;
    }
    // A parsed shortcut therefore holds at least one stroke.
    if (shortcut.strokes.empty()) return std::nullopt;
    return shortcut;
}

std::string KeyBindingShortcut::text() const {
    std::string out;
    for (const auto& s : strokes) {
        if (!out.empty()) out += ' ';
        out += s.text();
    }
    return out;
}

std::string KeyBindingShortcut::glyphText() const {
    std::string out;
    for (const auto& s : strokes) {
        if (!out.empty()) out += ' ';
        out += s.glyphText();
    }
    return out;
}

KeyBindingShortcut KeyBindingShortcut::linuxChord() const {
    KeyBindingShortcut out;
    for (const auto& s : strokes) out.strokes.push_back(s.linuxChord());
    return out;
}

bool fromJSON(const Json& j, KeyBindingStroke& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("key", r.key) && o.map("modifiers", r.modifiers.rawValue);
}

Json toJSON(const KeyBindingStroke& r) { return Json{{"key", r.key}, {"modifiers", r.modifiers.rawValue}}; }

bool fromJSON(const Json& j, KeyBindingShortcut& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("strokes", r.strokes);
}

Json toJSON(const KeyBindingShortcut& r) { return Json{{"strokes", toJSON(r.strokes)}}; }

}  // namespace kestrune
