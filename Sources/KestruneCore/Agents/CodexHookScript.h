#pragma once
// codex-hook.sh: codex runs it at the lifecycle hooks Kestrune gives a codex pane, with the status
// word of the hook ("running", "blocked", "done") as its argument and the hook's event on its
// standard input; it puts the word into the pane's status file and answers codex nothing. With
// "session" it hands the event, which names the session, over as the pane's session report.
#include <string>

namespace kestrune::CodexHookScript {

extern const std::string body;

}  // namespace kestrune::CodexHookScript
