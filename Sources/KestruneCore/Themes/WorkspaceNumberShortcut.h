#pragma once
#include <optional>

#include "Themes/KeyBindingStroke.h"

namespace kestrune::WorkspaceNumberShortcut {

// Command with a digit 1...9 selects that workspace: the index into orderedSpaces, or none.
std::optional<int> workspaceIndex(const KeyBindingStroke& stroke);

}  // namespace kestrune::WorkspaceNumberShortcut
