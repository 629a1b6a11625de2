/*
 * Describes the result of a drag as one of five alternatives, each carrying just the ids it needs.
 * resolveDragCommit computes the value and changes no layout; carrying it out is left to the
 * caller.
 */
#pragma once
// What a finished pane drag does.
#include <optional>
#include <string>
#include <variant>

#include "Workspace/PaneDrag.h"

namespace kestrune {

// No alternative names the dragged pane, so the caller has to keep its id.
struct DragCommit {
    struct MoveWithinTab {
        std::string target;
        DropSide side;
        bool operator==(const MoveWithinTab&) const = default;
    };
    struct SwapWithinTab {
        std::string with;
        bool operator==(const SwapWithinTab&) const = default;
    };
    // The tab here is the selected one, which holds the pane `with`, not the tab the drag began
    // in.
    struct SwapAcrossTabs {
        std::string tab;
        std::string with;
        bool operator==(const SwapAcrossTabs&) const = default;
    };
    // resolveDragCommit sets target and side together, or leaves both empty for a drop on a pill
    // or in an empty tab.
    struct MoveToTab {
        std::string tab;
        std::optional<std::string> target;
        std::optional<DropSide> side;
        bool operator==(const MoveToTab&) const = default;
    };
    struct Cancel {
        bool operator==(const Cancel&) const = default;
    };

    std::variant<MoveWithinTab, SwapWithinTab, SwapAcrossTabs, MoveToTab, Cancel> value;
    bool operator==(const DragCommit&) const = default;
};

namespace PaneDrag {
// Tab pills first, then the pane under the pointer.
DragCommit resolveDragCommit(PanePoint pointer, const std::string& movedID, const std::string& sourceTabID,
                             const std::string& selectedTabID, bool selectedTabIsEmpty, const FrameMap& paneFrames,
                             const FrameMap& tabPills);
}  // namespace PaneDrag

}  // namespace kestrune
