#include "Chat/ChatText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kestrune::chattext {

namespace {
bool isHorizontalSpace(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }
}  // namespace

std::string trimmedHorizontal(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < n) {
        int32_t i = start;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (!isHorizontalSpace(c)) break;
        start = i;
    }
    int32_t end = n;
    while (end > start) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(s, 0, i, c);
        if (!isHorizontalSpace(c)) break;
        end = i;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

}  // namespace kestrune::chattext
