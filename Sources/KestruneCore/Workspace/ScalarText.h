#pragma once
// UTF-8 to Unicode scalars and back, for rules that look at one scalar at a time.
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::scalars {

// Invalid bytes become U+FFFD.
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view scalars);
void append(std::string& out, char32_t scalar);

}  // namespace kestrune::scalars

namespace kestrune::scalars {
// Any character with a Unicode numeric value (digits of every script, fractions, numerals).
bool hasNumericValue(char32_t scalar);
}  // namespace kestrune::scalars
