/*
 * Converts the browser pane records to and from JSON objects. Each reader wraps the value in an
 * ObjectMapper and chains its members with &&, so the first failure ends the read with false, and
 * the record may then be partly filled and must not be used. A member name appears once in the
 * reader and once in the writer, and both must change together.
 */
#include "Automation/BrowserMethodRecords.h"

#include <nlohmann/json.hpp>

namespace kestrune {

bool fromJSON(const Json& j, CreateBrowserPaneParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.mapOptional("url", r.url) && o.mapOptional("callerPaneID", r.callerPaneID);
}

Json toJSON(const CreateBrowserPaneParams& r) {
    // A default Json is null, not an object; starting from object() makes a record with neither
    // member set come out as {}.
    Json j = Json::object();
    if (r.url) j["url"] = *r.url;
    if (r.callerPaneID) j["callerPaneID"] = *r.callerPaneID;
    return j;
}

bool fromJSON(const Json& j, BrowserNavigateParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("url", r.url);
}

Json toJSON(const BrowserNavigateParams& r) {
    return Json{{"paneID", r.paneID}, {"url", r.url}};
}

bool fromJSON(const Json& j, BrowserSnapshotParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID);
}

Json toJSON(const BrowserSnapshotParams& r) {
    // The outer braces hold one name-value pair, which nlohmann turns into an object; with a
    // single pair of braces this would be a two-element array.
    return Json{{"paneID", r.paneID}};
}

bool fromJSON(const Json& j, BrowserSnapshotResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("outline", r.outline);
}

Json toJSON(const BrowserSnapshotResult& r) {
    return Json{{"outline", r.outline}};
}

bool fromJSON(const Json& j, BrowserClickParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("ref", r.ref);
}

Json toJSON(const BrowserClickParams& r) {
    return Json{{"paneID", r.paneID}, {"ref", r.ref}};
}

bool fromJSON(const Json& j, BrowserTypeParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // All three are required, but an empty text is still a value and is not the same as a missing
    // one.
    return o && o.map("paneID", r.paneID) && o.map("ref", r.ref) && o.map("text", r.text);
}

Json toJSON(const BrowserTypeParams& r) {
    return Json{{"paneID", r.paneID}, {"ref", r.ref}, {"text", r.text}};
}

bool fromJSON(const Json& j, BrowserEvalParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID) && o.map("script", r.script);
}

Json toJSON(const BrowserEvalParams& r) {
    return Json{{"paneID", r.paneID}, {"script", r.script}};
}

bool fromJSON(const Json& j, BrowserEvalResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    // Numbers are not converted, so a script result of 3 has to arrive as the string "3".
    return o && o.map("value", r.value);
}

Json toJSON(const BrowserEvalResult& r) {
    return Json{{"value", r.value}};
}

bool fromJSON(const Json& j, BrowserScreenshotParams& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("paneID", r.paneID);
}

Json toJSON(const BrowserScreenshotParams& r) {
    return Json{{"paneID", r.paneID}};
}

bool fromJSON(const Json& j, BrowserScreenshotResult& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    return o && o.map("pngBase64", r.pngBase64);
}

Json toJSON(const BrowserScreenshotResult& r) {
    return Json{{"pngBase64", r.pngBase64}};
}

}  // namespace kestrune
