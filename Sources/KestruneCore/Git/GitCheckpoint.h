#pragma once
// Per-pane snapshots of a git working tree: ordinary commits of the whole tree (tracked,
// staged and untracked-but-not-ignored files) reachable only from
// refs/kestrune/ckpt/<pane id>/<sequence>. Capturing never touches the user's index,
// branches, HEAD or files; restoring rewrites the working tree and leaves nothing staged.
// Every call runs git synchronously: callers use a background thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Git/GitProcess.h"
#include "Support/Dates.h"

namespace kestrune::GitCheckpoint {

inline constexpr int retention = 20;
inline constexpr const char* refPrefix = "refs/kestrune/ckpt/";
// Author and committer address of checkpoint commits.
inline constexpr const char* placeholderEmail = "checkpoints@kestrune.invalid";

struct Info {
    std::string ref;
    std::string commit;
    std::string tree;
    Date date;
    std::string subject;
    const std::string& id() const { return ref; }
    bool operator==(const Info&) const = default;
};

using Failure = GitFailure;

bool isGitRepo(const std::string& cwd);
// The new checkpoint, or nothing when nothing was written (not a work tree, tree unchanged
// since the pane's newest checkpoint, or a git failure).
std::optional<Info> capture(const std::string& paneID, const std::string& name, const std::string& cwd);
// Newest first; empty on any failure.
std::vector<Info> list(const std::string& paneID, const std::string& cwd);
// Makes the working tree equal to `tree`, with the index at HEAD, after a safety checkpoint
// "<name> (before restore)". Refuses (false) when that safety checkpoint cannot be taken.
bool restore(const std::string& paneID, const std::string& name, const std::string& cwd, const std::string& tree);
// The same with git's message when it fails.
Result<void, Failure> restoreReporting(const std::string& paneID, const std::string& name, const std::string& cwd,
                                       const std::string& tree);
// Files that differ between `sinceTree` and the working tree now.
std::optional<int64_t> changedFileCount(const std::string& cwd, const std::string& sinceTree);
void deleteAll(const std::string& paneID, const std::string& cwd);

Result<std::string, Failure> git(const std::vector<std::string>& arguments, const std::string& cwd,
                                 const Environment& extraEnvironment = {});

}  // namespace kestrune::GitCheckpoint
