#pragma once
// The agent session store's file, as far as code that does not own the session record needs it.
#include <filesystem>

namespace kestrune::AgentSessionsFile {

inline constexpr const char* fileName = "agent-sessions.json";
// The session's working directory, and the git worktree it ran in (absent or null when none).
inline constexpr const char* cwdKey = "cwd";
inline constexpr const char* worktreePathKey = "worktreePath";

std::filesystem::path path();  // in the instance root

}  // namespace kestrune::AgentSessionsFile
