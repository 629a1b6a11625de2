// The byte-level UTF-8 functions of Support/Unicode.h, apart from the ones on ICU's library: the
// daemon's wire checks text with them, and a program that needs nothing more then loads no ICU.
#include "Support/Unicode.h"

#include <cstdint>

#include <unicode/utf8.h>

namespace kestrune::unicode {

// Unicode's White_Space property, which is stable: the status files' words are trimmed with it in
// the daemon, which loads no ICU.
bool isWhitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decoded here, not with ICU's macros: stepping back through UTF-8 calls into its library.
std::string trimmedWhere(std::string_view text, bool (*drop)(char32_t)) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto d = decodeScalar(text, begin);
        if (!d || !drop(d->scalar)) break;
        begin += d->length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto d = decodeScalar(text, start);
        if (!d || start + d->length != end || !drop(d->scalar)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

bool isValidUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::optional<DecodedScalar> decodeScalar(std::string_view bytes, size_t at) {
    if (at >= bytes.size()) return std::nullopt;
    auto c = static_cast<unsigned char>(bytes[at]);
    if (c < 0x80) return DecodedScalar{c, 1};
    size_t len = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + len > bytes.size()) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(bytes[at + k]);
        if ((cc & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return DecodedScalar{cp, len};
}

std::string repairedUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return out;
}

std::string UTF8StreamDecoder::feed(std::string_view chunk) {
    pending_.append(chunk);
    // Keep back a tail that could still become a valid character with more bytes.
    size_t keep = 0;
    size_t n = pending_.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        auto lead = static_cast<uint8_t>(pending_[n - back]);
        if ((lead & 0xC0) == 0x80) continue;  // continuation byte: look further back
        size_t need = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 1;
        if (need > back) {
            // Check the partial sequence is a valid prefix so far.
            std::string candidate = pending_.substr(n - back);
            bool prefixOK = true;
            if (back >= 2) {
                auto second = static_cast<uint8_t>(candidate[1]);
                if (lead == 0xE0 && second < 0xA0) prefixOK = false;
                if (lead == 0xED && second > 0x9F) prefixOK = false;
                if (lead == 0xF0 && second < 0x90) prefixOK = false;
                if (lead == 0xF4 && second > 0x8F) prefixOK = false;
            }
            if (prefixOK) keep = back;
        }
        break;
    }
    std::string complete = pending_.substr(0, n - keep);
    pending_.erase(0, n - keep);
    return repairedUTF8(complete);
}

std::string UTF8StreamDecoder::finish() {
    std::string rest = repairedUTF8(pending_);
    pending_.clear();
    return rest;
}

// Here rather than beside the grapheme functions: the command programs trim without loading ICU.
std::string trimmed(std::string_view input) {
    return trimmedWhere(isValidUTF8(input) ? std::string(input) : repairedUTF8(input), isWhitespace);
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

}  // namespace kestrune::unicode
