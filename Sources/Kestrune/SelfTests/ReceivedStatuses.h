#pragma once
// The statuses a self-test's status centre reports, in order, and their text for failure lines.
#include <string>
#include <utility>
#include <vector>

#include "Workspace/AgentPane.h"

namespace kestrune {

class AgentStatusCenter;

namespace SelfTestSupport {

using ReceivedStatuses = std::vector<std::pair<std::string, AgentPane::Status>>;

// Appends every status the centre reports from now on.
void recordStatuses(AgentStatusCenter& center, ReceivedStatuses& into);
// "[<pane>:<status>, …]"
std::string describe(const ReceivedStatuses& received);

}  // namespace SelfTestSupport
}  // namespace kestrune
