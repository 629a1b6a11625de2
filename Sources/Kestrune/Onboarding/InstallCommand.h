#pragma once
// What the install terminal types for a catalog command. A vendor's "curl … | bash" installer is
// never piped into a shell unseen: it is saved to a file, its size and SHA-256 are printed, and
// only a "y" answered in the terminal runs it; the saved file goes in every case. Other commands
// (npm, sign-ins) run as they are. Each line ends by setting the terminal's title to a mark that
// says how it ended, which is how the page learns that it has.
#include <optional>
#include <string>

namespace kestrune::InstallCommand {

// The address of a "curl -fsSL <https URL> | bash" command; none for any other form.
std::optional<std::string> pipedInstallerURL(const std::string& command);
// The command as the terminal runs it; `run` tells this line's end mark from earlier ones'.
std::string terminalForm(const std::string& command, int run = 0);
// The same as a script for sh, so the terminal shows none of it: it takes the line that ran it
// (`typedColumns` wide with its prompt) off the screen, shows "$ <command>" instead, removes its
// own file and runs the terminal form.
std::string script(const std::string& command, int run, size_t typedColumns);
// The short line that runs a script saved at `scriptPath`; none for a path it cannot quote.
std::optional<std::string> typedLine(const std::string& scriptPath);

// How a line ended, read from a title its end mark set: "download" (the installer could not be
// saved), "declined" (not run), or the command's exit status. None for any other title.
struct Ended {
    int run = 0;
    std::string outcome;
};
std::optional<Ended> endedLine(const std::string& title);

}  // namespace kestrune::InstallCommand
