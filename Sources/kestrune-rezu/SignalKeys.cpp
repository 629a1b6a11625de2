#include "SignalKeys.h"

#include <charconv>

#include <termios.h>

namespace kestrune {

namespace {

// The key's code in `CSI code ; 5 u` or `CSI 27 ; 5 ; code ~`: Control alone, as the plain
// control character carries no other modifier.
std::optional<int> controlKeyReported(std::string_view data) {
    // Six bytes is the shortest report, one digit before `;5u`; it also keeps the subtraction
    // below from wrapping.
    if (data.size() < 6 || data.substr(0, 2) != "\x1b[") return std::nullopt;
    std::string_view body = data.substr(2, data.size() - 3);
    const char final = data.back();
    auto number = [](std::string_view text) -> std::optional<int> {
        int value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars stops at the first non-digit, so the end check refuses `99:67`.
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
        return value;
    };
    if (final == 'u') {
        const auto semi = body.find(';');
        if (semi == std::string_view::npos || body.substr(semi + 1) != "5") return std::nullopt;
        return number(body.substr(0, semi));
    }
    if (final == '~' && body.substr(0, 5) == "27;5;") return number(body.substr(5));
    return std::nullopt;
}

}  // namespace

std::optional<char> signalKeyInstead(std::string_view data, const termios& settings) {
    if (!(settings.c_lflag & ISIG)) return std::nullopt;
    const auto code = controlKeyReported(data);
    if (!code || !(*code == 'c' || *code == '\\' || *code == 'z')) return std::nullopt;
    // Keeps the low five bits: 'c' (99) becomes 3, '\\' (92) 28, 'z' (122) 26.
    const auto control = static_cast<unsigned char>(*code & 0x1f);
    // A program can reassign these characters, so the terminal's current ones decide.
    for (int which : {VINTR, VQUIT, VSUSP})
        if (settings.c_cc[which] == control) return static_cast<char>(control);
    return std::nullopt;
}

}  // namespace kestrune
