#pragma once
// Keyboard shortcuts are kept as texts ("cmd+opt+t", the chord "ctrl+b c") and parsed where they
// are used. The model is platform-neutral: "cmd" is the command modifier wherever it is mapped.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Themes/KeyBindingStroke.h"

namespace kestrune {

struct KeyBindingShortcut {
    std::vector<KeyBindingStroke> strokes;

    // The strokes of a text; unusable pieces are dropped, and no usable piece gives none.
    static std::optional<KeyBindingShortcut> parse(std::string_view text);
    // Canonical text ("cmd+opt+shift+c"), strokes joined by a space.
    std::string text() const;
    // Modifier glyphs and key display forms ("⌥⇧⌘C"), strokes joined by a space.
    std::string glyphText() const;
    // Every stroke as the Linux chord it answers to (KeyBindingStroke::linuxChord).
    KeyBindingShortcut linuxChord() const;

    bool operator==(const KeyBindingShortcut&) const = default;
};

// {"key": text kept as written, "modifiers": raw integer}.
bool fromJSON(const Json& j, KeyBindingStroke& r, const JsonPath& p);
Json toJSON(const KeyBindingStroke& r);
bool fromJSON(const Json& j, KeyBindingShortcut& r, const JsonPath& p);
Json toJSON(const KeyBindingShortcut& r);

}  // namespace kestrune
