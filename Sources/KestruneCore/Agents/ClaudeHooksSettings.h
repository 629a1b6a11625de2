#pragma once
// The Claude settings document whose hooks write the pane's status word; the chat variant adds
// the approval hook before every tool call.
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::ClaudeHooksSettings {

// The shell command that writes `word` into the pane's status file. It does nothing when the
// status folder or the pane id is unset, so a hook outside a pane never writes to "/".
std::string statusCommand(std::string_view word);
// The document as pretty JSON with sorted keys; `quiet` forces "verbose" off.
std::string settingsJSON(bool quiet, const std::optional<std::string>& chatApprovals);

}  // namespace kestrune::ClaudeHooksSettings
