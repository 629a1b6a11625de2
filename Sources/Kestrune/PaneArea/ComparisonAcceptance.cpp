/*
 * Sorts the losing worktrees of a comparison into those to delete and those to keep, merges the
 * winner and words the messages around it. survey() records what git says about each loser in
 * vectors parallel to plan.loserWorktrees. merge() and keptNotice() read these by the same index,
 * so they must be given the plan that was surveyed. informativeText() works from plain counts
 * instead.
 */
#include "PaneArea/ComparisonAcceptance.h"

#include <algorithm>
#include <filesystem>

#include "PaneArea/PaneGit.h"

namespace kestrune::ComparisonAcceptance {

int Survey::held() const { return int(std::count(holdsWork.begin(), holdsWork.end(), true)); }

int Survey::dirty() const { return int(std::count(uncommitted.begin(), uncommitted.end(), true)); }

Survey survey(const std::string& repo, const Comparison::AcceptPlan& plan) {
    Survey s;
    s.winnerBranch = PaneGit::currentBranch(plan.winnerWorktree);
    s.baseBranch = PaneGit::currentBranch(repo);
    for (const auto& loser : plan.loserWorktrees) {
        auto branch = PaneGit::currentBranch(loser);
        // The two flags exclude each other, because commits are counted only for a worktree that
        // is not dirty. That makes held() minus dirty() the number of losers held for their
        // commits alone.
        const bool dirty = PaneGit::isClean(loser) == false;
        // Commits of its own count as work too: such a branch is kept.
        const bool committed = !dirty && branch && s.baseBranch &&
                               PaneGit::commitsAhead(repo, *s.baseBranch, *branch).value_or(0) > 0;
        s.loserBranches.push_back(branch);
        s.holdsWork.push_back(dirty || committed);
        s.uncommitted.push_back(dirty);
    }
    return s;
}

Merged merge(const std::string& repo, const Comparison::AcceptPlan& plan, const std::string& winnerBranch,
             const std::string& message, const Survey& survey) {
    Merged out;
    auto merged = PaneGit::squashMergeBack(repo, plan.winnerWorktree, winnerBranch, message);
    // Returning here leaves every loser in place, and kept stays empty although nothing was
    // removed.
    if (!merged) {
        out.failure = merged.error().description;
        return out;
    }
    for (size_t i = 0; i < plan.loserWorktrees.size(); ++i) {
        // The order of the tests matters: removeWorktree() runs only for a loser the survey covers
        // and found without work. A loser beyond the survey's end, one holding work and one whose
        // removal fails all end up in kept.
        const bool removed = i < survey.holdsWork.size() && !survey.holdsWork[i] &&
                             PaneGit::removeWorktree(repo, plan.loserWorktrees[i], survey.loserBranches[i]);
        if (!removed) out.kept.push_back(plan.loserWorktrees[i]);
    }
    return out;
}

std::string informativeText(const std::string& winner, const std::string& base, int losers, int dirty, int committed) {
    // Both counts are subtracted, so a worktree must not be in dirty and committed at once. With 3
    // losers, 1 dirty and 1 committed, the text announces 1 deletion.
    std::string info = "Merge " + winner + "'s changes into " + base + ", then delete " +
                       std::to_string(losers - dirty - committed) + " other worktree(s) + branch(es).";
    if (dirty > 0)
        info += "\n\n" + std::to_string(dirty) + " worktree(s) have uncommitted changes and will be kept (not deleted).";
    if (committed > 0)
        info += "\n\n" + std::to_string(committed) + " worktree(s) have commits not in " + base +
                " and will be kept (not deleted).";
    return info;
}

std::optional<std::pair<std::string, std::string>> keptNotice(const std::vector<std::string>& kept,
                                                               const Comparison::AcceptPlan& plan,
                                                               const Survey& survey) {
    std::vector<std::string> still;
    bool anyUncommitted = false, anyCommitted = false;
    for (const auto& k : kept) {
        // A kept worktree may have been removed since the merge; only those still on disk are
        // reported, and with none left there is no notice.
        if (!std::filesystem::exists(k)) continue;
        still.push_back(k);
        // kept holds bare paths, so each is looked up in the plan to find its index in the survey.
        // The conditional picks which of the two flags to set.
        for (size_t i = 0; i < plan.loserWorktrees.size() && i < survey.holdsWork.size(); ++i)
            if (plan.loserWorktrees[i] == k)
                (survey.holdsWork[i] && !survey.uncommitted[i] ? anyCommitted : anyUncommitted) = true;
    }
    if (still.empty()) return std::nullopt;
    std::string paths;
    for (size_t i = 0; i < still.size(); ++i) paths += (i ? "\n" : "") + still[i];
    // One title covers all the kept worktrees, so mixed reasons need the joint wording: one of
    // each kind gives "Kept 2 worktree(s) with uncommitted changes or commits of their own".
    const char* what = anyCommitted && !anyUncommitted ? " worktree(s) with commits of their own"
                       : anyCommitted                  ? " worktree(s) with uncommitted changes or commits of their own"
                                                       : " worktree(s) with uncommitted changes";
    return std::make_pair("Kept " + std::to_string(still.size()) + what, paths);
}

}  // namespace kestrune::ComparisonAcceptance
