#include "Review/GitReview.h"

#include "Git/MergePrecondition.h"
#include "Support/Unicode.h"

namespace kestrune::GitReview {

namespace {

Result<std::string, ReviewError> runGit(const std::vector<std::string>& arguments, const std::string& cwd,
                                        const std::set<int>& allowedStatuses = {0}) {
    auto output = GitWorktree::run(arguments, cwd, allowedStatuses);
    if (!output) return unexpected(ReviewError{output.error().description});
    return std::move(*output);
}

// A read that leaves the repository alone: without it `status` refreshes the index and takes
// index.lock to write it back, and a merge or commit running meanwhile fails on that lock.
Result<std::string, ReviewError> readGit(std::vector<std::string> arguments, const std::string& cwd,
                                         const std::set<int>& allowedStatuses = {0}) {
    arguments.insert(arguments.begin(), "--no-optional-locks");
    return runGit(arguments, cwd, allowedStatuses);
}

// The diff of the worktree against its merge base with the main checkout's branch, with the
// untracked files appended: `trackedArgs` + merge base, then `untrackedArgs` + -- /dev/null path.
Result<std::string, ReviewError> combinedDiff(const std::string& repoPath, const std::string& worktreePath,
                                              std::vector<std::string> trackedArgs,
                                              std::vector<std::string> untrackedArgs) {
    auto base = readGit({"rev-parse", "--abbrev-ref", "HEAD"}, repoPath);
    if (!base) return unexpected(base.error());
    auto mergeBase = readGit({"merge-base", "HEAD", unicode::trimmed(*base)}, worktreePath);
    if (!mergeBase) return unexpected(mergeBase.error());
    trackedArgs.push_back(unicode::trimmed(*mergeBase));
    auto tracked = readGit(trackedArgs, worktreePath);
    if (!tracked) return unexpected(tracked.error());
    std::string result = std::move(*tracked);
    auto untracked = untrackedFiles(worktreePath);
    if (!untracked) return unexpected(untracked.error());
    for (const auto& path : *untracked) {
        auto args = untrackedArgs;
        args.insert(args.end(), {"--", "/dev/null", path});
        auto piece = readGit(args, worktreePath, {0, 1});
        if (!piece) return unexpected(piece.error());
        if (!result.empty()) result += "\n";
        result += *piece;
    }
    return result;
}

}  // namespace

Result<std::vector<std::string>, ReviewError> untrackedFiles(const std::string& worktreePath) {
    auto output = readGit({"status", "--porcelain", "-z", "--untracked-files=all"}, worktreePath);
    if (!output) return unexpected(output.error());
    std::vector<std::string> paths;
    size_t start = 0;
    const std::string& text = *output;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        std::string_view piece(text.data() + start, end - start);
        if (piece.size() >= 3 && piece.substr(0, 3) == "?? ") paths.emplace_back(piece.substr(3));
        start = end + 1;
    }
    return paths;
}

// The tracked part is read with `diff-index`: `git diff` writes a refreshed index back (taking
// index.lock whatever --no-optional-locks says), while the plumbing reads it only. Renames are
// found as `git diff` finds them by default.
Result<std::string, ReviewError> diff(const std::string& repoPath, const std::string& worktreePath) {
    return combinedDiff(repoPath, worktreePath, {"diff-index", "-p", "-M"}, {"diff", "--no-index"});
}

Result<std::string, ReviewError> numstat(const std::string& repoPath, const std::string& worktreePath) {
    return combinedDiff(repoPath, worktreePath, {"diff-index", "--numstat", "-M"}, {"diff", "--no-index", "--numstat"});
}

Result<void, ReviewError> squashMergeBack(const std::string& repoPath, const std::string& worktreePath,
                                          const std::string& branch, const std::string& commitMessage) {
    auto mainStatus = runGit({"status", "--porcelain"}, repoPath);
    if (!mainStatus) return unexpected(mainStatus.error());
    if (auto staged = MergePrecondition::stagedEntries(*mainStatus); !staged.empty())
        return unexpected(ReviewError{MergePrecondition::stagedEntriesMessage(staged)});

    auto loose = runGit({"status", "--porcelain"}, worktreePath);
    if (!loose) return unexpected(loose.error());
    // Where the worktree stood, so that a merge that fails takes the wip commit back and leaves
    // its branch, index and files as they were.
    std::optional<std::pair<std::string, std::string>> beforeWip;
    auto undoWip = [&] {
        if (!beforeWip) return;
        (void)GitWorktree::run({"reset", "--soft", beforeWip->first}, worktreePath);
        (void)GitWorktree::run({"read-tree", beforeWip->second}, worktreePath);
    };
    if (!loose->empty()) {
        auto head = runGit({"rev-parse", "--verify", "HEAD"}, worktreePath);
        if (!head) return unexpected(head.error());
        auto index = runGit({"write-tree"}, worktreePath);
        if (!index) return unexpected(index.error());
        beforeWip.emplace(unicode::trimmed(*head), unicode::trimmed(*index));
        auto added = runGit({"add", "-A"}, worktreePath);
        auto committed = added ? runGit({"commit", "-m", wipMessage}, worktreePath) : added;
        if (!committed) {
            // Nothing was committed: only the index moved.
            (void)GitWorktree::run({"read-tree", beforeWip->second}, worktreePath);
            return unexpected(committed.error());
        }
    }

    auto restore = [&] {
        (void)GitWorktree::run({"merge", "--abort"}, repoPath);
        (void)GitWorktree::run({"reset", "--merge"}, repoPath);
        undoWip();
    };
    auto merged = GitWorktree::run({"merge", "--squash", branch}, repoPath);
    if (merged) {
        // Nothing staged after the squash: the branch adds nothing the main checkout lacks. That
        // is no conflict, and the worktree stays for the user to look at.
        // `diff --cached --quiet` succeeds only when the index matches HEAD.
        if (GitWorktree::run({"diff", "--cached", "--quiet"}, repoPath)) {
            restore();
            return unexpected(ReviewError{"Merge failed: nothing to merge — " + branch +
                                          " has no changes that the main checkout lacks; nothing was applied."});
        }
    }
    Result<std::string, GitWorktree::Failure> committed = merged;
    if (merged) committed = GitWorktree::run({"commit", "-m", commitMessage}, repoPath);
    if (!merged || !committed) {
        const std::string why = (!merged ? merged.error() : committed.error()).description;
        restore();
        return unexpected(ReviewError{"Merge failed (likely a conflict); nothing was applied. " + why});
    }

    (void)GitWorktree::run({"worktree", "remove", "--force", "--", worktreePath}, repoPath);
    (void)GitWorktree::run({"branch", "-D", branch}, repoPath);
    return {};
}

void discard(const std::string& repoPath, const std::string& worktreePath, const std::string& branch) {
    (void)GitWorktree::run({"worktree", "remove", "--force", "--", worktreePath}, repoPath);
    (void)GitWorktree::run({"branch", "-D", branch}, repoPath);
}

Result<void, ReviewError> discardReporting(const std::string& repoPath, const std::string& worktreePath,
                                           const std::string& branch) {
    if (auto removed = GitWorktree::run({"worktree", "remove", "--force", "--", worktreePath}, repoPath); !removed)
        return unexpected(ReviewError{"Couldn't remove the worktree: " + removed.error().description});
    if (auto deleted = GitWorktree::run({"branch", "-D", "--", branch}, repoPath); !deleted)
        return unexpected(ReviewError{"Removed the worktree, but couldn't delete branch " + branch + ": " +
                                      deleted.error().description});
    return {};
}

}  // namespace kestrune::GitReview
