#pragma once
// Small text helpers the agent catalog shares: character-class rewriting and splitting.
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::agenttext {

// Every user-perceived character that is not a letter or a number (any script) replaced by
// `replacement`; letters and numbers kept as they are.
std::string replacingNonAlphanumerics(std::string_view text, std::string_view replacement);
// The user-perceived characters of a UTF-8 text.
std::vector<std::string> graphemes(std::string_view text);
// Pieces between `separator`, empty pieces dropped.
std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator);

}  // namespace kestrune::agenttext
