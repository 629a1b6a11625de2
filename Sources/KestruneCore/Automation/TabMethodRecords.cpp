/*
 * Reads and writes the tab and workspace records as JSON objects. Each fromJSON stops at the first
 * member that cannot be mapped and returns false, leaving r possibly half filled; each toJSON
 * writes under the same keys that its reader asks for. Records with optional members are built key
 * by key, the others from one brace list.
 */
#include "Automation/TabMethodRecords.h"

#include <nlohmann/json.hpp>

namespace kestrune {

bool fromJSON(const Json& j, CreateTabParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("name", r.name);
}

Json toJSON(const CreateTabParams& r) {
    // Starting from an object matters when name is absent: the result is then {}, where a
    // default-constructed Json would be null.
    Json j = Json::object();
    if (r.name) j["name"] = *r.name;
    return j;
}

bool fromJSON(const Json& j, CreateTabResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("tabID", r.tabID);
}

Json toJSON(const CreateTabResult& r) {
    return Json{{"tabID", r.tabID}};
}

bool fromJSON(const Json& j, TabRefParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("tab", r.tab);
}

Json toJSON(const TabRefParams& r) {
    return Json{{"tab", r.tab}};
}

bool fromJSON(const Json& j, RenameTabParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("tab", r.tab) && o.map("name", r.name);
}

Json toJSON(const RenameTabParams& r) {
    return Json{{"tab", r.tab}, {"name", r.name}};
}

bool fromJSON(const Json& j, SelectWorkspaceParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Both members are optional, so {} reads successfully; a caller that needs one of them must
    // test for it.
    return o && o.mapOptional("workspace", r.workspace) && o.mapOptional("direction", r.direction);
}

Json toJSON(const SelectWorkspaceParams& r) {
    Json j = Json::object();
    if (r.workspace) j["workspace"] = *r.workspace;
    if (r.direction) j["direction"] = *r.direction;
    return j;
}

bool fromJSON(const Json& j, WorkspaceResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("ok", r.ok) && o.map("workspace", r.workspace);
}

Json toJSON(const WorkspaceResult& r) {
    return Json{{"ok", r.ok}, {"workspace", r.workspace}};
}

bool fromJSON(const Json& j, WorkspaceFlagParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("workspace", r.workspace) && o.mapOptional("pinned", r.pinned) && o.mapOptional("read", r.read);
}

Json toJSON(const WorkspaceFlagParams& r) {
    Json j = Json::object();
    j["workspace"] = r.workspace;
    // Asks whether a value is present, not whether it is true: pinned set to false is written as
    // "pinned":false, and only an absent flag is left out.
    if (r.pinned) j["pinned"] = *r.pinned;
    if (r.read) j["read"] = *r.read;
    return j;
}

bool fromJSON(const Json& j, WorkspaceFlagResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // The request names its flag read but the result names it unread, the opposite sense; nothing
    // here converts between them.
    return o && o.map("ok", r.ok) && o.map("workspace", r.workspace) && o.map("pinned", r.pinned)
           && o.map("unread", r.unread);
}

Json toJSON(const WorkspaceFlagResult& r) {
    return Json{{"ok", r.ok}, {"workspace", r.workspace}, {"pinned", r.pinned}, {"unread", r.unread}};
}

}  // namespace kestrune
