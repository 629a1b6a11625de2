#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

enum class WorkspacePaneDirection;

// The rectangle of one pane in layout space; y grows downward.
struct PaneFrame {
    std::string paneID;
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;
    bool operator==(const PaneFrame&) const = default;

    // The pane to move the focus to from this frame, or none.
    std::optional<std::string> neighbor(const std::vector<PaneFrame>& frames, WorkspacePaneDirection direction) const;
};

}  // namespace kestrune
