/*
 * Finds the kestrune-mcp program and turns its path into the configuration that Claude or Codex
 * takes at launch. The path from program() is meant to be passed on: to codexConfigArguments(),
 * which returns command-line text, or to writeClaudeDocument(), which stores the JSON from
 * claudeDocument() in a file and returns its path. Memory settings can join the Claude document
 * but not the Codex arguments. The only shared state is the search folder override, read and
 * replaced under a lock.
 */
#include "Workspace/AutomationMCP.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "Support/AtomicFile.h"
#include "Support/JSON.h"
#include "Support/Paths.h"
#include "Workspace/InstanceRoot.h"
#include "Workspace/MemoryMCPConfig.h"
#include "Workspace/ShellQuoting.h"
#include "Workspace/WorkflowStoreSlug.h"

namespace kestrune::AutomationMCP {

namespace fs = std::filesystem;

namespace {

// Guards folderOverride, where empty means that the default folders apply.
std::mutex foldersLock;
std::vector<fs::path> folderOverride;

constexpr const char* programName = "kestrune-mcp";

}  // namespace

void setSearchFolders(std::vector<fs::path> folders) {
    std::lock_guard lock(foldersLock);
    folderOverride = std::move(folders);
}

std::vector<fs::path> searchFolders() {
    {
        std::lock_guard lock(foldersLock);
        // The list is returned as a copy made under the lock, so program() can walk it while
        // another thread replaces the override.
        if (!folderOverride.empty()) return folderOverride;
    }
    return {paths::executableDirectory(), paths::home() / ".local/bin"};
}

std::optional<fs::path> program() {
    for (const auto& folder : searchFolders()) {
        // An empty folder would make the candidate a relative path, looked up in the current
        // directory.
        if (folder.empty()) continue;
        auto candidate = folder / programName;
        std::error_code ec;
        // Both tests are needed, since a directory usually passes the X_OK check too. The
        // error_code overload makes an unreadable or absent folder count as no match instead of
        // throwing.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

const std::vector<std::string>& environmentVariables() {
    static const std::vector<std::string> names{"KESTRUNE_ROOT",  "KESTRUNE_PANE_ID", "KESTRUNE_PANE_NAME",
                                                "KESTRUNE_TAB_ID", "XDG_DATA_HOME",    "XDG_CONFIG_HOME"};
    return names;
}

std::string claudeDocument(const std::optional<std::string>& program, const MemoryMCPConfig* memory) {
    // Starting from an object makes the document hold {} and not null when neither server is
    // given.
    Json servers = Json::object();
    if (program) servers["kestrune"] = Json{{"args", Json::array()}, {"command", *program}, {"type", "stdio"}};
    if (memory) servers["memory"] = memory->claudeServer();
    return encodeJSON(Json{{"mcpServers", servers}});
}

std::string codexConfigArguments(const std::string& program) {
    std::string vars = "mcp_servers.kestrune.env_vars=[";
    const auto& names = environmentVariables();
    // The comma goes before every name but the first, giving ["A","B"] with no trailing comma.
    for (size_t i = 0; i < names.size(); ++i) vars += (i ? "," : "") + memoryTOMLQuoted(names[i]);
    vars += "]";
    // Two layers of quoting: the values are quoted as TOML for Codex, then each whole key=value is
    // quoted for the shell, so that brackets, quotes and spaces in the path arrive as one
    // argument.
    return "-c " + shellQuoted("mcp_servers.kestrune.command=" + memoryTOMLQuoted(program)) + " -c " +
           shellQuoted("mcp_servers.kestrune.args=[]") + " -c " + shellQuoted(vars);
}

Result<fs::path, std::string> writeClaudeDocument(const std::optional<std::string>& program,
                                                  const MemoryMCPConfig* memory) {
    // Without the program there is nothing to combine, so the memory settings write their own
    // file; with neither, the caller gets an error and no file.
    if (!program) {
        if (memory) return memory->writeClaudeConfigFile();
        return unexpected(std::string("no MCP server to configure"));
    }
    std::string document = claudeDocument(program, memory);
    std::string name = "mcp-claude-kestrune";
    // The memory variant is part of the file name, so launches with no memory, with the bridge or
    // with another URL's slug do not overwrite each other's document.
    if (memory) name += memory->bridge ? std::string("-memory-bridge") : "-" + workflowStoreSlug(memory->url);
    auto path = workspace::instanceRoot() / (name + ".json");
    struct stat st {};
    // Group and other bits must all be clear: 0600 & 0077 is 0 and passes, 0644 & 0077 is 0044 and
    // does not. A file open to others is therefore rewritten even when its text is unchanged, and
    // a missing file fails the stat and is written.
    bool privateFile = ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0077) == 0;
    if (privateFile && files::read(path) == document) return path;
    auto written = files::writeAtomically(path, document, 0600);
    if (!written) return unexpected("cannot write " + path.string() + ": " + written.error().message);
    return path;
}

}  // namespace kestrune::AutomationMCP
