#pragma once
// Colour specifications as programs write them in OSC 4, 10, 11 and 12, read as XParseColor
// reads them: "rgb:R/G/B" with one to four hex digits a component, "#RGB" with one to four digits
// a component, "rgbi:R/G/B" with intensities from 0 to 1, and the X colour names ("red",
// "Light Sea Green").
#include <optional>
#include <string_view>

#include "Platform/TerminalEmulator.h"

namespace kestrune {

// Nothing for a specification that is none of these (an unknown name, a malformed one).
std::optional<TerminalColor> parseColorSpec(std::string_view spec);
// A colour name alone (TerminalColorNames.cpp).
std::optional<TerminalColor> namedColor(std::string_view name);

}  // namespace kestrune
