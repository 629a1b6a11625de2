#pragma once
// The command shims in <root>/bin: found first on a pane's PATH, each runs the real agent with the
// status settings its command line lacks and, when the shared memory server is reachable, inside a
// launch task with the memory preflight.
#include <string>
#include <string_view>

namespace kestrune::AgentCommandShim {

// `client`: the kestrune client the shim hands its JSON, TOML and port steps to; when it is not
// there, the one on PATH.
std::string body(std::string_view command, std::string_view client);

}  // namespace kestrune::AgentCommandShim
