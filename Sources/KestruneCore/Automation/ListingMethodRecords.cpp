/*
 * Converts the workspace listing, the info records and the capabilities answer to and from JSON.
 * The listing is a tree: the converter of each level hands its vector on to the next, from
 * workspaces through tabs down to panes. The capabilities answer is put together from
 * AutomationWire's version constant and method names, with no other input.
 */
#include "Automation/ListingMethodRecords.h"

#include <nlohmann/json.hpp>

#include "Automation/AutomationWire.h"

namespace kestrune {

bool fromJSON(const Json& j, PaneInfo& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("id", r.id) && o.mapOptional("name", r.name) && o.map("kind", r.kind)
           && o.map("status", r.status) && o.mapOptional("worktreePath", r.worktreePath) && o.mapOptional("exitCode", r.exitCode);
}

Json toJSON(const PaneInfo& r) {
    Json j = Json::object();
    j["id"] = r.id;
    if (r.name) j["name"] = *r.name;
    j["kind"] = r.kind;
    j["status"] = r.status;
    if (r.worktreePath) j["worktreePath"] = *r.worktreePath;
    // Tests whether a code is set, not its value, so an exit code of 0 is written.
    if (r.exitCode) j["exitCode"] = *r.exitCode;
    return j;
}

bool fromJSON(const Json& j, TabInfo& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("id", r.id) && o.map("name", r.name) && o.map("panes", r.panes);
}

Json toJSON(const TabInfo& r) {
    // A vector of records has to go through the toJSON overloads, while the plain strings in
    // CapabilitiesResult's methods are converted by nlohmann itself.
    return Json{{"id", r.id}, {"name", r.name}, {"panes", toJSON(r.panes)}};
}

bool fromJSON(const Json& j, WorkspaceInfo& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("id", r.id) && o.map("name", r.name) && o.mapOptional("path", r.path)
           && o.map("selected", r.selected) && o.map("tabs", r.tabs);
}

Json toJSON(const WorkspaceInfo& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["name"] = r.name;
    if (r.path) j["path"] = *r.path;
    // Written even when false, because the reader requires the member.
    j["selected"] = r.selected;
    j["tabs"] = toJSON(r.tabs);
    return j;
}

bool fromJSON(const Json& j, ListWorkspacesResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("workspaces", r.workspaces);
}

Json toJSON(const ListWorkspacesResult& r) {
    return Json{{"workspaces", toJSON(r.workspaces)}};
}

bool fromJSON(const Json& j, InfoParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("topic", r.topic) && o.mapOptional("paneID", r.paneID)
           && o.mapOptional("workspace", r.workspace);
}

Json toJSON(const InfoParams& r) {
    Json j = Json::object();
    j["topic"] = r.topic;
    if (r.paneID) j["paneID"] = *r.paneID;
    if (r.workspace) j["workspace"] = *r.workspace;
    return j;
}

bool fromJSON(const Json& j, InfoResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("info", r.info);
}

Json toJSON(const InfoResult& r) {
    return Json{{"info", r.info}};
}

bool fromJSON(const Json& j, CapabilitiesResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // The version is read as sent and not compared with AutomationWire::schemaVersion, so an
    // answer with another version still decodes and the caller has to compare.
    return o && o.map("schemaVersion", r.schemaVersion) && o.map("methods", r.methods);
}

Json toJSON(const CapabilitiesResult& r) {
    return Json{{"schemaVersion", r.schemaVersion}, {"methods", r.methods}};
}

CapabilitiesResult currentCapabilities() {
    // Copies the shared static name list, so the caller may change its result freely. The values
    // follow the field order of CapabilitiesResult.
    return {AutomationWire::schemaVersion, AutomationWire::methodNames()};
}

}  // namespace kestrune
