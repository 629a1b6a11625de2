/*
 * Turns JSON objects into records and back, with one fromJSON and one toJSON overload per record.
 * Reading runs an ObjectMapper over the object and chains the members with &&, so the first member
 * that fails ends the read with false. By then r may already hold the members before it, so use r
 * only after true. Writing builds a new object from the same key strings, so a key renamed on one
 * side has to be renamed on the other. No state is kept between calls.
 */
#include "Automation/ReviewMethodRecords.h"

#include <nlohmann/json.hpp>

namespace kestrune {

bool fromJSON(const Json& j, MergeParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.mapOptional("message", r.message);
}

// An absent message leaves its key out, while an empty one is still written: paneID "a" with
// message "" gives both keys.
Json toJSON(const MergeParams& r) {
    Json j = Json::object();
    j["paneID"] = r.paneID;
    if (r.message) j["message"] = *r.message;
    return j;
}

bool fromJSON(const Json& j, MergeResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("ok", r.ok) && o.map("summary", r.summary);
}

Json toJSON(const MergeResult& r) {
    // nlohmann makes an object of this list because each entry is a pair starting with a string;
    // one entry of another shape would make the whole value an array.
    return Json{{"ok", r.ok}, {"summary", r.summary}};
}

bool fromJSON(const Json& j, CreatePRParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.mapOptional("title", r.title);
}

Json toJSON(const CreatePRParams& r) {
    Json j = Json::object();
    j["paneID"] = r.paneID;
    if (r.title) j["title"] = *r.title;
    return j;
}

bool fromJSON(const Json& j, CreatePRResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // All three members are required whatever ok holds, so an answer with ok false must still
    // carry number and url.
    return o && o.map("ok", r.ok) && o.map("number", r.number) && o.map("url", r.url);
}

Json toJSON(const CreatePRResult& r) {
    return Json{{"ok", r.ok}, {"number", r.number}, {"url", r.url}};
}

bool fromJSON(const Json& j, ResumeSessionParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.mapOptional("sessionIndex", r.sessionIndex);
}

Json toJSON(const ResumeSessionParams& r) {
    Json j = Json::object();
    j["paneID"] = r.paneID;
    // Tests presence, not value: an index of 0 is written as "sessionIndex":0.
    if (r.sessionIndex) j["sessionIndex"] = *r.sessionIndex;
    return j;
}

bool fromJSON(const Json& j, ResumeSessionResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("ok", r.ok) && o.map("paneID", r.paneID) && o.map("sessionID", r.sessionID);
}

Json toJSON(const ResumeSessionResult& r) {
    return Json{{"ok", r.ok}, {"paneID", r.paneID}, {"sessionID", r.sessionID}};
}

bool fromJSON(const Json& j, CompareParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("task", r.task) && o.map("profiles", r.profiles);
}

Json toJSON(const CompareParams& r) {
    return Json{{"task", r.task}, {"profiles", r.profiles}};
}

bool fromJSON(const Json& j, ComparePane& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("id", r.id) && o.map("name", r.name);
}

Json toJSON(const ComparePane& r) {
    return Json{{"id", r.id}, {"name", r.name}};
}

bool fromJSON(const Json& j, CompareResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("ok", r.ok) && o.map("tabID", r.tabID) && o.map("panes", r.panes);
}

Json toJSON(const CompareResult& r) {
    // panes goes through toJSON because its elements are records; the strings of
    // CompareParams::profiles are converted by nlohmann itself.
    return Json{{"ok", r.ok}, {"tabID", r.tabID}, {"panes", toJSON(r.panes)}};
}

bool fromJSON(const Json& j, BranchStatusParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID);
}

Json toJSON(const BranchStatusParams& r) {
    return Json{{"paneID", r.paneID}};
}

bool fromJSON(const Json& j, BranchStatusResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Only branch and base may be missing or null; without any of the other five the read fails.
    return o && o.mapOptional("branch", r.branch) && o.mapOptional("base", r.base) && o.map("ahead", r.ahead)
           && o.map("behind", r.behind) && o.map("merged", r.merged) && o.map("dirty", r.dirty)
           && o.map("summary", r.summary);
}

Json toJSON(const BranchStatusResult& r) {
    Json j = Json::object();
    if (r.branch) j["branch"] = *r.branch;
    if (r.base) j["base"] = *r.base;
    j["ahead"] = r.ahead;
    j["behind"] = r.behind;
    j["merged"] = r.merged;
    j["dirty"] = r.dirty;
    j["summary"] = r.summary;
    return j;
}

bool fromJSON(const Json& j, ScreenshotPaneParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID);
}

Json toJSON(const ScreenshotPaneParams& r) {
    return Json{{"paneID", r.paneID}};
}

bool fromJSON(const Json& j, ScreenshotPaneResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // An empty string counts as present, so the answer for a failed capture still reads back with
    // true.
    return o && o.map("pngBase64", r.pngBase64);
}

Json toJSON(const ScreenshotPaneResult& r) {
    return Json{{"pngBase64", r.pngBase64}};
}

}  // namespace kestrune
