#pragma once
// approve.sh: run by Claude before each tool call in an ask-mode chat pane. It asks the
// application over the automation socket and prints the answer as claude reads it, a JSON
// decision of allow or deny with its reason; every failure exits 2, which blocks the call.
#include <string>
#include <string_view>

#include "Agents/AgentApprovalDecision.h"

namespace kestrune::ApprovalHookScript {

// `client`: the kestrune client that asks; when it is not there, the one on PATH.
std::string body(std::string_view client);

// What the hook prints for a decision: PreToolUse's permissionDecision ("allow" or "deny") and a
// reason naming the user who answered.
std::string answer(AgentApprovalDecision decision, const std::string& user);

}  // namespace kestrune::ApprovalHookScript
