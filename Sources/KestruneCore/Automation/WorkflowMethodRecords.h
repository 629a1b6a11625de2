/*
 * Declares the records as plain structs with a fromJSON and toJSON pair each, selected by record
 * type. Request and answer are separate types, and an id returned by one answer can be put into a
 * later request: the runID of a started run fits the status and cancel requests. The structs own
 * their data and keep no link to the Json they were read from. Numbers and flags have
 * initializers, so even an unfilled record can be compared and written.
 */
#pragma once
// Records of the workflow, plan and tool-approval methods.
// Plain values: required members present and not null, optional ones absent when missing or
// null and left out when written, no type conversion; meaning and checks are the server's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

// With workspace absent the record is written as {}, which reads back as an equal record.
struct WorkflowListParams {
    std::optional<std::string> workspace;
    bool operator==(const WorkflowListParams&) const = default;
};
bool fromJSON(const Json& j, WorkflowListParams& r, const JsonPath& p);
Json toJSON(const WorkflowListParams& r);

// Element of WorkflowListResult::boards and declared before it for that reason.
struct WorkflowBoardSummary {
    std::string id;
    std::string name;
    int64_t stageCount = 0;
    int64_t agentCount = 0;
    // The one member that may be absent; test it before dereferencing. An absent state is not
    // equal to an empty one.
    std::optional<std::string> lastRunState;
    bool operator==(const WorkflowBoardSummary&) const = default;
};
bool fromJSON(const Json& j, WorkflowBoardSummary& r, const JsonPath& p);
Json toJSON(const WorkflowBoardSummary& r);

struct WorkflowListResult {
    std::vector<WorkflowBoardSummary> boards;
    bool operator==(const WorkflowListResult&) const = default;
};
bool fromJSON(const Json& j, WorkflowListResult& r, const JsonPath& p);
Json toJSON(const WorkflowListResult& r);

// No member is required, so a default record is valid input for both converters; any rule on which
// combination is meaningful has to be applied outside.
struct WorkflowRunParams {
    std::optional<std::string> boardID;
    std::optional<std::string> board;
    std::optional<std::string> workspace;
    bool operator==(const WorkflowRunParams&) const = default;
};
bool fromJSON(const Json& j, WorkflowRunParams& r, const JsonPath& p);
Json toJSON(const WorkflowRunParams& r);

struct WorkflowRunStartResult {
    // Keep this to ask for the status of the run or to cancel it, as WorkflowCancelParams cannot
    // be read without it.
    std::string runID;
    bool operator==(const WorkflowRunStartResult&) const = default;
};
bool fromJSON(const Json& j, WorkflowRunStartResult& r, const JsonPath& p);
Json toJSON(const WorkflowRunStartResult& r);

// Shares boardID and workspace with WorkflowRunParams but has runID in place of board.
struct WorkflowStatusParams {
    std::optional<std::string> runID;
    std::optional<std::string> boardID;
    std::optional<std::string> workspace;
    bool operator==(const WorkflowStatusParams&) const = default;
};
bool fromJSON(const Json& j, WorkflowStatusParams& r, const JsonPath& p);
Json toJSON(const WorkflowStatusParams& r);

// The state and summary of one stage; the state of the whole run is held separately in
// WorkflowStatusResult.
struct WorkflowStageStatusInfo {
    std::string stageID;
    std::string state;
    std::string summary;
    bool operator==(const WorkflowStageStatusInfo&) const = default;
};
bool fromJSON(const Json& j, WorkflowStageStatusInfo& r, const JsonPath& p);
Json toJSON(const WorkflowStageStatusInfo& r);

struct WorkflowStatusResult {
    std::string runID;
    std::string boardID;
    std::string state;
    // operator== compares the stages in order, so the same stages in another order make the
    // results unequal.
    std::vector<WorkflowStageStatusInfo> stages;
    bool operator==(const WorkflowStatusResult&) const = default;
};
bool fromJSON(const Json& j, WorkflowStatusResult& r, const JsonPath& p);
Json toJSON(const WorkflowStatusResult& r);

struct WorkflowCancelParams {
    std::string runID;
    // Optional although runID is not: when absent the key is left out and only runID is sent.
    std::optional<std::string> workspace;
    bool operator==(const WorkflowCancelParams&) const = default;
};
bool fromJSON(const Json& j, WorkflowCancelParams& r, const JsonPath& p);
Json toJSON(const WorkflowCancelParams& r);

// The id of the run asked to cancel, a string.
struct WorkflowCancelResult {
    std::string cancelled;
    bool operator==(const WorkflowCancelResult&) const = default;
};
bool fromJSON(const Json& j, WorkflowCancelResult& r, const JsonPath& p);
Json toJSON(const WorkflowCancelResult& r);

struct PlanOpenParams {
    std::string path;
    bool operator==(const PlanOpenParams&) const = default;
};
bool fromJSON(const Json& j, PlanOpenParams& r, const JsonPath& p);
Json toJSON(const PlanOpenParams& r);

struct PlanOpenResult {
    std::string paneID;
    // The 0 in tasks and steps is only the start value of an unfilled record; a successful read
    // replaces both.
    int64_t tasks = 0;
    int64_t steps = 0;
    bool operator==(const PlanOpenResult&) const = default;
};
bool fromJSON(const Json& j, PlanOpenResult& r, const JsonPath& p);
Json toJSON(const PlanOpenResult& r);

struct PlanClaimParams {
    std::string plan;
    // Starts at 0, which is written like any other number, so set it before sending: a forgotten
    // task goes out as "task":0.
    int64_t task = 0;
    std::optional<std::string> callerPaneID;
    bool operator==(const PlanClaimParams&) const = default;
};
bool fromJSON(const Json& j, PlanClaimParams& r, const JsonPath& p);
Json toJSON(const PlanClaimParams& r);

struct PlanClaimResult {
    // False until set, so an unfilled answer does not claim success.
    bool ok = false;
    // Can be absent whatever ok holds, so check it by itself and do not infer it from ok.
    std::optional<std::string> owner;
    bool operator==(const PlanClaimResult&) const = default;
};
bool fromJSON(const Json& j, PlanClaimResult& r, const JsonPath& p);
Json toJSON(const PlanClaimResult& r);

// All three strings are required when read, so a request with nothing to say in detail must send
// "" and not leave the key out.
struct AgentApprovalParams {
    std::string paneID;
    std::string tool;
    std::string detail;
    bool operator==(const AgentApprovalParams&) const = default;
};
bool fromJSON(const Json& j, AgentApprovalParams& r, const JsonPath& p);
Json toJSON(const AgentApprovalParams& r);

// "allowOnce", "allowForSession" or "deny".
struct AgentApprovalResult {
    // Starts empty, which is none of the three values, so an unfilled record grants nothing by
    // itself; set it before writing.
    std::string decision;
    bool operator==(const AgentApprovalResult&) const = default;
};
bool fromJSON(const Json& j, AgentApprovalResult& r, const JsonPath& p);
Json toJSON(const AgentApprovalResult& r);

}  // namespace kestrune
