/*
 * Builds, queries and serialises one tab of a workspace: its panes, the selection, and the split
 * layout with its fractions. The layout is either a stored tree or, without one, derived from the
 * pane order, and the code that changes fractions works on the stored tree only. Decoding repairs
 * a selection that names no pane, so a loaded tab with panes has a valid one.
 */
#include "Workspace/WorkspaceTab.h"

#include <nlohmann/json.hpp>

namespace kestrune {

WorkspaceTab WorkspaceTab::make(std::string id, std::string name, std::vector<AgentPane> panes,
                                std::optional<std::string> selectedPaneID, PaneLayout paneLayout,
                                std::optional<WorkspacePaneTree> paneTree, SplitFractions paneSplitFractions,
                                std::optional<OrchestrationConfig> orchestration) {
    WorkspaceTab t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.panes = std::move(panes);
    // Reads t.panes because the parameter was moved from above. A given ID is taken unchecked,
    // unlike in fromJSON.
    t.selectedPaneID = selectedPaneID ? std::move(selectedPaneID)
                                      : (t.panes.empty() ? std::nullopt : std::optional(t.panes.front().id));
    t.paneLayout = paneLayout;
    t.paneTree = std::move(paneTree);
    t.paneSplitFractions = std::move(paneSplitFractions);
    t.orchestration = std::move(orchestration);
    return t;
}

WorkspaceTab WorkspaceTab::defaultTab() { return make("main", "main"); }

const AgentPane* WorkspaceTab::pane(const std::string& paneID) const {
    for (const auto& p : panes)
        if (p.id == paneID) return &p;
    return nullptr;
}

// The pointer goes into the panes vector, so adding or removing panes can invalidate it. With
// duplicate IDs the first pane wins.
AgentPane* WorkspaceTab::pane(const std::string& paneID) {
    for (auto& p : panes)
        if (p.id == paneID) return &p;
    return nullptr;
}

// The flat tree is built anew on each call and not stored, so paneTree stays empty.
std::optional<WorkspacePaneTree> WorkspaceTab::effectivePaneTree() const {
    if (paneTree) return paneTree;
    std::vector<std::string> ids;
    for (const auto& p : panes) ids.push_back(p.id);
    return WorkspacePaneTree::flat(ids, paneLayout);
}

void WorkspaceTab::applyOrchestratorHeroFractions() {
    if (!paneTree) return;
    for (const auto& p : panes) {
        if (!p.isOrchestrator) continue;
        if (auto hero = paneTree->heroFractions(p.id, 2)) paneSplitFractions[hero->first] = hero->second;
        // Only the first orchestrator counts, even when the tree has no hero fractions for it.
        return;
    }
}

void WorkspaceTab::pruneFractions() {
    if (!paneTree) {
        paneSplitFractions.clear();
        return;
    }
    auto keys = paneTree->splitKeys();
    for (auto it = paneSplitFractions.begin(); it != paneSplitFractions.end();) {
        if (keys.count(it->first)) {
            ++it;
        } else {
            // erase returns the next entry, as the erased iterator is no longer valid.
            it = paneSplitFractions.erase(it);
        }
    }
}

Json toJSON(const WorkspaceTab& t) {
    Json j = {{"id", t.id}, {"name", t.name}, {"panes", toJSON(t.panes)}};
    putOptional(j, "selectedPaneID", t.selectedPaneID);
    j["paneLayout"] = toJSON(t.paneLayout);
    putOptional(j, "paneTree", t.paneTree);
    if (!t.paneSplitFractions.empty()) j["paneSplitFractions"] = toJSON(t.paneSplitFractions);
    if (t.orchestration) j["orchestration"] = toJSON(*t.orchestration, DateForm::referenceSeconds);
    return j;
}

bool fromJSON(const Json& j, WorkspaceTab& t, const JsonPath& path) {
    ObjectMapper o(j, path);
    // Starts from defaults, so nothing left in a reused tab survives. A failed read can leave t
    // partly filled.
    t = WorkspaceTab{};
    if (!(o && o.map("id", t.id) && o.map("name", t.name) && o.mapOr("panes", t.panes) &&
          o.mapOptional("selectedPaneID", t.selectedPaneID) && o.mapOr("paneLayout", t.paneLayout) &&
          o.mapOptional("paneTree", t.paneTree) && o.mapOr("paneSplitFractions", t.paneSplitFractions) &&
          o.mapOptional("orchestration", t.orchestration)))
        return false;
    // With panes p1 and p2, a saved selection of p9 becomes p1; without panes it becomes none.
    if (!t.selectedPaneID || !t.hasPane(*t.selectedPaneID)) {
        t.selectedPaneID = t.panes.empty() ? std::nullopt : std::optional(t.panes.front().id);
    }
    return true;
}

}  // namespace kestrune
