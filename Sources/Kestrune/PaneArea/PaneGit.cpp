#include "PaneArea/PaneGit.h"

#include "Review/GitWorktree.h"
#include "Support/AppPaths.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"

namespace kestrune::PaneGit {

Result<std::string, GitFailure> run(const std::vector<std::string>& arguments, const std::string& cwd) {
    return GitProcess::run(arguments, GitProcess::Options{cwd, {}, timeLimit});
}

std::string worktreesRoot() { return (AppPaths::instanceRoot() / "worktrees").string(); }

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
    auto out = run({"rev-list", "--count", base + ".." + branch}, repoPath);
    if (!out) return std::nullopt;
    try {
        return std::stoi(unicode::trimmed(*out));
    } catch (...) {
        return std::nullopt;
    }
}

Result<void, GitFailure> squashMergeBack(const std::string& repoPath, const std::string& worktreePath,
                                         const std::string& branch, const std::string& commitMessage) {
    auto staged = run({"diff", "--cached", "--name-only"}, repoPath);
    if (!staged) return unexpected(staged.error());
    std::vector<std::string> entries;
    for (size_t at = 0; at < staged->size();) {
        size_t end = staged->find('\n', at);
        std::string line = unicode::trimmed(staged->substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (!line.empty()) entries.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (!entries.empty()) {
        std::string listed;
        for (size_t i = 0; i < entries.size() && i < 3; ++i) listed += (i ? ", " : "") + entries[i];
        if (entries.size() > 3) listed += " (+" + std::to_string(entries.size() - 3) + " more)";
        return unexpected(GitFailure{"Staged changes in the main repo would be swept into the squash commit: " + listed +
                                     ". Commit or unstage them first."});
    }
    if (isClean(worktreePath) == false) {
        if (auto added = run({"add", "-A"}, worktreePath); !added) return unexpected(added.error());
        if (auto committed = run({"commit", "-m", "kestrune: wip"}, worktreePath); !committed)
            return unexpected(committed.error());
    }
    auto merged = run({"merge", "--squash", branch}, repoPath);
    Result<std::string, GitFailure> committed = merged ? run({"commit", "-m", commitMessage}, repoPath) : merged;
    if (!committed) {
        (void)run({"merge", "--abort"}, repoPath);
        (void)run({"reset", "--merge"}, repoPath);
        return unexpected(GitFailure{"Merge failed (likely a conflict); nothing was applied. " + committed.error().description});
    }
    (void)run({"worktree", "remove", "--force", worktreePath}, repoPath);
    (void)run({"branch", "-D", branch}, repoPath);
    return {};
}

}  // namespace kestrune::PaneGit
