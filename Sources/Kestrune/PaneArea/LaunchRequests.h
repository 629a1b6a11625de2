#pragma once
// What the window asks the pane area to launch: one agent on a task, or a comparison of several.
#include <optional>
#include <string>
#include <vector>

#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

struct TaskLaunchRequest {
    AgentLaunchProfile profile;
    std::string task;
    bool inWorktree = false;
    std::optional<std::string> paneName;
    std::string model;  // empty: the profile's default model
    std::string id;
    bool operator==(const TaskLaunchRequest&) const = default;
};

struct ComparisonLaunchRequest {
    std::vector<AgentLaunchProfile> profiles;
    std::string task;
    std::string id;
    bool operator==(const ComparisonLaunchRequest&) const = default;
};

}  // namespace kestrune
