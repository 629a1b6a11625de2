/*
 * Turns the shown tab's pane tree into rectangles, and those into rows for the slot and divider
 * views. update does the layout and stores it; inView, slotModelRows, dividerModelRows and
 * windowFrames only read what the last update left, so a new area size has no effect on them until
 * update runs again. The origin is added when windowFrames is called, so moving the area needs no
 * new layout.
 */
#include "PaneArea/PaneAreaLayout.h"

#include <algorithm>
#include <map>
#include <set>

#include "Workspace/AgentPane.h"

namespace kestrune {

namespace {

// The view a pane kind of a later version is shown by.
QString paneAreaLaterViewName(AgentPane::Kind kind) {
    switch (kind) {
    case AgentPane::Kind::diff: return "DiffPaneView";
    case AgentPane::Kind::browser: return "BrowserPaneView";
    case AgentPane::Kind::graph: return "MemoryGraphView";
    case AgentPane::Kind::workflow: return "WorkflowCanvasView";
    default: return {};
    }
}

}  // namespace

bool PaneAreaLayout::setArea(double width, double height) {
    if (width == width_ && height == height_) return false;
    width_ = width;
    height_ = height;
    return true;
}

bool PaneAreaLayout::setOrigin(double x, double y) {
    if (x == originX_ && y == originY_) return false;
    originX_ = x;
    originY_ = y;
    return true;
}

void PaneAreaLayout::update(const std::string& selectedTabID, const WorkspaceTab* shown, const Placement& placement) {
    // This comes before the return for a null tab, so a change of selection is noticed even while
    // no panes are shown.
    if (selectedTabID != shownTabID_) {
        tree_.reset();  // a new tab starts every split over
        shownTabID_ = selectedTabID;
    }
    // The old layout is dropped before the null check, so an area without panes ends up with no
    // slots, dividers or frames.
    result_ = {};
    slots_.clear();
    if (!shown) return;
    std::set<std::string> ids;
    std::map<std::string, const AgentPane*> byID;
    // The pointers in byID refer to the tab's own panes and are used only within this call.
    for (const auto& p : shown->panes) ids.insert(p.id), byID[p.id] = &p;
    // Without a tree result_ stays empty and no slot is made. The panes get the height below
    // placement.top, clamped at zero: an area 30 high with a top of 40 gives 0, not -10.
    if (auto tree = shown->effectivePaneTree())
        result_ = tree_.layout(*tree, ids, shown->paneSplitFractions,
                               {0, placement.top, width_, std::max(height_ - placement.top, 0.0)});
    for (const auto& leaf : result_.leaves) {
        // at throws for an unknown id, so the layout may return only leaves whose ids are among
        // the tab's panes.
        const AgentPane& pane = *byID.at(leaf.paneID);
        SlotRow row;
        row.paneID = pane.id;
        row.tabID = shown->id;
        row.kind = pane.kind;
        row.host = placement.host ? placement.host(pane) : PaneSlotModel::Host::Later;
        row.viewName = paneAreaLaterViewName(pane.kind);
        row.title = pane.name ? *pane.name : std::string(wireName(pane.kind));
        row.frame = leaf.frame;
        row.selected = shown->selectedPaneID == pane.id;
        row.canDrag = placement.canDrag;
        row.dragged = placement.dragged == pane.id;
        // A slot counts as in view when it is at least 1 by 1 and overlaps the area. With an area
        // 800 wide, a leaf at x 800 is out and one at 799 can be in; a leaf at x -50 that is 50
        // wide ends at 0 and is out.
        row.inView = leaf.frame.width >= 1 && leaf.frame.height >= 1 && leaf.frame.x < width_ && leaf.frame.y < height_ &&
                     leaf.frame.x + leaf.frame.width > 0 && leaf.frame.y + leaf.frame.height > 0;
        slots_.push_back(std::move(row));
    }
}

KeyedValuesModel::Row PaneAreaLayout::SlotRow::modelRow() const {
    // The names in the map are plain text to whoever reads them, so the compiler does not catch a
    // rename made on one side only.
    return {QString::fromStdString(paneID),
            {{"kind", QString::fromStdString(std::string(wireName(kind)))},
             {"host", int(host)},
             {"viewName", viewName},
             {"title", QString::fromStdString(title)},
             {"symbol", QString::fromStdString(std::string(symbolName(kind)))},
             {"x", frame.x},
             {"y", frame.y},
             {"width", frame.width},
             {"height", frame.height},
             {"selected", selected},
             {"canDrag", canDrag},
             {"dragged", dragged},
             {"tabID", QString::fromStdString(tabID)}}};
}

KeyedValuesModel::Row PaneAreaLayout::modelRow(const DividerRow& d) {
    return {QString::fromStdString(d.key()),
            {{"splitID", QString::fromStdString(d.splitID)},
             {"index", d.index},
             {"layout", d.layout == PaneLayout::horizontal ? "horizontal" : "vertical"},
             {"x", d.rect.x},
             {"y", d.rect.y},
             {"width", d.rect.width},
             {"height", d.rect.height},
             {"usable", d.usable}}};
}

bool PaneAreaLayout::inView(const std::string& paneID) const {
    return std::any_of(slots_.begin(), slots_.end(), [&](const SlotRow& s) { return s.inView && s.paneID == paneID; });
}

std::vector<KeyedValuesModel::Row> PaneAreaLayout::slotModelRows() const {
    std::vector<KeyedValuesModel::Row> out;
    out.reserve(slots_.size());
    for (const auto& s : slots_)
        if (s.inView) out.push_back(s.modelRow());
    return out;
}

std::vector<KeyedValuesModel::Row> PaneAreaLayout::dividerModelRows() const {
    std::vector<KeyedValuesModel::Row> out;
    out.reserve(result_.dividers.size());
    for (const auto& d : result_.dividers) out.push_back(modelRow(d));
    return out;
}

// Covers every leaf of the layout, also those slotModelRows leaves out because they are not in
// view.
FrameMap PaneAreaLayout::windowFrames() const {
    FrameMap frames;
    for (const auto& leaf : result_.leaves)
        frames[leaf.paneID] = {leaf.frame.x + originX_, leaf.frame.y + originY_, leaf.frame.width, leaf.frame.height};
    return frames;
}

}  // namespace kestrune
