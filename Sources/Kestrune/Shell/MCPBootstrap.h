#pragma once
// Links the command-line client (as "kestrune") and the MCP server into ~/.local/bin when the
// application runs from an installation whose programs PATH does not already reach: symbolic
// links to the installed programs, refreshed when they point elsewhere. Only links and copies
// this application made there are ever replaced.
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::MCPBootstrap {

// From the running executable's folder; a build tree, or a tree PATH already reaches, installs
// nothing.
void run();
// The number of links made or refreshed. `record` keeps what we put at each place: a link's
// target, or the hash of a copy an earlier version made.
int run(const std::filesystem::path& executableDirectory, const std::filesystem::path& binDir,
        const std::filesystem::path& record);
bool runsFromInstallation(const std::filesystem::path& executableDirectory);
// True when the first `kestrune` and `kestrune-mcp` on `searchPath` (a PATH value) are the
// programs in `executableDirectory` itself, as from an installed tree whose bin is on PATH.
bool reachableOnPath(const std::filesystem::path& executableDirectory, const std::string& searchPath);
std::optional<std::string> sha256Hex(const std::filesystem::path& file);

}  // namespace kestrune::MCPBootstrap
