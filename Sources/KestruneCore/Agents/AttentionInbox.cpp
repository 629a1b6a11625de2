/*
 * Answers whether a pane kind is an agent from one fixed set, built on first use and shared
 * afterwards.
 */
#include "Agents/AttentionInbox.h"

namespace kestrune::AttentionInbox {

const std::set<AgentPane::Kind>& agentKinds() {
    using K = AgentPane::Kind;
    static const std::set<K> kinds{K::opencode, K::claude, K::codex, K::kimi, K::hermes, K::grok};
    return kinds;
}

bool isAgent(AgentPane::Kind kind) { return agentKinds().count(kind) > 0; }

}  // namespace kestrune::AttentionInbox
