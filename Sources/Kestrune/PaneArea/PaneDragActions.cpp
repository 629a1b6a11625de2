/*
 * Builds the callbacks through which a pane drag reads and changes the workspace. The queries find
 * the selected space anew on each call; the changes go through one helper that looks up the
 * window, announces the animation and then hands the operation to the window. Nothing read from
 * the window is kept between calls.
 */
#include "PaneArea/PaneDragActions.h"

#include "MainWindow/WindowModel.h"

namespace kestrune::PaneDragActions {

PaneDragController::Actions make(Inputs in) {
    // The returned callbacks outlive this call, so they share ownership of one set of inputs.
    auto shared = std::make_shared<Inputs>(std::move(in));
    using Kind = PaneDropAnimation::Kind;
    // Runs one operation on the live state inside the chosen animation.
    auto apply = [shared](Kind kind, const std::function<void(WorkspaceState&)>& operation) {
        WindowModel* window = shared->window ? shared->window() : nullptr;
        // With no window the animation is not announced either, as no change would follow it.
        if (!window) return;
        // A missing reduceMotion counts as false, so the animation plays.
        bool still = shared->reduceMotion && shared->reduceMotion();
        if (shared->animate) shared->animate(PaneDropAnimation{still ? Kind::none : kind});
        // The operations capture their arguments by reference, so change has to run them before it
        // returns.
        window->change(operation);
    };
    auto selectedSpace = [shared]() -> const WorkspaceSpace* {
        WindowModel* window = shared->window ? shared->window() : nullptr;
        if (!window) return nullptr;
        const auto& state = window->state();
        for (const auto& space : state.spaces)
            if (space.id == state.selectedSpaceID) return &space;
        return nullptr;
    };
    // The callbacks are matched to the fields of Actions by position, so their order must follow
    // the struct's.
    return PaneDragController::Actions{
        [selectedSpace]() -> std::optional<std::string> {
            auto* space = selectedSpace();
            return space ? std::optional<std::string>(space->selectedTabID) : std::nullopt;
        },
        [selectedSpace] {
            auto* space = selectedSpace();
            if (!space) return false;
            for (const auto& tab : space->tabs)
                if (tab.id == space->selectedTabID) return tab.panes.empty();
            // A selected id that matches no tab counts as not empty, as does a missing space.
            return false;
        },
        [apply](const std::string& tabID) { apply(Kind::tabEaseOut, [&](WorkspaceState& s) { s.selectTab(tabID); }); },
        [apply](const std::string& moved, const std::string& target, DropSide side) {
            apply(Kind::paneSpring, [&](WorkspaceState& s) { s.movePane(moved, target, side); });
        },
        [apply](const std::string& a, const std::string& b) {
            apply(Kind::paneSpring, [&](WorkspaceState& s) { s.swapPanes(a, b); });
        },
        [apply](const std::string& moved, const std::string& tabID, const std::string& with) {
            apply(Kind::paneSpring, [&](WorkspaceState& s) { s.swapPanes(moved, tabID, with); });
        },
        [apply](const std::string& moved, const std::string& tabID, const std::optional<std::string>& target,
                const std::optional<DropSide>& side) {
            apply(Kind::paneSpring, [&](WorkspaceState& s) { s.movePane(moved, tabID, target, side); });
        },
    };
}

}  // namespace kestrune::PaneDragActions
