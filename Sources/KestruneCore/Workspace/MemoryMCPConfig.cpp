/*
 * Turns one memory-server configuration into what Claude and Codex take at launch: a JSON document
 * kept in a file, or "-c" overrides for a command line. Both forms turn on whether `bridge` is
 * set; with it, neither the URL nor the token enters the result. Without it, Claude's document
 * holds the token itself, while the Codex arguments hold the name of a variable, so whoever
 * launches Codex has to set that variable to authorizationHeaderValue().
 */
#include "Workspace/MemoryMCPConfig.h"

#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Support/AtomicFile.h"
#include "Support/JSON.h"
#include "Support/Paths.h"
#include "Workspace/AutomationMCP.h"
#include "Workspace/InstanceRoot.h"
#include "Workspace/ShellQuoting.h"
#include "Workspace/WorkflowStoreSlug.h"

namespace kestrune {

std::string memoryTOMLQuoted(const std::string& text) {
    std::string out = "\"";
    // Quotes and backslashes would end or alter the string, so a"b becomes "a\"b".
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c);
        }
    }
    return out + "\"";
}

std::optional<MemoryMCPConfig::Bridge> MemoryMCPConfig::localBridge(const std::filesystem::path& configFile) {
    auto program = AutomationMCP::program();
    if (!program) return std::nullopt;
    return Bridge{program->string(), configFile.string()};
}

Json MemoryMCPConfig::claudeServer() const {
    // Keys in sorted order, as the document is compared byte for byte.
    if (bridge) return Json{{"args", bridge->arguments()}, {"command", bridge->program}, {"type", "stdio"}};
    return Json{{"headers", Json{{"Authorization", "Bearer " + token}}}, {"type", "http"}, {"url", url}};
}

std::string MemoryMCPConfig::claudeMCPJSON() const {
    return encodeJSON(Json{{"mcpServers", Json{{"memory", claudeServer()}}}});
}

MemoryMCPConfig::CodexBridge MemoryMCPConfig::installedCodexBridge() {
    auto resources = paths::resourcesDirectory();
    return CodexBridge{(resources / "node").string(),
                       {(resources / "mcp-remote" / "node_modules" / "mcp-remote" / "dist" / "proxy.js").string()}};
}

std::string MemoryMCPConfig::codexConfigArguments(const CodexBridge& remote) const {
    if (bridge) {
        std::string args = "mcp_servers.memory.args=[";
        const auto words = bridge->arguments();
        for (size_t i = 0; i < words.size(); ++i) args += (i ? "," : "") + memoryTOMLQuoted(words[i]);
        args += "]";
        return "-c " + shellQuoted("mcp_servers.memory.command=" + memoryTOMLQuoted(bridge->program)) + " -c " +
               shellQuoted(args);
    }
    // Below this line `bridge` means the parameter and hides the member, which is empty on this
    // path.
    const CodexBridge& bridge = remote;
    // The text ${KESTRUNE_MEMORY_AUTHORIZATION} has to reach mcp-remote unexpanded, as mcp-remote
    // fills it in from its own environment.
    std::string header = std::string("Authorization:${") + authorizationVariable + "}";
    std::string args = "mcp_servers.memory.args=[";
    for (const auto& a : bridge.args) args += memoryTOMLQuoted(a) + ",";
    args += memoryTOMLQuoted(url) + "," + memoryTOMLQuoted("--header") + "," + memoryTOMLQuoted(header) + "]";
    // Codex hands its servers a reduced environment; naming the variable here passes it on to
    // mcp-remote.
    std::string envVars = std::string("mcp_servers.memory.env_vars=[") + memoryTOMLQuoted(authorizationVariable) + "]";
    return "-c " + shellQuoted("mcp_servers.memory.command=" + memoryTOMLQuoted(bridge.command)) + " -c " +
           shellQuoted(args) + " -c " + shellQuoted(envVars);
}

Result<std::filesystem::path, std::string> MemoryMCPConfig::writeClaudeConfigFile() const {
    std::string document = claudeMCPJSON();
    // Without a bridge each URL's slug gives its own file name, so a new token for the same URL
    // replaces the old document.
    const std::string name = bridge ? "memory-mcp-claude-bridge" : "memory-mcp-claude-" + workflowStoreSlug(url);
    auto path = workspace::instanceRoot() / (name + ".json");
    struct stat st {};
    // Mode 0644 & 0077 leaves 0044, so a file others can read is written again even when its
    // contents match; 0600 leaves 0 and may be kept.
    bool privateFile = ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0077) == 0;
    if (privateFile && files::read(path) == document) return path;
    auto written = files::writeAtomically(path, document, 0600);
    if (!written) return unexpected("cannot write " + path.string() + ": " + written.error().message);
    return path;
}

}  // namespace kestrune
