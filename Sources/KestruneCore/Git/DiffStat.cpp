/*
 * Totals the rows of numstat text into one DiffStat and renders the line counts as a short label.
 * parse cuts the text at newlines and a row at its first two tabs, reads both counts with
 * readCount and sums them with add. A row that fails any of these steps leaves all three totals
 * untouched.
 */
#include "Git/DiffStat.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace kestrune {

std::string DiffStat::summary() const {
    return "+" + std::to_string(insertions) + " \u2212" + std::to_string(deletions);
}

namespace {

// The whole field must be a number: "12" and "+12" give 12, while "12x" gives nothing because
// from_chars stops before the end.
std::optional<int64_t> readCount(std::string_view field) {
    if (field == "-") return 0;
    std::string_view digits = field;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Sums saturate instead of overflowing.
int64_t add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
    return out;
}

}  // namespace

DiffStat DiffStatParser::parse(std::string_view numstat) {
    DiffStat stat;
    size_t start = 0;
    while (start <= numstat.size()) {
        size_t end = numstat.find('\n', start);
        std::string_view line = numstat.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // For the last line, start moves one past the size, which ends the loop even when the text
        // has no closing newline.
        start = end == std::string_view::npos ? numstat.size() + 1 : end + 1;
        if (line.empty()) continue;
        size_t tab1 = line.find('\t');
        if (tab1 == std::string_view::npos) continue;
        size_t tab2 = line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) continue;
        auto inserted = readCount(line.substr(0, tab1));
        auto deleted = readCount(line.substr(tab1 + 1, tab2 - tab1 - 1));
        // Both counts are checked before any sum changes, so a half-readable row never counts as a
        // file.
        if (!inserted || !deleted) continue;
        stat.filesChanged = add(stat.filesChanged, 1);
        stat.insertions = add(stat.insertions, *inserted);
        stat.deletions = add(stat.deletions, *deleted);
    }
    return stat;
}

}  // namespace kestrune
