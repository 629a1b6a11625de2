/*
 * Walks one linear scenario through a scratch repository: create a worktree, dirty it, see its
 * removal refused, clean it, see it removed. The second round repeats this with a branch name
 * passed to remove, and checks the branch along with the directory. Steps build on one another, so
 * the first failed check ends the scenario through fail, while erase throws StepFailed when it
 * cannot prepare the next step.
 */
#include "SelfTests/WorktreeSelfTest.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "Review/GitWorktree.h"
#include "SelfTests/GitScenario.h"
#include "SelfTests/SelfTestSupport.h"

namespace kestrune::WorktreeSelfTest {

namespace {

namespace fs = std::filesystem;

using GitScenario::initRepository;
using GitScenario::need;
using GitScenario::StepFailed;
using GitScenario::write;

// fs::remove also returns false when nothing was there, so a file already gone fails the step even
// without an error code; the message then ends at the path.
void erase(const fs::path& path) {
    std::error_code ec;
    if (!fs::remove(path, ec) || ec) throw StepFailed{"cannot delete " + path.string() + (ec ? ": " + ec.message() : "")};
}

int fail(const std::string& reason) { return SelfTestSupport::failWith("worktree self-test failed: " + reason); }

int scenario(const fs::path& root) {
    const fs::path repo = root / "repo";
    const fs::path worktrees = root / "worktrees";
    initRepository(repo, "file.txt", "hello");
    const std::string r = repo.string();
    auto branchText = [](const std::optional<std::string>& b) { return b ? *b : std::string("nil"); };

    const std::string wt1 = need(GitWorktree::create(r, "selftest", worktrees));
    if (!fs::exists(fs::path(wt1) / "file.txt")) return fail("checkout missing at " + wt1);
    if (auto b = GitBranch::current(r); b != "main") return fail("branch expected main, got " + branchText(b));
    if (auto b = GitBranch::current(wt1); b != "kestrune/selftest")
        return fail("worktree branch expected kestrune/selftest, got " + branchText(b));

    // An untracked file is enough to make the worktree dirty. The result of remove is ignored in
    // this round and the disk is checked instead.
    write(fs::path(wt1) / "wip.txt", "wip");
    (void)GitWorktree::remove(r, wt1, std::nullopt);
    if (!fs::exists(wt1)) return fail("dirty worktree was removed");
    erase(fs::path(wt1) / "wip.txt");
    (void)GitWorktree::remove(r, wt1, std::nullopt);
    if (fs::exists(wt1)) return fail("clean worktree was not removed");

    const std::string wt2 = need(GitWorktree::create(r, "remove", worktrees));
    // The name has to be read while the worktree still exists, because it is looked up again after
    // the directory is gone.
    const std::optional<std::string> branch = GitBranch::current(wt2);
    write(fs::path(wt2) / "dirty.txt", "dirty");
    if (GitWorktree::remove(r, wt2, branch)) return fail("remove reported success on a dirty worktree");
    if (!fs::exists(wt2)) return fail("dirty worktree was removed by remove");
    // rev-parse --verify succeeds only while the name resolves, so the same call shows the branch
    // kept here and deleted further down.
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

int32_t run() { return GitScenario::run("worktree", scenario, fail); }

}  // namespace kestrune::WorktreeSelfTest
