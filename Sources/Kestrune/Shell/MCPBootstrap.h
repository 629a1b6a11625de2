#pragma once
// Installs the command-line client (as "kestrune") and the MCP server into ~/.local/bin when the
// application runs from an installation whose programs PATH does not already reach, replacing
// only copies that we installed ourselves.
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::MCPBootstrap {

// From the running executable's folder; a build tree, or a tree PATH already reaches, installs
// nothing.
void run();
// The number of programs installed. `record` keeps the hash of each copy we installed.
int run(const std::filesystem::path& executableDirectory, const std::filesystem::path& binDir,
        const std::filesystem::path& record);
bool runsFromInstallation(const std::filesystem::path& executableDirectory);
// True when the first `kestrune` and `kestrune-mcp` on `searchPath` (a PATH value) are the
// programs in `executableDirectory` itself, as from an installed tree whose bin is on PATH.
bool reachableOnPath(const std::filesystem::path& executableDirectory, const std::string& searchPath);
std::optional<std::string> sha256Hex(const std::filesystem::path& file);

}  // namespace kestrune::MCPBootstrap
