/*
 * Runs GitCheckpoint against real scratch repositories. A capture stores the work tree as a commit
 * under refs/kestrune/ckpt/<pane>/<sequence>, and the tests read it back with plain git commands,
 * so they don't depend on GitCheckpoint's own reading code alone. Restore takes the tree of such a
 * checkpoint and first captures the present state as a safety checkpoint. The tests also cover
 * pruning, numbering, odd pane ids, concurrent captures and failures.
 */
#include <thread>

#include <gtest/gtest.h>

#include "Git/GitCheckpoint.h"
#include "GitTestRepo.h"
#include "Support/Log.h"
#include "Support/Unicode.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using testing::GitTestRepo;

// Keeps the order of the list, which is newest first, so comparisons check order as well as
// content.
std::vector<std::string> refsOf(const std::vector<GitCheckpoint::Info>& infos) {
    std::vector<std::string> refs;
    for (const auto& i : infos) refs.push_back(i.ref);
    return refs;
}

// Git ends its output with a newline, which must go before comparing with a bare commit name.
std::string trim(const std::string& s) { return unicode::trimmed(s); }

// Sets up one file of each sort: modified but unstaged, staged, untracked and ignored. The first
// three must be in the checkpoint, the last must not, and the user's index and HEAD must stay as
// they were.
TEST(GitCheckpoint, CaptureSnapshotsTheWholeTreeWithoutTouchingTheIndex) {
    GitTestRepo repo;
    repo.write(".gitignore", "*.log\n");
    repo.write("tracked.txt", "one\n");
    std::string head = repo.commitAll("base");
    repo.write("tracked.txt", "two\n");
    repo.write("staged.txt", "staged\n");
    repo.git({"add", "staged.txt"});
    repo.write("untracked.txt", "new\n");
    repo.write("debug.log", "ignored\n");
    std::string statusBefore = repo.git({"status", "--porcelain"});

    auto info = GitCheckpoint::capture("pane-1", "claude", repo.str());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ref, "refs/kestrune/ckpt/pane-1/000001");
    EXPECT_EQ(info->subject.rfind("claude: ", 0), 0u);
    // The time of capture isn't known here, so the subject is checked by its prefix, its length
    // and the closing Z.
    EXPECT_EQ(info->subject.size(), std::string("claude: 2025-03-04T05:06:07Z").size());
    EXPECT_EQ(info->subject.back(), 'Z');
    EXPECT_EQ(repo.git({"status", "--porcelain"}), statusBefore);
    EXPECT_EQ(trim(repo.git({"rev-parse", "HEAD"})), head);

    auto files = repo.git({"ls-tree", "-r", "--name-only", info->tree});
    EXPECT_EQ(files, ".gitignore\nstaged.txt\ntracked.txt\nuntracked.txt\n");
    EXPECT_EQ(repo.git({"show", info->tree + ":tracked.txt"}), "two\n");
    EXPECT_EQ(trim(repo.git({"rev-parse", info->commit + "^"})), head);
    EXPECT_EQ(trim(repo.git({"log", "-1", "--format=%an <%ae>|%cn", info->commit})),
              "Kestrune <checkpoints@kestrune.invalid>|Kestrune");

    // Nothing changed: no second checkpoint.
    EXPECT_FALSE(GitCheckpoint::capture("pane-1", "claude", repo.str()));
    EXPECT_EQ(GitCheckpoint::list("pane-1", repo.str()), std::vector<GitCheckpoint::Info>{*info});
    std::error_code ec;
    // Looks for leftover temporary files by name prefix. The error code overload yields an empty
    // range instead of throwing if the directory can't be opened.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec))
        EXPECT_EQ(entry.path().filename().string().rfind("krn-ckpt-", 0), std::string::npos) << entry.path();
}

TEST(GitCheckpoint, UnbornBranchGivesARootCommitThenHEADBecomesTheParent) {
    GitTestRepo repo;
    repo.write("a.txt", "a\n");
    auto first = GitCheckpoint::capture("p", "codex", repo.str());
    ASSERT_TRUE(first);
    // With --parents, git prints the commit followed by its parents. Output equal to the commit
    // alone therefore means a root commit.
    EXPECT_EQ(trim(repo.git({"rev-list", "--parents", "-n", "1", first->commit})), first->commit);
    std::string head = repo.commitAll("first");
    repo.write("a.txt", "b\n");
    auto second = GitCheckpoint::capture("p", "codex", repo.str());
    ASSERT_TRUE(second);
    EXPECT_EQ(trim(repo.git({"rev-parse", second->commit + "^"})), head);
}

// Outside a repository each call answers with false, nothing or an empty list. The last call has
// no result to check; it just has to return without throwing.
TEST(GitCheckpoint, NotARepositoryGivesNothing) {
    auto dir = testing::makeTempDir("plain").string();
    EXPECT_FALSE(GitCheckpoint::isGitRepo(dir));
    EXPECT_FALSE(GitCheckpoint::isGitRepo(dir + "/missing"));
    EXPECT_FALSE(GitCheckpoint::capture("p", "x", dir));
    EXPECT_TRUE(GitCheckpoint::list("p", dir).empty());
    EXPECT_EQ(GitCheckpoint::changedFileCount(dir, "abc"), std::nullopt);
    GitCheckpoint::deleteAll("p", dir);
}

TEST(GitCheckpoint, PrunesToTwentyAndKeepsCountingFromTheHighestSequence) {
    GitTestRepo repo;
    repo.write("f.txt", "0\n");
    std::string base = repo.commitAll("base");
    std::string batch;
    char ref[64];
    // Creates the twenty refs directly in one update-ref batch, which is much cheaper than twenty
    // captures. They can share one commit because just their names matter here.
    for (int i = 1; i <= 20; ++i) {
        std::snprintf(ref, sizeof ref, "refs/kestrune/ckpt/p/%06d", i);
        batch += std::string("create ") + ref + " " + base + "\n";
    }
    repo.git({"update-ref", "--stdin"}, false, batch);
    repo.write("f.txt", "1\n");
    auto a = GitCheckpoint::capture("p", "n", repo.str());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ref, "refs/kestrune/ckpt/p/000021");
    auto all = GitCheckpoint::list("p", repo.str());
    ASSERT_EQ(all.size(), 20u);
    EXPECT_EQ(all.front().ref, "refs/kestrune/ckpt/p/000021");
    // The new ref makes twenty-one, so the oldest, 000001, is dropped and 000002 becomes the last
    // entry. The next number comes from the highest sequence, not the count: twenty refs remain,
    // yet the next one is 000022 and not 000021.
    EXPECT_EQ(all.back().ref, "refs/kestrune/ckpt/p/000002");

    repo.write("f.txt", "2\n");
    auto b = GitCheckpoint::capture("p", "n", repo.str());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->ref, "refs/kestrune/ckpt/p/000022");
    EXPECT_EQ(GitCheckpoint::list("p", repo.str()).back().ref, "refs/kestrune/ckpt/p/000003");

    // Panes whose ids are prefixes of each other keep apart; deleting starts over at 1.
    repo.write("f.txt", "3\n");
    ASSERT_TRUE(GitCheckpoint::capture("p1", "n", repo.str()));
    ASSERT_TRUE(GitCheckpoint::capture("p10", "n", repo.str()));
    EXPECT_EQ(refsOf(GitCheckpoint::list("p1", repo.str())), std::vector<std::string>{"refs/kestrune/ckpt/p1/000001"});
    GitCheckpoint::deleteAll("p", repo.str());
    EXPECT_TRUE(GitCheckpoint::list("p", repo.str()).empty());
    EXPECT_EQ(GitCheckpoint::list("p1", repo.str()).size(), 1u);
    // The work tree hasn't changed since the captures above, but this pane has no checkpoint left
    // to compare with, so one is written and numbering restarts.
    EXPECT_EQ(GitCheckpoint::capture("p", "n", repo.str())->ref, "refs/kestrune/ckpt/p/000001");

    // An empty, nested or wildcard pane id would reach other panes' refs.
    GitCheckpoint::deleteAll("", repo.str());
    GitCheckpoint::deleteAll("p*", repo.str());
    // A pattern character in the id must match nothing. Treated as a wildcard, p? would list the
    // checkpoint of p1.
    EXPECT_TRUE(GitCheckpoint::list("p?", repo.str()).empty());
    EXPECT_EQ(GitCheckpoint::list("p1", repo.str()).size(), 1u);
    EXPECT_FALSE(GitCheckpoint::capture("a/b", "n", repo.str()));
}

TEST(GitCheckpoint, ConcurrentCapturesOfOnePaneWriteOneCheckpoint) {
    GitTestRepo repo;
    repo.write("f.txt", "x\n");
    repo.commitAll("base");
    repo.write("f.txt", "y\n");
    std::vector<std::thread> threads;
    // The return values are ignored because which thread wins is open. Whichever comes first
    // writes 000001, and the others must then see an unchanged tree instead of adding 000002.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { GitCheckpoint::capture("p", "n", repo.str()); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(refsOf(GitCheckpoint::list("p", repo.str())), std::vector<std::string>{"refs/kestrune/ckpt/p/000001"});
}

TEST(GitCheckpoint, RestoreRewritesTreeBehindASafetyCheckpoint) {
    GitTestRepo repo;
    repo.write(".gitignore", "*.log\n");
    repo.write("keep.txt", "v1\n");
    std::string head = repo.commitAll("base");
    auto cp = GitCheckpoint::capture("p", "claude", repo.str());
    ASSERT_TRUE(cp);

    // Restoring to the newest checkpoint with nothing changed writes no safety checkpoint.
    EXPECT_TRUE(GitCheckpoint::restore("p", "claude", repo.str(), cp->tree));
    EXPECT_EQ(GitCheckpoint::list("p", repo.str()).size(), 1u);

    repo.write("keep.txt", "v2\n");
    repo.write("extra/new.txt", "junk\n");
    repo.write("build.log", "ignored\n");
    // Counts the edited keep.txt and the new extra/new.txt. The ignored build.log isn't counted,
    // and the restore below leaves it in place.
    EXPECT_EQ(GitCheckpoint::changedFileCount(repo.str(), cp->tree), 2);

    EXPECT_TRUE(GitCheckpoint::restore("p", "claude", repo.str(), cp->tree));
    EXPECT_EQ(repo.read("keep.txt"), "v1\n");
    EXPECT_FALSE(repo.exists("extra/new.txt"));
    EXPECT_TRUE(repo.exists("build.log"));
    EXPECT_EQ(trim(repo.git({"rev-parse", "HEAD"})), head);
    auto all = GitCheckpoint::list("p", repo.str());
    // One entry is the original checkpoint, the other the safety checkpoint taken just before the
    // files were rewritten, which makes the restore itself reversible.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.front().subject.rfind("claude (before restore): ", 0), 0u);
    EXPECT_EQ(GitCheckpoint::changedFileCount(repo.str(), cp->tree), 0);
    // The safety checkpoint holds what was there before.
    EXPECT_EQ(repo.git({"show", all.front().tree + ":extra/new.txt"}), "junk\n");
}

// A restore brings the files back as changes of the working tree: nothing is left staged, and a
// file the checkpoint had untracked is untracked again.
TEST(GitCheckpoint, RestoreLeavesTheIndexAtHead) {
    GitTestRepo repo;
    repo.write("keep.txt", "v1\n");
    repo.commitAll("base");
    repo.write("keep.txt", "v2\n");
    repo.write("notes.txt", "agent notes\n");
    // This tree holds keep.txt at v2 and the untracked notes.txt. Afterwards v3 is staged and the
    // notes are deleted, so the restore has to undo a staged edit and bring a missing file back.
    auto cp = GitCheckpoint::capture("p", "claude", repo.str());
    ASSERT_TRUE(cp);
    repo.write("keep.txt", "v3\n");
    repo.git({"add", "keep.txt"});
    std::filesystem::remove(std::filesystem::path(repo.str()) / "notes.txt");

    ASSERT_TRUE(GitCheckpoint::restore("p", "claude", repo.str(), cp->tree));
    EXPECT_EQ(repo.read("keep.txt"), "v2\n");
    EXPECT_EQ(repo.read("notes.txt"), "agent notes\n");
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " M keep.txt\n?? notes.txt\n");
}

TEST(GitCheckpoint, FailedRestoresAreLoggedAndChangeNothing) {
    std::vector<std::string> lines;
    // The sink refers to a local vector, so it is reset at the end of the test before that vector
    // is destroyed.
    log::setSink([&](const std::string& line) { lines.push_back(line); });
    GitTestRepo repo;
    repo.write("f.txt", "x\n");
    repo.commitAll("base");
    repo.write("f.txt", "edited\n");

    // Has the form of a full object name but names no object in the repository, so the failure
    // comes from git read-tree and not from a check of the argument's form.
    std::string bogus(40, 'f');
    EXPECT_FALSE(GitCheckpoint::restore("p", "n", repo.str(), bogus));
    EXPECT_EQ(repo.read("f.txt"), "edited\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("KRN-CKPT restore failed for p: git read-tree --reset -u --end-of-options " + bogus + " failed: ", 0), 0u)
        << lines[0];

    // No safety checkpoint, no restore.
    lines.clear();
    auto plain = testing::makeTempDir("plain").string();
    // In a directory that isn't a repository the safety capture already fails, and the restore
    // must stop there.
    EXPECT_FALSE(GitCheckpoint::restore("p", "n", plain, bogus));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("safety checkpoint"), std::string::npos);
    log::setSink({});
}

}  // namespace
}  // namespace kestrune
