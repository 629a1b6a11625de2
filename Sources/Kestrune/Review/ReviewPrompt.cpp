/*
 * Cleans untrusted text for typing into a terminal. forTerminal either wraps the cleaned text as a
 * paste or folds it onto one line; both ways go through sanitized first.
 */
#include "Review/ReviewPrompt.h"

namespace kestrune::ReviewPrompt {

std::string sanitized(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            // CR LF and a lone CR both become one line feed.
            if (i + 1 >= text.size() || text[i + 1] != '\n') out += '\n';
            continue;
        }
        // Bytes from 0x80 up pass this test, so multi-byte UTF-8 characters survive.
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) continue;
        // C1 controls are U+0080..U+009F, encoded C2 80..C2 9F.
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                ++i;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

// sanitized drops the escape byte, so the text cannot contain a working end marker and close the
// paste early.
std::string bracketed(std::string_view text) { return "\x1b[200~" + sanitized(text) + "\x1b[201~"; }

std::string forTerminal(std::string_view text, bool bracketedPaste) {
    if (bracketedPaste) return bracketed(text);
    std::string out;
    for (char c : sanitized(text)) {
        if (c != '\n') {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            // "a\n\nb" becomes "a b": the second break finds a space already there. Leading breaks
            // add nothing.
            out += ' ';
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace kestrune::ReviewPrompt
