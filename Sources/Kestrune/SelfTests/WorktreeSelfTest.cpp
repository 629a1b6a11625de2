#include "SelfTests/WorktreeSelfTest.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Review/GitWorktree.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"

namespace kestrune::WorktreeSelfTest {

namespace {

namespace fs = std::filesystem;

struct Thrown {
    std::string description;
};

std::string need(Result<std::string, GitWorktree::Failure> result) {
    if (!result) throw Thrown{result.error().description};
    return *result;
}

void write(const fs::path& path, const std::string& text) {
    if (auto written = files::writeAtomically(path, text); !written) throw Thrown{written.error().message};
}

void erase(const fs::path& path) {
    std::error_code ec;
    if (!fs::remove(path, ec) || ec) throw Thrown{"cannot delete " + path.string() + (ec ? ": " + ec.message() : "")};
}

int fail(const std::string& reason) {
    std::printf("worktree self-test failed: %s\n", reason.c_str());
    std::fflush(stdout);
    return 1;
}

int scenario(const fs::path& root) {
    const fs::path repo = root / "repo";
    const fs::path worktrees = root / "worktrees";
    std::error_code ec;
    fs::create_directories(repo, ec);
    if (ec) throw Thrown{"cannot create " + repo.string() + ": " + ec.message()};
    const std::string r = repo.string();
    need(GitWorktree::run({"init", "-b", "main"}, r));
    write(repo / "file.txt", "hello");
    need(GitWorktree::run({"add", "."}, r));
    need(GitWorktree::run({"-c", std::string("user.email=") + SelfTestSupport::committerAddress, "-c",
                           "user.name=selftest", "commit", "-m", "init"},
                          r));
    auto branchText = [](const std::optional<std::string>& b) { return b ? *b : std::string("nil"); };

    const std::string wt1 = need(GitWorktree::create(r, "selftest", worktrees));
    if (!fs::exists(fs::path(wt1) / "file.txt")) return fail("checkout missing at " + wt1);
    if (auto b = GitBranch::current(r); b != "main") return fail("branch expected main, got " + branchText(b));
    if (auto b = GitBranch::current(wt1); b != "kestrune/selftest")
        return fail("worktree branch expected kestrune/selftest, got " + branchText(b));

    write(fs::path(wt1) / "wip.txt", "wip");
    (void)GitWorktree::remove(r, wt1, std::nullopt);
    if (!fs::exists(wt1)) return fail("dirty worktree was removed");
    erase(fs::path(wt1) / "wip.txt");
    (void)GitWorktree::remove(r, wt1, std::nullopt);
    if (fs::exists(wt1)) return fail("clean worktree was not removed");

    const std::string wt2 = need(GitWorktree::create(r, "remove", worktrees));
    const std::optional<std::string> branch = GitBranch::current(wt2);
    write(fs::path(wt2) / "dirty.txt", "dirty");
    if (GitWorktree::remove(r, wt2, branch)) return fail("remove reported success on a dirty worktree");
    if (!fs::exists(wt2)) return fail("dirty worktree was removed by remove");
    if (!GitWorktree::run({"rev-parse", "--verify", branch.value_or("")}, r))
        return fail("dirty worktree's branch was deleted");
    erase(fs::path(wt2) / "dirty.txt");
    if (!GitWorktree::remove(r, wt2, branch)) return fail("remove did not remove a clean worktree");
    if (fs::exists(wt2)) return fail("clean worktree not removed by remove");
    if (GitWorktree::run({"rev-parse", "--verify", branch.value_or("")}, r)) return fail("branch not deleted by remove");

    std::printf("worktree self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int32_t run() {
    const fs::path root = paths::temporaryDirectory() / ("kestrune-worktree-selftest-" + std::to_string(::getpid()));
    int status;
    try {
        status = scenario(root);
    } catch (const Thrown& error) {
        status = fail(error.description);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}

}  // namespace kestrune::WorktreeSelfTest
