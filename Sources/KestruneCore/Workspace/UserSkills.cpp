#include "Workspace/UserSkills.h"

#include <algorithm>
#include <cctype>

#include "Support/Unicode.h"

namespace kestrune::UserSkills {
namespace {

std::string trimSpacesTabs(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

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

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::string unquote(const std::string& v) {
    // What follows a value is nothing or a comment; anything else is no quoted scalar of YAML's,
    // and the text stands as written.
    auto endsThere = [&](size_t after) {
        size_t next = v.find_first_not_of(" \t", after);
        return next == std::string::npos || (next > after && v[next] == '#');
    };
    if (!v.empty() && v.front() == '\'') {
        // Single quotes escape nothing but themselves, doubled.
        std::string out;
        for (size_t i = 1; i < v.size(); ++i) {
            if (v[i] != '\'') {
                out += v[i];
            } else if (i + 1 < v.size() && v[i + 1] == '\'') {
                out += '\'';
                ++i;
            } else {
                return endsThere(i + 1) ? out : v;
            }
        }
        return v;
    }
    if (!v.empty() && v.front() == '"') {
        // The exact inverse of the writer: \\ \" \n \r, and \t; other pairs stay as written.
        std::string out;
        for (size_t i = 1; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) {
                char next = v[i + 1];
                if (next == '\\' || next == '"') { out += next; ++i; continue; }
                if (next == 'n') { out += '\n'; ++i; continue; }
                if (next == 'r') { out += '\r'; ++i; continue; }
                if (next == 't') { out += '\t'; ++i; continue; }
            }
            if (v[i] == '"') return endsThere(i + 1) ? out : v;
            out += v[i];
        }
        return v;
    }
    // A plain scalar ends where a comment begins: a '#' after a space or tab.
    for (size_t i = 1; i < v.size(); ++i)
        if (v[i] == '#' && (v[i - 1] == ' ' || v[i - 1] == '\t')) return trimSpacesTabs(v.substr(0, i));
    return v;
}

std::string quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

Frontmatter splitFrontmatter(const std::string& text) {
    Frontmatter none{{}, text};
    auto ls = lines(text);
    size_t i = 0;
    while (i < ls.size() && trimSpacesTabs(ls[i]).empty()) ++i;
    if (i == ls.size() || trimSpacesTabs(ls[i]) != "---") return none;
    ++i;
    Frontmatter fm;
    bool closed = false;
    while (i < ls.size()) {
        std::string line = ls[i];
        if (trimSpacesTabs(line) == "---") {
            closed = true;
            ++i;
            break;
        }
        ++i;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = lower(trimSpacesTabs(line.substr(0, colon)));
        if (key.empty()) continue;
        std::string value = trimSpacesTabs(line.substr(colon + 1));
        bool block = !value.empty() && (value[0] == '>' || value[0] == '|') && value.size() <= 2;
        if (block) {
            bool folded = value[0] == '>';
            std::vector<std::string> content;
            while (i < ls.size()) {
                const std::string& l = ls[i];
                if (trimSpacesTabs(l) == "---") break;
                if (!(l.empty() || l[0] == ' ' || l[0] == '\t')) break;
                content.push_back(trimSpacesTabs(l));
                ++i;
            }
            std::string joined;
            bool first = true;
            for (const auto& c : content) {
                if (folded && c.empty()) continue;
                if (!first) joined += folded ? " " : "\n";
                joined += c;
                first = false;
            }
            fm.fields[key] = unicode::trimmed(joined);
        } else {
            fm.fields[key] = unquote(value);
        }
    }
    if (!closed) return none;
    std::string body;
    for (size_t k = i; k < ls.size(); ++k) {
        if (k > i) body += "\n";
        body += ls[k];
    }
    if (!body.empty() && body[0] == '\n') body.erase(0, 1);
    fm.body = body;
    return fm;
}

std::optional<std::string> firstHeading(const std::string& body) {
    for (const auto& line : lines(body)) {
        std::string t = unicode::trimmed(line);
        if (t.empty() || t[0] != '#') continue;
        size_t k = t.find_first_not_of('#');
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
        if (unicode::graphemeCount(line) <= 140) return line;
        return unicode::graphemePrefix(line, 139) + "…";
    }
    return std::nullopt;
}

std::optional<std::string> firstNonEmpty(const std::vector<std::optional<std::string>>& candidates) {
    for (const auto& c : candidates) {
        if (!c) continue;
        std::string t = unicode::trimmed(*c);
        if (!t.empty()) return t;
    }
    return std::nullopt;
}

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
