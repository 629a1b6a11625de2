/*
 * Reads a markdown note into a graph node and the raw targets of its links. parseMarkdownNote
 * splits off the frontmatter first, then takes the title, excerpt and links from the remaining
 * body. The helpers pass around views into the caller's text, so that text must outlive them; the
 * public functions return strings of their own. Text is trimmed by code point, while the excerpt's
 * limit counts graphemes.
 */
#include "Memory/MarkdownNote.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Support/Dates.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

// Horizontal white space: tab and the space separators.
bool isBlank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }
// Unlike isBlank this includes line breaks, so it also serves to split text that spans lines.
bool isWhite(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

// Steps over whole code points, so a multi-byte space such as U+3000 goes as one. A malformed byte
// gives a negative c and stops the trimming there. The result is a view into s, empty when
// everything matches.
template <class Pred>
std::string_view trim(std::string_view s, Pred pred) {
    int32_t length = static_cast<int32_t>(s.size());
    int32_t start = 0;
    while (start < length) {
        int32_t i = start;
        UChar32 c;
        U8_NEXT(s.data(), i, length, c);
        if (c < 0 || !pred(c)) break;
        start = i;
    }
    int32_t end = length;
    while (end > start) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(s.data(), start, i, c);
        if (c < 0 || !pred(c)) break;
        end = i;
    }
    return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string_view trimBlanks(std::string_view s) { return trim(s, isBlank); }
std::string_view trimWhite(std::string_view s) { return trim(s, isWhite); }

// Gives at least one piece, even for empty text, and keeps the empty one after a final newline:
// "a\n" becomes "a" and "". Joining the pieces with "\n" therefore restores the text exactly.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::string join(const std::vector<std::string_view>& pieces, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

// One to six hashes and then a space: "## Plan" is a heading, "#tag" and a line of seven hashes
// are not.
bool isHeadingLine(std::string_view line) {
    std::string_view t = trimBlanks(line);
    size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == '#') ++hashes;
    return hashes >= 1 && hashes <= 6 && hashes < t.size() && t[hashes] == ' ';
}

// Quotes need not match or come in pairs; every one at either end goes, while those inside stay,
// as in "it's".
std::string_view stripQuotes(std::string_view s) {
    while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
    return s;
}

}  // namespace

// " Work/Plan.MD|see a/b " becomes "plan". The alias must go before the folders, or the last slash
// would be found inside the alias. File names and link targets both pass through here, which is
// what lets them be compared.
std::string noteStem(std::string_view name) {
    std::string_view s = trimWhite(name);
    if (size_t bar = s.find('|'); bar != std::string_view::npos) s = s.substr(0, bar);
    if (size_t slash = s.rfind('/'); slash != std::string_view::npos) s = s.substr(slash + 1);
    std::string text(s);
    std::string lower = unicode::lowercased(text);
    if (lower.size() >= 3 && lower.compare(lower.size() - 3, 3, ".md") == 0) text.erase(text.size() - 3);
    // Trimmed again because cutting the suffix can expose a space, as in "plan .md".
    return unicode::lowercased(trimWhite(text));
}

Frontmatter splitFrontmatter(std::string_view text) {
    auto all = lines(text);
    // front() is valid because lines never returns an empty vector.
    if (trimBlanks(all.front()) != "---") return {{}, std::string(text)};
    std::map<std::string, std::string> fields;
    for (size_t i = 1; i < all.size(); ++i) {
        if (trimBlanks(all[i]) == "---") {
            std::vector<std::string_view> rest(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end());
            return {std::move(fields), join(rest, "\n")};
        }
        // Only the first colon separates, so "name: a:b" gives the value "a:b". A repeated key
        // takes the later value, but an empty value is dropped and leaves an earlier one in place.
        size_t colon = all[i].find(':');
        if (colon == std::string_view::npos) continue;
        std::string key = unicode::lowercased(trimBlanks(all[i].substr(0, colon)));
        std::string value(stripQuotes(trimBlanks(all[i].substr(colon + 1))));
        if (!key.empty() && !value.empty()) fields[key] = value;
    }
    // No closing "---" was found: the fields gathered so far are discarded and the whole text is
    // the body.
    return {{}, std::string(text)};
}

std::optional<std::string> firstH1(std::string_view text) {
    for (auto line : lines(text)) {
        std::string_view t = trimBlanks(line);
        // The line is already trimmed, so a bare "# " has shrunk to "#" and fails the size test; a
        // title that is found is never empty.
        if (t.size() >= 2 && t[0] == '#' && t[1] == ' ') return std::string(trimBlanks(t.substr(2)));
    }
    return std::nullopt;
}

std::optional<std::string> bodyExcerpt(std::string_view body, size_t limit) {
    std::vector<std::string_view> kept;
    for (auto line : lines(body))
        if (!isHeadingLine(line)) kept.push_back(line);
    std::string joined = join(kept, "\n");

    std::vector<std::string_view> words;
    int32_t length = static_cast<int32_t>(joined.size());
    int32_t i = 0, wordStart = 0;
    while (i < length) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(joined.data(), i, length, c);
        // Malformed bytes count as part of a word. With "a  b", the space at 1 ends "a" and moves
        // wordStart to 2; the space at 2 finds no word and moves it to 3, and "b" is added after
        // the loop.
        if (c >= 0 && isWhite(c)) {
            if (at > wordStart) words.push_back(std::string_view(joined).substr(static_cast<size_t>(wordStart), static_cast<size_t>(at - wordStart)));
            wordStart = i;
        }
    }
    if (length > wordStart) words.push_back(std::string_view(joined).substr(static_cast<size_t>(wordStart)));
    std::string excerpt = join(words, " ");
    if (excerpt.empty()) return std::nullopt;
    if (unicode::graphemeCount(excerpt) <= limit) return excerpt;
    return unicode::graphemePrefix(excerpt, limit);
}

std::vector<std::string> wikilinks(std::string_view text) {
    std::vector<std::string> links;
    size_t i = 0;
    while (i + 1 < text.size()) {
        if (text[i] == '[' && text[i + 1] == '[') {
            size_t j = i + 2;
            while (j < text.size() && text[j] != ']') ++j;
            // An empty "[[]]" or a single closing bracket is no link; the scan then moves on by
            // one byte, so a later "[[" is still found. An alias stays in the target: "[[a|b]]"
            // gives "a|b".
            if (j > i + 2 && j + 1 < text.size() && text[j + 1] == ']') {
                links.emplace_back(text.substr(i + 2, j - i - 2));
                i = j + 2;
                continue;
            }
        }
        ++i;
    }
    return links;
}

// The label is the frontmatter's "name", else the first title, else the stem. The id is "note:"
// plus the stem, the same form MemoryGraph::fromNotes uses for edge ends. The timestamp is left
// unset for the caller to fill in.
ParsedNote parseMarkdownNote(const std::string& path, const std::string& filename, std::string_view content) {
    std::string stem = noteStem(filename);
    Frontmatter fm = splitFrontmatter(content);
    std::string label;
    if (auto it = fm.fields.find("name"); it != fm.fields.end()) {
        label = it->second;
    } else if (auto h1 = firstH1(fm.body)) {
        label = *h1;
    } else {
        label = stem;
    }
    auto type = fm.fields.find("type");
    GraphNode node;
    node.id = "note:" + stem;
    node.label = label;
    node.kind = type != fm.fields.end() ? type->second : "note";
    node.source = NodeSource::imported;
    node.detail.body = bodyExcerpt(fm.body, 200);
    node.detail.path = path;
    return {std::move(node), wikilinks(fm.body)};
}

// The shortest accepted form, "1970-01-01T00:00:00Z", has 20 characters with the "T" at index 10.
// Absent, empty or unreadable text gives none, not zero.
std::optional<double> MemoryTimestamp::epochSeconds(const std::optional<std::string>& iso8601) {
    if (!iso8601 || iso8601->empty()) return std::nullopt;
    const std::string& s = *iso8601;
    // The internet date-time form only: full date, "T", full time and a zone.
    if (s.size() < 20 || s[10] != 'T') return std::nullopt;
    auto date = dates::parseISO8601(s);
    if (!date) return std::nullopt;
    return dates::unixSeconds(*date);
}

}  // namespace kestrune
