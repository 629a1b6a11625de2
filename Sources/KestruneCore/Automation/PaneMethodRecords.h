#pragma once
// Records of the single-pane methods.
// Plain values: required members present and not null, optional ones absent when missing or
// null and left out when written, no type conversion; meaning and checks are the server's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

// Also the result of createBrowserPane.
struct PaneResult {
    std::string paneID;
    bool operator==(const PaneResult&) const = default;
};
bool fromJSON(const Json& j, PaneResult& r, const JsonPath& p);
Json toJSON(const PaneResult& r);

struct SplitPaneParams {
    std::optional<std::string> layout;
    std::optional<std::string> kind;
    bool operator==(const SplitPaneParams&) const = default;
};
bool fromJSON(const Json& j, SplitPaneParams& r, const JsonPath& p);
Json toJSON(const SplitPaneParams& r);

struct LaunchParams {
    std::string profile;
    std::optional<bool> worktree;
    std::optional<std::string> task;
    std::optional<std::string> model;
    std::optional<std::string> callerPaneID;
    bool operator==(const LaunchParams&) const = default;
};
bool fromJSON(const Json& j, LaunchParams& r, const JsonPath& p);
Json toJSON(const LaunchParams& r);

struct LaunchResult {
    std::string paneID;
    std::string tabID;
    bool operator==(const LaunchResult&) const = default;
};
bool fromJSON(const Json& j, LaunchResult& r, const JsonPath& p);
Json toJSON(const LaunchResult& r);

struct SendTextParams {
    std::string paneID;
    std::string text;
    std::optional<bool> submit;
    bool operator==(const SendTextParams&) const = default;
};
bool fromJSON(const Json& j, SendTextParams& r, const JsonPath& p);
Json toJSON(const SendTextParams& r);

struct ReadScreenParams {
    std::string paneID;
    std::optional<int64_t> lines;
    bool operator==(const ReadScreenParams&) const = default;
};
bool fromJSON(const Json& j, ReadScreenParams& r, const JsonPath& p);
Json toJSON(const ReadScreenParams& r);

struct ReadScreenResult {
    std::string screen;
    bool operator==(const ReadScreenResult&) const = default;
};
bool fromJSON(const Json& j, ReadScreenResult& r, const JsonPath& p);
Json toJSON(const ReadScreenResult& r);

struct PaneStatusParams {
    std::string paneID;
    bool operator==(const PaneStatusParams&) const = default;
};
bool fromJSON(const Json& j, PaneStatusParams& r, const JsonPath& p);
Json toJSON(const PaneStatusParams& r);

struct ClosePaneParams {
    std::string paneID;
    bool operator==(const ClosePaneParams&) const = default;
};
bool fromJSON(const Json& j, ClosePaneParams& r, const JsonPath& p);
Json toJSON(const ClosePaneParams& r);

struct SelectPaneParams {
    std::string paneID;
    bool operator==(const SelectPaneParams&) const = default;
};
bool fromJSON(const Json& j, SelectPaneParams& r, const JsonPath& p);
Json toJSON(const SelectPaneParams& r);

struct PaneStatusResult {
    std::string status;
    // Why the last turn failed, with the status "failed"; absent otherwise.
    std::optional<std::string> reason;
    // The program's exit status, with the status "exited" when it is known; absent otherwise.
    std::optional<int64_t> exitCode;
    bool operator==(const PaneStatusResult&) const = default;
};
bool fromJSON(const Json& j, PaneStatusResult& r, const JsonPath& p);
Json toJSON(const PaneStatusResult& r);

// A non-empty paneIDs is answered with an array of PaneWaitStatus, else one PaneStatusResult.
struct WaitIdleParams {
    std::optional<std::string> paneID;
    std::optional<std::vector<std::string>> paneIDs;
    std::optional<int64_t> timeoutSeconds;
    bool operator==(const WaitIdleParams&) const = default;
};
bool fromJSON(const Json& j, WaitIdleParams& r, const JsonPath& p);
Json toJSON(const WaitIdleParams& r);

struct PaneWaitStatus {
    std::string paneID;
    std::string status;
    std::optional<std::string> reason;  // as PaneStatusResult's
    std::optional<int64_t> exitCode;    // as PaneStatusResult's
    bool operator==(const PaneWaitStatus&) const = default;
};
bool fromJSON(const Json& j, PaneWaitStatus& r, const JsonPath& p);
Json toJSON(const PaneWaitStatus& r);

struct RenamePaneParams {
    std::string paneID;
    std::string name;
    bool operator==(const RenamePaneParams&) const = default;
};
bool fromJSON(const Json& j, RenamePaneParams& r, const JsonPath& p);
Json toJSON(const RenamePaneParams& r);

}  // namespace kestrune
