#include "Review/GitWorktree.h"

#include <system_error>

#include "Support/AppPaths.h"
#include "Support/Subprocess.h"
#include "Support/Unicode.h"

namespace kestrune::GitWorktree {

namespace {

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& a : arguments) text += (text.empty() ? "" : " ") + a;
    return text;
}

}  // namespace

Result<std::string, Failure> run(const std::vector<std::string>& arguments, const std::optional<std::string>& cwd,
                                 const std::set<int>& allowedStatuses, std::chrono::milliseconds timeLimit) {
    SubprocessOptions options;
    options.executable = GitProcess::executable;
    options.arguments = arguments;
    options.workingDirectory = cwd;
    options.mergeStandardError = true;
    options.timeout = timeLimit;
    Environment env = subprocess::currentEnvironment();
    env["GIT_TERMINAL_PROMPT"] = "0";
    options.environment = std::move(env);
    auto result = runSubprocess(options);
    if (!result) return unexpected(Failure{result.error().message});
    std::string output = unicode::repairedUTF8(result->standardOutput);
    if (result->timedOut) {
        std::string text = unicode::trimmed(output);
        return unexpected(Failure{"git " + joined(arguments) + " failed: no answer within " +
                                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeLimit).count()) +
                                  " s" + (text.empty() ? "" : ": " + text)});
    }
    if (result->terminationSignal || !allowedStatuses.count(result->exitStatus))
        return unexpected(Failure{"git " + joined(arguments) + " failed: " + unicode::trimmed(output)});
    return output;
}

const std::filesystem::path& worktreesRoot() {
    static const std::filesystem::path root = AppPaths::instanceRoot() / "worktrees";
    return root;
}

Result<std::string, Failure> create(const std::string& repoPath, const std::string& slug,
                                    const std::filesystem::path& root) {
    if (auto inside = run({"rev-parse", "--is-inside-work-tree"}, repoPath); !inside) return unexpected(inside.error());
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return unexpected(Failure{"cannot create " + root.string() + ": " + ec.message()});
    const std::string folder = (root / (std::filesystem::path(repoPath).filename().string() + "-" + slug)).string();
    if (auto added = run({"worktree", "add", "-b", "kestrune/" + slug, "--", folder}, repoPath); !added)
        return unexpected(added.error());
    return folder;
}

bool remove(const std::string& repoPath, const std::string& worktreePath, const std::optional<std::string>& branch) {
    auto status = run({"status", "--porcelain"}, worktreePath);
    if (!status || !status->empty()) return false;
    (void)run({"worktree", "remove", "--", worktreePath}, repoPath);
    if (branch) (void)run({"branch", "-D", *branch}, repoPath);
    return true;
}

}  // namespace kestrune::GitWorktree

namespace kestrune::GitBranch {

std::optional<std::string> current(const std::string& repoPath) {
    auto output = GitWorktree::run({"rev-parse", "--abbrev-ref", "HEAD"}, repoPath);
    if (!output) return std::nullopt;
    std::string name = unicode::trimmed(*output);
    if (name.empty() || name == "HEAD") return std::nullopt;
    return name;
}

}  // namespace kestrune::GitBranch
