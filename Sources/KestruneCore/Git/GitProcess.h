#pragma once
// The one way the core runs git: /usr/bin/git with an explicit argument list, no shell,
// standard output and standard error on one pipe.
#include <string>
#include <vector>

#include "Support/Result.h"
#include "Support/Subprocess.h"

namespace kestrune {

// A failed git command: "git <arguments> failed: <trimmed output>", or the launch error.
struct GitFailure {
    std::string description;
    bool operator==(const GitFailure&) const = default;
};

namespace GitProcess {

inline constexpr const char* executable = "/usr/bin/git";

// Runs git in `cwd`. With `extraEnvironment` the child gets this process's environment with
// those variables set on top; otherwise it inherits it unchanged. Returns the whole output,
// decoded as UTF-8 with invalid bytes repaired, untrimmed.
Result<std::string, GitFailure> run(const std::vector<std::string>& arguments, const std::string& cwd,
                                    const Environment& extraEnvironment = {});

}  // namespace GitProcess
}  // namespace kestrune
