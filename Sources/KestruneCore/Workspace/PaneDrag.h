#pragma once
// Where a dragged pane is over another pane, and where it would land.
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace kestrune {

enum class DropZone { left, right, top, bottom, center };
enum class DropSide { leading, trailing, top, bottom };

struct PanePoint {
    double x = 0;
    double y = 0;
    bool operator==(const PanePoint&) const = default;
};

struct PaneRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const PaneRect&) const = default;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    // Half-open: min <= p < max on both axes.
    bool contains(PanePoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
};

// Frames keyed by id, in a stable order.
using FrameMap = std::map<std::string, PaneRect>;

namespace PaneDrag {

DropZone dropZone(const PaneRect& frame, PanePoint point);
PaneRect landingRect(const PaneRect& frame, DropZone zone);
std::optional<DropSide> dropSide(DropZone zone);

struct DropTarget {
    std::string targetID;
    DropZone zone;
    bool operator==(const DropTarget&) const = default;
};
std::optional<DropTarget> dropTarget(PanePoint pointer, const std::string& movedID, const FrameMap& paneFrames);

}  // namespace PaneDrag
}  // namespace kestrune
