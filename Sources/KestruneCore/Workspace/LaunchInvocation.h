#pragma once
#include <string>

#include "Workspace/AgentPane.h"

namespace kestrune {

// What a pane wants to run: the folder, the whole command line for the shell, the text shown.
struct LaunchInvocation {
    std::string workingDirectory;
    std::string command;
    std::string displayCommand;
    AgentPane::Kind kind = AgentPane::Kind::terminal;
    bool operator==(const LaunchInvocation&) const = default;
};

}  // namespace kestrune
