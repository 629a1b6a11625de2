#pragma once
// One record per agent session that ran in a pane, kept in agent-sessions.json in the instance
// root so earlier sessions can be listed and resumed after a restart.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Support/Dates.h"
#include "Support/JSON.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

struct AgentSessionRecord {
    std::string id;  // the pane's id
    std::string profileID;
    AgentPane::Kind agentKind = AgentPane::Kind::claude;
    std::string cwd;
    std::optional<std::string> worktreePath;
    std::optional<std::string> sessionID;  // the agent's own id, used to resume
    std::optional<std::string> title;
    std::optional<std::string> comparisonGroupID;
    Date createdAt;
    Date lastSeenAt;
    std::string lastStatus;  // "idle", "running", "blocked", "done"
    bool isClosed = false;

    const std::string& workspaceKey() const { return cwd; }
    bool operator==(const AgentSessionRecord&) const = default;
};

bool fromJSON(const Json& j, AgentSessionRecord& r, const JsonPath& p);
// Keys in sorted order, dates as ISO 8601 with whole seconds.
Json toJSON(const AgentSessionRecord& r);

class AgentSessionStore {
public:
    static constexpr int kPerWorkspaceLimit = 20;

    explicit AgentSessionStore(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}
    AgentSessionStore() : AgentSessionStore(defaultFileURL()) {}

    const std::filesystem::path& fileURL() const { return fileURL_; }
    static std::filesystem::path defaultFileURL();

    // Every closed record and every open one last seen at or after the cutoff, in file order.
    // A record that does not read is skipped; problems never fail the load.
    std::vector<AgentSessionRecord> load(Date openStaleCutoff) const;
    // Prunes and writes atomically. A file that did not read cleanly is copied aside first, so
    // the records it held are not lost.
    void save(const std::vector<AgentSessionRecord>& records) const;

    // Every open record, and per folder the newest closed ones up to the limit; input order kept.
    static std::vector<AgentSessionRecord> pruned(const std::vector<AgentSessionRecord>& records, int perWorkspaceLimit);

private:
    std::filesystem::path fileURL_;
};

}  // namespace kestrune
