#pragma once
// The variables a claude session sets for the programs it starts, naming that session: an app or
// a daemon started from inside claude passes none of them on, or a claude in a pane would take
// itself for a part of that session. The user's own settings (CLAUDE_CODE_MAX_RETRIES and the
// rest) are not among them and reach the panes.
#include <string_view>

namespace kestrune::ClaudeSessionVariables {

inline bool namesParentSession(std::string_view name) {
    for (std::string_view parent :
         {"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SSE_PORT", "CLAUDE_CODE_SESSION_ID",
          "CLAUDE_CODE_SESSION_ATTENDED", "CLAUDE_CODE_CHILD_SESSION", "CLAUDE_CODE_CHILD_NOTES_DIR",
          "CLAUDE_CODE_MESSAGING_SOCKET", "CLAUDE_CODE_MESSAGING_TOKEN", "CLAUDE_CODE_PERSONS_COREDUMP_FILTER",
          "CLAUDE_CODE_STARTER_READS_FOLDER_SETTINGS", "CLAUDE_ENV_FILE", "CLAUDE_PID", "CLAUDE_PROJECT_DIR"})
        if (name == parent) return true;
    return false;
}

}  // namespace kestrune::ClaudeSessionVariables
