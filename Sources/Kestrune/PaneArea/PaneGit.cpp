#include "PaneArea/PaneGit.h"

#include <filesystem>

#include "Support/AppPaths.h"
#include "Support/Subprocess.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"

namespace kestrune::PaneGit {

namespace fs = std::filesystem;

Result<std::string, GitFailure> run(const std::vector<std::string>& arguments, const std::string& cwd) {
    SubprocessOptions options;
    options.executable = GitProcess::executable;
    options.arguments = arguments;
    options.workingDirectory = cwd;
    options.mergeStandardError = true;
    options.timeout = timeLimit;
    Environment env = subprocess::currentEnvironment();
    env["GIT_TERMINAL_PROMPT"] = "0";
    options.environment = std::move(env);
    std::string joined;
    for (const auto& a : arguments) joined += (joined.empty() ? "" : " ") + a;
    auto result = runSubprocess(options);
    if (!result) return unexpected(GitFailure{result.error().message});
    std::string output = unicode::repairedUTF8(result->standardOutput);
    if (result->timedOut) return unexpected(GitFailure{"git " + joined + " failed: timed out"});
    if (!result->succeeded()) return unexpected(GitFailure{"git " + joined + " failed: " + unicode::trimmed(output)});
    return output;
}

std::string worktreesRoot() { return (AppPaths::instanceRoot() / "worktrees").string(); }

std::string newSlug() { return unicode::lowercased(uuid::make().substr(0, 8)); }

Result<std::string, GitFailure> createWorktree(const std::string& repoPath, const std::string& slug,
                                               const std::string& root) {
    if (auto check = run({"rev-parse", "--is-inside-work-tree"}, repoPath); !check) return unexpected(check.error());
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return unexpected(GitFailure{"cannot create " + root + ": " + ec.message()});
    std::string name = fs::path(repoPath).lexically_normal().filename().string();
    if (name.empty()) name = fs::path(repoPath).lexically_normal().parent_path().filename().string();
    std::string path = (fs::path(root) / (name + "-" + slug)).string();
    if (auto added = run({"worktree", "add", "-b", "kestrune/" + slug, path}, repoPath); !added)
        return unexpected(added.error());
    return path;
}

std::optional<bool> isClean(const std::string& worktreePath) {
    auto status = run({"status", "--porcelain"}, worktreePath);
    if (!status) return std::nullopt;
    return status->empty();
}

bool removeWorktree(const std::string& repoPath, const std::string& worktreePath,
                    const std::optional<std::string>& branch) {
    if (isClean(worktreePath) != true) return false;
    (void)run({"worktree", "remove", worktreePath}, repoPath);
    if (branch) (void)run({"branch", "-D", *branch}, repoPath);
    return true;
}

std::optional<std::string> currentBranch(const std::string& path) {
    auto out = run({"rev-parse", "--abbrev-ref", "HEAD"}, path);
    if (!out) return std::nullopt;
    std::string name = unicode::trimmed(*out);
    if (name.empty() || name == "HEAD") return std::nullopt;
    return name;
}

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
