#pragma once
#include <string>
#include <vector>

namespace kestrune {

// The executable form of a launch.
struct AgentLaunchSpec {
    std::string executablePath;
    std::vector<std::string> arguments;
    std::string displayCommand;
    bool operator==(const AgentLaunchSpec&) const = default;
};

}  // namespace kestrune
