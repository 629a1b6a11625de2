#include "Agents/ApprovalHookScript.h"

#include "Support/JSON.h"
#include "Workspace/ShellQuoting.h"

namespace kestrune::ApprovalHookScript {

namespace {

// Claude reads a decision only from the JSON a hook prints: a bare exit 0 is no answer, and in
// print mode no answer is a refusal. Anything but a decision from the client exits 2, which
// claude takes as a block.
constexpr std::string_view kBody = R"SCRIPT(
[ -x "$cli" ] || cli=$(command -v kestrune) || exit 2
[ -n "${KESTRUNE_PANE_ID:-}" ] || exit 2
answer=$("$cli" __approve 2>/dev/null) || exit 2
case $answer in
  "{"*) printf '%s\n' "$answer"; exit 0 ;;
esac
exit 2
)SCRIPT";

}  // namespace

std::string answer(AgentApprovalDecision decision, const std::string& user) {
    const bool allowed = decision != AgentApprovalDecision::deny;
    const std::string reason = std::string(allowed ? "Allowed" : "Denied") + " in Kestrune by " + user;
    Json output = {{"hookEventName", "PreToolUse"},
                   {"permissionDecision", allowed ? "allow" : "deny"},
                   {"permissionDecisionReason", reason}};
    return encodeJSON(Json{{"hookSpecificOutput", output}});
}

std::string body(std::string_view client) {
    return "#!/bin/bash\n# Kestrune approval hook: asks the application before a tool runs. Never fails open.\ncli=" +
           shellQuoted(client) + std::string(kBody);
}

}  // namespace kestrune::ApprovalHookScript
