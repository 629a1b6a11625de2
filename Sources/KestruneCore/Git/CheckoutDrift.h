#pragma once
// Remembers the branch of each workspace's main checkout and notices a switch made while
// agents were running in it; the switch stays outstanding as an attention-roster row.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Workspace/RosterItem.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

class CheckoutDrift {
public:
    struct Drift {
        std::string spaceID;
        std::string spaceName;
        std::string from;
        std::string to;
        bool operator==(const Drift&) const = default;
    };

    std::map<std::string, std::string> lastBranch;  // workspace id -> branch
    std::map<std::string, Drift> outstanding;        // workspace id -> newest unacknowledged drift

    void record(const std::string& spaceID, const std::string& branch);
    // Records `branch`; returns the drift when it changed under running main-checkout agents.
    std::optional<Drift> check(const WorkspaceSpace& space, const std::string& branch);
    void acknowledge(const std::string& spaceID);
    // Row ids are "drift:" and the workspace id.
    std::vector<RosterItem> rows(const std::vector<WorkspaceSpace>& spaces) const;

    bool operator==(const CheckoutDrift&) const = default;
};

}  // namespace kestrune
