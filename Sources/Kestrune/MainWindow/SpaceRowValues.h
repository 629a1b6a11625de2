#pragma once
// What a workspace row of the sidebar shows, expanded and collapsed: the agents' status dots,
// counts and usage, the newest digest, the most urgent status, the monogram and the
// pull-request mark. Pure functions of their inputs.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Agents/TokenUsage.h"
#include "Panes/PaneDigestStore.h"
#include "Review/PRStatusModel.h"
#include "Workspace/Cost.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune::SpaceRowValues {

// Blocked 3, running 2, done 1, idle 0.
int statusWeight(AgentPane::Status status);
// The workspace's agent statuses, highest weight first (stable).
std::vector<AgentPane::Status> sortedStatuses(const WorkspaceSpace& space);
// "1 blocked · 2 running · 1 idle · 2 stopped", with `stopped` agents (beside `statuses`) whose
// process was stopped; empty without agents.
std::string statusSummary(const std::vector<AgentPane::Status>& statuses, int stopped = 0);
// "3 agents, 1 blocked"; "2 agents, status unknown" when `unknown` of them (beside `statuses`)
// are on a host not reached now; empty without agents.
std::string agentCountLabel(const std::vector<AgentPane::Status>& statuses, int unknown = 0);

struct Dots {
    std::vector<AgentPane::Status> shown;  // at most four with the unknown ones
    int unknown = 0;                       // dots after those, for agents whose status is not known
    int hidden = 0;
    bool operator==(const Dots&) const = default;
};
Dots dots(const std::vector<AgentPane::Status>& sorted, int unknown = 0);

// The ids of the workspace's agent panes, tabs then panes in order.
std::vector<std::string> agentPaneIDs(const WorkspaceSpace& space);
struct Rollup {
    TokenUsage usage;
    Cost cost;
};
using RollupFunction = std::function<Rollup(const std::vector<std::string>& paneIDs)>;
// "12.3k · $0.42", "1.5k"; none below one token.
std::optional<std::string> usageRollup(const WorkspaceSpace& space, const RollupFunction& rollup);

// The text of the newest digest of any pane; of equal dates the one met first wins.
std::optional<std::string> newestDigest(const WorkspaceSpace& space,
                                        const std::map<std::string, PaneDigestStore::Digest>& byPane);

// The most urgent agent status (of equals the first); none without agents.
std::optional<AgentPane::Status> worst(const std::vector<AgentPane::Status>& statuses);
// The first user-perceived character of the name, upper-cased.
std::string monogram(const std::string& name);
// A local workspace whose folder has a pull request or a pull-request warning.
bool hasPR(const WorkspaceSpace& space, const std::map<std::string, PRStatusModel::Entry>& entries);
// The entry a local workspace's chip shows; remote workspaces never show one.
const PRStatusModel::Entry* chipEntry(const WorkspaceSpace& space,
                                      const std::map<std::string, PRStatusModel::Entry>& entries);

}  // namespace kestrune::SpaceRowValues
