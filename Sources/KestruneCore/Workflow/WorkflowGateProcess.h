#pragma once
// Runs a gate's shell command or the git probes with a time limit, capturing output through a
// log file (so a background child holding the output open cannot stall the wait), and ends the
// whole process tree when the time runs out.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kestrune::WorkflowGateProcess {

inline constexpr std::chrono::seconds defaultTimeout{240};

struct CommandResult {
    int32_t exitCode = 0;
    bool timedOut = false;
    std::string output;  // standard output and error, interleaved as written
    bool operator==(const CommandResult&) const = default;
};

struct ChangedPaths {
    std::vector<std::string> paths;
    bool timedOut = false;
    // "git probe failed: ..." when git could not answer; the diff gate must then fail.
    std::optional<std::string> failure;
    bool operator==(const ChangedPaths&) const = default;
};

// The command in the user's login shell (`-lc`), in the worktree. Blocks for at most timeout + 2 seconds.
CommandResult runCommand(const std::string& command, const std::string& worktree,
                         std::chrono::milliseconds timeout = defaultTimeout);
// Paths changed since `baseRef` plus untracked files, without repeats, in probe order.
ChangedPaths changedPaths(const std::string& worktree, const std::string& baseRef, std::chrono::milliseconds timeout);
// Whether a revision from outside may be handed to git: a hexadecimal object id or a name that
// `git check-ref-format --allow-onelevel` accepts, never an option.
bool isAcceptableRevision(const std::string& ref);
// Ends a child and all its descendants: SIGTERM, up to a second's grace, then SIGKILL.
void terminateTree(pid_t pid);
// Every descendant of the process, breadth first, from the process table.
std::vector<pid_t> descendantPIDs(pid_t pid);

}  // namespace kestrune::WorkflowGateProcess
