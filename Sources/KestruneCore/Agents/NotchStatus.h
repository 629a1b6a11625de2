#pragma once
// The notch overlay's summary counts and rows of agent panes.
#include <string>
#include <utility>
#include <vector>

#include "Workspace/WorkspaceSpace.h"

namespace kestrune::NotchStatus {

struct Summary {
    int running = 0;
    int needsYou = 0;  // blocked
    int done = 0;
    bool isEmpty() const { return running == 0 && needsYou == 0 && done == 0; }
    bool operator==(const Summary&) const = default;
};

struct Row {
    std::string paneID;
    AgentPane::Kind kind = AgentPane::Kind::terminal;
    std::string name;
    std::string workspace;
    AgentPane::Status status = AgentPane::Status::idle;
    const std::string& id() const { return paneID; }
    bool operator==(const Row&) const = default;
};

inline constexpr int maxVisibleRows = 6;

Summary summary(const std::vector<WorkspaceSpace>& spaces);
// Every agent pane: blocked first, then done, running, idle; stored order within each.
std::vector<Row> rows(const std::vector<WorkspaceSpace>& spaces);

struct VisibleRows {
    std::vector<Row> shown;
    int more = 0;
};
// All rows when they fit; otherwise max - 1 rows and the count of the rest.
VisibleRows visibleRows(const std::vector<Row>& rows, int max);

}  // namespace kestrune::NotchStatus
