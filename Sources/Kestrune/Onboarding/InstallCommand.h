#pragma once
// What the install terminal types for a catalog command. A vendor's "curl … | bash" installer is
// never piped into a shell unseen: it is saved to a file, its size and SHA-256 are printed, and
// only a "y" typed in the terminal runs it. Other commands (npm, sign-ins) are typed as they are.
#include <optional>
#include <string>

namespace kestrune::InstallCommand {

// The address of a "curl -fsSL <https URL> | bash" command; none for any other form.
std::optional<std::string> pipedInstallerURL(const std::string& command);
// The command as the terminal runs it.
std::string terminalForm(const std::string& command);

}  // namespace kestrune::InstallCommand
