/*
 * Splits a chat message into prose and code by walking its lines and switching mode at each fence.
 * blocks() gathers lines in a buffer, and every fence, as well as the end of the text, flushes
 * that buffer as one block. Fence lines themselves, including a language name after the backticks,
 * do not reach the output.
 */
#include "Chat/ChatMarkdown.h"

namespace kestrune::ChatMarkdown {

namespace {

// Reports the break's length in bytes through width. Besides the ASCII breaks it knows the UTF-8
// forms of U+0085, U+2028 and U+2029.
bool isLineBreakAt(const std::string& s, size_t i, size_t& width) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    width = 1;
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return width = 2, true;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
        return width = 3, true;
    return false;
}

std::string trimLineBreaks(const std::string& s) {
    size_t start = 0, w = 0;
    while (start < s.size() && isLineBreakAt(s, start, w)) start += w;
    size_t end = s.size();
    while (end > start) {
        // Step back over one break of up to three bytes.
        bool found = false;
        // The width has to equal the step back, or a break further in would count as trailing. In
        // "a\nb", two bytes back lies a one-byte break, so nothing is cut.
        for (size_t back = 1; back <= 3 && back <= end - start; ++back)
            if (isLineBreakAt(s, end - back, w) && w == back) {
                end -= back;
                found = true;
                break;
            }
        if (!found) break;
    }
    return s.substr(start, end - start);
}

bool isFence(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return line.compare(i, 3, "```") == 0;
}

}  // namespace

std::vector<Block> blocks(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        // A carriage return and line feed pair is one character and does not end a line.
        if (text[i] == '\n' && !(i > 0 && text[i - 1] == '\r')) {
            lines.push_back(std::move(current));
            current.clear();
        } else {
            current += text[i];
        }
    }
    lines.push_back(std::move(current));

    std::vector<Block> out;
    bool inCode = false;
    std::vector<std::string> buffer;
    const auto flush = [&] {
        std::string joined;
        for (size_t i = 0; i < buffer.size(); ++i) {
            if (i) joined += '\n';
            joined += buffer[i];
        }
        buffer.clear();
        // Only line breaks are trimmed, so the indentation of a first code line survives. A block
        // left empty is dropped.
        std::string trimmed = trimLineBreaks(joined);
        if (!trimmed.empty()) out.push_back({inCode ? Block::Kind::code : Block::Kind::prose, std::move(trimmed)});
    };
    for (const auto& line : lines) {
        if (isFence(line)) {
            // Flush before the switch, because the buffered lines belong to the mode that is
            // ending.
            flush();
            inCode = !inCode;
        } else {
            buffer.push_back(line);
        }
    }
    // Text after an unclosed fence comes out as code.
    flush();
    return out;
}

}  // namespace kestrune::ChatMarkdown
