#pragma once
// The memory server as handed to agents. The bearer token never goes on a command line: Claude
// reads its MCP document from a private file, Codex's bridge takes the header from a variable.
#include <filesystem>
#include <string>

#include "Support/Result.h"

namespace kestrune {

struct MemoryMCPConfig {
    std::string url;
    std::string token;
    bool operator==(const MemoryMCPConfig&) const = default;

    // The agent environment variable that carries "Bearer <token>".
    static constexpr const char* authorizationVariable = "KESTRUNE_MEMORY_AUTHORIZATION";

    // {"mcpServers":{"memory":{"headers":{"Authorization":"Bearer …"},"type":"http","url":…}}}
    std::string claudeMCPJSON() const;
    // Two "-c" overrides that start the mcp-remote bridge; the header names the variable above.
    std::string codexConfigArguments() const;
    // The value of authorizationVariable.
    std::string authorizationHeaderValue() const { return "Bearer " + token; }

    // Writes claudeMCPJSON to a mode-0600 file in the instance root (only when it changed) and
    // returns its path.
    Result<std::filesystem::path, std::string> writeClaudeConfigFile() const;
};

// A TOML basic string: double quotes with \\, \", \n, \r and \t escaped.
std::string memoryTOMLQuoted(const std::string& text);

}  // namespace kestrune
