#pragma once
#include "Support/JSON.h"

namespace kestrune {

// The answer to a tool-approval request.
enum class AgentApprovalDecision { allowOnce, allowForSession, deny };

const WireNames<AgentApprovalDecision>& agentApprovalDecisionNames();
Json toJSON(AgentApprovalDecision d);
inline bool fromJSON(const Json& j, AgentApprovalDecision& d, const JsonPath& path) {
    return agentApprovalDecisionNames().read(j, d, path);
}

}  // namespace kestrune
