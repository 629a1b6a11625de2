#pragma once
// Records of the read-only methods: listWorkspaces, info and capabilities.
// Plain values: required members present and not null, optional ones absent when missing or
// null and left out when written, no type conversion; meaning and checks are the server's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

// One pane; kind and status are the model's words, read as any string.
struct PaneInfo {
    std::string id;
    std::optional<std::string> name;
    std::string kind;
    std::string status;
    std::optional<std::string> worktreePath;
    std::optional<int64_t> exitCode;  // with the status "exited", when known
    bool operator==(const PaneInfo&) const = default;
};
bool fromJSON(const Json& j, PaneInfo& r, const JsonPath& p);
Json toJSON(const PaneInfo& r);

struct TabInfo {
    std::string id;
    std::string name;
    std::vector<PaneInfo> panes;
    bool operator==(const TabInfo&) const = default;
};
bool fromJSON(const Json& j, TabInfo& r, const JsonPath& p);
Json toJSON(const TabInfo& r);

struct WorkspaceInfo {
    std::string id;
    std::string name;
    std::optional<std::string> path;
    bool selected = false;
    std::vector<TabInfo> tabs;
    bool operator==(const WorkspaceInfo&) const = default;
};
bool fromJSON(const Json& j, WorkspaceInfo& r, const JsonPath& p);
Json toJSON(const WorkspaceInfo& r);

struct ListWorkspacesResult {
    std::vector<WorkspaceInfo> workspaces;
    bool operator==(const ListWorkspacesResult&) const = default;
};
bool fromJSON(const Json& j, ListWorkspacesResult& r, const JsonPath& p);
Json toJSON(const ListWorkspacesResult& r);

struct InfoParams {
    std::string topic;
    std::optional<std::string> paneID;
    std::optional<std::string> workspace;
    bool operator==(const InfoParams&) const = default;
};
bool fromJSON(const Json& j, InfoParams& r, const JsonPath& p);
Json toJSON(const InfoParams& r);

struct InfoResult {
    std::string info;
    bool operator==(const InfoResult&) const = default;
};
bool fromJSON(const Json& j, InfoResult& r, const JsonPath& p);
Json toJSON(const InfoResult& r);

struct CapabilitiesResult {
    int64_t schemaVersion = 0;
    std::vector<std::string> methods;
    bool operator==(const CapabilitiesResult&) const = default;
};
bool fromJSON(const Json& j, CapabilitiesResult& r, const JsonPath& p);
Json toJSON(const CapabilitiesResult& r);

// The capabilities answer: the protocol version and the method names, nothing else.
CapabilitiesResult currentCapabilities();

}  // namespace kestrune
