#pragma once
// The git work of the pane area: worktrees for launches and comparisons, their clean-up, branch
// names and the squash merge of a comparison winner. Every call blocks (callers run it on a
// worker thread), never prompts for credentials and ends after a time limit.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Git/GitProcess.h"
#include "Support/Result.h"

namespace kestrune::PaneGit {

inline constexpr std::chrono::seconds timeLimit{60};

// git with the arguments in `cwd`; the whole output, or "git <args> failed: <output>".
Result<std::string, GitFailure> run(const std::vector<std::string>& arguments, const std::string& cwd);

// The folder `worktrees` in the instance root.
std::string worktreesRoot();
// Eight lower-case hex digits of a fresh UUID.
std::string newSlug();
// A worktree of `repoPath` at <root>/<repo folder name>-<slug> on a new branch kestrune/<slug>.
Result<std::string, GitFailure> createWorktree(const std::string& repoPath, const std::string& slug,
                                               const std::string& root);
// True when `git status --porcelain` succeeds and prints nothing; none when it fails.
std::optional<bool> isClean(const std::string& worktreePath);
// Removes a clean worktree (never forced) and, when given, its branch; false when it was kept.
bool removeWorktree(const std::string& repoPath, const std::string& worktreePath,
                    const std::optional<std::string>& branch);
// The checked-out branch, none for a detached head or a failure.
std::optional<std::string> currentBranch(const std::string& path);
// Commits of `branch` not in `base`; none when git cannot tell.
std::optional<int> commitsAhead(const std::string& repoPath, const std::string& base, const std::string& branch);
// Merges the winner's branch into the main checkout as one commit, then removes its worktree and
// branch. Refuses staged changes in the main checkout; a failed merge is rolled back.
Result<void, GitFailure> squashMergeBack(const std::string& repoPath, const std::string& worktreePath,
                                         const std::string& branch, const std::string& commitMessage);

}  // namespace kestrune::PaneGit
