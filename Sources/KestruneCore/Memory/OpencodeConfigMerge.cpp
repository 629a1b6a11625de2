/*
 * Edits JSON text in place so that "mcp"."memory" holds a given entry. mergedEntry parses the text
 * only to accept or refuse it; scanObject then finds the byte offsets of the members, styleOf
 * reads the layout, and a single insert or replace puts in what render produces. Offsets belong to
 * the text they were scanned from and are stale after an edit, so each path makes one edit and
 * returns. The scanning helpers check little themselves and rely on the text having parsed.
 */
#include "Memory/OpencodeConfigMerge.h"

#include <nlohmann/json.hpp>

#include "Support/JSON.h"

namespace kestrune::OpencodeConfigMerge {

namespace {

using Ordered = nlohmann::ordered_json;

// The user's file is edited where the entry goes and nowhere else: the scan below finds where
// each member of an object stands in the text, which the parser has already found valid.
struct Member {
    // The key is held decoded, while the offsets point into the raw text. valueEnd is one past the
    // last byte of the value.
    std::string key;
    size_t keyBegin = 0, valueBegin = 0, valueEnd = 0;
};
struct Object {
    size_t open = 0, close = 0;  // the braces
    std::vector<Member> members;
};

size_t skipSpace(std::string_view text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    return at;
}

// Expects the opening quote at the given position and returns the one after the closing quote. A
// backslash skips the character behind it, so in "a\"b" the middle quote does not end the string.
size_t stringEnd(std::string_view text, size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') ++at;
        else if (text[at] == '"') return at + 1;
    }
    return text.size();
}

size_t valueEnd(std::string_view text, size_t at) {
    if (at >= text.size()) return at;
    if (text[at] == '"') return stringEnd(text, at);
    if (text[at] != '{' && text[at] != '[') {
        while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && text[at] != ' ' &&
               text[at] != '\t' && text[at] != '\n' && text[at] != '\r')
            ++at;
        return at;
    }
    // Braces and brackets share one counter, which is enough in valid JSON. Strings are jumped
    // over whole, so in {"a":"}"} the brace between the quotes is not counted.
    int depth = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        // One less than the end, because the loop steps forward next.
        if (c == '"') at = stringEnd(text, at) - 1;
        else if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) return at + 1;
    }
    return text.size();
}

Object scanObject(std::string_view text, size_t open) {
    Object object{open, open, {}};
    size_t at = skipSpace(text, open + 1);
    while (at < text.size() && text[at] == '"') {
        Member m;
        m.keyBegin = at;
        const size_t keyEnd = stringEnd(text, at);
        m.key = Ordered::parse(text.substr(at, keyEnd - at)).get<std::string>();
        at = skipSpace(text, keyEnd);  // at the colon
        m.valueBegin = skipSpace(text, at + 1);
        // A nested object is passed over whole, so just the members of this level are listed.
        m.valueEnd = valueEnd(text, m.valueBegin);
        object.members.push_back(m);
        at = skipSpace(text, m.valueEnd);
        if (at < text.size() && text[at] == ',') at = skipSpace(text, at + 1);
    }
    object.close = at;
    return object;
}

// The last member of that name: the one a parser keeps.
const Member* find(const Object& object, std::string_view key) {
    const Member* found = nullptr;
    for (const auto& m : object.members)
        if (m.key == key) found = &m;
    return found;
}

// The blanks before the member on its line, when it starts a line.
std::optional<std::string> lineIndent(std::string_view text, size_t at) {
    // An empty result and none are different: empty is a member at column zero, none is a member
    // with something else before it on its line.
    size_t from = at;
    while (from > 0 && (text[from - 1] == ' ' || text[from - 1] == '\t')) --from;
    if (from == 0 || text[from - 1] != '\n') return std::nullopt;
    return std::string(text.substr(from, at - from));
}

struct Style {
    bool multiline = true;
    std::string unit = "  ";  // one level of indentation
};

// How the user's file lays itself out: by its outer object's first member.
Style styleOf(std::string_view text, const Object& top) {
    Style style;
    if (top.members.empty()) return style;
    // In {"a":1} the member follows the brace, so the entry is written on one line. A first member
    // behind one tab makes the unit a tab, and one at column zero keeps the two-space default.
    const auto indent = lineIndent(text, top.members.front().keyBegin);
    if (!indent) style.multiline = false;
    else if (!indent->empty()) style.unit = *indent;
    return style;
}

// `value` as text whose lines after the first stand at `indent`.
std::string render(const Ordered& value, const Style& style, const std::string& indent) {
    if (!style.multiline) return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
    // A newline inside a string value is written as an escape, so the real newlines here are all
    // layout and can be indented. Invalid UTF-8 is replaced, where the default handler would
    // throw.
    const std::string text = value.dump(int(style.unit.size()), style.unit.front(), false, Ordered::error_handler_t::replace);
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

// Puts `"key": value` into `object` as its last member.
std::string inserted(std::string text, const Object& object, const std::string& key, const Ordered& value,
                     const Style& style, const std::string& outerIndent) {
    const std::string name = Ordered(key).dump();
    if (object.members.empty()) {
        // An empty object is written whole.
        Ordered whole = Ordered::object();
        whole[key] = value;
        return text.replace(object.open, object.close + 1 - object.open, render(whole, style, outerIndent));
    }
    // Inserting right behind the last value leaves the blanks and the brace after it alone:
    // {"a":1} takes the new text at offset 6 and becomes {"a":1,"mcp":...}.
    const Member& last = object.members.back();
    const auto indent = style.multiline ? lineIndent(text, last.keyBegin) : std::nullopt;
    const std::string memberIndent = indent ? *indent : outerIndent + style.unit;
    const std::string lead = style.multiline ? ",\n" + memberIndent : ",";
    const std::string between = style.multiline ? ": " : ":";
    return text.insert(last.valueEnd, lead + name + between + render(value, style, memberIndent));
}

}  // namespace

Result<std::string, std::string> merged(const std::optional<std::string>& existingJSON, const std::string& url,
                                        const std::string& token) {
    return mergedEntry(existingJSON,
                       Ordered{{"headers", {{"Authorization", "Bearer " + token}}}, {"type", "remote"}, {"url", url}});
}

Result<std::string, std::string> merged(const std::optional<std::string>& existingJSON,
                                        const std::vector<std::string>& command) {
    return mergedEntry(existingJSON, Ordered{{"command", command}, {"type", "local"}});
}

Result<std::string, std::string> mergedEntry(const std::optional<std::string>& existingJSON,
                                             const nlohmann::ordered_json& memory) {
    std::string text = existingJSON.value_or("");
    const bool blank = skipSpace(text, 0) == text.size();
    bool object = false;
    if (!blank) {
        auto read = parseJSON(text);
        if (!read) return unexpected(std::string("the opencode configuration is not valid JSON"));
        if (!read->is_object() && !read->is_array())
            return unexpected(std::string("the opencode configuration is not a JSON object"));
        // An array passes the check but holds nothing to keep, so it is replaced as a blank file
        // is. A bare number or null has been refused above.
        object = read->is_object();
    }
    if (!object) {
        // Nothing of the user's to keep: opencode reads no other top level.
        Ordered fresh = {{"mcp", {{"memory", memory}}}};
        return fresh.dump(2, ' ', false, Ordered::error_handler_t::replace) + "\n";
    }
    const Object top = scanObject(text, skipSpace(text, 0));
    const Style style = styleOf(text, top);
    const Member* mcp = find(top, "mcp");
    if (!mcp) return inserted(text, top, "mcp", Ordered{{"memory", memory}}, style, "");
    const std::string mcpIndent = lineIndent(text, mcp->keyBegin).value_or(style.multiline ? style.unit : "");
    // A value such as null or a list cannot hold the entry, so it is replaced whole.
    if (text[mcp->valueBegin] != '{')
        return text.replace(mcp->valueBegin, mcp->valueEnd - mcp->valueBegin,
                            render(Ordered{{"memory", memory}}, style, mcpIndent));
    const Object servers = scanObject(text, mcp->valueBegin);
    const Member* entry = find(servers, "memory");
    if (!entry) return inserted(text, servers, "memory", memory, style, mcpIndent);
    const std::string entryIndent = lineIndent(text, entry->keyBegin).value_or(mcpIndent + style.unit);
    // The old entry goes entirely, including settings the new one lacks; its key and its place in
    // the file stay.
    return text.replace(entry->valueBegin, entry->valueEnd - entry->valueBegin, render(memory, style, entryIndent));
}

}  // namespace kestrune::OpencodeConfigMerge
