/*
 * Converts between bytes and base64 text, three bytes to four characters of six bits each.
 * Decoding refuses any text that encoding would not produce, so each byte string has exactly one
 * accepted spelling.
 */
#include "Support/Base64.h"

#include <cstdint>

namespace kestrune::base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The -1 also covers "=", which is how decode rejects padding anywhere but at the end.
int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    size_t rest = bytes.size() - i;
    // One byte fills two characters, the second padded with four zero bits: "M" is 77, giving 19
    // and 16, hence "TQ==".
    if (rest == 1) {
        uint32_t n = uint8_t(bytes[i]) << 16;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    // Empty text passes and decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int a = valueOf(text[i]), b = valueOf(text[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        char c3 = text[i + 2], c4 = text[i + 3];
        // "TQ==" gives 19 and 16, so (19 << 2) | (16 >> 4) = 77, "M". "TR==" would give the same
        // byte, but its spare low bits are not zero and it is refused.
        if (last && c3 == '=' && c4 == '=') {
            if (b & 0x0F) return std::nullopt;  // non-canonical trailing bits
            out.push_back(static_cast<char>((a << 2) | (b >> 4)));
            break;
        }
        int c = valueOf(c3);
        if (c < 0) return std::nullopt;
        if (last && c4 == '=') {
            // The third character carries two spare bits here: "TWE=" is "Ma", while "TWF=" is
            // refused.
            if (c & 0x03) return std::nullopt;
            out.push_back(static_cast<char>((a << 2) | (b >> 4)));
            out.push_back(static_cast<char>(((b & 0x0F) << 4) | (c >> 2)));
            break;
        }
        int d = valueOf(c4);
        if (d < 0) return std::nullopt;
        out.push_back(static_cast<char>((a << 2) | (b >> 4)));
        out.push_back(static_cast<char>(((b & 0x0F) << 4) | (c >> 2)));
        out.push_back(static_cast<char>(((c & 0x03) << 6) | d));
    }
    return out;
}

}  // namespace kestrune::base64
