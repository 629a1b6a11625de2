/*
 * Takes one scratch repository through a merged worktree and then a discarded one, checking files
 * and history after each. The order matters, because the file text and commit count left by the
 * merge are the baseline that the discard must not change. GitScenario::run is handed the scenario
 * and the failure reporter.
 */
#include "SelfTests/DiffSelfTest.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Git/DiffParser.h"
#include "Review/GitReview.h"
#include "SelfTests/GitScenario.h"
#include "SelfTests/SelfTestSupport.h"
#include "Support/Unicode.h"

namespace kestrune::DiffSelfTest {

namespace {

namespace fs = std::filesystem;

using GitScenario::initRepository;
using GitScenario::need;
using GitScenario::read;
using GitScenario::write;

const char* kindName(DiffChangeKind kind) {
    switch (kind) {
    case DiffChangeKind::added: return "added";
    case DiffChangeKind::modified: return "modified";
    case DiffChangeKind::deleted: return "deleted";
    // Renamed leaves the switch and reaches the final return, so the function returns a value on
    // every path without a default case.
    case DiffChangeKind::renamed: break;
    }
    return "renamed";
}

// For failure messages, for example "[file.txt (modified, +1), new.txt (added, +1)]"; an empty
// list gives "[]".
std::string rendered(const std::vector<DiffFile>& files) {
    std::string text = "[";
    for (size_t i = 0; i < files.size(); ++i)
        text += (i ? ", " : "") + files[i].path + " (" + kindName(files[i].changeKind) + ", +" +
                std::to_string(files[i].additions()) + ")";
    return text + "]";
}

int fail(const std::string& reason) { return SelfTestSupport::failWith("diff self-test failed: " + reason); }

int scenario(const fs::path& root) {
    const fs::path repo = root / "repo";
    const fs::path worktrees = root / "worktrees";
    initRepository(repo, "file.txt", "one\ntwo\n");
    const std::string r = repo.string();

    const std::string wt = need(GitWorktree::create(r, "diff", worktrees));
    // Nothing here commits these edits, so both the diff and the merge have to pick up uncommitted
    // work.
    write(fs::path(wt) / "file.txt", "one\ntwo\nthree\n");
    write(fs::path(wt) / "new.txt", "new\n");

    auto parsed = DiffParser::parse(need(GitReview::diff(r, wt)));
    bool fileAddition = false, newAdded = false;
    // Looks for the two expected entries wherever they stand, so the parser's file order does not
    // matter.
    for (const auto& f : parsed) {
        if (f.path == "file.txt" && f.additions() >= 1) fileAddition = true;
        if (f.path == "new.txt" && f.changeKind == DiffChangeKind::added) newAdded = true;
    }
    if (!fileAddition) return fail("expected file.txt addition, got " + rendered(parsed));
    if (!newAdded) return fail("expected untracked new.txt addition, got " + rendered(parsed));

    need(GitReview::squashMergeBack(r, wt, "kestrune/diff", "merge agent work"));
    const std::string merged = read(repo / "file.txt");
    if (merged.find("three") == std::string::npos) return fail("merge did not apply agent change");
    // Git ends its output with a newline, hence the trimming. The initial commit plus one squash
    // commit makes 2; keeping a separate agent commit and adding a merge commit would make 3.
    const std::string count = unicode::trimmed(need(GitWorktree::run({"rev-list", "--count", "HEAD"}, r)));
    if (count != "2") return fail("expected one squash commit, got " + count + " commits");
    const std::string subject = unicode::trimmed(need(GitWorktree::run({"log", "-1", "--pretty=%s"}, r)));
    if (subject != "merge agent work") return fail("unexpected squash commit message " + subject);
    if (fs::exists(wt)) return fail("worktree not removed after merge");

    // This worktree is created after the merge and under another name, so the first worktree's
    // removal does not affect it.
    const std::string wt2 = need(GitWorktree::create(r, "discard", worktrees));
    write(fs::path(wt2) / "file.txt", "discarded\n");
    // The outcome is judged by the three checks below: the folder is gone, the main file still has
    // its merged text, and the commit count is unchanged.
    GitReview::discard(r, wt2, "kestrune/discard");
    if (fs::exists(wt2)) return fail("discard did not remove worktree");
    if (read(repo / "file.txt") != merged) return fail("discard changed the main repo");
    const std::string after = unicode::trimmed(need(GitWorktree::run({"rev-list", "--count", "HEAD"}, r)));
    if (after != count) return fail("discard changed commit count to " + after);

    std::printf("diff self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int32_t run() { return GitScenario::run("diff", scenario, fail); }

}  // namespace kestrune::DiffSelfTest
