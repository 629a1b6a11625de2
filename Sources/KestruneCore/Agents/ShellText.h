#pragma once
// Quoting for the shell lines and scripts the status artefacts contain.
#include <string>
#include <string_view>

namespace kestrune {

// Between single quotes, each inner single quote written as '\''; "" becomes ''.
std::string shellQuoted(std::string_view text);
// A TOML basic string: quotes, backslashes and control characters escaped.
std::string tomlBasicString(std::string_view text);

}  // namespace kestrune
