#pragma once
// Geometry of the notch overlay, in points, in screen coordinates whose y axis grows upward.
#include <optional>

namespace kestrune::NotchHover {

struct Point {
    double x = 0, y = 0;
};
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double minX() const { return x; }
    double maxX() const { return x + width; }
    double minY() const { return y; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool operator==(const Rect&) const = default;
};

// A w by h rectangle centred horizontally, hanging from the top edge of bounds.
Rect collapsedRect(const Rect& bounds, double notchWidth, double notchHeight);
Rect expandedRect(const Rect& bounds, double width, double height);
Rect hoverRegion(bool expanded, const Rect& bounds, double notchWidth, double notchHeight, double expandedWidth,
                 double expandedHeight);
// The gap between the menu-bar areas left and right of the camera housing; nothing without one.
std::optional<double> notchWidth(const std::optional<Rect>& auxiliaryLeft, const std::optional<Rect>& auxiliaryRight);
// Outside the frame grown by margin; the grown frame excludes its right and top edges.
bool pointerLeftExpanded(Point pointer, const Rect& expandedFrame, double margin);

}  // namespace kestrune::NotchHover
