#pragma once
// What the launch palette hands the window and the window asks the pane area to launch: one agent
// on a task, or one task on several agents side by side. Two requests are the same only when their
// ids are, so a new request with the same content is still seen as new.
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
    std::string id;  // a fresh UUID per request
    bool operator==(const TaskLaunchRequest& other) const { return id == other.id; }
};

struct ComparisonLaunchRequest {
    std::vector<AgentLaunchProfile> profiles;
    std::string task;
    std::string id;
    std::vector<std::string> models;  // one per profile, as TaskLaunchRequest::model; missing: empty
    bool operator==(const ComparisonLaunchRequest& other) const { return id == other.id; }
};

}  // namespace kestrune
