/*
 * Connects the pane area to the git helpers. Most calls forward their arguments together with the
 * shared time limit, while commitsAhead builds its own command and reads a number from the text.
 * Failures come back as values (a GitFailure, none or false), so callers must check each result.
 */
#include "PaneArea/PaneGit.h"

#include "Review/GitReview.h"
#include "Review/GitWorktree.h"
#include "Support/AppPaths.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"

namespace kestrune::PaneGit {

Result<std::string, GitFailure> run(const std::vector<std::string>& arguments, const std::string& cwd) {
    return GitProcess::run(arguments, GitProcess::Options{cwd, {}, timeLimit});
}

std::string worktreesRoot() { return (AppPaths::instanceRoot() / "worktrees").string(); }

// The first eight characters of a UUID stand before its first hyphen: 3F2A9C10-... gives 3f2a9c10.
std::string newSlug() { return unicode::lowercased(uuid::make().substr(0, 8)); }

Result<std::string, GitFailure> createWorktree(const std::string& repoPath, const std::string& slug,
                                               const std::string& root) {
    return GitWorktree::create(repoPath, slug, root, timeLimit);
}

std::optional<bool> isClean(const std::string& worktreePath) { return GitWorktree::isClean(worktreePath, timeLimit); }

bool removeWorktree(const std::string& repoPath, const std::string& worktreePath,
                    const std::optional<std::string>& branch) {
    return GitWorktree::remove(repoPath, worktreePath, branch, timeLimit);
}

std::optional<std::string> currentBranch(const std::string& path) { return GitBranch::current(path, timeLimit); }

std::optional<int> commitsAhead(const std::string& repoPath, const std::string& base, const std::string& branch) {
    // The order of the range matters: if branch has two commits on top of base, this gives 2,
    // while the reverse range gives 0.
    auto out = run({"rev-list", "--count", base + ".." + branch}, repoPath);
    if (!out) return std::nullopt;
    // stoi throws on text that is not a number or does not fit an int, and either becomes none.
    try {
        return std::stoi(unicode::trimmed(*out));
    } catch (...) {
        return std::nullopt;
    }
}

Result<void, GitFailure> squashMergeBack(const std::string& repoPath, const std::string& worktreePath,
                                         const std::string& branch, const std::string& commitMessage) {
    // The diff pane's merge back: one place knows how to undo a failed merge on both sides.
    auto merged = GitReview::squashMergeBack(repoPath, worktreePath, branch, commitMessage);
    // Only the description is carried over, so callers handle the same error type as for the other
    // calls here.
    if (!merged) return unexpected(GitFailure{merged.error().description});
    return {};
}

}  // namespace kestrune::PaneGit
