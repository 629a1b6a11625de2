#pragma once
// A tool's display name and a one-line note of what a call works on.
#include <string>
#include <string_view>

#include "Support/JSON.h"

namespace kestrune::ToolSummary {

// "mcp__<server>__<tool>" shown as "<tool>"; other names unchanged.
std::string strippingMCPServer(std::string_view name);
// The first non-empty string of command, pattern, file_path, path, url, query (paths by their
// last component); "" when none. The tool name does not matter.
std::string line(std::string_view tool, const Json& input);
std::string lastPathComponent(std::string_view path);

}  // namespace kestrune::ToolSummary
