#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::uuid {

// A random (version 4) UUID in canonical upper-case text: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string make();
// True for canonical 8-4-4-4-12 hexadecimal text of either case.
bool isValid(std::string_view text);
// The upper-case canonical form, or nothing when the text is not a UUID.
std::optional<std::string> canonical(std::string_view text);

}  // namespace kestrune::uuid
