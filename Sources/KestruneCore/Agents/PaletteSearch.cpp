#include "Agents/PaletteSearch.h"

#include <algorithm>

#include "Support/Unicode.h"

namespace kestrune {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Folded, trimmed, each run of white space one blank, without a trailing ellipsis.
std::string normalized(std::string_view text) {
    std::string folded = unicode::caseFolded(unicode::trimmed(text));
    for (std::string_view dots : {std::string_view("\u2026"), std::string_view("...")})
        if (folded.size() >= dots.size() && folded.compare(folded.size() - dots.size(), dots.size(), dots) == 0)
            folded.resize(folded.size() - dots.size());
    std::string out;
    for (char c : folded) {
        if (isSpace(c)) {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

}  // namespace

PaletteMatch paletteMatch(std::string_view typed, const std::vector<std::string>& names) {
    std::string query = normalized(typed);
    if (query.empty()) return PaletteMatch::none;
    PaletteMatch best = PaletteMatch::none;
    for (const auto& raw : names) {
        std::string name = normalized(raw);
        if (name.empty()) continue;
        PaletteMatch m = PaletteMatch::none;
        if (name == query) {
            m = PaletteMatch::exact;
        } else if (startsWith(name, query)) {
            m = PaletteMatch::prefix;
        } else {
            for (size_t at = 1; at < name.size() && m == PaletteMatch::none; ++at) {
                char before = name[at - 1];
                bool wordStart = before == ' ' || before == '-' || before == '_' || before == '/';
                if (wordStart && startsWith(std::string_view(name).substr(at), query)) m = PaletteMatch::word;
            }
        }
        best = std::max(best, m);
    }
    return best;
}

}  // namespace kestrune
