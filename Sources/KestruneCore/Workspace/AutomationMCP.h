#pragma once
// Kestrune's own MCP server, kestrune-mcp, as handed to an agent that drives the application
// (an orchestrator): where the program is, and the per-launch configuration forms of Claude and
// Codex. Agents without that job get none of it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Support/Result.h"

namespace kestrune {

struct MemoryMCPConfig;

namespace AutomationMCP {

// The program: beside the running application (an installed tree and a build tree alike), else
// the one linked into ~/.local/bin; none when neither is an executable file.
std::optional<std::filesystem::path> program();
// The folders searched, in order; an empty list restores the default ones.
void setSearchFolders(std::vector<std::filesystem::path> folders);
std::vector<std::filesystem::path> searchFolders();

// The variables kestrune-mcp reads, which Codex hands to its servers only when named.
const std::vector<std::string>& environmentVariables();

// {"mcpServers":{"kestrune":{...stdio...},"memory":{...http...}}}, either entry optional.
std::string claudeDocument(const std::optional<std::string>& program, const MemoryMCPConfig* memory);
// The "-c" overrides that give Codex the server, ready to append after a space.
std::string codexConfigArguments(const std::string& program);
// The Claude document in a mode-0600 file of the instance root (it may hold the memory token),
// rewritten only when it changed.
Result<std::filesystem::path, std::string> writeClaudeDocument(const std::optional<std::string>& program,
                                                               const MemoryMCPConfig* memory);

}  // namespace AutomationMCP
}  // namespace kestrune
