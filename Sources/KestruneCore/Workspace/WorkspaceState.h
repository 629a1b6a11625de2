#pragma once
// The whole window model as one value, and every operation on it. Operations never fail: one
// that cannot find what it is given changes nothing, and one that returns a new id returns "".
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Support/Dates.h"
#include "Support/JSON.h"
#include "Workspace/AgentLaunchProfile.h"
#include "Workspace/PaneDrag.h"
#include "Workspace/RunOutcome.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

struct WorkspaceState {
    std::vector<WorkspaceSpace> spaces;
    std::string selectedSpaceID;
    std::vector<AgentLaunchProfile> transientLaunchProfiles;

    bool operator==(const WorkspaceState&) const = default;

    // Three sample workspaces, shown when nothing usable is saved.
    static const WorkspaceState& preview();

    // Lookups: the first match in stored order.
    const WorkspaceSpace* space(const std::string& id) const;
    WorkspaceSpace* space(const std::string& id);
    WorkspaceSpace* selectedSpace();
    const WorkspaceSpace* selectedSpace() const;
    WorkspaceTab* selectedTab();
    const WorkspaceTab* selectedTab() const;
    const AgentPane* findPane(const std::string& paneID) const;

    // Workspaces
    std::vector<WorkspaceSpace> orderedSpaces() const;
    // The same order without copies: the pinned workspaces first.
    std::vector<const WorkspaceSpace*> spacesInOrder() const;
    // Whether `spaces` is already in that order (no pinned one after an unpinned one).
    bool spacesAreInOrder() const;
    void addWorkspace(const std::string& folderPath);
    void addRemoteWorkspace(const std::string& hostID, const std::string& path, const std::string& hostLabel);
    void setWorkspacePath(const std::string& path, const std::string& id);
    void setWorkspaceTint(WorkspaceSpace::Tint tint, const std::string& id);
    void closeWorkspace(const std::string& id);
    void togglePin(const std::string& id);
    void setSkill(const std::string& skillID, bool active, const std::string& spaceID);
    void markUnread(const std::string& id, Date date);
    void markRead(const std::string& id);
    void selectAdjacentWorkspace(int offset);
    void selectWorkspace(int index);

    // Tabs of the selected workspace
    void selectTab(const std::string& id);
    void renameTab(const std::string& id, const std::string& name);
    std::string addTab(const std::string& name, const std::optional<std::string>& spaceID = std::nullopt);
    void closeTab(const std::string& id);
    void moveTab(const std::string& id, int offset);
    void selectAdjacentTab(int offset);

    // The selected tab's layout
    void toggleSelectedTabPaneLayout();
    void setSelectedTabPaneLayout(PaneLayout layout);
    void setSelectedTabPaneSplitFractions(const std::vector<double>& fractions, const std::string& key);
    void resizeSelectedAgentPane(WorkspacePaneDirection direction, double amount);

    // Adding panes
    struct ProfilePaneOptions {
        bool autoStart = false;
        std::optional<std::string> worktreePath;
        std::optional<std::string> taskSummary;
        std::optional<std::string> spaceID;
        std::optional<std::string> tabID;
        std::optional<std::string> name;
        std::optional<std::string> comparisonGroupID;
        bool isOrchestrator = false;
        std::optional<std::string> sourcePaneID;
    };
    std::string addAgentPane(const AgentLaunchProfile& profile, const ProfilePaneOptions& options);
    std::string splitAgentPane(AgentPane::Kind kind, std::optional<PaneLayout> layout, bool autoStart,
                               const std::optional<std::string>& launchProfileID);
    std::string addAgentPane(AgentPane::Kind kind, bool autoStart, const std::optional<std::string>& worktreePath,
                             const std::optional<std::string>& tabID, const std::optional<std::string>& name);
    std::string addDiffPane(const std::string& worktreePath, const std::optional<std::string>& sourcePaneID);
    std::string addBrowserPane(const std::optional<std::string>& url, const std::optional<std::string>& spaceID,
                               const std::optional<std::string>& tabID);
    std::string addTerminalPane(const std::optional<std::string>& command, const std::optional<std::string>& tabID);
    std::string addGraphPane(const std::optional<std::string>& tabID);
    std::string openWorkflowPane();
    std::string ensureTerminalPaneInSelectedTab(const std::optional<std::string>& launchProfileID);

    // Closing, status and names
    void closeAgentPane(const std::string& paneID);
    std::optional<std::string> closeSelectedAgentPane();
    void updateAgentPaneStatus(const std::string& paneID, AgentPane::Status status);
    // The pane's process life (AgentPane::process); nothing else changes.
    void updateAgentPaneProcess(const std::string& paneID, const AgentPane::Process& process);
    void renameAgentPane(const std::string& paneID, const std::optional<std::string>& name);
    void assignAutomaticPaneNames(bool replacingProviderNames);
    int blockedPaneCount() const;

    // Selection, moves, outcomes, restore
    void selectAgentPane(const std::string& paneID);
    void selectAgentPane(WorkspacePaneDirection direction);
    void selectAdjacentAgentPane(int offset);
    void selectNextBlockedPane();
    void focusPane(const std::string& spaceID, const std::string& tabID, const std::string& paneID);
    void movePane(const std::string& paneID, const std::string& targetID, DropSide side);
    void swapPanes(const std::string& a, const std::string& b);
    void swapPanes(const std::string& a, const std::string& tabID, const std::string& b);
    void movePane(const std::string& paneID, const std::string& tabID, const std::optional<std::string>& targetID,
                  std::optional<DropSide> side);
    void recordRunOutcome(const RunOutcome& outcome, const std::string& paneID);
    // Automatic start cleared; a pane alive in the daemon adopts its process and shows the status
    // it last had (from `lastStatuses`; without one an agent counts as at work, anything else as
    // idle); every other pane is idle, and one whose process had ended in the daemon keeps that
    // exit status (`exitCodes`).
    WorkspaceState preparedForRestore(const std::set<std::string>& livePaneIDs,
                                      const std::map<std::string, AgentPane::Status>& lastStatuses = {},
                                      const std::map<std::string, int32_t>& exitCodes = {}) const;
};

// The twelve names automatic pane names are drawn from.
const std::vector<std::string>& automaticPaneNameList();
// "terminal", "opencode", "claude", "codex", optionally followed by a space and a number.
bool isLegacyProviderName(const std::string& name);

Json toJSON(const WorkspaceState& state);
bool fromJSON(const Json& j, WorkspaceState& state, const JsonPath& path);

namespace WorkspaceRef {
struct Entry {
    std::string id;
    std::string name;
};
// A workspace named by its name (caseless, whole) or by its number counted from 1.
std::optional<std::string> resolve(const std::string& reference, const std::vector<Entry>& entries);
}  // namespace WorkspaceRef

}  // namespace kestrune
