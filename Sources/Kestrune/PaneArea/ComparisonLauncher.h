#pragma once
// Opens a comparison run: one task given to up to four agents, each in a worktree of its own,
// side by side in a new tab. The worktrees are made first (git, off the caller's thread when it
// wants), then the tab and the panes in one change of the state.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Git/GitProcess.h"
#include "Support/Result.h"
#include "Workspace/AgentLaunchProfile.h"

namespace kestrune {

struct WorkspaceState;

namespace ComparisonLauncher {

inline constexpr size_t maxPanes = 4;
inline constexpr size_t tabTitleLimit = 24;

struct CreatedPane {
    std::string id;
    std::string name;
    bool operator==(const CreatedPane&) const = default;
};
struct Launched {
    std::string tabID;
    std::vector<CreatedPane> panes;
};
// One profile with the worktree made for it, or the reason none could be made.
struct Prepared {
    AgentLaunchProfile profile;
    Result<std::string, GitFailure> worktree;
};

// "compare: " and the first 24 characters of the trimmed task, or "task".
std::string tabTitle(const std::string& task);
// Makes the worktrees of the first four profiles (blocking git work).
std::vector<Prepared> prepare(const std::vector<AgentLaunchProfile>& profiles, const std::string& repoPath);
// Adds the tab and one pane per prepared profile whose worktree exists; the others are skipped.
// A pane whose entry of `models` is not empty runs its profile with that model.
Launched open(const std::string& task, const std::vector<Prepared>& prepared, WorkspaceState& state,
              const std::vector<std::string>& models = {});
// prepare, then open.
Launched launch(const std::string& task, const std::vector<AgentLaunchProfile>& profiles, const std::string& repoPath,
                WorkspaceState& state);

}  // namespace ComparisonLauncher
}  // namespace kestrune
