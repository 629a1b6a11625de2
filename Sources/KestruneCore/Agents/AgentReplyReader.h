#pragma once
// Finds an agent's last reply in the tail of its transcript and shortens it for speech and
// one-line digests.
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::AgentReplyReader {

// The text blocks of the newest non-sidechain assistant message of a Claude Code transcript tail.
std::optional<std::string> lastClaudeAssistantText(std::string_view jsonlTail);
// The newest final-answer agent message of a Codex session log tail.
std::optional<std::string> lastCodexAgentMessage(std::string_view jsonlTail);
// At most `sentences` sentences of the trimmed text.
std::string capped(std::string_view text, int sentences);
// "<name> in <workspace>", or the name alone when the workspace name is blank.
std::string spokenLabel(std::string_view name, std::string_view workspace);
// Whitespace collapsed to single spaces, cut to `maxChars` characters plus "…".
std::optional<std::string> digestText(std::string_view text, size_t maxChars);

}  // namespace kestrune::AgentReplyReader
