#pragma once
// approve.sh: run by Claude before each tool call in an ask-mode chat pane. It asks the
// application over the automation socket and exits 0 (allow) or 2 (deny); every failure denies.
#include <string>
#include <string_view>

namespace kestrune::ApprovalHookScript {

// `client`: the kestrune client that asks; when it is not there, the one on PATH.
std::string body(std::string_view client);

}  // namespace kestrune::ApprovalHookScript
