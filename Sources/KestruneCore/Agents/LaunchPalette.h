#pragma once
// The launch palette's rows: agent profiles, the shell and resumable recent sessions.
#include <optional>
#include <string>
#include <vector>

#include "Agents/AgentSessions.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

struct LaunchPaletteRecent {
    std::string id;
    std::string title;  // trimmed, never empty
    std::optional<std::string> sessionID;
    std::string cwd;
    bool operator==(const LaunchPaletteRecent&) const = default;
};

struct LaunchPaletteRows {
    std::vector<AgentLaunchProfile> agents;
    std::optional<AgentLaunchProfile> shell;
    std::vector<LaunchPaletteRecent> recents;
    bool operator==(const LaunchPaletteRows&) const = default;
};

LaunchPaletteRows paletteRows(const std::vector<AgentLaunchProfile>& profiles, const std::vector<AgentSessionRecord>& recents);

}  // namespace kestrune
