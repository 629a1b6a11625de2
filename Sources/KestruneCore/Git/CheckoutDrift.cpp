/*
 * Keeps two maps keyed by workspace id: the branch last seen, and the newest switch seen while
 * agents blocked the checkout. check compares with the first and fills the second, rows turns the
 * second into roster items, and acknowledge drops an entry. A branch passed to record is stored
 * without comparison, so it raises no drift.
 */
#include "Git/CheckoutDrift.h"

#include "Git/CheckoutGuard.h"

namespace kestrune {

void CheckoutDrift::record(const std::string& spaceID, const std::string& branch) { lastBranch[spaceID] = branch; }

std::optional<CheckoutDrift::Drift> CheckoutDrift::check(const WorkspaceSpace& space, const std::string& branch) {
    std::optional<Drift> drift;
    auto it = lastBranch.find(space.id);
    // A workspace seen for the first time has no entry and gives no drift.
    if (it != lastBranch.end() && it->second != branch && !CheckoutGuard::blockers(space).empty()) {
        drift = Drift{space.id, space.name, it->second, branch};
        outstanding[space.id] = *drift;
    }
    // Stored with or without a drift, so one switch is returned once.
    lastBranch[space.id] = branch;
    return drift;
}

void CheckoutDrift::acknowledge(const std::string& spaceID) { outstanding.erase(spaceID); }

std::vector<RosterItem> CheckoutDrift::rows(const std::vector<WorkspaceSpace>& spaces) const {
    std::vector<RosterItem> items;
    for (const auto& space : spaces) {
        auto it = outstanding.find(space.id);
        if (it == outstanding.end()) continue;
        auto blockers = CheckoutGuard::blockers(space);
        std::string names;
        for (const auto& b : blockers) names += (names.empty() ? "" : ", ") + b.name;
        // The agents may have ended since the switch; the row stays and reads "while agents are
        // running".
        if (blockers.empty()) names = "agents";
        std::string activity = "the main checkout switched from " + it->second.from + " to " + it->second.to + " while " +
                               names + " " + (blockers.size() == 1 ? "is" : "are") + " running";
        const WorkspaceTab* first = space.tabs.empty() ? nullptr : &space.tabs.front();
        items.push_back(RosterItem{"drift:" + space.id, first ? first->id : "", first ? first->name : "", space.id, space.name,
                                   space.name, AgentPane::Status::blocked, activity, true});
    }
    return items;
}

}  // namespace kestrune
