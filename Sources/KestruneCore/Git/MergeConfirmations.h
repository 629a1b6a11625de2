#pragma once
// Merges that agents ask for wait here, one per pane, until the user approves or declines
// them or their deadline passes. A plain value: the caller polls it.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Support/Dates.h"
#include "Workspace/RosterItem.h"
#include "Workspace/WorkspaceSpace.h"

namespace kestrune {

class MergeConfirmations {
public:
    enum class Decision { pending, approved, declined };
    enum class Outcome { merge, declined, timedOut };

    struct Pending {
        std::string paneID;
        std::string branch;
        std::string target;
        std::string message;
        std::string workspace;      // the workspace's name
        std::string orchestration;  // the orchestration's display name, or empty
        Date deadline;
        Decision decision = Decision::pending;

        const std::string& id() const { return paneID; }
        // "workspace › orchestration", leaving out the empty ones.
        std::string provenance() const;
        bool operator==(const Pending&) const = default;
    };

    struct Origin {
        std::string workspace;
        std::string orchestration;
        bool operator==(const Origin&) const = default;
    };

    std::map<std::string, Pending> pending;

    // The workspace name and orchestration of the pane (or of its source pane's tab).
    static std::optional<Origin> origin(const std::string& paneID, const std::vector<WorkspaceSpace>& spaces);

    // False, changing nothing, while the pane already has a request.
    bool begin(const std::string& paneID, const std::string& branch, const std::string& target, const std::string& message,
               const std::string& workspace, const std::string& orchestration, Date deadline);
    void approve(const std::string& paneID);
    void decline(const std::string& paneID);
    std::optional<Pending> clear(const std::string& paneID);
    // A decision holds whatever the time; an undecided request times out at its deadline.
    std::optional<Outcome> outcome(const std::string& paneID, Date now) const;
    // One blocked row per request whose pane still exists, in pane-id order.
    std::vector<RosterItem> rows(const std::vector<WorkspaceSpace>& spaces) const;

    bool operator==(const MergeConfirmations&) const = default;
};

}  // namespace kestrune
