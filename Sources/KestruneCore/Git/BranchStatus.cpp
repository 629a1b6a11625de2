/*
 * Words a branch's landing state as one line, testing merged first, then commits ahead or a dirty
 * worktree, then neither.
 */
#include "Git/BranchStatus.h"

#include <vector>

namespace kestrune::BranchStatus {

std::string verdict(int64_t ahead, int64_t behind, bool merged, bool dirty) {
    const std::string uncommitted = "uncommitted changes in the worktree";
    if (merged) return dirty ? "merged, but NOT clean — " + uncommitted : "landed — merged into the base branch";
    if (ahead > 0 || dirty) {
        std::string head = "NOT landed";
        if (ahead > 0)
            head += " — " + std::to_string(ahead) + " commit" + (ahead == 1 ? "" : "s") + " ahead of the base";
        // With ahead 1, behind 2 and dirty, the line reads "NOT landed — 1 commit ahead of the
        // base, uncommitted changes in the worktree, 2 behind (refresh before merging)".
        std::vector<std::string> parts{head};
        if (dirty) parts.push_back(uncommitted);
        if (behind > 0) parts.push_back(std::to_string(behind) + " behind (refresh before merging)");
        std::string out;
        for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
        return out;
    }
    // A clean branch with nothing ahead ends here even when behind is above 0.
    return "no commits on this branch yet — nothing to land";
}

}  // namespace kestrune::BranchStatus
