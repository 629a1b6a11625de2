#pragma once
// One line of the Kimi agent's streaming-JSON output as normalised events.
#include <string_view>
#include <vector>

#include "Chat/AgentEvent.h"

namespace kestrune::KimiStreamAdapter {

std::vector<AgentEvent> events(std::string_view line);

}  // namespace kestrune::KimiStreamAdapter
