/*
 * Wraps text in single quotes for a POSIX-style shell, either in all cases or only when a
 * character calls for it.
 */
#include "Workspace/ShellQuoting.h"

namespace kestrune {

std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'.
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

std::string shellQuotedIfUnsafe(std::string_view text) {
    // Unquoted empty text would vanish as an argument, so it becomes ''.
    if (text.empty()) return shellQuoted(text);
    for (char c : text) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
        if (!safe) return shellQuoted(text);
    }
    return std::string(text);
}

}  // namespace kestrune
