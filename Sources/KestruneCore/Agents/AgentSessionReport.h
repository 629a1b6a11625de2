#pragma once
// What an agent program says about its own session, as its hooks hand it over: claude's hook
// input carries "session_id", codex's notify payload its "thread-id", opencode's
// plugin its "sessionID". The pane's session id comes
// from these reports of its own program, never from a guess among the folder's logs.
#include <optional>
#include <string>
#include <string_view>

#include "Workspace/AgentPane.h"

namespace kestrune::AgentSessionReport {

// The first words of the prompt of codex's own side request for a thread title. That request
// runs on another thread and calls notify like a turn of its own; it is no turn of the pane's.
inline constexpr std::string_view codexTitlePrompt = "Generate a concise, single-line task title";

// A session report as a hook files it: the pane's status token on the first line, then what the
// program handed over, as it came. Only the pane's own environment holds the token.
struct Filed {
    std::string token;  // empty when the first line holds none
    std::string report;
};
Filed parseFiled(std::string_view text);

// A session id names transcript files and goes on a resume command line: letters, digits, "-"
// and "_" only, 1 to 128 characters, as the programs make them.
bool isSessionID(std::string_view text);

struct CodexTurn {
    std::string threadID;
    std::optional<std::string> turnID;
    // codex's title side request, not a turn of the pane's own thread.
    bool isTitleTurn = false;
};
// An "agent-turn-complete" notify payload; nothing for any other text or a thread id that is
// no session id.
std::optional<CodexTurn> codexTurnComplete(std::string_view payload);

// claude's hook input: its "session_id" when it is one.
std::optional<std::string> claudeSessionID(std::string_view hookInput);

// opencode's plugin report: the "sessionID" of the conversation the pane is in.
std::optional<std::string> opencodeSessionID(std::string_view report);

// The session a report of that program names as the pane's own: claude's any hook's; codex's any
// turn's but a title turn's, or a hook's of its own (shaped as claude's); opencode's plugin's. Nothing for other
// programs or reports that name none.
std::optional<std::string> sessionID(AgentPane::Kind kind, std::string_view report);

}  // namespace kestrune::AgentSessionReport
