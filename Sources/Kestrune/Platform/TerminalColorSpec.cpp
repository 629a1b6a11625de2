#include "Platform/TerminalColorSpec.h"

#include <charconv>

namespace kestrune {

namespace {

int specHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One component of 1 to 4 hex digits, scaled to 8 bits as X does (the top byte of its 16 bits).
std::optional<uint8_t> specComponent(std::string_view digits) {
    if (digits.empty() || digits.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        int d = specHexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + unsigned(d);
    }
    unsigned max = (1u << (4 * digits.size())) - 1;
    return static_cast<uint8_t>((value * 255 + max / 2) / max);
}

// An intensity from 0 to 1 ("0.5", "1", ".25", "1e-1"), scaled to 8 bits.
std::optional<uint8_t> intensity(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end || !(value >= 0.0 && value <= 1.0)) return std::nullopt;
    return static_cast<uint8_t>(value * 255 + 0.5);
}

}  // namespace

std::optional<TerminalColor> parseColorSpec(std::string_view spec) {
    if (spec.substr(0, 4) == "rgb:") {
        std::string_view rest = spec.substr(4);
        std::optional<uint8_t> parts[3];
        for (int i = 0; i < 3; ++i) {
            auto slash = rest.find('/');
            if ((i < 2) != (slash != std::string_view::npos)) return std::nullopt;
            parts[i] = specComponent(rest.substr(0, slash));
            if (!parts[i]) return std::nullopt;
            rest = i < 2 ? rest.substr(slash + 1) : std::string_view();
        }
        return TerminalColor{*parts[0], *parts[1], *parts[2], false};
    }
    if (spec.substr(0, 5) == "rgbi:") {
        std::string_view rest = spec.substr(5);
        std::optional<uint8_t> parts[3];
        for (int i = 0; i < 3; ++i) {
            auto slash = rest.find('/');
            if ((i < 2) != (slash != std::string_view::npos)) return std::nullopt;
            parts[i] = intensity(rest.substr(0, slash));
            if (!parts[i]) return std::nullopt;
            rest = i < 2 ? rest.substr(slash + 1) : std::string_view();
        }
        return TerminalColor{*parts[0], *parts[1], *parts[2], false};
    }
    if (!spec.empty() && spec[0] == '#') {
        std::string_view digits = spec.substr(1);
        if (digits.empty() || digits.size() % 3 != 0 || digits.size() > 12) return std::nullopt;
        size_t n = digits.size() / 3;
        std::optional<uint8_t> parts[3];
        for (size_t i = 0; i < 3; ++i) {
            // "#RGB" forms keep the digits given as the high bits, as X does.
            std::string_view d = digits.substr(i * n, n);
            for (char c : d)
                if (specHexDigit(c) < 0) return std::nullopt;
            unsigned value = 0;
            for (char c : d) value = value * 16 + unsigned(specHexDigit(c));
            parts[i] = static_cast<uint8_t>(n >= 2 ? value >> (4 * (n - 2)) : value << 4);
        }
        return TerminalColor{*parts[0], *parts[1], *parts[2], false};
    }
    return namedColor(spec);
}

}  // namespace kestrune
