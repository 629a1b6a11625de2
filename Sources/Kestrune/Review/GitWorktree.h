#pragma once
// The application's command layer over /usr/bin/git for agent worktrees: running git, creating
// and removing worktrees, the worktree root. Every call blocks until git exits (or its time limit
// ends it): GUI code runs these on ReviewWork's pool, never on the GUI thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Git/GitProcess.h"
#include "Support/Result.h"

namespace kestrune::GitWorktree {

using Failure = GitFailure;

// A git that asks for credentials or hangs on the network never holds a caller forever.
inline constexpr std::chrono::seconds defaultTimeLimit{120};

// git with the arguments (no program name) in `cwd` (none: this process's folder), with
// GIT_TERMINAL_PROMPT=0. Success is an exit status in `allowedStatuses`; the combined output is
// returned untrimmed. A failure reads "git <arguments> failed: <trimmed output>".
Result<std::string, Failure> run(const std::vector<std::string>& arguments, const std::optional<std::string>& cwd,
                                 const std::set<int>& allowedStatuses = {0},
                                 std::chrono::milliseconds timeLimit = defaultTimeLimit);

// "worktrees" in the instance root.
const std::filesystem::path& worktreesRoot();

// <root>/<repository folder name>-<slug> on a new branch kestrune/<slug> from the checkout's HEAD.
Result<std::string, Failure> create(const std::string& repoPath, const std::string& slug,
                                    const std::filesystem::path& root,
                                    std::chrono::milliseconds timeLimit = defaultTimeLimit);
// True when `git status --porcelain` succeeds and prints nothing; none when it fails.
std::optional<bool> isClean(const std::string& worktreePath, std::chrono::milliseconds timeLimit = defaultTimeLimit);
// Removes a clean worktree (and the branch when given); false, touching nothing, when it has any
// change or its status cannot be read.
bool remove(const std::string& repoPath, const std::string& worktreePath, const std::optional<std::string>& branch,
            std::chrono::milliseconds timeLimit = defaultTimeLimit);

}  // namespace kestrune::GitWorktree

namespace kestrune::GitBranch {

// The checked-out branch; nothing on a detached head, outside git or in a repository without commits.
std::optional<std::string> current(const std::string& repoPath,
                                   std::chrono::milliseconds timeLimit = GitWorktree::defaultTimeLimit);

}  // namespace kestrune::GitBranch
