#pragma once
#include <string>
#include <vector>

namespace kestrune::TerminalDropText {

// The dropped paths as shell words joined by spaces, with one trailing space; "" for no paths.
// A path holding a control character (CR, LF, ESC, ...) is written as $'...' with the character
// escaped, so a dropped name can never submit a line or reach the terminal as a sequence.
std::string insertion(const std::vector<std::string>& paths);

}  // namespace kestrune::TerminalDropText
