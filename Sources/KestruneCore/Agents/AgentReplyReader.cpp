/*
 * Extracts an agent's last reply from the tail of its transcript and shortens text for display or
 * speech. The two transcript readers walk the lines from newest to oldest and return the first
 * reply that passes their checks, or nothing. The shortening functions work on whole graphemes, so
 * a cut never splits a character made of several bytes or code points.
 */
#include "Agents/AgentReplyReader.h"

#include <vector>

#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include "Agents/AgentText.h"
#include "Support/JSON.h"
#include "Support/Unicode.h"

namespace kestrune::AgentReplyReader {

namespace {

// Lines end at a line feed; a carriage return and line feed pair is one character that is not
// a line feed, so it does not end a line.
std::vector<std::string> transcriptLines(std::string_view tail) {
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        if (c == '\n' && !(i > 0 && tail[i - 1] == '\r')) {
            if (!current.empty()) lines.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is gathered.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// Judges a grapheme by its first code point, so a carriage return and line feed pair is judged by
// its carriage return. Malformed UTF-8 makes U8_NEXT give a negative value, which counts as not
// whitespace.
bool isWhitespaceCharacter(const std::string& g) {
    UChar32 c = 0;
    int32_t i = 0;
    U8_NEXT(g.data(), i, static_cast<int32_t>(g.size()), c);
    return c >= 0 && unicode::isWhitespace(static_cast<char32_t>(c));
}

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isString(const Json* j, std::string_view value) { return j && j->is_string() && j->get_ref<const std::string&>() == value; }

}  // namespace

std::optional<std::string> lastClaudeAssistantText(std::string_view jsonlTail) {
    const auto lines = transcriptLines(jsonlTail);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // Only a line that names the type is parsed: the snapshots between replies are large.
        if (line->find("\"assistant\"") == std::string::npos) continue;
        auto parsed = parseJSON(*line);
        if (!parsed || !parsed->is_object()) continue;
        const Json& object = *parsed;
        if (!isString(member(object, "type"), "assistant")) continue;
        const Json* sidechain = member(object, "isSidechain");
        // Sidechain messages are passed over, so the result comes from the main conversation.
        if (sidechain && sidechain->is_boolean() && sidechain->get<bool>()) continue;
        const Json* message = member(object, "message");
        if (!message || !message->is_object()) continue;
        const Json* content = member(*message, "content");
        if (!content || !content->is_array()) continue;
        // One block that is not an object disqualifies the whole line.
        bool allObjects = true;
        for (const auto& block : *content) allObjects = allObjects && block.is_object();
        if (!allObjects) continue;
        std::string joined;
        for (const auto& block : *content) {
            // Other block types add nothing. A message holding only tool calls leaves the text
            // empty, and the search moves on to an older line.
            if (!isString(member(block, "type"), "text")) continue;
            const Json* text = member(block, "text");
            if (!text || !text->is_string() || text->get_ref<const std::string&>().empty()) continue;
            if (!joined.empty()) joined += ' ';
            joined += text->get_ref<const std::string&>();
        }
        if (!joined.empty()) return joined;
    }
    return std::nullopt;
}

std::optional<std::string> lastCodexAgentMessage(std::string_view jsonlTail) {
    const auto lines = transcriptLines(jsonlTail);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        auto parsed = parseJSON(*line);
        if (!parsed || !parsed->is_object()) continue;
        if (!isString(member(*parsed, "type"), "event_msg")) continue;
        const Json* payload = member(*parsed, "payload");
        if (!payload || !payload->is_object()) continue;
        // Messages of any other phase are skipped, so interim messages never stand in for the
        // final answer.
        if (!isString(member(*payload, "type"), "agent_message") || !isString(member(*payload, "phase"), "final_answer"))
            continue;
        const Json* message = member(*payload, "message");
        if (message && message->is_string() && !message->get_ref<const std::string&>().empty())
            return message->get<std::string>();
    }
    return std::nullopt;
}

// Keeps the first sentences of the trimmed text. With a limit of 2, "Hi. Ok. Bye." has ends at
// characters 2, 6 and 11, and the result is "Hi. Ok.".
std::string capped(std::string_view text, int sentences) {
    const std::string trimmed = unicode::trimmed(text);
    // Must come before the casts below, where a negative count would become a huge unsigned
    // number.
    if (sentences < 1) return {};
    const auto chars = agenttext::graphemes(trimmed);
    std::vector<size_t> ends;  // index of the character that ends each sentence
    // One end beyond the limit is enough to show that there is something to cut, so the scan stops
    // there.
    for (size_t i = 0; i < chars.size() && ends.size() < static_cast<size_t>(sentences) + 1; ++i) {
        const std::string& c = chars[i];
        // A mark ends a sentence only before whitespace or at the end of the text, so the point in
        // "3.5" does not count.
        const bool terminator = (c == "." || c == "!" || c == "?") &&
                                (i + 1 == chars.size() || isWhitespaceCharacter(chars[i + 1]));
        if (terminator || c == "\n") ends.push_back(i);
    }
    if (ends.size() <= static_cast<size_t>(sentences)) return trimmed;
    std::string head;
    for (size_t i = 0; i <= ends[static_cast<size_t>(sentences) - 1]; ++i) head += chars[i];
    return unicode::trimmed(head);
}

std::string spokenLabel(std::string_view name, std::string_view workspace) {
    if (unicode::isBlank(workspace)) return std::string(name);
    return std::string(name) + " in " + std::string(workspace);
}

// Collapses each run of whitespace to one space and drops it at both ends; text with nothing else
// gives no digest.
std::optional<std::string> digestText(std::string_view text, size_t maxChars) {
    std::vector<std::string> collapsed;
    bool inWord = false;
    for (const std::string& c : agenttext::graphemes(text)) {
        if (isWhitespaceCharacter(c)) {
            inWord = false;
            continue;
        }
        // The space is added only once another word begins, which is why none trails at the end.
        if (!inWord && !collapsed.empty()) collapsed.push_back(" ");
        collapsed.push_back(c);
        inWord = true;
    }
    if (collapsed.empty()) return std::nullopt;
    std::string out;
    // The limit counts graphemes, spaces included, and the ellipsis comes on top: "ab cd" with a
    // limit of 4 becomes "ab c…".
    const size_t count = std::min(collapsed.size(), maxChars);
    for (size_t i = 0; i < count; ++i) out += collapsed[i];
    if (collapsed.size() > maxChars) out += "…";
    return out;
}

}  // namespace kestrune::AgentReplyReader
