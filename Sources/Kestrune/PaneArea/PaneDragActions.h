#pragma once
// What a pane drop does to the window's state: each of the drag controller's actions is one
// state operation on the window's live state, read afresh every time, with the animation the
// change is shown with (none while the desktop asks for reduced motion at the moment of the drop).
#include <functional>

#include "PaneArea/PaneDragController.h"

namespace kestrune {

class WindowModel;

struct PaneDropAnimation {
    enum class Kind { none, tabEaseOut, paneSpring };
    Kind kind = Kind::none;
    static constexpr double tabDuration = 0.14;    // seconds, ease-out
    static constexpr double springResponse = 0.3;  // seconds
    static constexpr double springDamping = 0.82;  // fraction of critical damping
    bool operator==(const PaneDropAnimation&) const = default;
};

namespace PaneDragActions {

struct Inputs {
    // The window whose state the drops change; none: the drops change nothing.
    std::function<WindowModel*()> window;
    std::function<bool()> reduceMotion;
    // Told the animation before the change it animates is applied.
    std::function<void(PaneDropAnimation)> animate;
};

PaneDragController::Actions make(Inputs inputs);

}  // namespace PaneDragActions
}  // namespace kestrune
