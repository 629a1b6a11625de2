/*
 * Splits a skill's Markdown into header fields and body and picks its name and summary from them.
 * parseStored runs splitFrontmatter first, then offers the header field and a fallback taken from
 * the body to firstNonEmpty. quoted works the other way, making a value fit for the header.
 * Nothing here keeps state or reads files.
 */
#include "Workspace/UserSkills.h"

#include <algorithm>
#include <cctype>

#include "Support/Unicode.h"
#include "Workspace/SkillFrontMatter.h"

namespace kestrune::UserSkills {
namespace {

std::string trimSpacesTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Text ending in a line break gives a last empty line, so joining the lines with "\n" restores the
// text exactly.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

}  // namespace

std::string quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // YAML allows no other control character in a quoted value: escaped, it reads back.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                static const char digits[] = "0123456789ABCDEF";
                // Two hex digits, high half first: the ESC byte 0x1B is written as \x1B. Bytes
                // from 0x80 up are UTF-8 parts and pass unchanged.
                out += std::string("\\x") + digits[(c >> 4) & 0xF] + digits[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

Frontmatter splitFrontmatter(const std::string& text) {
    // The answer when there is no header: the whole text, leading blank lines included, is the
    // body.
    Frontmatter none{{}, text, {}};
    auto ls = lines(text);
    size_t i = 0;
    while (i < ls.size() && trimSpacesTabs(ls[i]).empty()) ++i;
    if (i == ls.size() || trimSpacesTabs(ls[i]) != "---") return none;
    ++i;
    std::string yaml;
    bool closed = false;
    while (i < ls.size()) {
        if (trimSpacesTabs(ls[i]) == "---") {
            closed = true;
            ++i;
            break;
        }
        yaml += ls[i++] + "\n";
    }
    // An opening "---" that is never closed is an ordinary Markdown rule, not a header.
    if (!closed) return none;
    Frontmatter fm;
    // A skill's front matter names it and says what it does: a longer one is not read, so that
    // its parse stays short whatever the file holds.
    if (yaml.size() > maxFrontMatterBytes)
        fm.error = "its front matter is " + std::to_string(yaml.size() >> 10) + " KB, more than the " +
                   std::to_string(maxFrontMatterBytes >> 10) + " KB it may be; it was not read";
    else if (auto fields = SkillFrontMatter::fields(yaml)) fm.fields = std::move(*fields);
    else fm.error = fields.error();
    std::string body;
    for (size_t k = i; k < ls.size(); ++k) {
        if (k > i) body += "\n";
        body += ls[k];
    }
    // Drops one blank line after the header: "---\nname: A\n---\n\nText" has the body "Text". The
    // body is set even when the header failed, so parseStored can still use it.
    if (!body.empty() && body[0] == '\n') body.erase(0, 1);
    fm.body = body;
    return fm;
}

std::optional<std::string> firstHeading(const std::string& body) {
    for (const auto& line : lines(body)) {
        std::string t = unicode::trimmed(line);
        if (t.empty() || t[0] != '#') continue;
        size_t k = t.find_first_not_of('#');
        // A line of hashes alone has no title, so the search goes on.
        if (k == std::string::npos) continue;
        std::string rest = unicode::trimmed(t.substr(k));
        if (!rest.empty()) return rest;
    }
    return std::nullopt;
}

std::optional<std::string> firstParagraph(const std::string& body) {
    for (const auto& line : lines(body)) {
        std::string t = unicode::trimmed(line);
        if (t.empty() || t[0] == '#') continue;
        // Lengths are graphemes: 140 fit whole, while a longer line keeps 139 and the ellipsis
        // makes 140.
        if (unicode::graphemeCount(line) <= 140) return line;
        return unicode::graphemePrefix(line, 139) + "…";
    }
    return std::nullopt;
}

std::optional<std::string> firstNonEmpty(const std::vector<std::optional<std::string>>& candidates) {
    for (const auto& c : candidates) {
        if (!c) continue;
        // White space alone counts as empty, and the winner is returned trimmed.
        std::string t = unicode::trimmed(*c);
        if (!t.empty()) return t;
    }
    return std::nullopt;
}

// The id is the folder name and is never derived from the text again, so editing the name leaves
// the skill's identity alone. A broken header is tolerated: its fields are missing and the
// fallbacks apply.
Skill parseStored(const std::string& id, const std::string& text) {
    auto fm = splitFrontmatter(text);
    auto field = [&](const char* k) -> std::optional<std::string> {
        auto it = fm.fields.find(k);
        return it == fm.fields.end() ? std::nullopt : std::optional(it->second);
    };
    std::string name = firstNonEmpty({field("name"), firstHeading(fm.body), id}).value_or(id);
    std::string summary = firstNonEmpty({field("description"), firstParagraph(fm.body)}).value_or(name);
    return Skill{id, name, summary, fm.body};
}

}  // namespace kestrune::UserSkills
