/*
 * Turns one task and a list of agent profiles into a tab of panes. prepare() does the git work and
 * keeps a failed worktree as an entry of its result, so positions still match the profiles. open()
 * then changes the workspace state, giving all panes of the run one fresh group id. launch() does
 * both in turn on the caller's thread.
 */
#include "PaneArea/ComparisonLauncher.h"

#include "Orchestration/TransientLaunchProfiles.h"
#include "PaneArea/PaneGit.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"
#include "Workspace/WorkspaceState.h"

namespace kestrune::ComparisonLauncher {

std::string tabTitle(const std::string& task) {
    std::string trimmed = unicode::trimmed(task);
    if (trimmed.empty()) return "compare: task";
    return "compare: " + unicode::graphemePrefix(trimmed, tabTitleLimit);
}

std::vector<Prepared> prepare(const std::vector<AgentLaunchProfile>& profiles, const std::string& repoPath) {
    std::vector<Prepared> out;
    for (size_t i = 0; i < profiles.size() && i < maxPanes; ++i)
        out.push_back({profiles[i], PaneGit::createWorktree(repoPath, PaneGit::newSlug(), PaneGit::worktreesRoot())});
    return out;
}

Launched open(const std::string& task, const std::vector<Prepared>& prepared, WorkspaceState& state,
              const std::vector<std::string>& models) {
    std::string trimmed = unicode::trimmed(task);
    std::string groupID = uuid::make();
    Launched launched;
    // The tab is added and selected before any worktree is checked, so if all of them failed the
    // caller gets a tab ID with an empty pane list.
    launched.tabID = state.addTab(tabTitle(task));
    state.selectTab(launched.tabID);
    for (size_t i = 0; i < prepared.size(); ++i) {
        const Prepared& p = prepared[i];
        // Skipping does not shift the index: when entry 0 failed, entry 1 still takes models[1].
        if (!p.worktree) continue;
        const std::string model = i < models.size() ? models[i] : std::string();
        AgentLaunchProfile profile = model.empty() ? p.profile : mintModelProfile(state, p.profile, model, "compare", false, {});
        WorkspaceState::ProfilePaneOptions options;
        options.autoStart = true;
        options.worktreePath = *p.worktree;
        if (!trimmed.empty()) options.taskSummary = trimmed;
        options.tabID = launched.tabID;
        // The name comes from the original profile even when a minted one runs.
        options.name = p.profile.name;
        options.comparisonGroupID = groupID;
        std::string id = state.addAgentPane(profile, options);
        launched.panes.push_back({id, p.profile.name});
    }
    return launched;
}

Launched launch(const std::string& task, const std::vector<AgentLaunchProfile>& profiles, const std::string& repoPath,
                WorkspaceState& state) {
    return open(task, prepare(profiles, repoPath), state);
}

}  // namespace kestrune::ComparisonLauncher
