/*
 * Declares plain structs, each paired with a fromJSON that fills it and reports success and a
 * toJSON that builds its JSON object. The record type alone selects the overload, so a record
 * holding other records can convert them through the same two names. The structs own their strings
 * and lists and have no constructors, so they can be filled member by member or by braces in
 * declaration order; reordering members changes what a positional brace list means.
 */
#pragma once
// Records of the review methods: merge, createPR, resumeSession, compare, branchStatus, screenshotPane.
// Plain values: required members present and not null, optional ones absent when missing or
// null and left out when written, no type conversion; meaning and checks are the server's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

struct MergeParams {
    std::string paneID;
    // Absent and empty differ, also in operator==: a record without a message is not equal to one
    // whose message is "".
    std::optional<std::string> message;
    bool operator==(const MergeParams&) const = default;
};
bool fromJSON(const Json& j, MergeParams& r, const JsonPath& p);
Json toJSON(const MergeParams& r);

struct MergeResult {
    // Starts as false, so a result nobody has filled in does not report success; without the
    // initializer a plain local record would hold an indeterminate value.
    bool ok = false;
    std::string summary;
    bool operator==(const MergeResult&) const = default;
};
bool fromJSON(const Json& j, MergeResult& r, const JsonPath& p);
Json toJSON(const MergeResult& r);

struct CreatePRParams {
    std::string paneID;
    std::optional<std::string> title;
    bool operator==(const CreatePRParams&) const = default;
};
bool fromJSON(const Json& j, CreatePRParams& r, const JsonPath& p);
Json toJSON(const CreatePRParams& r);

struct CreatePRResult {
    bool ok = false;
    // A JSON number on the wire; with no type conversion the string "12" is refused. A default
    // record writes 0 here.
    int64_t number = 0;
    std::string url;
    bool operator==(const CreatePRResult&) const = default;
};
bool fromJSON(const Json& j, CreatePRResult& r, const JsonPath& p);
Json toJSON(const CreatePRResult& r);

struct ResumeSessionParams {
    std::string paneID;
    // Signed and not range-checked by the record, so a negative index can arrive and has to be
    // handled by whoever uses it.
    std::optional<int64_t> sessionIndex;
    bool operator==(const ResumeSessionParams&) const = default;
};
bool fromJSON(const Json& j, ResumeSessionParams& r, const JsonPath& p);
Json toJSON(const ResumeSessionParams& r);

struct ResumeSessionResult {
    bool ok = false;
    std::string paneID;
    std::string sessionID;
    bool operator==(const ResumeSessionResult&) const = default;
};
bool fromJSON(const Json& j, ResumeSessionResult& r, const JsonPath& p);
Json toJSON(const ResumeSessionResult& r);

struct CompareParams {
    std::string task;
    // Required, but the record sets no minimum length; the order of the list is kept and counts in
    // operator==.
    std::vector<std::string> profiles;
    bool operator==(const CompareParams&) const = default;
};
bool fromJSON(const Json& j, CompareParams& r, const JsonPath& p);
Json toJSON(const CompareParams& r);

// Element of CompareResult::panes, so it has to be declared before that struct.
struct ComparePane {
    std::string id;
    std::string name;
    bool operator==(const ComparePane&) const = default;
};
bool fromJSON(const Json& j, ComparePane& r, const JsonPath& p);
Json toJSON(const ComparePane& r);

struct CompareResult {
    bool ok = false;
    std::string tabID;
    std::vector<ComparePane> panes;
    bool operator==(const CompareResult&) const = default;
};
bool fromJSON(const Json& j, CompareResult& r, const JsonPath& p);
Json toJSON(const CompareResult& r);

struct BranchStatusParams {
    std::string paneID;
    bool operator==(const BranchStatusParams&) const = default;
};
bool fromJSON(const Json& j, BranchStatusParams& r, const JsonPath& p);
Json toJSON(const BranchStatusParams& r);

struct BranchStatusResult {
    // Test branch and base before dereferencing them, since either can be absent without the
    // other.
    std::optional<std::string> branch;
    std::optional<std::string> base;
    // The counts and flags below are always written, so a 0 or false from an unfilled record looks
    // the same to the receiver as a real one.
    int64_t ahead = 0;
    int64_t behind = 0;
    bool merged = false;
    bool dirty = false;
    std::string summary;
    bool operator==(const BranchStatusResult&) const = default;
};
bool fromJSON(const Json& j, BranchStatusResult& r, const JsonPath& p);
Json toJSON(const BranchStatusResult& r);

struct ScreenshotPaneParams {
    std::string paneID;
    bool operator==(const ScreenshotPaneParams&) const = default;
};
bool fromJSON(const Json& j, ScreenshotPaneParams& r, const JsonPath& p);
Json toJSON(const ScreenshotPaneParams& r);

// Standard Base64 of a PNG file; empty when nothing could be captured.
struct ScreenshotPaneResult {
    std::string pngBase64;
    bool operator==(const ScreenshotPaneResult&) const = default;
};
bool fromJSON(const Json& j, ScreenshotPaneResult& r, const JsonPath& p);
Json toJSON(const ScreenshotPaneResult& r);

}  // namespace kestrune
