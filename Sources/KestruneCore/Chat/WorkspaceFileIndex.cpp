/*
 * Lists a workspace's files, narrows that list by a query, and finds pane names mentioned in text.
 * files walks the folders with a queue and returns strings that filter can take as they are.
 * matches is separate: it compares graphemes, so an index means the same character in the original
 * and the lowercased text.
 */
#include "Chat/WorkspaceFileIndex.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Agents/AgentText.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace WorkspaceFileIndex {

namespace fs = std::filesystem;

std::vector<std::string> files(const fs::path& given, size_t limit) {
    std::vector<std::string> result;
    if (limit == 0) return result;
    // If the path cannot be resolved, the walk goes on with the path as given.
    fs::path root = given;
    // realpath allocates the result itself, so no path is cut at a fixed length.
    if (std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(given.c_str(), nullptr), &std::free); resolved)
        root = resolved.get();
    std::deque<fs::path> queue{root};
    // The root "/" already ends in a slash; a second one would keep the prefix from matching.
    const std::string prefix = root.string() + (root.string().ends_with('/') ? "" : "/");
    while (result.size() < limit && !queue.empty()) {
        const fs::path folder = queue.front();
        queue.pop_front();
        std::vector<fs::directory_entry> entries;
        std::error_code ec;
        // The folder is read in full before sorting because directory order is unspecified. An
        // error ends the reading, and the entries gathered so far are still used.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
        for (const auto& e : entries) {
            const std::string name = e.path().filename().string();
            if (!name.empty() && name[0] == '.') continue;
            std::error_code flagEc;
            // Must come before is_directory, which follows links; a link to a parent folder could
            // otherwise make the walk go round in circles.
            if (e.is_symlink(flagEc)) continue;
            if (!flagEc && e.is_directory(flagEc)) {
                queue.push_back(e.path());
                continue;
            }
            std::string full = e.path().string();
            // With the root "/w", "/w/src/a.cpp" is listed as "src/a.cpp".
            result.push_back(full.rfind(prefix, 0) == 0 ? full.substr(prefix.size()) : full);
            if (result.size() >= limit) return result;
        }
    }
    return result;
}

// Ignores case and keeps the input order within each group. For "read", "README.md" matches by
// name and comes before "src/reader/x.c", which matches only by path.
std::vector<std::string> filter(const std::vector<std::string>& paths, std::string_view query, size_t limit) {
    const std::string q = unicode::lowercased(query);
    if (q.empty()) return std::vector<std::string>(paths.begin(), paths.begin() + static_cast<long>(std::min(limit, paths.size())));
    std::vector<std::string> byName, byPath;
    for (const auto& p : paths) {
        const size_t slash = p.rfind('/');
        const std::string name = unicode::lowercased(slash == std::string::npos ? p : p.substr(slash + 1));
        if (name.rfind(q, 0) == 0)
            byName.push_back(p);
        else if (unicode::lowercased(p).find(q) != std::string::npos)
            byPath.push_back(p);
    }
    byName.insert(byName.end(), byPath.begin(), byPath.end());
    // Cut only after merging, so path matches get just the places that name matches leave free.
    if (byName.size() > limit) byName.resize(limit);
    return byName;
}

}  // namespace WorkspaceFileIndex

namespace MentionExpander {

namespace {
// Judges a grapheme by its first code point. Numbers of other kinds, such as "½", count too, and
// malformed UTF-8 does not.
bool isLetterOrNumber(const std::string& g) {
    UChar32 c = 0;
    int32_t i = 0;
    U8_NEXT(g.data(), i, static_cast<int32_t>(g.size()), c);
    if (c < 0) return false;
    const int8_t t = static_cast<int8_t>(u_charType(c));
    return u_isalpha(c) || t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
}  // namespace

std::vector<std::string> matches(std::string_view text, const std::vector<std::string>& paneNames) {
    struct Name {
        std::string given;
        std::vector<std::string> lowered;
    };
    std::vector<Name> names;
    for (const auto& n : paneNames)
        if (!n.empty()) names.push_back({n, agenttext::graphemes(unicode::lowercased(n))});
    // Longest first, so "@Build Server" finds the pane "Build Server" before "Build". The stable
    // sort keeps the given order for equal lengths.
    std::stable_sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return a.lowered.size() > b.lowered.size(); });

    const auto chars = agenttext::graphemes(text);
    std::vector<std::string> lowered;
    // Lowercased one grapheme at a time so that positions stay in step with chars.
    for (const auto& c : chars) lowered.push_back(unicode::lowercased(c));
    std::vector<std::string> result;
    size_t pos = 0;
    while (pos < chars.size()) {
        while (pos < chars.size() && chars[pos] != "@") ++pos;
        if (pos >= chars.size()) break;
        const size_t start = pos + 1;
        bool matched = false;
        for (const auto& n : names) {
            // This check keeps std::equal from reading past the end of the text.
            if (start + n.lowered.size() > chars.size()) continue;
            if (!std::equal(n.lowered.begin(), n.lowered.end(), lowered.begin() + static_cast<long>(start))) continue;
            const size_t end = start + n.lowered.size();
            // "@api2" does not mention "api", but shorter names are still tried.
            if (end < chars.size() && isLetterOrNumber(chars[end])) continue;
            if (std::find(result.begin(), result.end(), n.given) == result.end()) result.push_back(n.given);
            pos = end;
            matched = true;
            break;
        }
        // Goes on right after the "@", so in "@@api" the second one still matches.
        if (!matched) pos = start;
    }
    return result;
}

}  // namespace MentionExpander

}  // namespace kestrune
