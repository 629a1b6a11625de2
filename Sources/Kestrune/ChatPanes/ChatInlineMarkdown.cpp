/*
 * Turns the inline Markdown of one prose block into Qt rich text, with md4c doing the parsing.
 * html() puts a marker space before lines that could open a block, so md4c sees plain paragraph
 * text, and then runs the parser with a Renderer as its user data. The Renderer's callbacks append
 * tags and escaped text to one output string and drop the marker again. plainHTML() skips the
 * parser and only escapes, but wraps its result the same way, so both outputs keep white space
 * alike.
 */
#include "ChatPanes/ChatInlineMarkdown.h"

#include <md4c.h>

#include <QString>
#include <QTextDocumentFragment>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace kestrune::ChatInlineMarkdown {

namespace {

// Works in one pass over the bytes, so the "&" of an entity it has just written is not escaped
// again. UTF-8 sequences pass through untouched because every byte tested here is ASCII.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "<br/>"; break;
        default: out += c;
        }
    }
    return out;
}

// Rich text would otherwise collapse runs of spaces; pre-wrap keeps them and still lets long lines
// wrap.
std::string wrap(const std::string& inner) { return "<span style=\"white-space: pre-wrap;\">" + inner + "</span>"; }

// Encodes one code point. Zero, surrogates and values above 0x10FFFF have no usable encoding here
// and become U+FFFD. U+00F6, for example, takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x36 give
// C3 B6.
std::string utf8(char32_t c) {
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    std::string out;
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    else if (c < 0x10000) out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    else
        out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                char(0x80 | (c & 0x3F))};
    return out;
}

// An entity the parser found ("&#123;", "&#x1F;", "&ouml;") as rich text: its character, escaped;
// a name the rich-text reader does not know stays the text it is.
std::string entity(std::string_view e) {
    // Numeric form: the digits lie between the prefix and the closing ";". "&#x1F;" has 6
    // characters, so the hex case takes 6 - 4 = 2 from index 3, "1F"; "&#123;" takes 6 - 3 = 3
    // from index 2, "123".
    if (e.size() > 3 && e[1] == '#') {
        const bool hex = e[2] == 'x' || e[2] == 'X';
        const std::string digits(e.substr(hex ? 3 : 2, e.size() - (hex ? 4 : 3)));
        const unsigned long value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
        // The range is checked before the cast to char32_t. A number too long for strtoul comes
        // back as its largest value and so ends as U+FFFD too.
        return escaped(utf8(value > 0x10FFFF ? 0xFFFD : char32_t(value)));
    }
    // Named form: Qt's own HTML reader resolves the name. The result is escaped again because it
    // may itself be a markup character, as with "&lt;".
    const QString written = QString::fromUtf8(e.data(), qsizetype(e.size()));
    const QString read = QTextDocumentFragment::fromHtml(written).toPlainText();
    return escaped(read.isEmpty() ? std::string(e) : read.toStdString());
}

// The parser reads a whole document; the prose shown is inline text that keeps its white space.
// A line that could start a block (a heading, a quote, a list, a break, a fence, a blank line,
// indentation) gets a Unicode space in front, which no block starts with and which counts as
// white space for emphasis, as the line's start does; the renderer drops it again.
constexpr std::array<char32_t, 15> markCandidates = {0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
                                                     0x2008, 0x2009, 0x200A, 0x202F, 0x205F, 0x3000, 0x1680};

// Errs on the side of true: a needless marker does no harm, since the renderer removes it, while a
// missed block start would change how the line is parsed. "=" is listed because a line of them
// turns the line above into a heading, and "[" because it can open a link definition, which yields
// no text.
bool startsBlock(std::string_view line) {
    if (line.empty()) return true;
    const char c = line.front();
    if (c == ' ' || c == '\t' || (c >= '0' && c <= '9')) return true;
    if (std::string_view("#>-+*_=~<[").find(c) != std::string_view::npos) return true;
    // Only three backticks open a fence; one or two at the start of a line begin an ordinary code
    // span.
    return line.starts_with("```");
}

// Collects the output of one md_parse run. md4c takes plain function pointers, so the callbacks
// are static and get the instance back through the user data pointer. Each returns 0, since any
// other value would stop the parse.
struct Renderer {
    std::string out;
    std::string mark;  // the inserted space, dropped from everything shown
    std::string codeStyle;
    int image = 0;  // inside an image: its description shows as plain text

    // Needs a mark that is not empty: an empty one would be found at position 0 for ever and the
    // loop would not end. html() returns before parsing when it has no mark.
    std::string unmarked(std::string_view text) const {
        std::string s(text);
        for (size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, mark.size());
        return s;
    }
    std::string attribute(const MD_ATTRIBUTE& a) const {
        std::string value;
        // md4c splits an attribute into typed pieces and stores one offset more than there are
        // pieces, the last being equal to size. That ends the loop and also gives the final piece
        // its end.
        for (unsigned i = 0; a.substr_offsets[i] < a.size; ++i) {
            std::string_view part(a.text + a.substr_offsets[i], a.substr_offsets[i + 1] - a.substr_offsets[i]);
            switch (a.substr_types[i]) {
            case MD_TEXT_NULLCHAR: value += escaped(utf8(0xFFFD)); break;
            case MD_TEXT_ENTITY: value += entity(part); break;
            default: value += escaped(unmarked(part));
            }
        }
        return value;
    }

    // Blocks add nothing to the output; the marked source is meant to be read as running text.
    static int enterBlock(MD_BLOCKTYPE, void*, void*) { return 0; }
    static int leaveBlock(MD_BLOCKTYPE, void*, void*) { return 0; }
    static int enterSpan(MD_SPANTYPE type, void* detail, void* self) {
        auto& r = *static_cast<Renderer*>(self);
        // Inside an image no tags are written, only text. Nested images are counted, so the outer
        // one ends at its own closing call: "![a *b*](x)" shows as "a b".
        if (r.image) {
            r.image += type == MD_SPAN_IMG;
            return 0;
        }
        switch (type) {
        case MD_SPAN_EM: r.out += "<i>"; break;
        case MD_SPAN_STRONG: r.out += "<b>"; break;
        case MD_SPAN_CODE: r.out += r.codeStyle; break;
        case MD_SPAN_A: r.out += "<a href=\"" + r.attribute(static_cast<MD_SPAN_A_DETAIL*>(detail)->href) + "\">"; break;
        case MD_SPAN_IMG: r.image = 1; break;
        default: break;
        }
        return 0;
    }
    static int leaveSpan(MD_SPANTYPE type, void*, void* self) {
        auto& r = *static_cast<Renderer*>(self);
        // Mirrors enterSpan: the closing call of the image itself still arrives with the count
        // above zero, so it is counted down here and writes no tag.
        if (r.image) {
            r.image -= type == MD_SPAN_IMG;
            return 0;
        }
        switch (type) {
        case MD_SPAN_EM: r.out += "</i>"; break;
        case MD_SPAN_STRONG: r.out += "</b>"; break;
        case MD_SPAN_CODE: r.out += "</span>"; break;
        case MD_SPAN_A: r.out += "</a>"; break;
        default: break;
        }
        return 0;
    }
    static int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
        auto& r = *static_cast<Renderer*>(self);
        const std::string_view t(text, size);
        switch (type) {
        case MD_TEXT_NULLCHAR: r.out += utf8(0xFFFD); break;
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR: r.out += "<br/>"; break;
        case MD_TEXT_ENTITY: r.out += entity(t); break;
        // Raw HTML is shown as the text it is, never read as markup.
        default: r.out += escaped(r.unmarked(t));
        }
        return 0;
    }
};

}  // namespace

// Example: "# a" is parsed as marker + "# a" and comes out as the text "# a", with no heading.
// Returns nothing when no marker is free or md4c fails.
std::optional<std::string> html(std::string_view text, std::string_view codeColor, double codePixelSize) {
    Renderer r;
    // The marker must not occur in the text, or unmarked() would also delete the user's own
    // spaces. The first unused candidate wins; a text that contains all of them is given up.
    for (char32_t c : markCandidates)
        if (text.find(utf8(c)) == std::string_view::npos) {
            r.mark = utf8(c);
            break;
        }
    if (r.mark.empty()) return std::nullopt;
    char size[32];
    std::snprintf(size, sizeof size, "%.1f", codePixelSize);
    r.codeStyle = "<span style=\"font-family: monospace; font-size: " + std::string(size) + "px; color: " +
                  escaped(codeColor) + ";\">";

    std::string source;
    source.reserve(text.size() + 16);
    // Walks the lines, including the empty one after a final newline. "a\n\nb" becomes "a", a
    // marker line and "b", which md4c reads as one paragraph with two soft breaks, so the output
    // is "a<br/><br/>b".
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (startsBlock(line)) source += r.mark;
        source += line;
        if (end == std::string_view::npos) break;
        source += '\n';
        start = end + 1;
    }

    // Zero-initialised because md4c requires its version field to be 0 and treats the optional
    // callbacks as absent when null.
    MD_PARSER parser{};
    parser.flags = MD_FLAG_NOHTMLBLOCKS | MD_FLAG_NOINDENTEDCODEBLOCKS;
    parser.enter_block = Renderer::enterBlock;
    parser.leave_block = Renderer::leaveBlock;
    parser.enter_span = Renderer::enterSpan;
    parser.leave_span = Renderer::leaveSpan;
    parser.text = Renderer::text;
    // Whatever the renderer gathered before a failure is discarded with it.
    if (md_parse(source.data(), MD_SIZE(source.size()), &parser, &r) != 0) return std::nullopt;
    return wrap(r.out);
}

std::string plainHTML(std::string_view text) { return wrap(escaped(text)); }

}  // namespace kestrune::ChatInlineMarkdown
