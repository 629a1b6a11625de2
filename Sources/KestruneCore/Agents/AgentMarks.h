#pragma once
// The small logo marks some agents show in pane headers and badges, as SVG path data in a 24 by
// 24 design box.
#include <optional>
#include <string>

#include "Workspace/AgentPane.h"

namespace kestrune::AgentMarks {

std::optional<std::string> slug(AgentPane::Kind kind);
std::optional<std::string> pathData(AgentPane::Kind kind);

}  // namespace kestrune::AgentMarks
