#pragma once
#include <optional>

#include "Themes/KeyBindingStroke.h"

namespace kestrune::WorkspaceNumberShortcut {

// Command with a digit 1...9 selects that workspace: the index into orderedSpaces, or none.
std::optional<int> workspaceIndex(const KeyBindingStroke& stroke);
// The workspace a chord pressed on Linux selects: the one whose stroke answers to it (Ctrl+Alt+digit).
std::optional<int> linuxWorkspaceIndex(const KeyBindingStroke& pressed);

}  // namespace kestrune::WorkspaceNumberShortcut
