#pragma once
// Inline Markdown of a prose block as Qt rich text, read as CommonMark reads inline content: code
// spans monospaced in the accent colour, emphasis, strong text and links kept, white space and
// line breaks as written, raw HTML shown as text. No block structure: a "#" or "- " starting a
// line is text. Nothing when the text cannot be read (then it shows plain).
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::ChatInlineMarkdown {

std::optional<std::string> html(std::string_view text, std::string_view codeColor, double codePixelSize);
// The text escaped for rich text, white space kept.
std::string plainHTML(std::string_view text);

}  // namespace kestrune::ChatInlineMarkdown
