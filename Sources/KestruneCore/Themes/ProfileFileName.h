#pragma once
#include <string>
#include <string_view>

namespace kestrune {

// A file name from a profile name: every user-perceived character that is not made of letters,
// marks, digits, "-", "_" or " " becomes one "-"; the result is trimmed, `fallback` when empty,
// and gets `extension` appended.
std::string profileFileName(std::string_view name, std::string_view fallback, std::string_view extension);

}  // namespace kestrune
