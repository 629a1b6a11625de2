#pragma once
// Whether panes of agents that can chat show their terminal or the chat view, and the predicates
// that decide when such a pane starts or offers its terminal.
#include <optional>
#include <string_view>
#include <vector>

#include "Support/JSON.h"
#include "Workspace/AgentPane.h"

namespace kestrune {

class UserDefaults;

enum class AgentViewPreference { terminal, chat };

namespace agentview {

inline constexpr const char* defaultsKey = "Kestrune.agentView";

const WireNames<AgentViewPreference>& names();
const std::vector<AgentViewPreference>& allCases();
std::optional<AgentViewPreference> fromRaw(std::string_view text);
std::string_view rawValue(AgentViewPreference preference);

// The saved choice: exactly "chat" gives chat, anything else terminal. Never writes.
AgentViewPreference stored();
AgentViewPreference stored(const UserDefaults& defaults);

bool supportsChat(AgentPane::Kind kind);
bool shouldAutoStartTerminal(bool autoStart, bool isIdle, bool isChat, bool hasChatConversation);
bool mayStartTerminal(bool isChat, bool chatTurnRunning);
bool shouldOfferTerminalStart(bool isChat, bool isIdle, bool hasChatConversation, bool chatTurnRunning);

}  // namespace agentview

bool fromJSON(const Json& j, AgentViewPreference& r, const JsonPath& p);
Json toJSON(AgentViewPreference r);

}  // namespace kestrune
