#pragma once
// Key events to the platform-neutral key-binding model. On Linux the command modifier is the
// Super (logo) key, option is Alt, control is Ctrl, so no binding takes a terminal control key
// away from the shell.
#include <optional>
#include <string_view>

#include <QString>
#include <Qt>

#include "Themes/KeyBindingShortcut.h"

class QKeyEvent;
class QKeySequence;

namespace kestrune {

KeyBindingModifiers keyBindingModifiers(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers qtModifiers(KeyBindingModifiers modifiers);

// The stroke of a key press, or none for keys that make no stroke (a modifier key alone).
// `text` is the text the key types with its modifiers applied.
std::optional<KeyBindingStroke> keyBindingStroke(int key, Qt::KeyboardModifiers modifiers, const QString& text);
std::optional<KeyBindingStroke> keyBindingStroke(const QKeyEvent& event);

// How menus, hints, chips and tooltips name a shortcut here: "Super+T", "Alt+Super+C",
// "Super+Enter", "Ctrl+B C". Every view names keys through these, never with macOS glyphs.
// A stroke the desktop takes first is named as the chord it answers to ("cmd+o": "Ctrl+Shift+O").
QString platformShortcutText(const KeyBindingShortcut& shortcut);
// Chords as pressed, named with no mapping ("Super+O").
QString platformKeyText(const KeyBindingShortcut& pressed);
// A binding text ("cmd+return"); empty when it does not parse.
QString platformShortcutText(std::string_view bindingText);
// A menu's key equivalent, the chord itself.
QString platformShortcutText(const QKeySequence& keys);

}  // namespace kestrune
