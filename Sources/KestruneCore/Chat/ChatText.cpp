/*
 * Trims blanks at both ends of a text by Unicode category.
 */
#include "Chat/ChatText.h"

#include <unicode/uchar.h>

#include "Support/Unicode.h"

namespace kestrune::chattext {

namespace {
// Tab needs its own test because Unicode classes it as a control character, not as a space
// separator.
bool isHorizontalSpace(char32_t c) {
    return c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}
}  // namespace

std::string trimmedHorizontal(std::string_view text) { return unicode::trimmedWhere(text, isHorizontalSpace); }

}  // namespace kestrune::chattext
