/*
 * Edits Grok's TOML as text and uses the parser only to look and to check, which is how the user's
 * comments and layout survive. Callers build Server values with automation, memory or memoryBridge
 * and hand them to merged, which places each missing one and parses the result again through
 * isPresent. An error anywhere returns no text, so a half-edited document never leaves merged.
 */
#include "Agents/GrokMCPPreflight.h"

// Must stand before the include: without exceptions, toml::parse returns a result that is tested
// with "!", as the code below does.
#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include "Agents/ShellText.h"

namespace kestrune::GrokMCPPreflight {

namespace {

std::string problem(const toml::parse_error& e) {
    return "line " + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
}

// The byte offset of a 1-based line and column; the parser counts columns in code points.
std::optional<size_t> offsetOf(std::string_view text, toml::source_position at) {
    size_t offset = 0;
    for (toml::source_index line = 1; line < at.line; ++line) {
        size_t end = text.find('\n', offset);
        if (end == std::string_view::npos) return std::nullopt;
        offset = end + 1;
    }
    for (toml::source_index column = 1; column < at.column; ++column) {
        // A column past the end of its line gives nothing rather than running on into the next
        // line.
        if (offset >= text.size() || text[offset] == '\n') return std::nullopt;
        // Steps over the lead byte, then over the UTF-8 continuation bytes (10xxxxxx) that belong
        // to the same code point.
        ++offset;
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
    }
    return offset;
}

// The one-line form of a server. Its comment is left out, since a TOML comment would run to the
// end of the line and swallow the closing brace.
std::string inlineTable(const Server& s) {
    std::string text = "{ ";
    for (size_t i = 0; i < s.keys.size(); ++i) text += (i ? ", " : "") + s.keys[i].first + " = " + s.keys[i].second;
    return text + " }";
}

}  // namespace

Server automation(std::string_view command) {
    return {"kestrune",
            "Kestrune managed \u2014 automation MCP (safe to delete this whole block to opt out)",
            {{"command", tomlBasicString(command)}}};
}

Server memory(std::string_view url, std::string_view token) {
    return {"memory",
            "Kestrune managed \u2014 shared memory MCP (safe to delete this whole block to opt out)",
            {{"command", "\"npx\""},
             {"args", "[\"-y\", \"mcp-remote\", " + tomlBasicString(url) +
                          ", \"--header\", \"Authorization:${KESTRUNE_MEMORY_AUTHORIZATION}\"]"},
             // The bridge expands the header from its environment: the token stays off its command line.
             {"env", "{ KESTRUNE_MEMORY_AUTHORIZATION = " + tomlBasicString("Bearer " + std::string(token)) + " }"}}};
}

Server memoryBridge(std::string_view command, std::string_view configFile) {
    return {"memory",
            "Kestrune managed \u2014 shared memory MCP (safe to delete this whole block to opt out)",
            {{"command", tomlBasicString(command)},
             {"args", "[\"--memory\", " + tomlBasicString(configFile) + "]"}}};
}

std::string block(const Server& s) {
    std::string text = "# " + s.comment + "\n[mcp_servers." + s.name + "]";
    for (const auto& [key, value] : s.keys) text += "\n" + key + " = " + value;
    return text;
}

Result<bool, std::string> isPresent(std::string_view name, std::string_view toml) {
    auto parsed = toml::parse(toml);
    if (!parsed) return unexpected(problem(parsed.error()));
    // Null when mcp_servers is missing or is not a table; both count as not present.
    const toml::table* servers = parsed.table()["mcp_servers"].as_table();
    return servers && servers->contains(name);
}

Result<std::string, std::string> merged(std::string_view existing, const std::vector<Server>& servers) {
    std::string text(existing);
    for (const auto& server : servers) {
        // Parsed anew for each server, because the previous insertion moved the positions and may
        // have created the table.
        auto parsed = toml::parse(text);
        if (!parsed) return unexpected(problem(parsed.error()));
        toml::node* node = parsed.table().get("mcp_servers");
        const toml::table* table = node ? node->as_table() : nullptr;
        if (table && table->contains(server.name)) continue;
        if (table && table->is_inline()) {
            // An inline table is closed: the server goes inside it, before its closing brace.
            toml::source_position end = table->source().end;
            // The end position lies one past the brace. In "mcp_servers = {}" it is column 17, so
            // the brace is column 16, byte offset 15.
            if (end.column < 2) return unexpected(std::string("mcp_servers could not be located"));
            auto brace = offsetOf(text, {end.line, static_cast<toml::source_index>(end.column - 1)});
            if (!brace || *brace >= text.size() || text[*brace] != '}')
                return unexpected(std::string("mcp_servers could not be located"));
            // A filled table needs a comma before the new entry; an empty one must not have it.
            text.insert(*brace, std::string(table->empty() ? "" : ", ") + server.name + " = " + inlineTable(server) + " ");
        } else {
            // Ends an unfinished last line first, so the header does not join it; the added
            // newline then leaves a blank line before the block.
            if (!text.empty() && text.back() != '\n') text += '\n';
            text += "\n" + block(server) + "\n";
        }
        // Reads the edit back. This also catches a mcp_servers that is no table at all, where the
        // appended block cannot parse.
        auto check = isPresent(server.name, text);
        if (!check || !*check)
            return unexpected("the " + server.name + " server could not be added" +
                              (check ? std::string() : " (" + check.error() + ")"));
    }
    return text;
}

}  // namespace kestrune::GrokMCPPreflight
