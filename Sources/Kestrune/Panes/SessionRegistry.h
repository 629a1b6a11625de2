#pragma once
// Which agent session ran in which pane: one record per pane, created at launch, kept up to date
// with the pane's status, completed with the agent's own session id as the pane's own program
// reports it (claude's hooks, codex's notify, opencode's plugin; kimi, which reports nothing, by a short discovery of
// its new log), and marked closed when the pane closes. Kept in agent-sessions.json so the
// restart menu and the resume offer find earlier sessions after a restart.
#include <QObject>
#include <QThreadPool>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Agents/AgentSessions.h"
#include "Panes/LaunchRecord.h"
#include "Support/Dates.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

struct AgentLaunchProfile;

class SessionRegistry : public QObject {
    Q_OBJECT
public:
    // Open records not seen for this long are dropped when the registry loads.
    static constexpr std::chrono::seconds staleAfter{1'209'600};

    // On agent-sessions.json of the instance root, persisting.
    static SessionRegistry& shared();
    SessionRegistry(AgentSessionStore store, bool persists, QObject* parent = nullptr);
    ~SessionRegistry() override;

    const std::map<std::string, AgentSessionRecord>& records() const { return records_; }
    std::optional<AgentSessionRecord> record(const std::string& paneID) const;

    using Launch = LaunchRecord;
    void recordLaunch(const Launch& launch);
    void recordLaunch(const std::string& paneID, const AgentLaunchProfile& profile, const std::string& cwd,
                      const std::optional<std::string>& worktreePath, const std::optional<std::string>& title,
                      bool resuming = false);
    void recordStatus(const std::string& paneID, AgentPane::Status status);
    // What the pane's program reported of its session (a hook's input, a notify payload): the
    // session it names becomes the pane's. A report naming none changes nothing.
    void recordSessionReport(const std::string& paneID, const std::string& report);
    void recordClosed(const std::string& paneID);
    // Records of exactly that folder, newest first; with a kind, only that program's.
    std::vector<AgentSessionRecord> recentSessions(const std::string& cwd, int limit,
                                                   std::optional<AgentPane::Kind> kind = std::nullopt) const;
    void seedSessionIDForTesting(const std::string& sessionID, const std::string& paneID);

    bool hasPendingDiscovery(const std::string& paneID) const { return discoveries_.count(paneID) > 0; }
    // Changes are written once per turn of the event loop (a burst of statuses is one write),
    // on a worker thread in order; this starts writing a pending change now.
    void flush();
    // Waits until every started write is on disk.
    void waitForWrites();

    // Injection points: the clock, the waits before each discovery try and the agents' log roots.
    std::function<Date()> now = [] { return dates::now(); };
    std::vector<std::chrono::milliseconds> discoveryDelays{std::chrono::seconds(2), std::chrono::seconds(5),
                                                           std::chrono::seconds(15), std::chrono::seconds(30)};
    struct Roots {
        std::filesystem::path claude, codex, kimi;
    };
    std::function<Roots()> discoveryRoots;

Q_SIGNALS:
    void recordsChanged();

private:
    struct Discovery;
    void store(const AgentSessionRecord& record);
    void scheduleDiscovery(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd, Date launchedAt);
    void discoveryTry(uint64_t generation, const std::string& paneID);
    void cancelDiscovery(const std::string& paneID);
    void applySessionID(const std::string& sessionID, const std::string& paneID);

    AgentSessionStore store_;
    bool persists_;
    std::map<std::string, AgentSessionRecord> records_;
    std::map<std::string, std::shared_ptr<Discovery>> discoveries_;
    uint64_t nextGeneration_ = 0;
    bool savePending_ = false;
    QThreadPool pool_;
    QThreadPool writer_;
};

}  // namespace kestrune
