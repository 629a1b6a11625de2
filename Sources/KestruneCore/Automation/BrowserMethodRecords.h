/*
 * Declares the parameter and result records of the browser pane calls, each with member-wise
 * equality and its own fromJSON and toJSON. The converters are overloads chosen by record type,
 * which lets the envelope templates RPCRequest, RPCCall and RPCResponse carry these records
 * without naming their converters.
 */
#pragma once
// Records of the browser pane methods.
// Plain values: required members present and not null, optional ones absent when missing or
// null and left out when written, no type conversion; meaning and checks are the server's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

// The one parameter record here that needs no paneID. An absent url and an empty one are different
// values: the first is left out when written, the second is sent as "".
struct CreateBrowserPaneParams {
    std::optional<std::string> url;
    std::optional<std::string> callerPaneID;
    // A new field joins this comparison by itself, but has to be added by hand to both fromJSON
    // and toJSON.
    bool operator==(const CreateBrowserPaneParams&) const = default;
};
// p is the position of j within the whole message, so that a failure is reported at its place;
// RPCCall passes p.field("params") for this.
bool fromJSON(const Json& j, CreateBrowserPaneParams& r, const JsonPath& p);
Json toJSON(const CreateBrowserPaneParams& r);

struct BrowserNavigateParams {
    std::string paneID;
    std::string url;
    bool operator==(const BrowserNavigateParams&) const = default;
};
bool fromJSON(const Json& j, BrowserNavigateParams& r, const JsonPath& p);
Json toJSON(const BrowserNavigateParams& r);

struct BrowserSnapshotParams {
    std::string paneID;
    bool operator==(const BrowserSnapshotParams&) const = default;
};
bool fromJSON(const Json& j, BrowserSnapshotParams& r, const JsonPath& p);
Json toJSON(const BrowserSnapshotParams& r);

struct BrowserSnapshotResult {
    std::string outline;
    bool operator==(const BrowserSnapshotResult&) const = default;
};
bool fromJSON(const Json& j, BrowserSnapshotResult& r, const JsonPath& p);
Json toJSON(const BrowserSnapshotResult& r);

struct BrowserClickParams {
    std::string paneID;
    // Carried as plain text; the converters do not check that it refers to anything in the pane.
    std::string ref;
    bool operator==(const BrowserClickParams&) const = default;
};
bool fromJSON(const Json& j, BrowserClickParams& r, const JsonPath& p);
Json toJSON(const BrowserClickParams& r);

struct BrowserTypeParams {
    std::string paneID;
    std::string ref;
    std::string text;
    bool operator==(const BrowserTypeParams&) const = default;
};
bool fromJSON(const Json& j, BrowserTypeParams& r, const JsonPath& p);
Json toJSON(const BrowserTypeParams& r);

struct BrowserEvalParams {
    std::string paneID;
    std::string script;
    bool operator==(const BrowserEvalParams&) const = default;
};
bool fromJSON(const Json& j, BrowserEvalParams& r, const JsonPath& p);
Json toJSON(const BrowserEvalParams& r);

struct BrowserEvalResult {
    // Has no absent state: a result without a value still needs a string here, if only an empty
    // one.
    std::string value;
    bool operator==(const BrowserEvalResult&) const = default;
};
bool fromJSON(const Json& j, BrowserEvalResult& r, const JsonPath& p);
Json toJSON(const BrowserEvalResult& r);

struct BrowserScreenshotParams {
    std::string paneID;
    bool operator==(const BrowserScreenshotParams&) const = default;
};
bool fromJSON(const Json& j, BrowserScreenshotParams& r, const JsonPath& p);
Json toJSON(const BrowserScreenshotParams& r);

// Standard Base64 of a PNG file; empty when the page could not be captured.
struct BrowserScreenshotResult {
    // Base64 spends 4 characters on 3 bytes, so a PNG of 300,000 bytes becomes 400,000 characters
    // within the single line of the reply.
    std::string pngBase64;
    bool operator==(const BrowserScreenshotResult&) const = default;
};
bool fromJSON(const Json& j, BrowserScreenshotResult& r, const JsonPath& p);
Json toJSON(const BrowserScreenshotResult& r);

}  // namespace kestrune
