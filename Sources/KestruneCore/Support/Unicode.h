#pragma once
// Text operations on UTF-8 that count what people see: grapheme clusters, Unicode white space,
// case folding and canonical equivalence, all through ICU. Never byte counts.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::unicode {

// Number of user-perceived characters (extended grapheme clusters).
size_t graphemeCount(std::string_view text);
// The first `count` user-perceived characters.
std::string graphemePrefix(std::string_view text, size_t count);
// The last `count` user-perceived characters.
std::string graphemeSuffix(std::string_view text, size_t count);

// Unicode white space and line breaks.
bool isWhitespace(char32_t c);
// Without leading and trailing Unicode white space and line breaks.
std::string trimmed(std::string_view text);
// The text without the leading and trailing scalars `drop` accepts; bytes that are not UTF-8 stop
// the trimming and are kept.
std::string trimmedWhere(std::string_view text, bool (*drop)(char32_t));
// True when the text is empty or only white space.
bool isBlank(std::string_view text);

// Full case folding for caseless comparison.
std::string caseFolded(std::string_view text);
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Caseless containment (folded needle inside folded haystack).
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

// Canonical composition; canonically equivalent texts compare equal.
std::string nfc(std::string_view text);
bool equalNFC(std::string_view a, std::string_view b);

bool isValidUTF8(std::string_view bytes);

// The scalar whose UTF-8 form starts at bytes[at] and the bytes it takes; none when no
// well-formed sequence starts there (a stray or missing continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF).
struct DecodedScalar {
    char32_t scalar = 0;
    size_t length = 0;
};
std::optional<DecodedScalar> decodeScalar(std::string_view bytes, size_t at);

// Invalid sequences replaced with U+FFFD.
std::string repairedUTF8(std::string_view bytes);

// Decodes a byte stream that arrives in chunks: a multi-byte character split across chunks is
// carried to the next one; invalid bytes become U+FFFD.
class UTF8StreamDecoder {
public:
    // The text that is complete so far.
    std::string feed(std::string_view chunk);
    // Whatever is left; an incomplete tail becomes U+FFFD.
    std::string finish();

private:
    std::string pending_;
};

}  // namespace kestrune::unicode
