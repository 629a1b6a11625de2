/*
 * Converts the terminal-or-chat choice to and from text and JSON, reads the saved choice, and
 * decides when a pane's terminal starts or is offered. Both conversions go through the one table
 * in names(), while stored() compares the saved text itself and falls back to terminal. The start
 * predicates hold no state, so callers pass in the pane's current condition each time.
 */
#include "Themes/AgentViewPreference.h"

#include <nlohmann/json.hpp>

#include "Support/UserDefaults.h"

namespace kestrune::agentview {

const WireNames<AgentViewPreference>& names() {
    static const WireNames<AgentViewPreference> n{
        {{AgentViewPreference::terminal, "terminal"}, {AgentViewPreference::chat, "chat"}}};
    return n;
}

const std::vector<AgentViewPreference>& allCases() {
    static const std::vector<AgentViewPreference> all{AgentViewPreference::terminal, AgentViewPreference::chat};
    return all;
}

std::optional<AgentViewPreference> fromRaw(std::string_view text) { return names().value(text); }
std::string_view rawValue(AgentViewPreference preference) { return names().name(preference); }

AgentViewPreference stored(const UserDefaults& defaults) {
    auto text = defaults.string(defaultsKey);
    return text && *text == "chat" ? AgentViewPreference::chat : AgentViewPreference::terminal;
}

AgentViewPreference stored() { return stored(UserDefaults::standard()); }

bool supportsChat(AgentPane::Kind kind) { return kind == AgentPane::Kind::claude || kind == AgentPane::Kind::kimi; }

// A chat conversation rules out the automatic start here but is required by
// shouldOfferTerminalStart, so the two are never true together.
bool shouldAutoStartTerminal(bool autoStart, bool isIdle, bool isChat, bool hasChatConversation) {
    return autoStart && isIdle && !isChat && !hasChatConversation;
}

bool mayStartTerminal(bool isChat, bool chatTurnRunning) { return !isChat && !chatTurnRunning; }

bool shouldOfferTerminalStart(bool isChat, bool isIdle, bool hasChatConversation, bool chatTurnRunning) {
    return isIdle && hasChatConversation && !isChat && !chatTurnRunning;
}

}  // namespace kestrune::agentview

namespace kestrune {

bool fromJSON(const Json& j, AgentViewPreference& r, const JsonPath& p) { return agentview::names().read(j, r, p); }
Json toJSON(AgentViewPreference r) { return std::string(agentview::rawValue(r)); }

}  // namespace kestrune
