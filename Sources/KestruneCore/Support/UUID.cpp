/*
 * Turns 16 random bytes into UUID text, checks text for the 8-4-4-4-12 shape, and upper-cases what
 * passes that check.
 */
#include "Support/UUID.h"

#include <cctype>
#include <cstdint>
#include <random>

#include <sys/random.h>

namespace kestrune::uuid {

std::string make() {
    uint8_t bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n <= 0) {
            // No kernel entropy call: fall back to the library's device.
            std::random_device device;
            // Fills from the first byte again, replacing whatever getrandom had already delivered.
            for (auto& b : bytes) b = static_cast<uint8_t>(device());
            filled = sizeof bytes;
            break;
        }
        filled += static_cast<size_t>(n);
    }
    // The high nibble becomes the version and the low one stays random: 0xB7 turns into 0x47, so
    // the third group starts with 4.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become binary 10, the variant: 0xFF turns into 0xBF, so the fourth group
    // starts with 8, 9, A or B.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0x0F]);
    }
    return out;
}

bool isValid(std::string_view text) {
    // Only length, hyphens and hex digits count; version and variant are not looked at.
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> canonical(std::string_view text) {
    if (!isValid(text)) return std::nullopt;
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace kestrune::uuid
