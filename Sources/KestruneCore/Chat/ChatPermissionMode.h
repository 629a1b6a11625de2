#pragma once
// Ask or Auto for a chat pane's agent: whether tool calls are held for the user's answer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Workspace/AgentPane.h"

namespace kestrune {

class UserDefaults;

enum class ChatPermissionMode { ask, autoRun };

namespace chatpermission {

inline constexpr const char* defaultsKey = "Kestrune.chatPermissionMode";

const std::vector<ChatPermissionMode>& allCases();
std::string_view rawValue(ChatPermissionMode mode);  // "ask", "auto"
std::optional<ChatPermissionMode> fromRawValue(std::string_view raw);
// The default for new chat panes: auto only when exactly "auto" is stored.
ChatPermissionMode stored();
ChatPermissionMode stored(const UserDefaults& defaults);

bool installsApprovalHook(ChatPermissionMode mode);
// The agent's own auto-approve flag in Auto mode, with a leading space; "" otherwise.
std::string arguments(ChatPermissionMode mode, AgentPane::Kind kind);
std::string title(ChatPermissionMode mode, bool supportsApprovals);
std::string explanation(ChatPermissionMode mode, std::string_view agent, bool supportsApprovals);
std::string transcriptNotice(ChatPermissionMode mode);

}  // namespace chatpermission

}  // namespace kestrune
