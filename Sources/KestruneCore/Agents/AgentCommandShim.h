#pragma once
// The command shims in <root>/bin: found first on a pane's PATH, each runs the real agent with the
// status settings its command line lacks and, when the shared memory server is reachable, inside a
// launch task with the memory preflight.
#include <string>
#include <string_view>

namespace kestrune::AgentCommandShim {

std::string body(std::string_view command);

}  // namespace kestrune::AgentCommandShim
