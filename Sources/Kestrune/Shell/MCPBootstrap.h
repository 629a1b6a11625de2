#pragma once
// Links the command-line client (as "kestrune") and the MCP server into ~/.local/bin when the
// application runs from an installation whose programs PATH does not already reach: symbolic
// links to the installed programs, refreshed when they point elsewhere. Only links and copies
// this application made there are ever replaced.
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::MCPBootstrap {

// From the running executable's folder: the instance's command folder always; the home bin folder
// unless a development build runs or PATH already reaches the tree.
void run();
// The number of links made or refreshed. `record` keeps what we put at each place: a link's
// target, or the hash of a copy an earlier version made.
int run(const std::filesystem::path& executableDirectory, const std::filesystem::path& binDir,
        const std::filesystem::path& record);
bool runsFromInstallation(const std::filesystem::path& executableDirectory);
// Only an installed tree links into the home bin folder: a build in a clone, of either flavour,
// leaves the user's commands to the installed application (its panes reach it through their own
// command folder).
bool linksIntoHome(const std::filesystem::path& executableDirectory);
// Links "kestrune" and "kestrune-mcp" in `folder` to the programs beside the application,
// replacing only links; the number made or refreshed.
int linkInto(const std::filesystem::path& executableDirectory, const std::filesystem::path& folder);
// True when the first `kestrune` and `kestrune-mcp` on `searchPath` (a PATH value) are the
// programs in `executableDirectory` itself, as from an installed tree whose bin is on PATH.
bool reachableOnPath(const std::filesystem::path& executableDirectory, const std::string& searchPath);
std::optional<std::string> sha256Hex(const std::filesystem::path& file);

}  // namespace kestrune::MCPBootstrap
