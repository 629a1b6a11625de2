#pragma once
// Whether a changed window state still leaves every pane of its shown tab a usable size: the
// pane area that shows the tab answers, and splits (from the window or from automation) ask
// it first. GUI thread.
#include <functional>
#include <optional>
#include <string>

#include "Workspace/WorkspaceState.h"

namespace kestrune::PaneRoom {

// Below these a pane shows too little of its terminal to be worked in.
inline constexpr double minimumWidth = 240;
inline constexpr double minimumHeight = 120;

// Why `after` leaves a pane too small; none when it fits or no pane area is shown.
using Check = std::function<std::optional<std::string>(const WorkspaceState& after)>;

struct Registration {
    const void* owner = nullptr;
    Check check;
};

inline Registration& current() {
    static Registration registration;
    return registration;
}

inline std::optional<std::string> refusal(const WorkspaceState& after) {
    const auto& r = current();
    return r.check ? r.check(after) : std::nullopt;
}

}  // namespace kestrune::PaneRoom
