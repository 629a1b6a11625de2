/*
 * Makes a file name from a profile name by replacing unsuitable characters with '-', then trimming
 * and adding the extension. The replacement works on whole characters as the reader sees them, so
 * "A/B: x" becomes "A-B- x" before the extension. A name with nothing left after trimming takes
 * the fallback.
 */
#include "Themes/ProfileFileName.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Support/Unicode.h"

namespace kestrune {

namespace {

// Marks are allowed along with letters and numbers, so a letter followed by a combining accent is
// kept.
bool allowed(UChar32 c) {
    if (c == '-' || c == '_' || c == ' ') return true;
    int32_t mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

std::string profileFileName(std::string_view name, std::string_view fallback, std::string_view extension) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString out;
    // If no iterator can be made, out stays empty and the fallback name is used.
    if (U_SUCCESS(status)) {
        it->setText(text);
        for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE;
             start = end, end = it->next()) {
            bool keep = true;
            // One disallowed code point rejects the whole character, so an emoji built from
            // several gives a single '-'. U16_LENGTH steps over both halves of a surrogate pair.
            for (int32_t i = start; i < end;) {
                UChar32 c = text.char32At(i);
                keep = keep && allowed(c);
                i += U16_LENGTH(c);
            }
            if (keep)
                out.append(text, start, end - start);
            else
                out.append(UChar('-'));
        }
    }
    std::string utf8;
    out.toUTF8String(utf8);
    std::string result = unicode::trimmed(utf8);
    if (result.empty()) result = std::string(fallback);
    return result + std::string(extension);
}

}  // namespace kestrune
