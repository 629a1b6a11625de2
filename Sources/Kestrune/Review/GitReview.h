#pragma once
// Review operations on an agent's worktree against the main checkout it came from: the diff and
// its statistics, the squash merge back and the discard. Blocking, like GitWorktree.
#include <string>
#include <vector>

#include "Review/GitWorktree.h"

namespace kestrune::GitReview {

struct ReviewError {
    std::string description;
    bool operator==(const ReviewError&) const = default;
};

// Every change of the worktree (committed on its branch or not) since it left the main
// checkout's branch, then each untracked file as a new-file diff.
Result<std::string, ReviewError> diff(const std::string& repoPath, const std::string& worktreePath);
// The same in git's numeric form (added, deleted, path per line).
Result<std::string, ReviewError> numstat(const std::string& repoPath, const std::string& worktreePath);
// Untracked files of the worktree, as git lists them.
Result<std::vector<std::string>, ReviewError> untrackedFiles(const std::string& worktreePath);

// Refuses while the main checkout has staged entries; commits the worktree's loose work as
// "kestrune: wip"; squash-merges the branch into one commit with `commitMessage`; then removes
// the worktree and its branch. A failed or empty merge leaves the main checkout as it was.
Result<void, ReviewError> squashMergeBack(const std::string& repoPath, const std::string& worktreePath,
                                          const std::string& branch, const std::string& commitMessage);
// Removes the worktree (whatever it holds) and its branch; never fails.
void discard(const std::string& repoPath, const std::string& worktreePath, const std::string& branch);
// The same, but says which step failed: the worktree removal (then the branch is kept) or the
// branch deletion.
Result<void, ReviewError> discardReporting(const std::string& repoPath, const std::string& worktreePath,
                                           const std::string& branch);

inline constexpr const char* wipMessage = "kestrune: wip";

}  // namespace kestrune::GitReview
