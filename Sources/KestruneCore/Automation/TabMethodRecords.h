#pragma once
// Records of the tab and workspace methods.
// Plain values: required members present and not null, optional ones absent when missing or
// null and left out when written, no type conversion; meaning and checks are the server's.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"

namespace kestrune {

struct CreateTabParams {
    std::optional<std::string> name;
    bool operator==(const CreateTabParams&) const = default;
};
bool fromJSON(const Json& j, CreateTabParams& r, const JsonPath& p);
Json toJSON(const CreateTabParams& r);

// The result of createTab, closeTab, selectTab and renameTab.
struct CreateTabResult {
    std::string tabID;
    bool operator==(const CreateTabResult&) const = default;
};
bool fromJSON(const Json& j, CreateTabResult& r, const JsonPath& p);
Json toJSON(const CreateTabResult& r);

struct TabRefParams {
    std::string tab;
    bool operator==(const TabRefParams&) const = default;
};
bool fromJSON(const Json& j, TabRefParams& r, const JsonPath& p);
Json toJSON(const TabRefParams& r);

struct RenameTabParams {
    std::string tab;
    std::string name;
    bool operator==(const RenameTabParams&) const = default;
};
bool fromJSON(const Json& j, RenameTabParams& r, const JsonPath& p);
Json toJSON(const RenameTabParams& r);

struct SelectWorkspaceParams {
    std::optional<std::string> workspace;
    std::optional<std::string> direction;
    bool operator==(const SelectWorkspaceParams&) const = default;
};
bool fromJSON(const Json& j, SelectWorkspaceParams& r, const JsonPath& p);
Json toJSON(const SelectWorkspaceParams& r);

struct WorkspaceResult {
    bool ok = false;
    std::string workspace;
    bool operator==(const WorkspaceResult&) const = default;
};
bool fromJSON(const Json& j, WorkspaceResult& r, const JsonPath& p);
Json toJSON(const WorkspaceResult& r);

struct WorkspaceFlagParams {
    std::string workspace;
    std::optional<bool> pinned;
    std::optional<bool> read;
    bool operator==(const WorkspaceFlagParams&) const = default;
};
bool fromJSON(const Json& j, WorkspaceFlagParams& r, const JsonPath& p);
Json toJSON(const WorkspaceFlagParams& r);

struct WorkspaceFlagResult {
    bool ok = false;
    std::string workspace;
    bool pinned = false;
    bool unread = false;
    bool operator==(const WorkspaceFlagResult&) const = default;
};
bool fromJSON(const Json& j, WorkspaceFlagResult& r, const JsonPath& p);
Json toJSON(const WorkspaceFlagResult& r);

}  // namespace kestrune
