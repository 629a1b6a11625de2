#pragma once
// Colour specifications as programs write them in OSC 4, 10, 11 and 12: "rgb:R/G/B" with one to
// four hex digits a component, and "#RGB" with one to four digits a component.
#include <optional>
#include <string_view>

#include "Platform/TerminalEmulator.h"

namespace kestrune {

// Nothing for a specification that is none of these (a colour name, a malformed one).
std::optional<TerminalColor> parseColorSpec(std::string_view spec);

}  // namespace kestrune
