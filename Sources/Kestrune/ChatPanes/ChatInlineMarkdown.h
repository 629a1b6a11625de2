#pragma once
// Inline Markdown of a prose block as Qt rich text: code spans monospaced in the accent colour,
// emphasis, strong text and links kept, white space as written. A delimiter nothing closes (an
// unclosed code span, `*args`) is text, and the rest of the block keeps its formatting.
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::ChatInlineMarkdown {

std::optional<std::string> html(std::string_view text, std::string_view codeColor, double codePixelSize);
// The text escaped for rich text, white space kept.
std::string plainHTML(std::string_view text);

}  // namespace kestrune::ChatInlineMarkdown
