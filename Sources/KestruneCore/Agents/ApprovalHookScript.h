#pragma once
// approve.sh: run by Claude before each tool call in an ask-mode chat pane. It asks the
// application over the automation socket and exits 0 (allow) or 2 (deny); every failure denies.
#include <string>

namespace kestrune::ApprovalHookScript {

extern const std::string body;

}  // namespace kestrune::ApprovalHookScript
