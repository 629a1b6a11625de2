/*
 * Computes where the notch overlay sits, collapsed or expanded, and when the pointer has left it.
 * The functions are pure; the caller keeps the expanded state.
 */
#include "Agents/NotchHover.h"

namespace kestrune::NotchHover {

namespace {
// y grows upward, so the top edge is maxY. In bounds 1000 by 800 at the origin, a 200 by 30
// rectangle lands at x 400, y 770.
Rect hanging(const Rect& bounds, double w, double h) { return Rect{bounds.midX() - w / 2, bounds.maxY() - h, w, h}; }
}  // namespace

Rect collapsedRect(const Rect& bounds, double notchWidth, double notchHeight) { return hanging(bounds, notchWidth, notchHeight); }

Rect expandedRect(const Rect& bounds, double width, double height) { return hanging(bounds, width, height); }

Rect hoverRegion(bool expanded, const Rect& bounds, double notchWidth, double notchHeight, double expandedWidth,
                 double expandedHeight) {
    return expanded ? hanging(bounds, expandedWidth, expandedHeight) : hanging(bounds, notchWidth, notchHeight);
}

std::optional<double> notchWidth(const std::optional<Rect>& auxiliaryLeft, const std::optional<Rect>& auxiliaryRight) {
    if (!auxiliaryLeft || !auxiliaryRight) return std::nullopt;
    // A left area ending at 600 and a right one starting at 800 give 200; touching or overlapping
    // areas give nothing.
    const double gap = auxiliaryRight->minX() - auxiliaryLeft->maxX();
    if (gap > 0) return gap;
    return std::nullopt;
}

bool pointerLeftExpanded(Point pointer, const Rect& frame, double margin) {
    // Growing each side by margin adds it twice to the width and height.
    const Rect grown{frame.x - margin, frame.y - margin, frame.width + 2 * margin, frame.height + 2 * margin};
    const bool inside = pointer.x >= grown.minX() && pointer.x < grown.maxX() && pointer.y >= grown.minY() &&
                        pointer.y < grown.maxY();
    return !inside;
}

}  // namespace kestrune::NotchHover
