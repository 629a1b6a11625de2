/*
 * Takes, lists, restores and deletes snapshots of a pane's working tree by running git commands. A
 * capture turns the files into a tree through a throwaway index, wraps the tree in a commit and
 * points a numbered ref at it, then drops the oldest refs beyond the retention limit. The refs are
 * the only record, so list reads them back from git each time. capture, restoreReporting and
 * deleteAll take the pane's lock, while the helpers they call, list among them, do not lock and
 * rely on them for it.
 */
#include "Git/GitCheckpoint.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "Support/Log.h"
#include "Support/Paths.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"

namespace kestrune::GitCheckpoint {

namespace {

// A pane id becomes one ref component and a for-each-ref pattern; an empty one, a "/" or a
// glob character would reach the refs of other panes (or all of them).
bool usablePaneID(const std::string& paneID) {
    return !paneID.empty() && paneID.find_first_of("/*?[\\") == std::string::npos;
}

// There is no trailing slash because for-each-ref matches whole path components: the pattern for
// pane "p1" finds p1/000001 but not p12/000001.
std::string paneRefs(const std::string& paneID) { return std::string(refPrefix) + paneID; }

// Captures, restores and deletions of one pane take turns, so two captures never compute the
// same sequence number.
std::unique_lock<std::mutex> lockPane(const std::string& paneID, const std::string& cwd) {
    static std::mutex tableMutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> table;
    std::shared_ptr<std::mutex> m;
    {
        std::lock_guard guard(tableMutex);
        // The zero byte keeps pairs apart that would otherwise join to the same key, such as "a"
        // with "bc" and "ab" with "c".
        auto& slot = table[cwd + '\0' + paneID];
        if (!slot) slot = std::make_shared<std::mutex>();
        m = slot;
    }
    // Waiting happens after the table's mutex is released, so a slow capture in one pane does not
    // hold up the others. Entries are never removed from the table, which keeps the mutex alive
    // for as long as the returned lock refers to it.
    return std::unique_lock<std::mutex>(*m);
}

// Accepts the text only if all of it is a number: "000012" gives 12, while "12a" and empty text
// give nothing.
std::optional<int64_t> readInteger(std::string_view text) {
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<double> readDouble(std::string_view text) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The pieces are views into `text`, which must outlive them. Splitting "a//b" at '/' gives "a" and
// "b" with dropEmpty, and "a", "" and "b" without it.
std::vector<std::string_view> split(std::string_view text, char separator, bool dropEmpty) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!dropEmpty || !piece.empty()) pieces.push_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::optional<std::string> snapshotTree(const std::string& cwd) {
    if (!isGitRepo(cwd)) return std::nullopt;
    // The unique name keeps simultaneous snapshots apart. Pointing GIT_INDEX_FILE at it makes `add
    // -A` stage into this file and leaves the user's index as it was.
    auto index = paths::temporaryDirectory() / ("krn-ckpt-" + uuid::make() + ".index");
    Environment env{{"GIT_INDEX_FILE", index.string()}};
    std::optional<std::string> tree;
    if (git({"add", "-A"}, cwd, env)) {
        if (auto out = git({"write-tree"}, cwd, env)) tree = unicode::trimmed(*out);
    }
    std::error_code ec;
    // The error_code overload does not throw, so a failed removal cannot lose the tree already
    // written.
    std::filesystem::remove(index, ec);
    return tree;
}

// commit-tree only creates an object and moves no branch. In a repository without commits the
// checkpoint gets no parent. The identity comes from the environment, so this works even where the
// user has configured none.
std::optional<std::string> commit(const std::string& tree, const std::string& subject, const std::string& cwd) {
    bool hasHead = git({"rev-parse", "--verify", "-q", "HEAD"}, cwd).has_value();
    std::vector<std::string> args{"commit-tree", tree, "-m", subject};
    if (hasHead) {
        args.push_back("-p");
        args.push_back("HEAD");
    }
    Environment env{{"GIT_AUTHOR_NAME", "Kestrune"},
                    {"GIT_AUTHOR_EMAIL", placeholderEmail},
                    {"GIT_COMMITTER_NAME", "Kestrune"},
                    {"GIT_COMMITTER_EMAIL", placeholderEmail}};
    auto out = git(args, cwd, env);
    if (!out) return std::nullopt;
    return unicode::trimmed(*out);
}

// Goes by the highest existing number, not by the count: refs 000003 and 000005 give 6. Without
// any refs the sequence starts at 1.
int64_t nextSeq(const std::string& paneID, const std::string& cwd) {
    int64_t highest = 0;
    bool any = false;
    for (const auto& info : list(paneID, cwd)) {
        auto pieces = split(info.ref, '/', true);
        if (pieces.empty()) continue;
        if (auto n = readInteger(pieces.back())) {
            if (!any || *n > highest) highest = *n;
            any = true;
        }
    }
    return any ? highest + 1 : 1;
}

void prune(const std::string& paneID, const std::string& cwd) {
    auto all = list(paneID, cwd);
    // The list is newest first, so with 23 checkpoints the entries at 20, 21 and 22, the oldest,
    // are deleted. A failed deletion is ignored, and the next prune meets that ref again.
    for (size_t i = retention; i < all.size(); ++i) (void)git({"update-ref", "-d", all[i].ref}, cwd);
}

// `unchanged` is kept apart from `failed` because a restore may go ahead after the first but not
// after the second.
enum class CaptureOutcome { written, unchanged, failed };

// The caller must already hold the pane's lock. restoreReporting calls this instead of capture,
// which would try to take the same non-recursive mutex again.
CaptureOutcome captureLocked(const std::string& paneID, const std::string& name, const std::string& cwd,
                             std::optional<Info>& written) {
    if (!usablePaneID(paneID)) return CaptureOutcome::failed;
    auto tree = snapshotTree(cwd);
    if (!tree) return CaptureOutcome::failed;
    auto existing = list(paneID, cwd);
    // Only the newest checkpoint is compared, so returning to an older state still writes a new
    // one.
    if (!existing.empty() && existing.front().tree == *tree) return CaptureOutcome::unchanged;
    std::string subject = name + ": " + dates::iso8601(dates::now());
    auto commitName = commit(*tree, subject, cwd);
    if (!commitName) return CaptureOutcome::failed;
    char seq[32];
    // Zero padding makes the order by ref name equal the numeric order, with 000009 before 000010.
    // That holds up to 999999.
    std::snprintf(seq, sizeof seq, "%06lld", static_cast<long long>(nextSeq(paneID, cwd)));
    std::string ref = paneRefs(paneID) + "/" + seq;
    // The empty old value makes git refuse to replace a checkpoint that already exists.
    if (!git({"update-ref", ref, *commitName, ""}, cwd)) return CaptureOutcome::failed;
    prune(paneID, cwd);
    // The checkpoint is read back so that the Info carries the date and tree git recorded.
    for (auto& info : list(paneID, cwd)) {
        if (info.ref == ref) {
            written = std::move(info);
            return CaptureOutcome::written;
        }
    }
    return CaptureOutcome::failed;
}

}  // namespace

Result<std::string, Failure> git(const std::vector<std::string>& arguments, const std::string& cwd,
                                 const Environment& extraEnvironment) {
    return GitProcess::run(arguments, cwd, extraEnvironment);
}

// The output has to be checked as well as the exit status: inside the .git directory the command
// succeeds but prints "false".
bool isGitRepo(const std::string& cwd) {
    auto out = git({"rev-parse", "--is-inside-work-tree"}, cwd);
    return out && unicode::trimmed(*out) == "true";
}

std::optional<Info> capture(const std::string& paneID, const std::string& name, const std::string& cwd) {
    auto lock = lockPane(paneID, cwd);
    std::optional<Info> written;
    captureLocked(paneID, name, cwd, written);
    return written;
}

std::vector<Info> list(const std::string& paneID, const std::string& cwd) {
    if (!usablePaneID(paneID)) return {};
    auto out = git({"for-each-ref", "--sort=-refname",
                    "--format=%(refname)%00%(objectname)%00%(creatordate:unix)%00%(tree)%00%(contents:subject)",
                    paneRefs(paneID)},
                   cwd);
    if (!out) return {};
    std::vector<Info> result;
    for (auto line : split(*out, '\n', true)) {
        // Empty fields are kept so that a missing subject does not change the field count. The
        // zero bytes from the format cannot occur within a field.
        auto fields = split(line, '\0', false);
        if (fields.size() < 5) continue;
        auto seconds = readDouble(fields[2]);
        if (!seconds) continue;
        // Info takes the tree before the date, while the format prints the date first, hence index
        // 3 ahead of index 2.
        result.push_back(Info{std::string(fields[0]), std::string(fields[1]), std::string(fields[3]),
                              dates::fromUnixSeconds(*seconds), unicode::trimmed(fields[4])});
    }
    return result;
}

Result<void, Failure> restoreReporting(const std::string& paneID, const std::string& name, const std::string& cwd,
                                       const std::string& tree) {
    auto lock = lockPane(paneID, cwd);
    std::optional<Info> safety;
    // An unchanged tree passes, since the pane's newest checkpoint already holds the current
    // files.
    if (captureLocked(paneID, name + " (before restore)", cwd, safety) == CaptureOutcome::failed) {
        log::tagged("KRN-CKPT", "restore failed for " + paneID + ": the safety checkpoint could not be taken");
        return unexpected(Failure{"the safety checkpoint could not be taken"});
    }
    // `--end-of-options` stops a tree argument that begins with a dash from being read as an
    // option.
    auto readTree = git({"read-tree", "--reset", "-u", "--end-of-options", tree}, cwd);
    if (!readTree) {
        log::tagged("KRN-CKPT", "restore failed for " + paneID + ": " + readTree.error().description);
        return unexpected(readTree.error());
    }
    // This must run between read-tree and reset. While the index still holds the checkpoint, its
    // files count as tracked and survive, even those HEAD does not have. After the reset they
    // would be untracked and deleted. Without -x, ignored files stay.
    auto clean = git({"clean", "-fd"}, cwd);
    if (!clean) {
        log::tagged("KRN-CKPT", "restore failed for " + paneID + ": " + clean.error().description);
        return unexpected(clean.error());
    }
    // read-tree left the checkpoint in the index: the files come back as changes, nothing staged.
    auto unstage = git({"reset", "-q"}, cwd);
    if (!unstage) {
        log::tagged("KRN-CKPT", "restore failed for " + paneID + ": " + unstage.error().description);
        return unexpected(unstage.error());
    }
    return {};
}

bool restore(const std::string& paneID, const std::string& name, const std::string& cwd, const std::string& tree) {
    return restoreReporting(paneID, name, cwd, tree).has_value();
}

std::optional<int64_t> changedFileCount(const std::string& cwd, const std::string& sinceTree) {
    auto tree = snapshotTree(cwd);
    if (!tree) return std::nullopt;
    // Equal tree hashes mean equal content, so no diff is needed.
    if (*tree == sinceTree) return 0;
    auto out = git({"diff", "--shortstat", "--end-of-options", sinceTree, *tree}, cwd);
    if (!out) return std::nullopt;
    std::string trimmed = unicode::trimmed(*out);
    // The count is the first word of the summary: "3 files changed, 10 insertions(+)" gives 3.
    // Empty output means no differences, and text without a leading number gives nothing.
    auto pieces = split(trimmed, ' ', true);
    if (!pieces.empty()) {
        if (auto n = readInteger(pieces.front())) return *n;
    }
    if (trimmed.empty()) return 0;
    return std::nullopt;
}

void deleteAll(const std::string& paneID, const std::string& cwd) {
    auto lock = lockPane(paneID, cwd);
    for (const auto& info : list(paneID, cwd)) (void)git({"update-ref", "-d", info.ref}, cwd);
}

}  // namespace kestrune::GitCheckpoint
