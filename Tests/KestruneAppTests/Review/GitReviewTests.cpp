/*
 * Drives the git layer against real scratch repositories: naming the branch of a directory, making
 * and removing worktrees, running git under a time limit, and reading, squash-merging or
 * discarding a worktree's work. Each test builds a fresh ScratchRepo, makes worktrees from it, and
 * then checks both the returned result and what git and the file system show afterwards. A
 * worktree made with id X sits on branch kestrune/X, and the tests rely on that pairing when they
 * name the branch to merge or delete. Several failures are compared by their text, so the wording
 * of those errors is pinned here too.
 */
#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

#include "Git/DiffParser.h"
#include "ReviewTestSupport.h"
#include "Review/GitReview.h"

namespace kestrune {
namespace {

using testing::git;
using testing::ScratchRepo;
using testing::writeFile;
namespace fs = std::filesystem;

TEST(GitWorktreeTest, BranchOfCheckoutsWorktreesAndNonRepositories) {
    ScratchRepo r;
    EXPECT_EQ(GitBranch::current(r.path()), "main");
    EXPECT_EQ(GitBranch::current(r.worktree("a1b2c3d4")), "kestrune/a1b2c3d4");
    EXPECT_EQ(GitBranch::current(testing::makeTempDir("plain").string()), std::nullopt);

    // A repository with no commit yet gives no name: HEAD mentions main, but that branch does not
    // exist until the first commit.
    const fs::path empty = testing::makeTempDir("empty");
    git(empty, {"init", "-q", "-b", "main"});
    EXPECT_EQ(GitBranch::current(empty.string()), std::nullopt);

    // A detached HEAD points at a commit and not at a branch, so there is no name to give although
    // main still holds the same commit.
    git(r.repo, {"checkout", "-q", "--detach"});
    EXPECT_EQ(GitBranch::current(r.path()), std::nullopt);
}

TEST(GitWorktreeTest, CreateNamesFolderAndBranchAndReportsGitsComplaints) {
    ScratchRepo r;
    const std::string wt = r.worktree("a1b2c3d4");
    EXPECT_EQ(wt, (r.worktrees / "proj-a1b2c3d4").string());
    EXPECT_TRUE(fs::exists(fs::path(wt) / "file.txt"));

    // The same id under another parent folder: the target path is free, so the refusal comes from
    // the branch the first call made.
    auto again = GitWorktree::create(r.path(), "a1b2c3d4", r.root / "other");
    ASSERT_FALSE(again);
    // rfind with position 0 can match only at index 0, which makes this a starts-with check. The
    // "--" in the command ends git's options, so a path with a leading dash is still taken as a
    // path.
    EXPECT_EQ(again.error().description.rfind("git worktree add -b kestrune/a1b2c3d4 -- ", 0), 0u)
        << again.error().description;
    EXPECT_NE(again.error().description.find("already exists"), std::string::npos);
    // The parent folder is there although git refused, so a failed create can leave a directory
    // behind.
    EXPECT_TRUE(fs::is_directory(r.root / "other"));

    // A checkout given with a trailing slash still names the folder after it.
    auto slashed = GitWorktree::create(r.path() + "/", "e5f6a7b8", r.worktrees);
    ASSERT_TRUE(slashed) << slashed.error().description;
    EXPECT_EQ(*slashed, (r.worktrees / "proj-e5f6a7b8").string());

    // Outside a repository the failure comes from the rev-parse check, before any worktree command
    // is tried.
    auto outside = GitWorktree::create(testing::makeTempDir("plain").string(), "x", r.worktrees);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().description.rfind("git rev-parse --is-inside-work-tree failed: ", 0), 0u);
}

TEST(GitWorktreeTest, RemoveOnlyCleanWorktreesAndTheBranchOnlyWhenAsked) {
    ScratchRepo r;
    // rev-parse --verify exits with an error for a name it cannot resolve, so the success of the
    // run answers whether the branch exists.
    auto branchExists = [&](const std::string& b) { return bool(GitWorktree::run({"rev-parse", "--verify", b}, r.path())); };

    // Both kinds of unsaved work must block the removal. The branch is named for deletion as well,
    // and it has to survive, because deleting it after a refused removal would take the commits
    // from under a live worktree.
    for (const char* dirt : {"untracked", "modified"}) {
        SCOPED_TRACE(dirt);
        const std::string wt = r.worktree(std::string("d-") + dirt);
        if (std::string(dirt) == "untracked") writeFile(fs::path(wt) / "wip.txt", "wip");
        else writeFile(fs::path(wt) / "file.txt", "changed\n");
        EXPECT_FALSE(GitWorktree::remove(r.path(), wt, "kestrune/d-" + std::string(dirt)));
        EXPECT_TRUE(fs::exists(wt));
        EXPECT_TRUE(branchExists("kestrune/d-" + std::string(dirt)));
    }

    // With no branch name given only the folder goes; the commits stay reachable through the
    // branch.
    const std::string keep = r.worktree("keep");
    EXPECT_TRUE(GitWorktree::remove(r.path(), keep, std::nullopt));
    EXPECT_FALSE(fs::exists(keep));
    EXPECT_TRUE(branchExists("kestrune/keep"));

    const std::string gone = r.worktree("gone");
    EXPECT_TRUE(GitWorktree::remove(r.path(), gone, "kestrune/gone"));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_FALSE(branchExists("kestrune/gone"));
}

TEST(GitWorktreeTest, GitNeverPromptsAndAHangingGitIsEnded) {
    ScratchRepo r;
    // An alias that starts with "!" runs in a shell, so it prints the environment git was started
    // with. The value 0 makes git fail instead of asking for credentials on a terminal. Both ways
    // of running git are checked.
    git(r.repo, {"config", "alias.prompting", "!echo prompt=$GIT_TERMINAL_PROMPT"});
    EXPECT_EQ(GitWorktree::run({"prompting"}, r.path()).value(), "prompt=0\n");
    EXPECT_EQ(GitProcess::run({"prompting"}, r.path()).value(), "prompt=0\n");

    // A pager-less git that waits on its input: `hash-object --stdin` reads from /dev/null and
    // ends at once, so the hang is made with an alias to a sleeping shell instead.
    git(r.repo, {"config", "alias.hang", "!sleep 5"});
    // The shell sleeps 5 s and the limit is 200 ms, so a failure with this text can only come from
    // the time limit.
    auto out = GitWorktree::run({"hang"}, r.path(), {0}, std::chrono::milliseconds(200));
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().description.find("git hang failed: no answer within"), std::string::npos)
        << out.error().description;
}

TEST(GitReviewTest, DiffShowsCommittedUncommittedAndUntrackedWork) {
    ScratchRepo r;
    const std::string wt = r.worktree("work");
    // value() also requires success: a worktree without changes gives an empty diff, not an error.
    EXPECT_EQ(GitReview::diff(r.path(), wt).value(), "");
    EXPECT_EQ(GitReview::numstat(r.path(), wt).value(), "");

    // One file for each state work can be in: committed on the branch, changed but not committed,
    // and not yet known to git.
    r.commit(wt, "committed.txt", "c\n", "agent commit");
    writeFile(fs::path(wt) / "file.txt", "one\ntwo\nthree\n");
    writeFile(fs::path(wt) / "-new.txt", "new\n");  // a name git would read as an option without "--"
    // The main checkout moving on is not part of the worktree's diff.
    r.commit(r.repo, "main-only.txt", "m\n", "main moves");

    auto text = GitReview::diff(r.path(), wt);
    ASSERT_TRUE(text) << text.error().description;
    auto files = DiffParser::parse(*text);
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    // Tracked changes come first in path order and untracked files follow, hence "-new.txt" at the
    // end. main-only.txt is absent because the comparison starts where the branch left main;
    // against main's present tip it would show up as deleted.
    EXPECT_EQ(paths, (std::vector<std::string>{"committed.txt", "file.txt", "-new.txt"}));
    EXPECT_EQ(files.back().changeKind, DiffChangeKind::added);
    // The leading newline checks that the untracked part begins on a line of its own and is not
    // glued to the last line of the tracked diff.
    EXPECT_NE(text->find("\ndiff --git a/-new.txt b/-new.txt"), std::string::npos);

    auto stat = GitReview::numstat(r.path(), wt);
    ASSERT_TRUE(stat) << stat.error().description;
    // The columns are lines added, lines deleted and path. file.txt starts as "one, two" and gains
    // "three", hence 1 and 0.
    EXPECT_NE(stat->find("1\t0\tcommitted.txt"), std::string::npos);
    EXPECT_NE(stat->find("1\t0\tfile.txt"), std::string::npos);
    EXPECT_NE(stat->find("-new.txt"), std::string::npos);

    // A missing worktree is an error, so it cannot be mistaken for one without changes.
    EXPECT_FALSE(GitReview::diff(r.path(), (r.root / "missing").string()));
}

// Reading the diff while an agent or a merge writes the worktree must not take index.lock: a
// stale index (a file touched, its content the same) would otherwise be refreshed and written.
TEST(GitReviewTest, ReadingTheDiffNeverWritesTheIndex) {
    ScratchRepo r;
    const std::string wt = r.worktree("reader");
    // In a linked worktree .git is a file and the index lives in the main repository's git
    // directory, so git is asked for the path. Its answer ends in a newline that must go.
    std::string indexPath = git(wt, {"rev-parse", "--git-path", "index"});
    if (!indexPath.empty() && indexPath.back() == '\n') indexPath.pop_back();
    const fs::path index = fs::path(wt) / indexPath;  // absolute for a worktree
    ASSERT_TRUE(fs::exists(index)) << index;
    fs::last_write_time(fs::path(wt) / "file.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
    writeFile(fs::path(wt) / "untracked.txt", "new\n");
    struct stat before {};
    ASSERT_EQ(::stat(index.c_str(), &before), 0);

    for (auto read : {&GitReview::diff, &GitReview::numstat}) {
        auto text = read(r.path(), wt);
        ASSERT_TRUE(text) << text.error().description;
        struct stat after {};
        ASSERT_EQ(::stat(index.c_str(), &after), 0);
        // Git writes a new index beside the old one and renames it into place, so a rewrite shows
        // as another inode. The nanoseconds of the modification time are a second sign.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
    EXPECT_TRUE(GitReview::untrackedFiles(wt));
    struct stat last {};
    ASSERT_EQ(::stat(index.c_str(), &last), 0);
    EXPECT_EQ(last.st_ino, before.st_ino);
}

TEST(GitReviewTest, SquashMergeCommitsLooseWorkAsOneCommitAndCleansUp) {
    ScratchRepo r;
    const std::string wt = r.worktree("sq");
    r.commit(wt, "a.txt", "a\n", "first agent commit");
    writeFile(fs::path(wt) / "file.txt", "one\ntwo\nthree\n");
    writeFile(fs::path(wt) / "untracked.txt", "u\n");

    ASSERT_TRUE(GitReview::squashMergeBack(r.path(), wt, "kestrune/sq", "merge agent work"));
    // The first commit of the repository plus one squash commit: the agent's own commit does not
    // appear separately on main.
    EXPECT_EQ(r.commits(), 2);
    EXPECT_EQ(git(r.repo, {"log", "-1", "--pretty=%s"}), "merge agent work\n");
    EXPECT_EQ(testing::readFile(r.repo / "file.txt"), "one\ntwo\nthree\n");
    EXPECT_TRUE(fs::exists(r.repo / "untracked.txt"));
    EXPECT_FALSE(fs::exists(wt));
    // Git does not regard a squashed branch as merged, so a plain "branch -d" would refuse it; the
    // branch has to be gone all the same.
    EXPECT_FALSE(GitWorktree::run({"rev-parse", "--verify", "kestrune/sq"}, r.path()));
    EXPECT_EQ(git(r.repo, {"status", "--porcelain"}), "");
}

TEST(GitReviewTest, SquashRefusesStagedWorkInTheMainCheckout) {
    struct Case {
        int staged;
        std::string listed;
    };
    // Up to three names are listed and the rest are counted: five staged files give s0, s1, s2 and
    // "+2 more".
    for (const Case& c : {Case{1, "s0.txt"}, Case{3, "s0.txt, s1.txt, s2.txt"}, Case{5, "s0.txt, s1.txt, s2.txt (+2 more)"}}) {
        SCOPED_TRACE(c.staged);
        ScratchRepo r;
        const std::string wt = r.worktree("st");
        writeFile(fs::path(wt) / "x.txt", "x\n");
        for (int i = 0; i < c.staged; ++i) writeFile(r.repo / ("s" + std::to_string(i) + ".txt"), "s\n");
        git(r.repo, {"add", "."});
        // The refusal has to come before the worktree's loose files are committed, otherwise a
        // refused merge would already have changed the branch.
        auto refused = GitReview::squashMergeBack(r.path(), wt, "kestrune/st", "m");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().description, "Staged changes in the main repo would be swept into the squash commit: " +
                                                   c.listed + ". Commit or unstage them first.");
        EXPECT_EQ(r.commits(), 1);
        EXPECT_TRUE(fs::exists(fs::path(wt) / "x.txt"));
        EXPECT_EQ(git(fs::path(wt), {"status", "--porcelain"}), "?? x.txt\n");  // nothing committed in the worktree
    }
}

TEST(GitReviewTest, SquashWithNothingToMergeSaysSoAndKeepsTheWorktree) {
    ScratchRepo r;
    const std::string wt = r.worktree("empty");
    auto result = GitReview::squashMergeBack(r.path(), wt, "kestrune/empty", "m");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().description.find("nothing to merge"), std::string::npos) << result.error().description;
    // An empty squash also ends without a commit, but calling it a conflict would send the user
    // looking for one.
    EXPECT_EQ(result.error().description.find("conflict"), std::string::npos);
    EXPECT_TRUE(fs::exists(wt));
    EXPECT_EQ(r.commits(), 1);
    EXPECT_EQ(git(r.repo, {"status", "--porcelain"}), "");
}

TEST(GitReviewTest, ConflictingSquashRestoresTheMainCheckout) {
    ScratchRepo r;
    const std::string wt = r.worktree("cf");
    // Both sides rewrite the same file after the branch point, so the squash cannot be resolved by
    // git.
    r.commit(wt, "file.txt", "agent\n", "agent");
    r.commit(r.repo, "file.txt", "user\n", "user");
    writeFile(r.repo / "notes.txt", "unstaged user work\n");

    auto result = GitReview::squashMergeBack(r.path(), wt, "kestrune/cf", "m");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description.rfind("Merge failed (likely a conflict); nothing was applied. git merge --squash kestrune/cf failed: ", 0), 0u)
        << result.error().description;
    EXPECT_NE(result.error().description.find("CONFLICT"), std::string::npos);
    EXPECT_EQ(testing::readFile(r.repo / "file.txt"), "user\n");
    // Undoing the failed squash must remove the conflict state without touching the user's
    // untracked file, so notes.txt is the only entry left.
    EXPECT_EQ(git(r.repo, {"status", "--porcelain"}), "?? notes.txt\n");
    EXPECT_EQ(r.commits(), 2);
    EXPECT_TRUE(fs::exists(wt));
    // Worktree and branch both remain, so the work can still be merged after the conflict is dealt
    // with.
    EXPECT_TRUE(GitWorktree::run({"rev-parse", "--verify", "kestrune/cf"}, r.path()));
}

TEST(GitReviewTest, DiscardRemovesDirtyWorktreeAndBranchEvenWhenAlreadyGone) {
    ScratchRepo r;
    const std::string wt = r.worktree("dc");
    writeFile(fs::path(wt) / "file.txt", "discarded\n");
    GitReview::discard(r.path(), wt, "kestrune/dc");
    EXPECT_FALSE(fs::exists(wt));
    EXPECT_FALSE(GitWorktree::run({"rev-parse", "--verify", "kestrune/dc"}, r.path()));
    EXPECT_EQ(testing::readFile(r.repo / "file.txt"), "one\ntwo\n");

    const std::string wt2 = r.worktree("dc2");
    // The folder is removed behind the back of the code while the branch stays. Discard must get
    // past the missing worktree and still delete the branch.
    git(r.repo, {"worktree", "remove", "--", wt2});
    GitReview::discard(r.path(), wt2, "kestrune/dc2");
    EXPECT_FALSE(GitWorktree::run({"rev-parse", "--verify", "kestrune/dc2"}, r.path()));
    EXPECT_EQ(r.commits(), 1);
}

}  // namespace
}  // namespace kestrune
