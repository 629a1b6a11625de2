#pragma once
// The steps Kestrune's own scripts (the agent command shims, the approval hook, the shell
// completions) hand to the client instead of to outside interpreters: JSON read and written by
// the same rules as everywhere else, Grok's TOML edited by a parser, a port probed without netcat.
// Their words begin with "__": no user types them, and the usage text leaves them out.
#include <optional>
#include <string>
#include <vector>

namespace kestrune::cli {

// The exit status of the step in argv, or nothing when argv names no step.
std::optional<int> runScriptStep(const std::vector<std::string>& argv);

}  // namespace kestrune::cli
