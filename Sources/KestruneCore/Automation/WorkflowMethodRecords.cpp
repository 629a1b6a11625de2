/*
 * Reads and writes the workflow, plan and approval records as JSON objects. Each fromJSON maps the
 * members in a chain that ends at the first failure, so false can leave r partly filled and its
 * contents should then be dropped. Each toJSON uses the keys of its reader, leaving out absent
 * optional members. Lists of records, the boards and the stages, are converted through the toJSON
 * of their element type, so a change to an element's keys also changes the result that holds it.
 */
#include "Automation/WorkflowMethodRecords.h"

#include <nlohmann/json.hpp>

namespace kestrune {

bool fromJSON(const Json& j, WorkflowListParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("workspace", r.workspace);
}

Json toJSON(const WorkflowListParams& r) {
    // Must be an object from the start: with no workspace nothing is assigned below, and a
    // default-constructed Json would stay null instead of {}.
    Json j = Json::object();
    if (r.workspace) j["workspace"] = *r.workspace;
    return j;
}

bool fromJSON(const Json& j, WorkflowBoardSummary& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Both counts are required numbers; a missing count fails the read and does not fall back to
    // the 0 of the struct.
    return o && o.map("id", r.id) && o.map("name", r.name) && o.map("stageCount", r.stageCount)
           && o.map("agentCount", r.agentCount) && o.mapOptional("lastRunState", r.lastRunState);
}

Json toJSON(const WorkflowBoardSummary& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["name"] = r.name;
    j["stageCount"] = r.stageCount;
    j["agentCount"] = r.agentCount;
    if (r.lastRunState) j["lastRunState"] = *r.lastRunState;
    return j;
}

bool fromJSON(const Json& j, WorkflowListResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("boards", r.boards);
}

Json toJSON(const WorkflowListResult& r) {
    // The braces hold a single pair starting with a string, which nlohmann reads as an object with
    // one key, not as an array.
    return Json{{"boards", toJSON(r.boards)}};
}

// Succeeds on {} as well, and also when boardID and board are both given; choosing between them is
// left to the user of the record.
bool fromJSON(const Json& j, WorkflowRunParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("boardID", r.boardID) && o.mapOptional("board", r.board)
           && o.mapOptional("workspace", r.workspace);
}

Json toJSON(const WorkflowRunParams& r) {
    Json j = Json::object();
    if (r.boardID) j["boardID"] = *r.boardID;
    if (r.board) j["board"] = *r.board;
    if (r.workspace) j["workspace"] = *r.workspace;
    return j;
}

bool fromJSON(const Json& j, WorkflowRunStartResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("runID", r.runID);
}

Json toJSON(const WorkflowRunStartResult& r) {
    return Json{{"runID", r.runID}};
}

bool fromJSON(const Json& j, WorkflowStatusParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("runID", r.runID) && o.mapOptional("boardID", r.boardID)
           && o.mapOptional("workspace", r.workspace);
}

// Writes whatever is set, without preferring runID over boardID: with both set, both keys go out.
Json toJSON(const WorkflowStatusParams& r) {
    Json j = Json::object();
    if (r.runID) j["runID"] = *r.runID;
    if (r.boardID) j["boardID"] = *r.boardID;
    if (r.workspace) j["workspace"] = *r.workspace;
    return j;
}

bool fromJSON(const Json& j, WorkflowStageStatusInfo& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // state is taken as any string and not compared with a list of known states.
    return o && o.map("stageID", r.stageID) && o.map("state", r.state) && o.map("summary", r.summary);
}

Json toJSON(const WorkflowStageStatusInfo& r) {
    return Json{{"stageID", r.stageID}, {"state", r.state}, {"summary", r.summary}};
}

bool fromJSON(const Json& j, WorkflowStatusResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // stages is required, so a status without stages has to send an empty array; a missing or null
    // one fails the read.
    return o && o.map("runID", r.runID) && o.map("boardID", r.boardID) && o.map("state", r.state)
           && o.map("stages", r.stages);
}

Json toJSON(const WorkflowStatusResult& r) {
    return Json{{"runID", r.runID}, {"boardID", r.boardID}, {"state", r.state}, {"stages", toJSON(r.stages)}};
}

bool fromJSON(const Json& j, WorkflowCancelParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Here runID is required, unlike in WorkflowStatusParams, so {} is refused.
    return o && o.map("runID", r.runID) && o.mapOptional("workspace", r.workspace);
}

Json toJSON(const WorkflowCancelParams& r) {
    Json j = Json::object();
    j["runID"] = r.runID;
    if (r.workspace) j["workspace"] = *r.workspace;
    return j;
}

bool fromJSON(const Json& j, WorkflowCancelResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Expects the run id as a string; a JSON true fails, since types are not converted.
    return o && o.map("cancelled", r.cancelled);
}

Json toJSON(const WorkflowCancelResult& r) {
    return Json{{"cancelled", r.cancelled}};
}

bool fromJSON(const Json& j, PlanOpenParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("path", r.path);
}

Json toJSON(const PlanOpenParams& r) {
    return Json{{"path", r.path}};
}

bool fromJSON(const Json& j, PlanOpenResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // tasks and steps are numbers, not lists.
    return o && o.map("paneID", r.paneID) && o.map("tasks", r.tasks) && o.map("steps", r.steps);
}

Json toJSON(const PlanOpenResult& r) {
    return Json{{"paneID", r.paneID}, {"tasks", r.tasks}, {"steps", r.steps}};
}

bool fromJSON(const Json& j, PlanClaimParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // task is a number here, while CompareParams and LaunchParams carry a string under the same
    // key.
    return o && o.map("plan", r.plan) && o.map("task", r.task) && o.mapOptional("callerPaneID", r.callerPaneID);
}

Json toJSON(const PlanClaimParams& r) {
    Json j = Json::object();
    j["plan"] = r.plan;
    j["task"] = r.task;
    if (r.callerPaneID) j["callerPaneID"] = *r.callerPaneID;
    return j;
}

bool fromJSON(const Json& j, PlanClaimResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("ok", r.ok) && o.mapOptional("owner", r.owner);
}

Json toJSON(const PlanClaimResult& r) {
    Json j = Json::object();
    j["ok"] = r.ok;
    // Depends only on owner being set, not on ok, so an owner can go out with either outcome.
    if (r.owner) j["owner"] = *r.owner;
    return j;
}

bool fromJSON(const Json& j, AgentApprovalParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("tool", r.tool) && o.map("detail", r.detail);
}

Json toJSON(const AgentApprovalParams& r) {
    return Json{{"paneID", r.paneID}, {"tool", r.tool}, {"detail", r.detail}};
}

bool fromJSON(const Json& j, AgentApprovalResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Accepts any string, so the reader of the record has to compare decision with the values it
    // knows and decide what to do with others.
    return o && o.map("decision", r.decision);
}

Json toJSON(const AgentApprovalResult& r) {
    return Json{{"decision", r.decision}};
}

}  // namespace kestrune
