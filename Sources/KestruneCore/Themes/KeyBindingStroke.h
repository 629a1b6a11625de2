#pragma once
// One key press: the key as typed (lower case) and the modifiers held.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Support/JSON.h"

namespace kestrune {

// A bit set of modifier keys; bits other than the four are carried along unchanged.
struct KeyBindingModifiers {
    int64_t rawValue = 0;

    static constexpr int64_t command = 1;
    static constexpr int64_t option = 2;
    static constexpr int64_t control = 4;
    static constexpr int64_t shift = 8;

    bool contains(int64_t bits) const { return (rawValue & bits) == bits; }
    bool isEmpty() const { return rawValue == 0; }
    void insert(int64_t bits) { rawValue |= bits; }
    void remove(int64_t bits) { rawValue &= ~bits; }
    KeyBindingModifiers united(KeyBindingModifiers o) const { return {rawValue | o.rawValue}; }
    KeyBindingModifiers intersected(KeyBindingModifiers o) const { return {rawValue & o.rawValue}; }
    KeyBindingModifiers symmetricDifference(KeyBindingModifiers o) const { return {rawValue ^ o.rawValue}; }
    bool isSubset(KeyBindingModifiers o) const { return (rawValue & o.rawValue) == rawValue; }
    bool isSuperset(KeyBindingModifiers o) const { return o.isSubset(*this); }
    bool operator==(const KeyBindingModifiers&) const = default;
};

struct KeyBindingStroke {
    std::string key;
    KeyBindingModifiers modifiers;

    bool operator==(const KeyBindingStroke&) const = default;

    // The key lower-cased.
    static KeyBindingStroke make(std::string_view key, KeyBindingModifiers modifiers);
    // The text renderings and the parser of one stroke (Themes/KeyBindingStrokeText.cpp).
    static std::optional<KeyBindingStroke> parse(std::string_view piece);
    std::string text() const;
    std::string glyphText() const;
    // The names Linux keyboards carry ("super+alt+t"), in the canonical order.
    std::string linuxText() const;
    // The chord the app answers to on Linux for this stored stroke. Of the chords GNOME and KDE
    // Plasma take before any window sees them (Themes/DesktopShortcuts.h), Super+1…9 moves to
    // Ctrl+Alt+1…9, Super with a letter to Ctrl+Shift with it and Alt+Space to Ctrl+Alt+Space;
    // every other stroke is itself.
    KeyBindingStroke linuxChord() const;
    // Whether a desktop takes this pressed chord first by default.
    bool heldByDesktop() const;
    static std::string keyGlyph(std::string_view key);
};

// A shortcut text with every stroke as the Linux chord it answers to ("cmd+opt+t, ctrl+b c"
// gives "super+alt+t, ctrl+b c", "cmd+o" gives "ctrl+shift+o"), or with `canonical` in the
// stored names ("super+t" gives "cmd+t").
std::string linuxShortcutText(std::string_view text, bool canonical = false);

}  // namespace kestrune
