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

// The close confirmations of a workspace and of a tab, asked while an agent of it works or waits
// for an answer, in the words of a pane's close question.
struct BusyAgent {
    std::string name;
    bool waitsForAnswer = false;
};
std::vector<BusyAgent> busyAgents(const std::vector<WorkspaceTab>& tabs);
// "Coder is still working. Asker is waiting for your answer."
std::string busySentences(const std::vector<BusyAgent>& agents);
std::string closeMessage(const std::string& name);
std::string closeInformative(const std::vector<BusyAgent>& busy, bool removesCleanComparisonWorktrees);
std::string tabCloseInformative(const std::vector<BusyAgent>& busy);

}  // namespace kestrune::WorkspaceContextMenu
