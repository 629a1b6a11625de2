#pragma once
// One line of the Claude agent's streaming-JSON output as normalised events.
#include <string_view>
#include <vector>

#include "Chat/AgentEvent.h"

namespace kestrune::ClaudeStreamAdapter {

// With partial messages on, reply text comes from the streamed deltas and the final message's
// text blocks are skipped, so no text shows twice.
std::vector<AgentEvent> events(std::string_view line, bool partialMessages);

}  // namespace kestrune::ClaudeStreamAdapter
