#pragma once
// In a pane's output, the daemon's mark of the size what follows it was written for:
// OSC 7714 ; rows ; columns ST. A replay takes the sizes in turn; in a live stream they are
// already the pane's. Kept apart from the wire records so the emulator needs no JSON.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

inline constexpr std::string_view ptySizeMarkStart = "\x1b]7714;";
inline std::string ptySizeMark(int64_t rows, int64_t cols) {
    return std::string(ptySizeMarkStart) + std::to_string(rows) + ";" + std::to_string(cols) + "\x1b\\";
}

}  // namespace kestrune
