#pragma once
// What the launch palette hands its owner: one pane for one profile, or one task on two to four
// profiles side by side. Two requests are the same request only when their ids are, so a new
// request with the same content is still seen as new.
#include <optional>
#include <string>
#include <vector>

#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

struct TaskLaunchRequest {
    AgentLaunchProfile profile;
    std::string task;  // trimmed; may be empty
    bool inWorktree = false;
    std::optional<std::string> paneName;  // the palette leaves it absent: the consumer names the pane
    std::string model;                    // empty: the profile's own default
    std::string id;                       // a fresh UUID per request
    bool operator==(const TaskLaunchRequest& other) const { return id == other.id; }
};

struct ComparisonLaunchRequest {
    std::vector<AgentLaunchProfile> profiles;
    std::string task;  // trimmed; may be empty
    std::string id;
    bool operator==(const ComparisonLaunchRequest& other) const { return id == other.id; }
};

}  // namespace kestrune
