#pragma once
// The modal panel for choosing one project folder, shared by the window's add-workspace action,
// the workspace creation sheet and onboarding.
#include <optional>
#include <string>

namespace kestrune::WorkspaceFolderPicker {

// Blocks until the panel closes: the chosen folder, or none when the user cancelled.
std::optional<std::string> chooseFolder();

}  // namespace kestrune::WorkspaceFolderPicker
