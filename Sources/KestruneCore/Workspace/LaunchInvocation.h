#pragma once
#include <string>
#include <vector>

#include "Workspace/AgentPane.h"

namespace kestrune {

// What a pane wants to run: the folder, the whole command line for the shell, the text shown.
struct LaunchInvocation {
    std::string workingDirectory;
    std::string command;
    std::string displayCommand;
    AgentPane::Kind kind = AgentPane::Kind::terminal;
    // Files of this machine the command names (the memory server's MCP configuration): a
    // container sees each read-only at the same path.
    std::vector<std::string> hostFiles = {};
    // A folder put in front of PATH after the login files ran (they may assign PATH anew).
    std::string pathFront = {};
    bool operator==(const LaunchInvocation&) const = default;
};

}  // namespace kestrune
