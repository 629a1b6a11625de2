/*
 * Finds the pane under the pointer, the part of it that is hit and the half the dragged pane would
 * fill. The zone links these steps: dropTarget gets it from dropZone, and landingRect and dropSide
 * translate it.
 */
#include "Workspace/PaneDrag.h"

#include <cmath>

namespace kestrune::PaneDrag {

DropZone dropZone(const PaneRect& frame, PanePoint point) {
    // Written as a negated test so that NaN sizes are caught along with zero and negative ones,
    // before the divisions.
    if (!(frame.width > 0) || !(frame.height > 0)) return DropZone::center;
    // Offsets run from -1 to 1 across the frame. In a 400 by 200 frame at the origin, the point
    // (100, 100) gives dx = -0.5 and dy = 0, hence left.
    double dx = (point.x - frame.midX()) / (frame.width * 0.5);
    double dy = (point.y - frame.midY()) / (frame.height * 0.5);
    if (std::abs(dx) < 0.3 && std::abs(dy) < 0.3) return DropZone::center;
    // An exact diagonal counts as horizontal: the top left corner gives left.
    if (std::abs(dx) >= std::abs(dy)) return dx < 0 ? DropZone::left : DropZone::right;
    return dy < 0 ? DropZone::top : DropZone::bottom;
}

PaneRect landingRect(const PaneRect& f, DropZone zone) {
    switch (zone) {
        case DropZone::left: return {f.x, f.y, f.width / 2, f.height};
        case DropZone::right: return {f.midX(), f.y, f.width / 2, f.height};
        case DropZone::top: return {f.x, f.y, f.width, f.height / 2};
        case DropZone::bottom: return {f.x, f.midY(), f.width, f.height / 2};
        case DropZone::center: return f;
    }
    return f;
}

std::optional<DropSide> dropSide(DropZone zone) {
    switch (zone) {
        case DropZone::left: return DropSide::leading;
        case DropZone::right: return DropSide::trailing;
        case DropZone::top: return DropSide::top;
        case DropZone::bottom: return DropSide::bottom;
        case DropZone::center: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<DropTarget> dropTarget(PanePoint pointer, const std::string& movedID, const FrameMap& paneFrames) {
    for (const auto& [id, frame] : paneFrames) {
        // The dragged pane cannot be its own target. Where frames overlap, the lowest id wins.
        if (id == movedID || !frame.contains(pointer)) continue;
        return DropTarget{id, dropZone(frame, pointer)};
    }
    return std::nullopt;
}

}  // namespace kestrune::PaneDrag
