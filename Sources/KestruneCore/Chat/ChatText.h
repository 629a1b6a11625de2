#pragma once
#include <string>
#include <string_view>

namespace kestrune::chattext {

// Without spaces, tabs and other Unicode space separators at both ends; line breaks stay.
std::string trimmedHorizontal(std::string_view text);

}  // namespace kestrune::chattext
