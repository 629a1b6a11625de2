#pragma once
// What an agent pane asks of neighbouring services: the session registry, the chat store, the
// remote workspaces, the usage tracker and the progress store. Each is a stored callback with a
// default (the shell binds the executors, which live in a folder above), so tests and self-tests
// can put their own in place.
#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Agents/AgentSessions.h"
#include "Agents/Executor.h"
#include "Agents/TokenUsage.h"
#include "Panes/LaunchRecord.h"
#include "Support/Dates.h"
#include "Workspace/AgentPane.h"
#include "Workspace/Cost.h"

namespace kestrune {

// The provisioned paths of a remote host's status artefacts.
struct RemoteArtifactPaths {
    std::string statusDir;
    std::string claudeSettings;
    std::string codexNotify;
    std::optional<std::string> codexHook = std::nullopt;
    std::optional<std::string> sessionDir = std::nullopt;
};

struct PaneUsage {
    TokenUsage tokens;
    Cost cost;
};

struct AgentPaneServices {
    static AgentPaneServices& shared();

    std::function<Date()> now;
    std::function<std::optional<ContainerExecutor>(const std::string& id)> executor;
    std::function<std::optional<RemoteArtifactPaths>(const std::string& hostID)> remoteArtifacts;
    // Calls `ready` on the GUI thread once the host's artefacts are provisioned (or could not
    // be), with what the pane's program needs there besides (opencode's plugin); the launch of
    // a remote pane waits for it rather than blocking.
    std::function<void(const std::string& hostID, AgentPane::Kind kind, std::function<void()> ready)> prepareRemote;
    // The "Kestrune.agentView" preference's raw value.
    std::function<std::string()> agentViewRaw;

    // Session registry.
    std::function<void(const LaunchRecord&)> recordLaunch;
    std::function<std::optional<AgentSessionRecord>(const std::string& paneID)> sessionRecord;
    std::function<std::vector<AgentSessionRecord>(const std::string& cwd, int limit)> recentSessions;

    // Chat store: the per-pane form overrides, conversations and running turns.
    std::function<std::optional<bool>(const std::string& paneID)> chatOverride;
    std::function<void(const std::string& paneID, bool chat)> setChatOverride;
    std::function<bool(const std::string& paneID)> hasChatConversation;
    std::function<bool(const std::string& paneID)> chatTurnRunning;

    std::function<std::optional<PaneUsage>(const std::string& paneID)> usage;
    std::function<void(const std::string& paneID, AgentPane::Kind kind, const std::string& cwd)> refreshProgress;
    std::function<std::optional<std::string>(const std::string& paneID)> inferredAgentName;
    // The digest of the agent's last reply.
    std::function<std::optional<std::string>(const std::string& paneID)> digest;
};

// Told by each store above when it changes, so the panes that show it follow at once rather
// than on the pane's next change of its own. The agent-view preference is watched here.
class AgentPaneStoreEvents : public QObject {
    Q_OBJECT
public:
    static AgentPaneStoreEvents& shared();
    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    AgentPaneStoreEvents();
};

}  // namespace kestrune
