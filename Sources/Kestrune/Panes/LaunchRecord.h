#pragma once
// What an agent pane's launch leaves in the session registry.
#include <optional>
#include <string>

#include "Workspace/AgentPane.h"

namespace kestrune {

struct LaunchRecord {
    std::string paneID;
    std::string profileID;
    AgentPane::Kind kind = AgentPane::Kind::claude;
    std::string cwd;
    std::optional<std::string> worktreePath;
    std::optional<std::string> title;
    std::optional<std::string> comparisonGroupID;
    bool resuming = false;
    // The session the launch resumes, when it is known.
    std::optional<std::string> resumedSessionID = std::nullopt;
};

}  // namespace kestrune
