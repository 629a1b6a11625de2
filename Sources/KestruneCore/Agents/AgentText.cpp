/*
 * Splits and rewrites UTF-8 text, using ICU to find user-perceived characters.
 * replacingNonAlphanumerics() builds on graphemes(), so a base letter and its combining marks are
 * judged and kept as one unit. splitDroppingEmpty() compares bytes and does not use ICU.
 */
#include "Agents/AgentText.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kestrune::agenttext {

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> result;
    if (text.empty()) return result;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without an iterator each byte becomes a piece; the bytes of a non-ASCII character then
        // fail to decode in replacingNonAlphanumerics() and are replaced one by one.
        for (char c : text) result.emplace_back(1, c);
        return result;
    }
    // The iterator refers to `u` rather than holding a copy, so `u` must stay alive and unchanged
    // through the loop. Its offsets count UTF-16 units, not bytes of `text`.
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        std::string piece;
        u.tempSubStringBetween(start, end).toUTF8String(piece);
        result.push_back(std::move(piece));
    }
    return result;
}

std::string replacingNonAlphanumerics(std::string_view text, std::string_view replacement) {
    std::string out;
    for (const std::string& g : graphemes(text)) {
        // The first code point decides for the whole cluster; ill-formed UTF-8 makes `c` negative
        // and counts as neither letter nor number.
        UChar32 c = 0;
        int32_t i = 0;
        U8_NEXT(g.data(), i, static_cast<int32_t>(g.size()), c);
        const int8_t type = c < 0 ? static_cast<int8_t>(U_UNASSIGNED) : static_cast<int8_t>(u_charType(c));
        const bool letter = type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_TITLECASE_LETTER ||
                            type == U_MODIFIER_LETTER || type == U_OTHER_LETTER;
        const bool number = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        if (letter || number)
            out += g;
        else
            out += replacement;
    }
    return out;
}

std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        // Stepping past text.size() ends the loop: "a//b" visits starts 0, 2 and 3, yields "a" and
        // "b", then stops at 5.
        start = end + 1;
    }
    return pieces;
}

}  // namespace kestrune::agenttext
