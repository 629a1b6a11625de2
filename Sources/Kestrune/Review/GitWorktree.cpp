/*
 * Runs git through GitProcess and builds the worktree and branch helpers on that single call. Each
 * helper passes its time limit to every git command separately, so 120 seconds bounds one command
 * and not the whole helper. Failures come back as values: a Failure, an empty optional or false.
 */
#include "Review/GitWorktree.h"

#include <system_error>

#include "Support/AppPaths.h"
#include "Support/Unicode.h"

namespace kestrune::GitWorktree {

Result<std::string, Failure> run(const std::vector<std::string>& arguments, const std::optional<std::string>& cwd,
                                 const std::set<int>& allowedStatuses, std::chrono::milliseconds timeLimit) {
    return GitProcess::run(arguments, GitProcess::Options{cwd, {}, timeLimit, allowedStatuses});
}

const std::filesystem::path& worktreesRoot() {
    // Computed on the first call and kept for the rest of the run.
    static const std::filesystem::path root = AppPaths::instanceRoot() / "worktrees";
    return root;
}

Result<std::string, Failure> create(const std::string& repoPath, const std::string& slug,
                                    const std::filesystem::path& root, std::chrono::milliseconds timeLimit) {
    // Checked before the folder is made, so that a path outside git leaves no empty root behind.
    if (auto inside = run({"rev-parse", "--is-inside-work-tree"}, repoPath, {0}, timeLimit); !inside)
        return unexpected(inside.error());
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return unexpected(Failure{"cannot create " + root.string() + ": " + ec.message()});
    // "repo/" names its folder too.
    const std::filesystem::path repo = std::filesystem::path(repoPath).lexically_normal();
    std::string name = repo.filename().string();
    // For "/src/app/" the file name is empty and the parent is "/src/app", which gives "app"; with
    // the slug "fix" the folder is "app-fix".
    if (name.empty()) name = repo.parent_path().filename().string();
    const std::string folder = (root / (name + "-" + slug)).string();
    // `-b` makes git refuse when the branch already exists, so a slug used before fails here.
    if (auto added = run({"worktree", "add", "-b", "kestrune/" + slug, "--", folder}, repoPath, {0}, timeLimit); !added)
        return unexpected(added.error());
    return folder;
}

std::optional<bool> isClean(const std::string& worktreePath, std::chrono::milliseconds timeLimit) {
    auto status = run({"status", "--porcelain"}, worktreePath, {0}, timeLimit);
    if (!status) return std::nullopt;
    return status->empty();
}

bool remove(const std::string& repoPath, const std::string& worktreePath, const std::optional<std::string>& branch,
            std::chrono::milliseconds timeLimit) {
    // An empty optional also differs from true, so an unreadable status stops here just as a
    // change does.
    if (isClean(worktreePath, timeLimit) != true) return false;
    (void)run({"worktree", "remove", "--", worktreePath}, repoPath, {0}, timeLimit);
    // `-D` deletes the branch even when its commits are merged nowhere; a clean status does not
    // rule that out.
    if (branch) (void)run({"branch", "-D", *branch}, repoPath, {0}, timeLimit);
    return true;
}

}  // namespace kestrune::GitWorktree

namespace kestrune::GitBranch {

std::optional<std::string> current(const std::string& repoPath, std::chrono::milliseconds timeLimit) {
    auto output = GitWorktree::run({"rev-parse", "--abbrev-ref", "HEAD"}, repoPath, {0}, timeLimit);
    if (!output) return std::nullopt;
    std::string name = unicode::trimmed(*output);
    // On a detached head git prints the literal word "HEAD" in place of a branch name.
    if (name.empty() || name == "HEAD") return std::nullopt;
    return name;
}

}  // namespace kestrune::GitBranch
