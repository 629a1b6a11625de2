#pragma once
// Quoting for the configuration text the status artefacts write.
#include <string>
#include <string_view>

namespace kestrune {

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string tomlBasicString(std::string_view text);

}  // namespace kestrune
