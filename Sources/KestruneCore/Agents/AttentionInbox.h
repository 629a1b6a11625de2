#pragma once
#include <set>

#include "Workspace/AgentPane.h"

namespace kestrune::AttentionInbox {

// The pane kinds that count as agents: opencode, claude, codex, kimi, hermes, grok.
const std::set<AgentPane::Kind>& agentKinds();
bool isAgent(AgentPane::Kind kind);

}  // namespace kestrune::AttentionInbox
