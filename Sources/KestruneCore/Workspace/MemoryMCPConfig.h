#pragma once
// The memory server as handed to agents. The bearer token never goes on a command line: Claude
// reads its MCP document from a private file, Codex's bridge takes the header from a variable.
#include <filesystem>
#include <string>
#include <vector>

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
    // The bridge Codex starts: the mcp-remote version pinned here, installed with the
    // application and run by its own Node runtime (never a download at launch).
    static constexpr const char* mcpRemoteVersion = "0.1.29";
    struct CodexBridge {
        std::string command;           // the Node runtime
        std::vector<std::string> args;  // the bridge script, before the endpoint
        bool operator==(const CodexBridge&) const = default;
    };
    // <resources>/node running <resources>/mcp-remote/node_modules/mcp-remote/dist/proxy.js
    static CodexBridge installedCodexBridge();

    // The "-c" overrides that start the bridge; the header names the variable above.
    std::string codexConfigArguments() const { return codexConfigArguments(installedCodexBridge()); }
    std::string codexConfigArguments(const CodexBridge& bridge) const;
    // The value of authorizationVariable.
    std::string authorizationHeaderValue() const { return "Bearer " + token; }

    // Writes claudeMCPJSON to a mode-0600 file in the instance root (only when it changed) and
    // returns its path.
    Result<std::filesystem::path, std::string> writeClaudeConfigFile() const;
};

// A TOML basic string: double quotes with \\, \", \n, \r and \t escaped.
std::string memoryTOMLQuoted(const std::string& text);

}  // namespace kestrune
