#pragma once
// A status file holds one word, written by an agent's hook: "running", "blocked" or "done".
#include <optional>
#include <string_view>

#include "Workspace/AgentPane.h"

namespace kestrune::AgentStatusFile {

// The status the text announces once trimmed of white space and newlines; nothing otherwise.
std::optional<AgentPane::Status> parse(std::string_view text);

}  // namespace kestrune::AgentStatusFile
