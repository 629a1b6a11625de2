#include "Agents/AgentApprovalDecision.h"

namespace kestrune {

const WireNames<AgentApprovalDecision>& agentApprovalDecisionNames() {
    using D = AgentApprovalDecision;
    static const WireNames<D> names{{{D::allowOnce, "allowOnce"}, {D::allowForSession, "allowForSession"}, {D::deny, "deny"}}};
    return names;
}

}  // namespace kestrune
