/*
 * Packs a three-part version and a nightly number into one integer that sorts in version order,
 * refusing any part that could spill into its neighbour.
 */
#include "Support/BundleVersion.h"

#include <charconv>
#include <vector>

namespace kestrune::BundleVersion {

std::optional<int64_t> build(std::string_view shortVersion, int64_t nightlySeq) {
    if (nightlySeq < 0 || nightlySeq > 999) return std::nullopt;
    std::string_view head = shortVersion.substr(0, shortVersion.find('-'));
    std::vector<int64_t> parts;
    size_t start = 0;
    while (true) {
        size_t dot = head.find('.', start);
        std::string_view piece = head.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // ASCII digits after at most one "+"; leading zeros are fine ("007" is 7).
        if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        if (piece.empty() || piece.front() == '+' || piece.front() == '-') return std::nullopt;
        while (piece.size() > 1 && piece.front() == '0') piece.remove_prefix(1);
        // Leading zeros are gone by now, so "0012" passes as 12 while "1000" stops here.
        if (piece.size() > 3) return std::nullopt;
        int64_t value = 0;
        auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc() || ptr != piece.data() + piece.size() || value < 0 || value > 999) return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    // "1.2.3" with sequence 45 gives 1002003 * 1000 + 45 = 1002003045. The largest result,
    // 999999999999, is far inside 64 bits.
    return (parts[0] * 1000000 + parts[1] * 1000 + parts[2]) * 1000 + nightlySeq;
}

}  // namespace kestrune::BundleVersion
