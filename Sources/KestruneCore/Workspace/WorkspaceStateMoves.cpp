// Selecting, moving and swapping panes, run outcomes and the restore copy of a WorkspaceState.
#include <algorithm>

#include "Workspace/AttentionInbox.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

namespace {

// The tree with the pane placed beside the target by the drop side's rule.
WorkspacePaneTree insertingBySide(const WorkspacePaneTree& tree, const std::string& paneID, const std::string& targetID,
                                  DropSide side) {
    // Leading and trailing map to a horizontal split, top and bottom to a vertical one. The last
    // argument is true for the two sides that put the new pane ahead of the target, and false for
    // the two that put it after.
    switch (side) {
        case DropSide::leading: return tree.inserting(paneID, targetID, PaneLayout::horizontal, true);
        case DropSide::trailing: return tree.inserting(paneID, targetID, PaneLayout::horizontal, false);
        case DropSide::top: return tree.inserting(paneID, targetID, PaneLayout::vertical, true);
        case DropSide::bottom: return tree.inserting(paneID, targetID, PaneLayout::vertical, false);
    }
    return tree;
}

// Searches one workspace only and returns null when none of its tabs has the pane. The pointer
// goes into space.tabs, so it must not be kept across a change to that vector.
WorkspaceTab* tabHoldingPane(WorkspaceSpace& space, const std::string& paneID) {
    for (auto& t : space.tabs)
        if (t.hasPane(paneID)) return &t;
    return nullptr;
}

}  // namespace

// Works within the selected tab only: an id from another tab is ignored rather than followed.
// focusPane is the call that also switches workspace and tab.
void WorkspaceState::selectAgentPane(const std::string& paneID) {
    auto* tab = selectedTab();
    if (tab && tab->hasPane(paneID)) tab->selectedPaneID = paneID;
}

void WorkspaceState::selectAgentPane(WorkspacePaneDirection direction) {
    auto* tab = selectedTab();
    if (!tab || !tab->selectedPaneID) return;
    auto tree = tab->effectivePaneTree();
    if (!tree) return;
    // The tree is laid out in a unit square, so neighbours are found from relative positions and
    // no window size is needed.
    auto frames = tree->paneFrames(PaneFrame{"", 0, 0, 1, 1});
    auto it = std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f.paneID == *tab->selectedPaneID; });
    if (it == frames.end()) return;
    // With no neighbour in that direction the selection stays where it is; it does not wrap round
    // as selectAdjacentAgentPane does.
    if (auto next = it->neighbor(frames, direction)) tab->selectedPaneID = *next;
}

// Steps through the panes in the order of tab->panes, which can differ from their places on screen
// because moves and swaps inside a tab change only the tree.
void WorkspaceState::selectAdjacentAgentPane(int offset) {
    if (offset == 0) return;
    auto* tab = selectedTab();
    if (!tab || tab->panes.empty()) return;
    int n = static_cast<int>(tab->panes.size());
    // With no selection, or one that matches no pane, counting starts at index 0, so an offset of
    // 1 lands on the second pane.
    int k = 0;
    if (tab->selectedPaneID) {
        for (int i = 0; i < n; ++i)
            if (tab->panes[static_cast<size_t>(i)].id == *tab->selectedPaneID) {
                k = i;
                break;
            }
    }
    // The remainder of a negative offset is negative in C++, so n is added before the second
    // remainder. With 3 panes, k = 0 and offset -1 this gives (0 - 1 + 3) % 3 = 2, the last pane;
    // offset -4 gives the same.
    int target = ((k + (offset % n)) + n) % n;
    tab->selectedPaneID = tab->panes[static_cast<size_t>(target)].id;
}

// Gathers the blocked agent panes of all workspaces in stored order, then selects the one after
// the current pane, switching workspace and tab as needed.
void WorkspaceState::selectNextBlockedPane() {
    struct Triple {
        std::string space, tab, pane;
    };
    std::vector<Triple> blocked;
    for (const auto& s : spaces)
        for (const auto& t : s.tabs)
            for (const auto& p : t.panes)
                if (AttentionInbox::isAgent(p.kind) && p.status == AgentPane::Status::blocked)
                    blocked.push_back({s.id, t.id, p.id});
    if (blocked.empty()) return;
    // -1 stands for a current pane that is not in the blocked list, so the n + 1 below gives 0 and
    // the walk starts at the first entry.
    int n = -1;
    if (const auto* tab = selectedTab(); tab && tab->selectedPaneID) {
        for (size_t i = 0; i < blocked.size(); ++i)
            if (blocked[i].pane == *tab->selectedPaneID) {
                n = static_cast<int>(i);
                break;
            }
    }
    // The remainder wraps the walk: with 3 blocked panes and the last one selected, (2 + 1) % 3
    // returns to entry 0. The empty list has already returned above, so the divisor is never zero.
    const Triple& target = blocked[static_cast<size_t>(n + 1) % blocked.size()];
    selectedSpaceID = target.space;
    if (auto* s = space(target.space)) {
        s->selectedTabID = target.tab;
        if (auto* t = s->tab(target.tab)) t->selectedPaneID = target.pane;
    }
}

// Each level is applied as soon as it is found. An unknown tab still leaves the workspace
// switched, and an unknown pane still leaves the tab switched with its own earlier selection.
void WorkspaceState::focusPane(const std::string& spaceID, const std::string& tabID, const std::string& paneID) {
    auto* s = space(spaceID);
    if (!s) return;
    selectedSpaceID = spaceID;
    auto* t = s->tab(tabID);
    if (!t) return;
    s->selectedTabID = tabID;
    if (t->hasPane(paneID)) t->selectedPaneID = paneID;
}

void WorkspaceState::movePane(const std::string& paneID, const std::string& targetID, DropSide side) {
    if (paneID == targetID) return;
    auto* tab = selectedTab();
    if (!tab) return;
    auto tree = tab->effectivePaneTree();
    if (!tree || !tree->contains(paneID) || !tree->contains(targetID)) return;
    // The pane is taken out before it is inserted again, so that its id does not stand in the tree
    // twice.
    auto without = tree->removing(paneID);
    if (!without || !without->contains(targetID)) return;
    auto moved = insertingBySide(*without, paneID, targetID, side);
    // A drop that gives the same arrangement ends here, leaving the stored tree, the fractions and
    // the selection untouched.
    if (moved == *tree) return;
    tab->paneTree = moved;
    tab->pruneFractions();
    tab->selectedPaneID = paneID;
}

// Exchanges two places in the selected tab's tree. The panes vector keeps its order, and the
// selection goes to a in its new place.
void WorkspaceState::swapPanes(const std::string& a, const std::string& b) {
    if (a == b) return;
    auto* tab = selectedTab();
    if (!tab) return;
    auto tree = tab->effectivePaneTree();
    if (!tree || !tree->contains(a) || !tree->contains(b)) return;
    tab->paneTree = tree->swapping(a, b);
    tab->pruneFractions();
    tab->selectedPaneID = a;
}

void WorkspaceState::swapPanes(const std::string& a, const std::string& tabID, const std::string& b) {
    if (a == b) return;
    auto* s = selectedSpace();
    if (!s) return;
    auto* target = s->tab(tabID);
    auto* source = tabHoldingPane(*s, a);
    if (!target || !source) return;
    if (source == target) {
        // The two-pane overload looks only at the selected tab, so a swap within one tab takes
        // effect only when that tab is selected.
        swapPanes(a, b);
        return;
    }
    const AgentPane* paneA = source->pane(a);
    const AgentPane* paneB = target->pane(b);
    if (!paneA || !paneB) return;
    auto sourceTree = source->effectivePaneTree();
    auto targetTree = target->effectivePaneTree();
    // The last of the checks: nothing has been written so far, so a refused swap leaves both tabs
    // as they were.
    if (!sourceTree || !targetTree || !sourceTree->contains(a) || !targetTree->contains(b)) return;
    // Copies are needed because paneA and paneB point into the two vectors, and the erase and
    // push_back below would leave them pointing at the wrong pane or at none.
    AgentPane movedA = *paneA, movedB = *paneB;

    source->panes.erase(std::find_if(source->panes.begin(), source->panes.end(), [&](const auto& p) { return p.id == a; }));
    source->panes.push_back(movedB);
    // The source tab's panes now hold b instead of a, so its tree has to name b in a's old place;
    // the target tree gets the reverse change below.
    source->paneTree = sourceTree->swapping(a, b);
    source->pruneFractions();
    source->selectedPaneID = b;

    target->panes.erase(std::find_if(target->panes.begin(), target->panes.end(), [&](const auto& p) { return p.id == b; }));
    target->panes.push_back(movedA);
    target->paneTree = targetTree->swapping(a, b);
    target->pruneFractions();
    target->selectedPaneID = a;

    // The view follows a into the target tab, while the source tab is left with b selected.
    s->selectedTabID = target->id;
}

void WorkspaceState::movePane(const std::string& paneID, const std::string& tabID,
                              const std::optional<std::string>& targetID, std::optional<DropSide> side) {
    auto* s = selectedSpace();
    if (!s) return;
    auto* target = s->tab(tabID);
    auto* source = tabHoldingPane(*s, paneID);
    if (!target || !source) return;
    if (source == target) {
        // Within one tab a move needs both a target pane and a side; without either there is
        // nothing to change.
        if (targetID && side) movePane(paneID, *targetID, *side);
        return;
    }
    auto targetTree = target->effectivePaneTree();
    // An unknown target is refused before the source tab is touched; otherwise the pane could be
    // removed from one tab without reaching the other.
    if (targetID && (!targetTree || !targetTree->contains(*targetID))) return;
    auto it = std::find_if(source->panes.begin(), source->panes.end(), [&](const auto& p) { return p.id == paneID; });
    // Copied before the erase below, which destroys the element that it refers to.
    AgentPane pane = *it;

    auto sourceTree = source->effectivePaneTree();
    source->panes.erase(it);
    if (!source->panes.empty()) {
        source->paneTree = sourceTree ? sourceTree->removing(paneID) : std::nullopt;
        source->pruneFractions();
    } else {
        // Moving the last pane away leaves the tab open but empty, so its tree and fractions are
        // cleared with it.
        source->paneTree.reset();
        source->paneSplitFractions.clear();
    }
    // Another pane is chosen only if the moved one was selected: the first leaf of the remaining
    // tree, else the first stored pane, else none.
    if (source->selectedPaneID == paneID) {
        if (source->paneTree) {
            source->selectedPaneID = source->paneTree->paneIDs().front();
        } else if (!source->panes.empty()) {
            source->selectedPaneID = source->panes.front().id;
        } else {
            source->selectedPaneID.reset();
        }
    }

    target->panes.push_back(pane);
    if (!targetTree) {
        target->paneTree = WorkspacePaneTree::leaf(paneID);
    } else if (!targetID || !side) {
        // Without both a target and a side, the whole existing layout becomes one half of a new
        // split in the tab's own direction, and the pane becomes the other.
        target->paneTree = WorkspacePaneTree::split(target->paneLayout, {*targetTree, WorkspacePaneTree::leaf(paneID)});
    } else {
        target->paneTree = insertingBySide(*targetTree, paneID, *targetID, *side);
    }
    target->pruneFractions();
    target->selectedPaneID = paneID;
    s->selectedTabID = target->id;
}

void WorkspaceState::recordRunOutcome(const RunOutcome& outcome, const std::string& paneID) {
    // The chain holds the pane and the panes it came from. If c has source b and b has source a,
    // an outcome for c gives c, b, a, so it can reach an orchestration tab that holds only a.
    std::vector<std::string> chain{paneID};
    std::string current = paneID;
    while (true) {
        const AgentPane* p = findPane(current);
        if (!p || !p->sourcePaneID) break;
        // Stops when the sources form a loop, such as a from b and b from a, which would otherwise
        // never end.
        if (std::find(chain.begin(), chain.end(), *p->sourcePaneID) != chain.end()) break;
        current = *p->sourcePaneID;
        chain.push_back(current);
    }
    // The first orchestration tab in stored order that holds any pane of the chain gets the
    // outcome, not the one nearest to the pane. If there is none, the outcome is dropped.
    for (auto& s : spaces) {
        for (auto& t : s.tabs) {
            if (!t.orchestration) continue;
            bool holds = std::any_of(t.panes.begin(), t.panes.end(), [&](const auto& p) {
                return std::find(chain.begin(), chain.end(), p.id) != chain.end();
            });
            if (!holds) continue;
            if (!t.orchestration->outcomes) t.orchestration->outcomes.emplace();
            t.orchestration->outcomes->push_back(outcome);
            return;
        }
    }
}

WorkspaceState WorkspaceState::preparedForRestore(const std::set<std::string>& livePaneIDs,
                                                  const std::map<std::string, AgentPane::Status>& lastStatuses,
                                                  const std::map<std::string, int32_t>& exitCodes) const {
    WorkspaceState copy = *this;
    for (auto& s : copy.spaces)
        for (auto& t : s.tabs)
            for (auto& p : t.panes) {
                // Every pane first gets the same plain state, so no process, status or exit code
                // from the saved copy survives unless a branch below sets it again.
                p.autoStart = false;
                p.adoptsProcess = livePaneIDs.count(p.id) > 0;
                p.status = AgentPane::Status::idle;
                p.restoredExitCode.reset();
                p.process = {};
                if (!p.adoptsProcess) {
                    // This machine's daemon never holds a remote pane: until its host tells more,
                    // it reads what it was when the app last ran.
                    if (s.remoteHostID) {
                        if (auto last = lastStatuses.find(p.id); last != lastStatuses.end()) p.status = last->second;
                        continue;
                    }
                    // Reached only by local panes that are not alive. A recorded code of 1 sets
                    // both restoredExitCode and an exited process, while the status stays idle. A
                    // live pane never gets here, so a code listed for it is ignored.
                    if (auto code = exitCodes.find(p.id); code != exitCodes.end()) {
                        p.restoredExitCode = code->second;
                        p.process = AgentPane::Process::exited(code->second);
                    }
                    continue;
                }
                p.process = AgentPane::Process::running();
                auto last = lastStatuses.find(p.id);
                p.status = last != lastStatuses.end() ? last->second : launchStatus(p.kind, true);
            }
    return copy;
}

}  // namespace kestrune
