#pragma once
// The record of one execution of a board: its state, one record per stage (or link-flow wave)
// and one per node turn.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Dates.h"
#include "Support/JSON.h"

namespace kestrune {

// The state of runs, stage runs and node runs alike; the first three are a run still in hand.
enum class WorkflowRunState { pending, running, paused, succeeded, failed, cancelled };
const WireNames<WorkflowRunState>& workflowRunStateNames();
bool fromJSON(const Json& j, WorkflowRunState& r, const JsonPath& p);
Json toJSON(WorkflowRunState r);

struct WorkflowStageRun {
    std::string id;
    std::string stageID;  // a board stage id, or "wave-N" in a link flow
    WorkflowRunState state = WorkflowRunState::pending;
    std::vector<std::string> paneIDs;
    std::vector<std::string> nodeIDs;
    std::string summary;
    std::optional<Date> startedAt;
    std::optional<Date> endedAt;
    bool operator==(const WorkflowStageRun&) const = default;
};

struct WorkflowNodeRun {
    std::string id;
    std::string nodeID;
    WorkflowRunState state = WorkflowRunState::running;
    std::optional<Date> startedAt;
    std::optional<Date> endedAt;
    std::optional<std::string> output;
    std::optional<std::string> paneID;
    std::optional<std::string> gateFailure;
    std::optional<int64_t> score;
    std::optional<int64_t> attempt;  // the loop round; absent on a turn of the current round

    int64_t attemptNumber() const { return attempt.value_or(1); }
    bool operator==(const WorkflowNodeRun&) const = default;
};

struct WorkflowRun {
    enum class PauseReason { nodeFailed, gateFailed, budgetExceeded, loopExhausted };

    std::string id;
    std::string boardID;
    WorkflowRunState state = WorkflowRunState::pending;
    std::string trigger;  // "manual", "cron", "mcp"; stored as given
    std::vector<WorkflowStageRun> stageRuns;
    std::vector<WorkflowNodeRun> nodeRuns;
    std::vector<std::string> memoryIDs;
    Date startedAt{};
    std::optional<Date> endedAt;
    std::optional<PauseReason> pauseReason;
    // Kept with the run so a resumed run never exceeds a loop's round limit.
    std::optional<std::map<std::string, int64_t>> loopRounds;
    std::optional<std::vector<WorkflowNodeRun>> archivedNodeRuns;
    std::optional<std::string> pausedNodeID;
    std::optional<std::string> baseRef;

    // The node's last turn.
    std::optional<WorkflowNodeRun> nodeRun(std::string_view nodeID) const;
    void beginNodeRun(const std::string& nodeID, Date at);
    void endNodeRun(std::string_view nodeID, bool failed, std::optional<std::string> output,
                    std::optional<std::string> paneID, Date at);
    void setGateFailure(std::string_view nodeID, std::optional<std::string> failure);
    void setScore(std::string_view nodeID, std::optional<int64_t> score);
    void clearNodeRun(std::string_view nodeID);
    void archiveRound(const std::vector<std::string>& nodeIDs, int64_t round);
    // Every turn of the node, earlier rounds first, each numbered.
    std::vector<WorkflowNodeRun> attempts(std::string_view nodeID) const;
    void markSkipped(std::string_view nodeID, Date at);
    void pause(const std::string& nodeID, PauseReason reason, Date at);

    bool operator==(const WorkflowRun&) const = default;

private:
    WorkflowNodeRun* lastNodeRun(std::string_view nodeID);
};

const WireNames<WorkflowRun::PauseReason>& workflowPauseReasonNames();

bool fromJSON(const Json& j, WorkflowRun::PauseReason& r, const JsonPath& p);
Json toJSON(WorkflowRun::PauseReason r);
bool fromJSON(const Json& j, WorkflowStageRun& r, const JsonPath& p);
Json toJSON(const WorkflowStageRun& r);
bool fromJSON(const Json& j, WorkflowNodeRun& r, const JsonPath& p);
Json toJSON(const WorkflowNodeRun& r);
bool fromJSON(const Json& j, WorkflowRun& r, const JsonPath& p);
Json toJSON(const WorkflowRun& r);

}  // namespace kestrune
