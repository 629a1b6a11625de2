#pragma once
// The shell quoting used wherever command text is built.
#include <string>
#include <string_view>

namespace kestrune {

// Always single-quoted; each embedded single quote written as '\''.
std::string shellQuoted(std::string_view text);
// Unchanged when non-empty and made only of ASCII letters, digits, "-", "." and "_".
std::string shellQuotedIfUnsafe(std::string_view text);

}  // namespace kestrune
