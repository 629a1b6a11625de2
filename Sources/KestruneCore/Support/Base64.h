#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::base64 {

// Standard alphabet with "=" padding, no line breaks.
std::string encode(std::string_view bytes);
// Strict: standard alphabet, correct padding, no whitespace or other characters.
std::optional<std::string> decode(std::string_view text);

}  // namespace kestrune::base64
