#pragma once
// The `kestrune` command: one command word, one call to the running application (or to the
// terminal-session daemon), one printed result and an exit status.
//   0 success (also the help words)   1 an error reply or refusal, a screenshot not saved
//   2 usage error                      3 the application or daemon not reachable, or its answer unreadable
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::cli {

extern const std::string_view usageText;

// Output that cannot be written (a full disk) turns success into 1, said on standard error; a
// reader that closed its pipe ends the process as SIGPIPE does, without a word.
// Runs the command in argv (without the program name) and returns the exit status.
int runCommandLine(const std::vector<std::string>& argv);

}  // namespace kestrune::cli
