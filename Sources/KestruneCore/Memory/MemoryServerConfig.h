#pragma once
// The application's view of the memory server: its configuration file, a cheap port probe with a
// short cache, the MCP address handed to agents, and the HTTP request form every call uses.
// HTTP calls block their thread for at most the request time-out; run them off the GUI thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Support/Dates.h"
#include "Support/JSON.h"
#include "Workspace/MemoryMCPConfig.h"

namespace kestrune {

struct MemoryServerConfig {
    int64_t port = 0;
    std::string token;
    std::string dbPath;
    bool operator==(const MemoryServerConfig&) const = default;

    // <shared root>/memory-server.json
    static std::filesystem::path defaultURL();
    // Where the server started for this configuration writes its output: memory-server.log in
    // the state folder of the configuration's data folder, or in the instance root when that is
    // a folder of its own and the configuration the user's default one.
    static std::filesystem::path logURL(const std::filesystem::path& configFile);
    // Nothing for a missing, unreadable, malformed or refused file; never logs.
    static std::optional<MemoryServerConfig> load(const std::filesystem::path& file);
    // One TCP connect to 127.0.0.1, bounded by 200 ms; never cached.
    static bool probe(int64_t port);
    // The probe of this port, answered from a process-wide single entry for 5 seconds; a port
    // another user's program listens on is not reachable.
    bool isReachable(Date now) const;
    static void resetReachabilityCache();

    MemoryMCPConfig mcp(const std::string& host) const;

    // Body values are strings; absent ones are left out.
    using Body = std::vector<std::pair<std::string, std::optional<std::string>>>;
    struct Reply {
        long status = 0;
        std::string body;
    };
    // POST http://127.0.0.1:<port><path> with the bearer token; 1.5 s for the whole request.
    // Nothing is sent (no reply) when the server's end of the connection is not this user's.
    std::optional<Reply> post(const std::string& path, const Body& body) const;
    std::optional<Reply> postJSON(const std::string& path, const Json& body) const;
    // The same for a body already encoded, with the whole request bounded by `timeout`.
    std::optional<Reply> postEncoded(const std::string& path, const std::string& payload,
                                     std::chrono::milliseconds timeout) const;
    // An authenticated MCP ping: true only when this user's server on the port accepts the token.
    bool acceptsToken() const;

    std::optional<std::string> createLaunchTask(const std::string& project, const std::string& title,
                                                const std::string& agent,
                                                const std::optional<std::string>& paneID,
                                                const std::optional<std::string>& paneName,
                                                const std::optional<std::string>& tabID,
                                                const std::optional<std::string>& summary) const;
    // True when the server took it.
    bool updatePaneRuntimeStatus(const std::string& paneID, const std::string& status,
                                 const std::string& summary,
                                 const std::optional<std::string>& paneName) const;

    // An id placed in a URL path, percent-encoded so it stays one segment.
    static std::string pathSegment(const std::string& id);
    static std::string launchTaskClosePath(const std::string& taskID);
    static std::string paneRuntimeStatusPath(const std::string& paneID);
};

bool fromJSON(const Json& j, MemoryServerConfig& r, const JsonPath& p);
Json toJSON(const MemoryServerConfig& r);

}  // namespace kestrune
