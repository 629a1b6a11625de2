#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Support/Dates.h"
#include "Support/JSON.h"
#include "Workspace/WorkspaceTab.h"

namespace kestrune {

enum class WorkspaceActivity { idle, busy, question, done, failed };

struct WorkspaceSpace {
    enum class Tint { yellow, red, green, blue, orange, purple, cyan, pink };

    std::string id;
    std::string name;
    std::string detail;
    Tint tint = Tint::blue;
    std::optional<std::string> path;
    std::optional<std::string> remoteHostID;
    std::vector<WorkspaceTab> tabs;  // never empty
    std::string selectedTabID;
    bool pinned = false;
    std::optional<Date> unreadSince;
    std::set<std::string> activeSkillIDs;

    bool operator==(const WorkspaceSpace&) const = default;

    // An empty tab list becomes the default tab; no selection selects the first tab.
    static WorkspaceSpace make(std::string id, std::string name, std::string detail, Tint tint,
                               std::optional<std::string> path = std::nullopt,
                               std::optional<std::string> remoteHostID = std::nullopt, bool pinned = false,
                               std::optional<Date> unreadSince = std::nullopt,
                               std::set<std::string> activeSkillIDs = {}, std::vector<WorkspaceTab> tabs = {},
                               std::optional<std::string> selectedTabID = std::nullopt);

    bool isRemote() const { return remoteHostID.has_value(); }
    std::optional<std::string> localPath() const { return isRemote() ? std::nullopt : path; }

    const WorkspaceTab* tab(const std::string& tabID) const;
    WorkspaceTab* tab(const std::string& tabID);
    WorkspaceActivity activity() const;
};

const WireNames<WorkspaceSpace::Tint>& tintNames();
const std::vector<WorkspaceSpace::Tint>& allTints();
Json toJSON(WorkspaceSpace::Tint tint);
bool fromJSON(const Json& j, WorkspaceSpace::Tint& tint, const JsonPath& path);

Json toJSON(const WorkspaceSpace& space);
bool fromJSON(const Json& j, WorkspaceSpace& space, const JsonPath& path);

}  // namespace kestrune
