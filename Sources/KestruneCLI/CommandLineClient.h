#pragma once
// The `kestrune` command: one command word, one call to the running application (or to the
// terminal-session daemon), one printed result and an exit status.
//   0 success (also the help words)   1 usage error, or a screenshot file that could not be written
//   2 an error reply, a failed daemon command, a screenshot without image data
//   3 the application or daemon not reachable, any other client-side failure of a call
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::cli {

extern const std::string_view usageText;

// Runs the command in argv (without the program name) and returns the exit status.
int runCommandLine(const std::vector<std::string>& argv);

}  // namespace kestrune::cli
