/*
 * Turns UTF-8 into a string of code points and back, and asks ICU whether a character has a
 * numeric value. Decoding replaces bad bytes, so encoding the result need not give back the input
 * bytes.
 */
#include "Workspace/ScalarText.h"

#include "Support/Unicode.h"

namespace kestrune::scalars {

std::u32string decode(std::string_view s) {
    std::u32string out;
    // An upper bound, since each scalar uses up at least one byte.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (auto scalar = unicode::decodeScalar(s, i)) {
            out.push_back(scalar->scalar);
            i += scalar->length;
        } else {
            out.push_back(0xFFFD);  // one per byte that starts no well-formed sequence
            ++i;
        }
    }
    return out;
}

// Picks one to four bytes by the size of the code point, without checking that it is a valid
// scalar. U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give 0xC3 0xA9.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append(out, cp);
    return out;
}

}  // namespace kestrune::scalars

#include <unicode/uchar.h>

namespace kestrune::scalars {
bool hasNumericValue(char32_t scalar) {
    return u_getNumericValue(static_cast<UChar32>(scalar)) != U_NO_NUMERIC_VALUE;
}
}  // namespace kestrune::scalars
