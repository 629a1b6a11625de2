#pragma once
// Which theme colour stands for which state: an agent pane's status, a workspace's activity and
// an added diff line. Idle is the palette's muted colour, not the theme's idle status colour.
#include "Themes/KestruneTheme.h"
#include "Workspace/AgentPane.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune::StatusColors {

KestruneTheme::RGBA paneStatus(AgentPane::Status status, const KestruneTheme& theme);
KestruneTheme::RGBA workspaceActivity(WorkspaceActivity activity, const KestruneTheme& theme);
// The colour of an added line, before the diff pane's tint opacity is applied.
KestruneTheme::RGBA diffAddition(const KestruneTheme& theme);

}  // namespace kestrune::StatusColors
