/*
 * Each lookup is a switch that returns a colour from the theme passed in, and nothing is stored,
 * so callers must ask again after a theme change.
 */
#include "DesignSystem/StatusColors.h"

namespace kestrune::StatusColors {

KestruneTheme::RGBA paneStatus(AgentPane::Status status, const KestruneTheme& theme) {
    switch (status) {
    case AgentPane::Status::running: return theme.status.running;
    case AgentPane::Status::blocked: return theme.status.blocked;
    case AgentPane::Status::done: return theme.status.done;
    case AgentPane::Status::failed: return theme.status.error;
    // Leaves the switch for the muted colour below, which also serves a value outside the enum.
    // Without a default label, compilers can warn about an unhandled status.
    case AgentPane::Status::idle: break;
    }
    return theme.palette.muted;
}

KestruneTheme::RGBA workspaceActivity(WorkspaceActivity activity, const KestruneTheme& theme) {
    switch (activity) {
    case WorkspaceActivity::busy: return theme.status.running;
    case WorkspaceActivity::question: return theme.status.blocked;
    case WorkspaceActivity::done: return theme.status.done;
    case WorkspaceActivity::failed: return theme.status.error;
    case WorkspaceActivity::idle: break;
    }
    return theme.palette.muted;
}

// Shares the done colour, so changing that in a theme recolours added lines too.
KestruneTheme::RGBA diffAddition(const KestruneTheme& theme) { return theme.status.done; }

}  // namespace kestrune::StatusColors
