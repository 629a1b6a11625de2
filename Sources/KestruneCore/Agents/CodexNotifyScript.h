#pragma once
// codex-notify.sh: Codex runs it with each notification payload; it turns a finished turn of the
// pane's own thread into "done" (its title side request is none) and an approval request into
// "blocked".
#include <string>

namespace kestrune::CodexNotifyScript {

extern const std::string body;

}  // namespace kestrune::CodexNotifyScript
