#pragma once
// The standing instruction every agent gets from the MCP server's initialize answer.
#include <string>

namespace kestrune::HouseRules {

extern const std::string text;

}  // namespace kestrune::HouseRules
