/*
 * Turns Command with 1 to 9 into a workspace index from 0 to 8.
 */
#include "Themes/WorkspaceNumberShortcut.h"

namespace kestrune::WorkspaceNumberShortcut {

std::optional<int> workspaceIndex(const KeyBindingStroke& stroke) {
    // Command must be the sole modifier.
    if (stroke.modifiers.rawValue != KeyBindingModifiers::command) return std::nullopt;
    if (stroke.key.size() != 1 || stroke.key[0] < '1' || stroke.key[0] > '9') return std::nullopt;
    return stroke.key[0] - '1';
}

std::optional<int> linuxWorkspaceIndex(const KeyBindingStroke& pressed) {
    // Assumes the key was stored with Command, converts that to its Linux chord and compares it
    // with what was pressed.
    const KeyBindingStroke stored{pressed.key, KeyBindingModifiers{KeyBindingModifiers::command}};
    if (stored.linuxChord() != pressed) return std::nullopt;
    return workspaceIndex(stored);
}

}  // namespace kestrune::WorkspaceNumberShortcut
