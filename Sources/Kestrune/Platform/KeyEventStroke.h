#pragma once
// Key events to the platform-neutral key-binding model. On Linux the command modifier is the
// Super (logo) key, option is Alt, control is Ctrl, so no binding takes a terminal control key
// away from the shell.
#include <optional>

#include <QString>
#include <Qt>

#include "Themes/KeyBindingShortcut.h"

class QKeyEvent;

namespace kestrune {

KeyBindingModifiers keyBindingModifiers(Qt::KeyboardModifiers modifiers);

// The stroke of a key press, or none for keys that make no stroke (a modifier key alone).
// `text` is the text the key types with its modifiers applied.
std::optional<KeyBindingStroke> keyBindingStroke(int key, Qt::KeyboardModifiers modifiers, const QString& text);
std::optional<KeyBindingStroke> keyBindingStroke(const QKeyEvent& event);

// How menus and hints name a shortcut here: "Super+T", "Ctrl+B C".
QString platformShortcutText(const KeyBindingShortcut& shortcut);

}  // namespace kestrune
