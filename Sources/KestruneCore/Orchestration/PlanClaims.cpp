/*
 * Keeps a mutex-guarded table of plan tasks and the panes that claimed them; each method after
 * shared() locks for its whole body.
 */
#include "Orchestration/PlanClaims.h"

namespace kestrune {

PlanClaims& PlanClaims::shared() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static PlanClaims* claims = new PlanClaims();
    return *claims;
}

void PlanClaims::claim(const std::string& plan, int64_t task, const std::string& paneID,
                       std::optional<std::string> paneName, std::optional<std::string> branch, Date at) {
    std::lock_guard lock(queue_);
    byPlan_[plan][task] = Claim{task, paneID, std::move(paneName), std::move(branch), at};
}

std::map<int64_t, PlanClaims::Claim> PlanClaims::claims(const std::string& plan) {
    std::lock_guard lock(queue_);
    auto it = byPlan_.find(plan);
    return it == byPlan_.end() ? std::map<int64_t, Claim>{} : it->second;
}

void PlanClaims::release(const std::string& paneID) {
    std::lock_guard lock(queue_);
    for (auto it = byPlan_.begin(); it != byPlan_.end();) {
        std::erase_if(it->second, [&](const auto& entry) { return entry.second.paneID == paneID; });
        // erase returns the next iterator, which keeps the walk valid while emptied plans are
        // dropped.
        it = it->second.empty() ? byPlan_.erase(it) : std::next(it);
    }
}

void PlanClaims::removeAll() {
    std::lock_guard lock(queue_);
    byPlan_.clear();
}

}  // namespace kestrune
