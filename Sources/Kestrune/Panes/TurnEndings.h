#pragma once
// How each agent pane's last turn ended when it did not simply finish: failed (with the
// program's error text) or interrupted. The attention roster, the notices and the status that
// callers read say so in place of the last reply; a pane's next turn forgets it. Set on the GUI
// thread before the pane's status is applied, read from any thread; not kept across restarts.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Agents/AgentDetectionRules.h"

namespace kestrune {

class TurnEndings {
public:
    static TurnEndings& shared();

    void set(const std::string& paneID, TurnEnding ending) {
        std::lock_guard lock(mutex_);
        endings_[paneID] = std::move(ending);
    }
    void clear(const std::string& paneID) {
        std::lock_guard lock(mutex_);
        endings_.erase(paneID);
    }
    std::optional<TurnEnding> find(const std::string& paneID) const {
        std::lock_guard lock(mutex_);
        auto it = endings_.find(paneID);
        if (it == endings_.end()) return std::nullopt;
        return it->second;
    }
    // "failed: <text>" or "interrupted", for the roster.
    static std::string describe(const TurnEnding& ending);
    // Why the pane's last turn failed, for callers of its status; nothing when it did not.
    std::optional<std::string> failureReason(const std::string& paneID) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, TurnEnding> endings_;
};

}  // namespace kestrune
