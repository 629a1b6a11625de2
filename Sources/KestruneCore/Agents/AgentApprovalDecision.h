#pragma once
#include "Support/JSON.h"

namespace kestrune {

// The answer to a tool-approval request.
enum class AgentApprovalDecision { allowOnce, allowForSession, deny };

const WireNames<AgentApprovalDecision>& agentApprovalDecisionNames();
inline Json toJSON(AgentApprovalDecision d) { return std::string(agentApprovalDecisionNames().name(d)); }
inline bool fromJSON(const Json& j, AgentApprovalDecision& d, const JsonPath& path) {
    return agentApprovalDecisionNames().read(j, d, path);
}

}  // namespace kestrune
