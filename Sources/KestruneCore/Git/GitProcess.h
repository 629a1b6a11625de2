#pragma once
// The one way the core runs git: the user's git with an explicit argument list, no shell,
// standard output and standard error on one pipe.
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Support/Paths.h"
#include "Support/Result.h"
#include "Support/Subprocess.h"

namespace kestrune {

// A failed git command: "git <arguments> failed: <trimmed output>", or the launch error.
struct GitFailure {
    std::string description;
    bool operator==(const GitFailure&) const = default;
};

namespace GitProcess {

// The user's git, the first on PATH (else /usr/bin/git).
inline std::string executable() { return paths::git(); }

// A git that waits for credentials or a stalled network never holds its caller for longer.
inline constexpr std::chrono::seconds timeLimit{120};

struct Options {
    std::optional<std::string> cwd;  // none: this process's folder
    Environment extraEnvironment;
    std::chrono::milliseconds timeLimit = GitProcess::timeLimit;
    std::set<int> allowedStatuses{0};  // the exit statuses that count as success
};

// Runs git in `options.cwd` with this process's environment, GIT_TERMINAL_PROMPT=0 (git never asks
// on a terminal) and `options.extraEnvironment` set on top, ended after `options.timeLimit`.
// Returns the whole output, decoded as UTF-8 with invalid bytes repaired, untrimmed; a time-out
// reads "git <arguments> failed: no answer within <n> s[: <trimmed output>]".
Result<std::string, GitFailure> run(const std::vector<std::string>& arguments, const Options& options);

// The same in `cwd` with the default time limit.
Result<std::string, GitFailure> run(const std::vector<std::string>& arguments, const std::string& cwd,
                                    const Environment& extraEnvironment = {});

}  // namespace GitProcess
}  // namespace kestrune
