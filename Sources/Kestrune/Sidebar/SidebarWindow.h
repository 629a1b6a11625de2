#pragma once
// What the right sidebar needs of the window it sits in. The window model lives beside the
// sidebar (neither includes the other), so the composition root hands these over.
#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "Workspace/WorkspaceState.h"

namespace kestrune {

class UsageTracker;
class PRStatusModel;

struct SidebarWindow {
    std::function<const WorkspaceState&()> state;
    std::function<void(const std::function<void(WorkspaceState&)>&)> change;
    // The last lines of a running pane's screen; none when the pane has no running terminal.
    std::function<std::optional<std::string>(const std::string& paneID, int lines)> readScreen;
    std::function<void(const std::string& paneID)> jumpToPane;
    // The change being told is of pane statuses alone: no workspace, tab or pane came or went.
    std::function<bool()> statusesOnly;
    std::function<UsageTracker*()> usage;
    std::function<PRStatusModel*()> prStatus;
};

namespace SidebarWindowAccess {
// Turns the window object QML hands the sidebar into its access; none for anything else.
using Resolver = std::function<std::optional<SidebarWindow>(QObject* window)>;
Resolver& resolver();
inline std::optional<SidebarWindow> of(QObject* window) {
    if (!window || !resolver()) return std::nullopt;
    return resolver()(window);
}
}  // namespace SidebarWindowAccess

}  // namespace kestrune
