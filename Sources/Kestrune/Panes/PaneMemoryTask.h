#pragma once
// The pane area's record of the memory-server task an agent pane works under.
#include <optional>
#include <string>

namespace kestrune {

struct PaneMemoryTask {
    std::string id;
    std::string title;
    std::string workspacePath;
    std::optional<std::string> tabID;
    std::string agent;
    std::string paneName;
    bool operator==(const PaneMemoryTask&) const = default;
};

}  // namespace kestrune
