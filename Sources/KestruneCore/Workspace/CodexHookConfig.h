#pragma once
// codex's lifecycle hooks for a pane: its session started (its session report), a turn submitted
// (running), an approval asked (blocked) and the pane's own turn ended (done) each run the status
// hook script. They are handed to codex on its command line, with the trust codex wants for a
// hook before it runs one: the digest of exactly these hooks, so nothing else (a hook of the
// user's or a repository's) is trusted by it.
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::CodexHookConfig {

struct Hook {
    std::string event;   // codex's event name, "UserPromptSubmit"
    std::string status;  // the status word the script writes, or "session": the session report
};
const std::vector<Hook>& hooks();

// What codex keeps as the trust of one command hook: "sha256:" and the digest of the hook's
// canonical form (event, handler fields in key order, no blanks).
std::string trustHash(std::string_view event, const std::string& command, int timeoutSeconds);

// The shell words ("-c '...'" pairs joined by spaces) that give codex the hooks running
// `scriptPath` and trust them for this launch only; nothing is written to codex's files.
std::string configArguments(const std::string& scriptPath);

}  // namespace kestrune::CodexHookConfig
