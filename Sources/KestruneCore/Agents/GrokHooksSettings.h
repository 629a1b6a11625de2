#pragma once
// The Grok hooks document: the same three status hooks as Claude's, compact, keys sorted.
#include <string>
#include <string_view>

namespace kestrune::GrokHooksSettings {

std::string statusCommand(std::string_view word);
std::string settingsJSON();

}  // namespace kestrune::GrokHooksSettings
