#pragma once
// Whether a changed window state still leaves every pane of its shown tab a usable size: the
// pane area that shows the tab answers; splits (from the window or from automation) ask it
// first and are refused, launches ask it and go to a new tab instead. GUI thread.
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

// Adds a launched pane through `add` (given no tab: where the launch asked; given a tab: into
// it) and returns the pane's id and tab. Where the tab would leave a pane too small to work in,
// the pane goes to a new tab of its workspace, named `tabName`, instead.
struct Placed {
    std::string paneID, tabID;
};
using Add = std::function<std::string(WorkspaceState&, const std::optional<std::string>& tabID)>;

inline Placed placeLaunch(WorkspaceState& s, const std::string& tabName, const Add& add) {
    WorkspaceState trial = s;
    std::string paneID = add(trial, std::nullopt);
    if (paneID.empty()) return {};
    std::string spaceID, tabID;
    for (const auto& space : trial.spaces)
        for (const auto& tab : space.tabs)
            for (const auto& pane : tab.panes)
                if (pane.id == paneID) spaceID = space.id, tabID = tab.id;
    // The pane's tab as it would show.
    WorkspaceState shown = trial;
    shown.selectedSpaceID = spaceID;
    if (auto* space = shown.space(spaceID)) space->selectedTabID = tabID;
    if (!refusal(shown)) {
        s = std::move(trial);
        return {paneID, tabID};
    }
    std::string fresh = s.addTab(tabName, spaceID);
    if (fresh.empty()) return {};
    return {add(s, fresh), fresh};
}

}  // namespace kestrune::PaneRoom
