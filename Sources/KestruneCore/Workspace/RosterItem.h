#pragma once
#include <optional>
#include <string>

#include "Workspace/AgentPane.h"

namespace kestrune {

// One row of the attention roster.
struct RosterItem {
    std::string paneID;  // also the row's identity
    std::string tabID;
    std::string tabName;
    std::string spaceID;
    std::string spaceName;
    std::string name;  // the pane's name, or its kind's raw value
    AgentPane::Status status = AgentPane::Status::idle;
    std::optional<std::string> activity;  // task summary, or the watchdog's stall text
    bool unreviewed = true;

    const std::string& id() const { return paneID; }
    bool operator==(const RosterItem&) const = default;
};

}  // namespace kestrune
