#pragma once
// The context menu of a workspace row (expanded and collapsed alike) and the texts of its
// relocate flow. The menu is built from the workspace as it is when the menu opens.
#include <functional>
#include <string>
#include <vector>

#include "MainWindow/WorkspaceRelocation.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune::WorkspaceContextMenu {

struct Item {
    enum class Kind { action, separator, submenu };
    Kind kind = Kind::action;
    // "reveal", "relocate", "copyPath", "pin", "unread", "read", "tint:<name>", "close".
    std::string action;
    std::string title;
    bool checked = false;
    bool destructive = false;
    std::vector<Item> items;  // of a submenu
    bool operator==(const Item&) const = default;
};

std::vector<Item> items(const WorkspaceSpace& space, const std::function<bool(const std::string&)>& exists);

// The relocate flow's folder panel, confirmation and result.
std::string panelMessage(const std::string& name);
std::string confirmMessage(const std::string& name);
std::string confirmInformative(const std::string& from, const std::string& to);
struct Result {
    bool warning = false;
    std::string message;
    std::string informative;
};
Result result(const std::string& name, const WorkspaceRelocation::Report& report);

// The close confirmations of a workspace and of a tab, in the words of a pane's close question:
// each names every pane whose process the close stops.
struct BusyAgent {
    std::string name;
    bool waitsForAnswer = false;
};
std::vector<BusyAgent> busyAgents(const std::vector<WorkspaceTab>& tabs);
// "Coder is still working. Asker is waiting for your answer."
std::string busySentences(const std::vector<BusyAgent>& agents);
// The panes a close also stops that neither work nor wait: agents at rest (done, failed, idle) and
// shells whose process runs (`isLive` says so for a pane), by name, with the status each shows.
struct LivePane {
    std::string name;
    AgentPane::Status status = AgentPane::Status::idle;
};
std::vector<LivePane> otherLive(const std::vector<WorkspaceTab>& tabs,
                                const std::function<bool(const AgentPane&)>& isLive);
// Whether a tab holds a comparison's worktrees, which its close may remove.
bool holdsComparisonWorktrees(const std::vector<WorkspaceTab>& tabs);
std::string closeMessage(const std::string& name);
// "Coder is still working. Shell and Reviewer are idle. Closing the workspace closes its tabs and
// stops them."
std::string closeInformative(const std::vector<BusyAgent>& busy, const std::vector<LivePane>& others,
                             bool removesCleanComparisonWorktrees);
std::string tabCloseInformative(const std::vector<BusyAgent>& busy, const std::vector<LivePane>& others = {});

}  // namespace kestrune::WorkspaceContextMenu
