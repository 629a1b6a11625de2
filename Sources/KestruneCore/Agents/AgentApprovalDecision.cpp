#include "Agents/AgentApprovalDecision.h"

#include <nlohmann/json.hpp>

namespace kestrune {

const WireNames<AgentApprovalDecision>& agentApprovalDecisionNames() {
    using D = AgentApprovalDecision;
    static const WireNames<D> names{{{D::allowOnce, "allowOnce"}, {D::allowForSession, "allowForSession"}, {D::deny, "deny"}}};
    return names;
}

Json toJSON(AgentApprovalDecision d) { return std::string(agentApprovalDecisionNames().name(d)); }

}  // namespace kestrune
