/*
 * Converts the records of the pane methods between JSON and C++ values. For each record, reader
 * and writer must agree on the member names and on which are optional, since a required member
 * left out by the writer would make the read fail. The converters look only at the shape of the
 * data: whether a pane exists, or a combination of members makes sense, is not checked here.
 */
#include "Automation/PaneMethodRecords.h"

#include <nlohmann/json.hpp>

namespace kestrune {

bool fromJSON(const Json& j, PaneResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID);
}

Json toJSON(const PaneResult& r) {
    return Json{{"paneID", r.paneID}};
}

bool fromJSON(const Json& j, SplitPaneParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Nothing is required, so {} is a valid request that leaves both members unset; no default is
    // filled in here.
    return o && o.mapOptional("layout", r.layout) && o.mapOptional("kind", r.kind);
}

Json toJSON(const SplitPaneParams& r) {
    Json j = Json::object();
    if (r.layout) j["layout"] = *r.layout;
    if (r.kind) j["kind"] = *r.kind;
    return j;
}

bool fromJSON(const Json& j, LaunchParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Members are read in this order and the first failure stops the chain: for {"task": 5} the
    // missing profile ends the read before task is looked at.
    return o && o.map("profile", r.profile) && o.mapOptional("worktree", r.worktree) && o.mapOptional("task", r.task)
           && o.mapOptional("model", r.model) && o.mapOptional("callerPaneID", r.callerPaneID);
}

Json toJSON(const LaunchParams& r) {
    Json j = Json::object();
    j["profile"] = r.profile;
    if (r.worktree) j["worktree"] = *r.worktree;
    if (r.task) j["task"] = *r.task;
    if (r.model) j["model"] = *r.model;
    if (r.callerPaneID) j["callerPaneID"] = *r.callerPaneID;
    return j;
}

bool fromJSON(const Json& j, LaunchResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("tabID", r.tabID);
}

Json toJSON(const LaunchResult& r) {
    return Json{{"paneID", r.paneID}, {"tabID", r.tabID}};
}

bool fromJSON(const Json& j, SendTextParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("text", r.text) && o.mapOptional("submit", r.submit);
}

Json toJSON(const SendTextParams& r) {
    Json j = Json::object();
    j["paneID"] = r.paneID;
    j["text"] = r.text;
    // Tests presence, not value, so a submit set to false is still sent and stays distinct from an
    // absent one.
    if (r.submit) j["submit"] = *r.submit;
    return j;
}

bool fromJSON(const Json& j, ReadScreenParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // No range is applied to lines, so a value of 0 passes through and its meaning is up to the
    // code that uses it.
    return o && o.map("paneID", r.paneID) && o.mapOptional("lines", r.lines);
}

Json toJSON(const ReadScreenParams& r) {
    Json j = Json::object();
    j["paneID"] = r.paneID;
    if (r.lines) j["lines"] = *r.lines;
    return j;
}

bool fromJSON(const Json& j, ReadScreenResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("screen", r.screen);
}

Json toJSON(const ReadScreenResult& r) {
    return Json{{"screen", r.screen}};
}

bool fromJSON(const Json& j, PaneStatusParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID);
}

Json toJSON(const PaneStatusParams& r) {
    return Json{{"paneID", r.paneID}};
}

// Takes the same {"paneID": ...} object as PaneStatusParams and SelectPaneParams; only the method
// name in the request tells them apart.
bool fromJSON(const Json& j, ClosePaneParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID);
}

Json toJSON(const ClosePaneParams& r) {
    return Json{{"paneID", r.paneID}};
}

bool fromJSON(const Json& j, SelectPaneParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID);
}

Json toJSON(const SelectPaneParams& r) {
    return Json{{"paneID", r.paneID}};
}

bool fromJSON(const Json& j, PaneStatusResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("status", r.status) && o.mapOptional("reason", r.reason) && o.mapOptional("exitCode", r.exitCode);
}

Json toJSON(const PaneStatusResult& r) {
    // The single name-value pair already makes j an object, ready for putOptional to add members
    // to it.
    Json j{{"status", r.status}};
    putOptional(j, "reason", r.reason);
    putOptional(j, "exitCode", r.exitCode);
    return j;
}

bool fromJSON(const Json& j, WaitIdleParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // paneID and paneIDs are independent here: a request may carry either, both or neither and
    // still decode, so the receiver has to settle which one counts.
    return o && o.mapOptional("paneID", r.paneID) && o.mapOptional("paneIDs", r.paneIDs)
           && o.mapOptional("timeoutSeconds", r.timeoutSeconds);
}

Json toJSON(const WaitIdleParams& r) {
    Json j = Json::object();
    if (r.paneID) j["paneID"] = *r.paneID;
    // A list that is set but empty is written as [], and only an unset one is left out.
    if (r.paneIDs) j["paneIDs"] = *r.paneIDs;
    if (r.timeoutSeconds) j["timeoutSeconds"] = *r.timeoutSeconds;
    return j;
}

bool fromJSON(const Json& j, PaneWaitStatus& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Has the members of PaneStatusResult plus a required paneID, which ties each status to its
    // pane when several are waited for.
    return o && o.map("paneID", r.paneID) && o.map("status", r.status) && o.mapOptional("reason", r.reason) &&
           o.mapOptional("exitCode", r.exitCode);
}

Json toJSON(const PaneWaitStatus& r) {
    Json j{{"paneID", r.paneID}, {"status", r.status}};
    putOptional(j, "reason", r.reason);
    putOptional(j, "exitCode", r.exitCode);
    return j;
}

bool fromJSON(const Json& j, RenamePaneParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // name is required here, while PaneInfo's is optional, so a request for no name can only be
    // sent as an empty string, not by leaving the member out.
    return o && o.map("paneID", r.paneID) && o.map("name", r.name);
}

Json toJSON(const RenamePaneParams& r) {
    return Json{{"paneID", r.paneID}, {"name", r.name}};
}

}  // namespace kestrune
