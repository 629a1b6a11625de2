#pragma once
// codex-notify.sh: Codex runs it with each notification payload; it turns a finished turn into
// "done" and an approval request into "blocked".
#include <string>

namespace kestrune::CodexNotifyScript {

extern const std::string body;

}  // namespace kestrune::CodexNotifyScript
