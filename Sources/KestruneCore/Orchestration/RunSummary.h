#pragma once
// One row of the runs tab: an orchestration, a workflow run or a loose agent pane, with its
// members, what it needs of the user, its times, cost and outcomes. Computed, never stored.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Workspace/Cost.h"
#include "Workflow/WorkflowBoard.h"
#include "Workflow/WorkflowRun.h"
#include "Workspace/RunOutcome.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

struct RunMember {
    std::string paneID;
    std::string name;
    AgentPane::Kind kind = AgentPane::Kind::claude;
    AgentPane::Status status = AgentPane::Status::idle;
    bool unreviewed = false;
    bool isLead = false;
    const std::string& id() const { return paneID; }
    bool operator==(const RunMember&) const = default;
};

enum class RunDisposition { seen, settled };
const WireNames<RunDisposition>& runDispositionNames();

struct RunDispositions;

struct RunSummary {
    enum class Kind { orchestration, workflow, loose };
    enum class State { needsYou, running, done, failed, idle };

    std::string id;
    Kind kind = Kind::loose;
    std::string name;
    std::string workspaceID;
    std::string workspaceName;
    State state = State::idle;
    std::optional<Date> startedAt;
    std::optional<Date> endedAt;
    std::vector<RunMember> members;
    Cost cost;
    std::vector<RunOutcome> outcomes;
    std::optional<std::string> note;
    // A loose agent in the main checkout or on a remote host: its work is on no branch of its own.
    bool nothingToLand = false;
    bool operator==(const RunSummary&) const = default;

    using CostLookup = std::function<std::optional<Cost>(const std::string& paneID)>;

    static std::vector<RunSummary> orchestrations(const std::vector<WorkspaceSpace>& spaces,
                                                  const std::set<std::string>& reviewed,
                                                  const std::set<std::string>& pendingMergePaneIDs, const CostLookup& cost);
    static std::vector<RunSummary> workflows(const std::vector<WorkflowRun>& runs, const std::vector<WorkflowBoard>& boards,
                                             const std::string& workspaceID, const std::string& workspaceName,
                                             const CostLookup& cost);
    static std::vector<RunSummary> loose(const std::vector<WorkspaceSpace>& spaces, const std::set<std::string>& claimed,
                                         const std::set<std::string>& reviewed, const CostLookup& cost);
    static State rollup(const std::vector<RunMember>& members, const std::set<std::string>& pendingMergePaneIDs);
    // Display order: what needs the user first, then the latest ended, then by name.
    static std::vector<RunSummary> ordered(std::vector<RunSummary> summaries);
    static std::vector<RunSummary> notLandedYet(const std::vector<RunSummary>& summaries);

    // A paused workflow run holds its work until the user acts.
    bool stillHolding() const { return kind == Kind::workflow && state == State::needsYou; }
    RunSummary demotedToIdle() const {
        RunSummary copy = *this;
        copy.state = State::idle;
        return copy;
    }
    struct Partition {
        std::vector<RunSummary> live;
        std::vector<RunSummary> settled;
    };
    static Partition partition(const std::vector<RunSummary>& summaries, const RunDispositions& dispositions);
};

const WireNames<RunSummary::Kind>& runSummaryKindNames();

}  // namespace kestrune
