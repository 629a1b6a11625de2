#pragma once
// Where the pane area puts the shown tab's panes: the area's size and its origin in the window,
// the tab last shown (another tab starts every split over), the split tree laid out, and the
// typed rows the slot and divider views read, turned into the models' rows here. Moving the
// area in the window moves the frames handed to pane drags and nothing else.
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PaneArea/PaneSlotParts.h"
#include "PaneArea/PaneTreeLayout.h"
#include "Workspace/PaneDrag.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune {

class PaneAreaLayout {
public:
    // One shown pane, as its slot's view reads it.
    struct SlotRow {
        std::string paneID;
        std::string tabID;
        AgentPane::Kind kind = AgentPane::Kind::terminal;
        PaneSlotModel::Host host = PaneSlotModel::Host::Agent;
        // The view of a pane kind a later version shows; empty for the others.
        QString viewName;
        std::string title;
        PaneRect frame;
        bool selected = false;
        bool canDrag = false;
        bool dragged = false;
        // Whether any of it lies inside the area.
        bool inView = false;
        KeyedValuesModel::Row modelRow() const;
        bool operator==(const SlotRow&) const = default;
    };
    using DividerRow = PaneTreeLayout::Divider;

    // How the shown tab's panes are placed beside the tree.
    struct Placement {
        // Room kept above the panes (the comparison header).
        double top = 0;
        bool canDrag = false;
        // The pane being dragged, drawn faded above its neighbours.
        std::string dragged;
        std::function<PaneSlotModel::Host(const AgentPane&)> host;
    };

    // Each true when the value changed.
    bool setArea(double width, double height);
    bool setOrigin(double x, double y);
    double width() const { return width_; }
    double height() const { return height_; }

    // Lays out `shown`'s panes; null when the area shows no panes. `selectedTabID` is the tab the
    // window selects, shown or not: when it differs from the last one every split starts over.
    void update(const std::string& selectedTabID, const WorkspaceTab* shown, const Placement& placement);

    const PaneTreeLayout::Result& result() const { return result_; }
    const std::vector<SlotRow>& slotRows() const { return slots_; }
    // Whether the pane was in view at the last update.
    bool inView(const std::string& paneID) const;
    // The rows of the panes in view: a pane with no room inside the area (squeezed to nothing, or
    // pushed past its edge) gets its view, and starts or adopts its process, once it has some.
    std::vector<KeyedValuesModel::Row> slotModelRows() const;
    std::vector<KeyedValuesModel::Row> dividerModelRows() const;
    // The shown panes' frames in window coordinates.
    FrameMap windowFrames() const;

    // A drag of a divider of the split `splitID`; its end gives the split key and the shares to
    // store, or none.
    void dividerDragStart(const std::string& splitID) { tree_.dragStart(splitID); }
    void dividerDrag(const std::string& splitID, int index, double offset, double usable) {
        tree_.drag(splitID, index, offset, usable);
    }
    std::optional<std::pair<std::string, std::vector<double>>> dividerDragEnd(const std::string& splitID) {
        return tree_.dragEnd(splitID);
    }

    static KeyedValuesModel::Row modelRow(const DividerRow& divider);

private:
    PaneTreeLayout tree_;
    PaneTreeLayout::Result result_;
    std::vector<SlotRow> slots_;
    std::string shownTabID_;
    double width_ = 0, height_ = 0, originX_ = 0, originY_ = 0;
};

}  // namespace kestrune
