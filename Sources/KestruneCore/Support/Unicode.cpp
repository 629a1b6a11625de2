#include "Support/Unicode.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kestrune::unicode {

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// One character break iterator per thread: creating one loads its rules, which costs far more
// than the text it is used on. Every use gives it its text first. Nothing when ICU has no break
// data.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

// Grapheme boundaries as UTF-8 byte offsets, the text's end included; at most `limit` of them.
std::vector<size_t> graphemeBoundaries(std::string_view text, size_t limit = SIZE_MAX) {
    std::vector<size_t> bounds;
    if (text.empty() || limit == 0) return bounds;
    icu::BreakIterator* it = characterIterator();
    if (!it) {
        // No break data: fall back to code points.
        for (size_t i = 0; i < text.size() && bounds.size() < limit;) {
            UChar32 c;
            int32_t pos = static_cast<int32_t>(i);
            U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
            (void)c;
            i = static_cast<size_t>(pos);
            bounds.push_back(i);
        }
        return bounds;
    }
    icu::UnicodeString u = toUnicode(text);
    it->setText(u);
    // UTF-16 offsets map back to UTF-8 offsets by walking the converted text alongside.
    int32_t unit = 0;
    size_t bytes = 0;
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE && bounds.size() < limit; b = it->next()) {
        while (unit < b) {
            UChar32 c = u.char32At(unit);
            unit += U16_LENGTH(c);
            bytes += static_cast<size_t>(U8_LENGTH(c));
        }
        bounds.push_back(bytes);
    }
    return bounds;
}

// Whether the valid UTF-8 text has at most `count` scalars; a grapheme holds one or more, so
// such a text has at most `count` graphemes as well.
bool atMostScalars(std::string_view text, size_t count) {
    if (text.size() <= count) return true;
    size_t scalars = 0;
    for (unsigned char byte : text)
        if ((byte & 0xC0) != 0x80 && ++scalars > count) return false;
    return true;
}

// Offsets in `bounds` refer to the repaired text when the input was not valid UTF-8.
std::string normalizedInput(std::string_view text) { return isValidUTF8(text) ? std::string(text) : repairedUTF8(text); }

}  // namespace

size_t graphemeCount(std::string_view text) {
    std::string t = normalizedInput(text);
    return graphemeBoundaries(t).size();
}

std::string graphemePrefix(std::string_view text, size_t count) {
    std::string t = normalizedInput(text);
    if (count == 0) return {};
    if (atMostScalars(t, count)) return t;
    auto bounds = graphemeBoundaries(t, count + 1);
    if (count >= bounds.size()) return t;
    return t.substr(0, bounds[count - 1]);
}

std::string graphemeSuffix(std::string_view text, size_t count) {
    std::string t = normalizedInput(text);
    if (count == 0) return {};
    auto bounds = graphemeBoundaries(t);
    if (count >= bounds.size()) return t;
    return t.substr(bounds[bounds.size() - count - 1]);
}


std::string caseFolded(std::string_view text) { return toUTF8(toUnicode(text).foldCase()); }
std::string lowercased(std::string_view text) { return toUTF8(toUnicode(text).toLower(icu::Locale::getRoot())); }
std::string uppercased(std::string_view text) { return toUTF8(toUnicode(text).toUpper(icu::Locale::getRoot())); }

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return nfc(caseFolded(a)) == nfc(caseFolded(b)); }

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    return nfc(caseFolded(haystack)).find(nfc(caseFolded(needle))) != std::string::npos;
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString out = n->normalize(toUnicode(text), status);
    if (U_FAILURE(status)) return std::string(text);
    return toUTF8(out);
}

bool equalNFC(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

}  // namespace kestrune::unicode
