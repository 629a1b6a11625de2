#pragma once
// The memory server as handed to agents. An agent on this machine is given no address and no
// token: it starts our bridge (`kestrune-mcp --memory <memory-server.json>`), which reads the
// server's port and token at each request and sends nothing to a port another user holds, so a
// move of the server never leaves an agent with an address someone else can take. An agent in a
// container, which cannot run this machine's program, is given the URL and the token; the bearer
// token then never goes on a command line: Claude reads its MCP document from a private file,
// Codex's bridge takes the header from a variable.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"
#include "Support/Result.h"

namespace kestrune {

struct MemoryMCPConfig {
    std::string url;
    std::string token;
    // Set for agents on this machine: what they start in place of reaching `url`.
    struct Bridge {
        std::string program;     // kestrune-mcp
        std::string configFile;  // the memory server's configuration, read at each request
        std::vector<std::string> arguments() const { return {"--memory", configFile}; }
        bool operator==(const Bridge&) const = default;
    };
    std::optional<Bridge> bridge;
    bool operator==(const MemoryMCPConfig&) const = default;

    // The bridge of this machine's kestrune-mcp for the server `configFile` configures; nothing
    // when the program is not installed.
    static std::optional<Bridge> localBridge(const std::filesystem::path& configFile);

    // The agent environment variable that carries "Bearer <token>".
    static constexpr const char* authorizationVariable = "KESTRUNE_MEMORY_AUTHORIZATION";

    // {"mcpServers":{"memory":{"args":["--memory",…],"command":…,"type":"stdio"}}} with a bridge,
    // else {"mcpServers":{"memory":{"headers":{"Authorization":"Bearer …"},"type":"http","url":…}}}
    std::string claudeMCPJSON() const;
    // The "memory" entry of that document.
    Json claudeServer() const;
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

    // The "-c" overrides that start our bridge, or else mcp-remote, whose header names the
    // variable above.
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
