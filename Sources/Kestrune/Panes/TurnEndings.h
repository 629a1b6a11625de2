#pragma once
// How each agent pane's last turn ended when it did not simply finish: failed (with the
// program's error text) or interrupted. The attention roster and the notices say so in place of
// the last reply; a pane's next turn forgets it. GUI thread only; not kept across restarts.
#include <map>
#include <string>

#include "Agents/AgentDetectionRules.h"

namespace kestrune {

class TurnEndings {
public:
    static TurnEndings& shared();

    void set(const std::string& paneID, TurnEnding ending) { endings_[paneID] = std::move(ending); }
    void clear(const std::string& paneID) { endings_.erase(paneID); }
    const TurnEnding* find(const std::string& paneID) const {
        auto it = endings_.find(paneID);
        return it == endings_.end() ? nullptr : &it->second;
    }
    // "failed: <text>" or "interrupted", for the roster.
    static std::string describe(const TurnEnding& ending);

private:
    std::map<std::string, TurnEnding> endings_;
};

}  // namespace kestrune
