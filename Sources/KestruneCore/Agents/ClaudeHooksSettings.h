#pragma once
// The Claude settings document whose hooks write the pane's status word; the chat variant adds
// the approval hook before every tool call.
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::ClaudeHooksSettings {

// Seconds Claude allows the approval hook; above the broker's longest wait, so the broker answers first.
inline constexpr int approvalHookTimeout = 600;

// The shell command that prints `word` and the pane's status token (AgentStatusFile), when it
// has one.
std::string printWord(std::string_view word);
// The shell command that writes `word` into the pane's status file. It does nothing when the
// status folder or the pane id is unset, so a hook outside a pane never writes to "/".
std::string statusCommand(std::string_view word);
// The SessionStart hook's command: it leaves the hook's input, which names the session claude
// runs (at a start, a resume, a /clear), as the pane's session report. Quiet on standard output,
// which claude would add to the conversation.
std::string sessionReportCommand();
// The Notification hook's command. Claude runs that hook for a question to the user (a
// permission or an elicitation: blocked) and also as an idle reminder once its prompt has sat
// idle after a turn, which tells nothing new (no word). It reads the event's JSON on standard
// input; a notification that names no type, as older versions send, is a question.
std::string notificationCommand();
// The StopFailure hook's command: a turn that ended in an API error has failed, and the event,
// which holds the program's error text, is kept beside the status file first.
std::string failureCommand();
// The name, in the status folder, of the failed turn's event for a pane.
std::string failureNoteName(std::string_view paneID);
// The document as pretty JSON with sorted keys; `quiet` forces "verbose" off.
std::string settingsJSON(bool quiet, const std::optional<std::string>& chatApprovals);

}  // namespace kestrune::ClaudeHooksSettings
