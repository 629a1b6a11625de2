/*
 * Builds the text typed into a terminal when paths are dropped on it. Each path is quoted on its
 * own: paths with control characters go through ANSI-C quoting, so that no raw control byte
 * reaches the terminal, and the rest through the plain shell quoting.
 */
#include "Workspace/TerminalDropText.h"

#include <cstdio>

#include "Workspace/ShellQuoting.h"

namespace kestrune::TerminalDropText {
namespace {

bool hasControlCharacter(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // C1 controls (U+0080...U+009F) arrive as 0xC2 0x80...0x9F.
        if (c == 0xC2 && i + 1 < s.size()) {
            unsigned char n = static_cast<unsigned char>(s[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return true;
        }
    }
    return false;
}

// zsh's ANSI-C quoting: every control byte becomes \xHH, backslash and quote are escaped.
std::string ansiCQuoted(const std::string& s) {
    std::string out = "$'";
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Must match the C1 test in hasControlCharacter, which decides whether this function is
        // called.
        bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(s[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            char buf[8];
            if (c1) {
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(s[i + 1])));
                ++i;
            } else {
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            }
            out += buf;
        } else if (c == '\\' || c == '\'') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "'";
}

}  // namespace

// Paths are parted by one space and followed by another, so typing can go on after them: "a b" and
// "c.txt" give 'a b' c.txt and a space. No paths give no text, not even the space.
std::string insertion(const std::vector<std::string>& paths) {
    if (paths.empty()) return "";
    std::string out;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i) out += " ";
        out += hasControlCharacter(paths[i]) ? ansiCQuoted(paths[i]) : shellQuotedIfUnsafe(paths[i]);
    }
    return out + " ";
}

}  // namespace kestrune::TerminalDropText
