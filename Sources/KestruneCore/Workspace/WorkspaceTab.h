#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Support/JSON.h"
#include "Workspace/AgentPane.h"
#include "Workspace/OrchestrationConfig.h"
#include "Workspace/WorkspacePaneTree.h"

namespace kestrune {

struct WorkspaceTab {
    using PaneLayout = kestrune::PaneLayout;

    std::string id;
    std::string name;
    std::vector<AgentPane> panes;  // in the order they were added
    std::optional<std::string> selectedPaneID;
    PaneLayout paneLayout = PaneLayout::horizontal;
    std::optional<WorkspacePaneTree> paneTree;
    SplitFractions paneSplitFractions;
    std::optional<OrchestrationConfig> orchestration;

    bool operator==(const WorkspaceTab&) const = default;

    // The tab with the first pane selected when no selection is given.
    static WorkspaceTab make(std::string id, std::string name, std::vector<AgentPane> panes = {},
                             std::optional<std::string> selectedPaneID = std::nullopt,
                             PaneLayout paneLayout = PaneLayout::horizontal,
                             std::optional<WorkspacePaneTree> paneTree = std::nullopt,
                             SplitFractions paneSplitFractions = {},
                             std::optional<OrchestrationConfig> orchestration = std::nullopt);
    // id and name "main", nothing else.
    static WorkspaceTab defaultTab();

    const AgentPane* pane(const std::string& paneID) const;
    AgentPane* pane(const std::string& paneID);
    bool hasPane(const std::string& paneID) const { return pane(paneID) != nullptr; }

    // The stored tree, or the flat tree of the panes along paneLayout.
    std::optional<WorkspacePaneTree> effectivePaneTree() const;
    // Gives the first orchestrator pane the larger share of its split.
    void applyOrchestratorHeroFractions();
    // Keeps only the fractions of splits of the stored tree.
    void pruneFractions();
};

Json toJSON(const WorkspaceTab& tab);
bool fromJSON(const Json& j, WorkspaceTab& tab, const JsonPath& path);

}  // namespace kestrune
