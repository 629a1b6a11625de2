/*
 * Turns text into speakable form in three independent groups of functions. SpeakableText runs an
 * ordered table of regex rules and trims the result. SpeechChunker keeps no state between calls:
 * it counts in graphemes, and the caller passes newOffset back as the next offset, then fetches
 * the remainder with tail. SpeechTags blanks out a fixed list of tags by literal search and tidies
 * the spaces this leaves.
 */
#include "Chat/SpeechText.h"

#include <unicode/utf8.h>

#include "Agents/AgentText.h"
#include "Support/Regex.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

struct Rule {
    Regex regex;
    std::string replacement;
};

// A pattern that fails to compile is left out and the others keep their order, so one bad rule
// does not disable the table.
std::vector<Rule> compileRules(const std::vector<std::pair<const char*, const char*>>& table) {
    std::vector<Rule> rules;
    for (const auto& [pattern, replacement] : table)
        if (auto r = Regex::compile(pattern)) rules.push_back({std::move(*r), replacement});
    return rules;
}

// Each rule works on the output of the one before it, so the table order is part of the behaviour.
std::string applyAll(const std::vector<Rule>& rules, std::string text) {
    for (const auto& r : rules) text = r.regex.replaceAll(text, r.replacement);
    return text;
}

std::string replaceLiteral(std::string text, std::string_view from, std::string_view to) {
    // An empty search string would be found at the same position again and again, and the loop
    // below would not end.
    if (from.empty()) return text;
    std::string out;
    size_t at = 0;
    for (size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size())
        out += text.substr(at, found - at) + std::string(to);
    return out + text.substr(at);
}

// Only the first code point of the grapheme is tested. U8_NEXT gives a negative value for
// malformed UTF-8, which counts as not whitespace.
bool isWhitespaceChar(const std::string& g) {
    UChar32 c = 0;
    int32_t i = 0;
    U8_NEXT(g.data(), i, static_cast<int32_t>(g.size()), c);
    return c >= 0 && unicode::isWhitespace(static_cast<char32_t>(c));
}

std::string join(const std::vector<std::string>& c, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < c.size(); ++i) out += c[i];
    return out;
}

}  // namespace

namespace SpeakableText {

std::string clean(std::string_view text) {
    static const std::vector<Rule> rules = compileRules({
        {"(?s)```.*?```", " "},
        {"(?s)```.*", " "},
        {"`([^`]*)`", "$1"},
        {"\\[([^\\]]+)\\]\\([^)]*\\)", "$1"},
        {"https?://[^\\s]+", "link"},
        {"\\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\\b", " "},
        {"\\b(?![0-9]+\\b)[0-9a-fA-F]{12,}\\b", " "},
        {"(?<![\\w.-])(?:~/|\\./|/)(?:[.\\w-]+/)+([.\\w-]+)", "$1"},
        {"(?<![/\\w.~])(?:[.\\w-]+/)+([.\\w-]*\\.[.\\w-]+)", "$1"},
        {"(?m)^\\s{0,3}#{1,6}\\s*", ""},
        {"(?m)^\\s*[-*+]\\s+", ""},
        {"(?m)^\\s*\\d+[.)]\\s+", ""},
        {"\\*\\*([^*]+)\\*\\*", "$1"},
        {"(?<![\\w*])\\*([^*\\n]+)\\*(?![\\w*])", "$1"},
        {"(?<![\\w_])__([^_\\n]+)__(?![\\w_])", "$1"},
        {"[ \\t]{2,}", " "},
        {"\\n{3,}", "\n\n"},
        {" ([.,;:!?])", "$1"},
    });
    return unicode::trimmed(applyAll(rules, std::string(text)));
}

}  // namespace SpeakableText

namespace SpeechChunker {

// Cuts at sentence ends from offset on. With "Hello there. More" and offset 0, the full stop at
// index 11 gives the chunk "Hello there." and newOffset 12; a call with 12 then finds no end and
// returns 12 again.
Chunks completedSentences(std::string_view text, size_t offset) {
    static const std::vector<std::string> abbreviations{"e.g.", "i.e.", "etc.", "vs.",   "approx.", "no.",  "dr.", "mr.",
                                                        "mrs.", "ms.",  "prof.", "a.m.", "p.m.",    "fig.", "st."};
    const auto chars = agenttext::graphemes(text);
    if (offset >= chars.size()) return {{}, offset};
    // At offset 0 any sentence end is enough, so speech can start early. Later chunks need 120
    // graphemes, unless the mark is the last character of the text.
    bool first = offset == 0;
    Chunks result;
    size_t start = offset;
    for (size_t i = offset; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        const auto candidate = [&] { return unicode::trimmed(join(chars, start, i + 1)); };
        bool ends = false;
        if (c == "." || c == "!" || c == "?") {
            const bool last = i + 1 == chars.size();
            // A mark inside "3.14" is followed by a digit, so it does not end a sentence.
            if (last || isWhitespaceChar(chars[i + 1])) {
                const std::string upTo = unicode::lowercased(join(chars, 0, i + 1));
                bool abbreviation = false;
                for (const auto& a : abbreviations) abbreviation = abbreviation || upTo.ends_with(a);
                if (!abbreviation && (first || last || unicode::graphemeCount(candidate()) >= 120)) ends = true;
            }
        } else if (first && (c == "," || c == ";")) {
            // Only the opening chunk may break at a comma or semicolon, and only once it has 40
            // graphemes.
            ends = unicode::graphemeCount(candidate()) >= 40;
        }
        if (!ends) continue;
        result.chunks.push_back(candidate());
        start = i + 1;
        if (first) {
            // Stops after the opening chunk, so the rest is judged by the longer minimum on the
            // next call.
            result.newOffset = start;
            return result;
        }
    }
    result.newOffset = start;
    return result;
}

std::string tail(std::string_view text, size_t offset) {
    const auto chars = agenttext::graphemes(text);
    if (offset >= chars.size()) return {};
    return unicode::trimmed(join(chars, offset, chars.size()));
}

}  // namespace SpeechChunker

namespace SpeechTags {

const std::set<std::string>& inlineTags() {
    static const std::set<std::string> tags{"pause", "long-pause", "hum-tune", "laugh",  "chuckle", "giggle", "cry",
                                            "tsk",   "tongue-click", "lip-smack", "breath", "inhale",  "exhale", "sigh"};
    return tags;
}

const std::set<std::string>& wrappingTags() {
    static const std::set<std::string> tags{"soft",       "whisper",      "loud",      "build-intensity", "decrease-intensity",
                                            "higher-pitch", "lower-pitch", "slow",      "fast",            "sing-song",
                                            "singing",    "laugh-speak",  "emphasis"};
    return tags;
}

// Tags become spaces so the words on either side do not join. "Hi [sigh]." turns into "Hi", two
// spaces and a full stop; the run shrinks to one space, and the last replacement gives "Hi.".
// Matching is exact, so a tag in capitals stays.
std::string strip(std::string_view text) {
    std::string out(text);
    for (const auto& word : inlineTags()) out = replaceLiteral(out, "[" + word + "]", " ");
    for (const auto& word : wrappingTags()) {
        out = replaceLiteral(out, "<" + word + ">", " ");
        out = replaceLiteral(out, "</" + word + ">", " ");
    }
    static const auto spaces = Regex::compile("\\s{2,}");
    if (spaces) out = spaces->replaceAll(out, " ");
    out = replaceLiteral(out, " .", ".");
    return unicode::trimmed(out);
}

}  // namespace SpeechTags

}  // namespace kestrune
