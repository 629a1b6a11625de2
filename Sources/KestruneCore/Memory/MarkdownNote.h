#pragma once
// Markdown memory notes: optional frontmatter, a title heading, free text and [[links]].
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Memory/MemoryGraph.h"

namespace kestrune {

// A file name or link target reduced to the key notes are known by: alias and folders
// dropped, ".md" dropped, trimmed, lower-cased.
std::string noteStem(std::string_view name);

struct Frontmatter {
    std::map<std::string, std::string> fields;  // lower-case keys
    std::string body;
};
Frontmatter splitFrontmatter(std::string_view text);

std::optional<std::string> firstH1(std::string_view text);
// One line of at most `limit` user-perceived characters, headings left out.
std::optional<std::string> bodyExcerpt(std::string_view body, size_t limit);
// The raw targets of [[...]] links, in order.
std::vector<std::string> wikilinks(std::string_view text);

struct ParsedNote {
    GraphNode node;
    std::vector<std::string> links;
};
ParsedNote parseMarkdownNote(const std::string& path, const std::string& filename, std::string_view content);

namespace MemoryTimestamp {
// RFC 3339 date-time text (with or without fractional seconds) to seconds since 1970.
std::optional<double> epochSeconds(const std::optional<std::string>& iso8601);
}  // namespace MemoryTimestamp

}  // namespace kestrune
