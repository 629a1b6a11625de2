/*
 * Decides the outcome of a drop by a fixed order of tests: tab pills, then panes, then an empty
 * selected tab, and otherwise cancel. The pane frames passed in have to be those of the selected
 * tab, because a hit on one is reported under that tab's id.
 */
#include "Workspace/PaneDragCommit.h"

namespace kestrune::PaneDrag {

DragCommit resolveDragCommit(PanePoint pointer, const std::string& movedID, const std::string& sourceTabID,
                             const std::string& selectedTabID, bool selectedTabIsEmpty, const FrameMap& paneFrames,
                             const FrameMap& tabPills) {
    for (const auto& [tabID, pill] : tabPills) {
        if (!pill.contains(pointer)) continue;
        if (tabID == sourceTabID) return {DragCommit::Cancel{}};
        return {DragCommit::MoveToTab{tabID, std::nullopt, std::nullopt}};
    }
    auto target = dropTarget(pointer, movedID, paneFrames);
    bool sameTab = selectedTabID == sourceTabID;
    if (target) {
        auto side = dropSide(target->zone);
        if (sameTab) {
            // The centre of a pane has no side and means a swap; an edge means a move.
            if (!side) return {DragCommit::SwapWithinTab{target->targetID}};
            return {DragCommit::MoveWithinTab{target->targetID, *side}};
        }
        if (!side) return {DragCommit::SwapAcrossTabs{selectedTabID, target->targetID}};
        return {DragCommit::MoveToTab{selectedTabID, target->targetID, side}};
    }
    // An empty tab has no pane to hit, so a drop outside the pills lands in it without target or
    // side.
    if (!sameTab && selectedTabIsEmpty) return {DragCommit::MoveToTab{selectedTabID, std::nullopt, std::nullopt}};
    return {DragCommit::Cancel{}};
}

}  // namespace kestrune::PaneDrag
