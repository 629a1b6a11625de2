#pragma once
// Accepting the winner of a comparison: what the losers' worktrees hold, the squash merge of the
// winner with the removal of the losers that hold nothing of their own, and what the user is told
// before and after. The git work blocks (the pane area runs it on its pool); the texts are pure.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Git/Comparison.h"

namespace kestrune::ComparisonAcceptance {

struct Survey {
    std::optional<std::string> winnerBranch;
    std::optional<std::string> baseBranch;
    std::vector<std::optional<std::string>> loserBranches;
    std::vector<bool> holdsWork;    // uncommitted changes, or commits of its own
    std::vector<bool> uncommitted;  // of the losers holding work: changes not yet committed
    int held() const;
    int dirty() const;
};

// Blocking: the branches of the winner, the base and each loser, and which losers hold work.
Survey survey(const std::string& repo, const Comparison::AcceptPlan& plan);

struct Merged {
    std::optional<std::string> failure;  // git's reason when the merge failed; nothing else ran
    std::vector<std::string> kept;       // loser worktrees left in place
};
// Blocking: merges the winner's branch with `message`, then removes the losers holding no work.
Merged merge(const std::string& repo, const Comparison::AcceptPlan& plan, const std::string& winnerBranch,
             const std::string& message, const Survey& survey);

// The confirmation's informative text.
std::string informativeText(const std::string& winner, const std::string& base, int losers, int dirty, int committed);

// The alert's title and message after a merge that kept worktrees (those of `kept` that still
// exist), or nothing.
std::optional<std::pair<std::string, std::string>> keptNotice(const std::vector<std::string>& kept,
                                                               const Comparison::AcceptPlan& plan,
                                                               const Survey& survey);

}  // namespace kestrune::ComparisonAcceptance
