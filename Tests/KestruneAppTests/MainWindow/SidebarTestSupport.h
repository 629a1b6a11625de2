/*
 * Builds panes, tabs, workspaces and a whole state from short nested calls, with defaults for
 * whatever a test doesn't care about.
 */
#pragma once
// Small builders for sidebar tests: panes, tabs and workspaces in one line each.
#include <optional>
#include <string>
#include <vector>

#include "Workspace/WorkspaceState.h"

namespace kestrune::sidebartest {

using K = AgentPane::Kind;
using S = AgentPane::Status;

inline AgentPane pane(std::string id, K kind, S status = S::idle, std::optional<std::string> name = std::nullopt) {
    AgentPane p;
    p.id = std::move(id);
    p.kind = kind;
    p.status = status;
    p.name = std::move(name);
    return p;
}

inline WorkspaceTab tab(std::string id, std::vector<AgentPane> panes, std::optional<std::string> selected = std::nullopt) {
    // The id doubles as the name. It is copied first because the call below moves the id away.
    std::string name = id;
    return WorkspaceTab::make(std::move(id), std::move(name), std::move(panes), std::move(selected));
}

inline WorkspaceSpace space(std::string id, std::vector<WorkspaceTab> tabs = {}, bool pinned = false,
                            std::optional<std::string> path = std::nullopt,
                            std::optional<std::string> remoteHostID = std::nullopt) {
    std::string name = id;
    return WorkspaceSpace::make(std::move(id), std::move(name), "", WorkspaceSpace::Tint::blue, std::move(path),
                                std::move(remoteHostID), pinned, std::nullopt, {}, std::move(tabs));
}

inline WorkspaceState stateOf(std::vector<WorkspaceSpace> spaces, std::string selected = {}) {
    WorkspaceState s;
    s.spaces = std::move(spaces);
    // With no selection given, the first workspace is selected, and an empty list leaves the
    // selection empty. The id is read from s.spaces, as the parameter has been moved from by now.
    // A given id is taken unchecked, even if no workspace has it.
    s.selectedSpaceID = selected.empty() && !s.spaces.empty() ? s.spaces.front().id : selected;
    return s;
}

}  // namespace kestrune::sidebartest
