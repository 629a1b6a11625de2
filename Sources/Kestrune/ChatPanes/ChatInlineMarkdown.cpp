#include "ChatPanes/ChatInlineMarkdown.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

namespace kestrune::ChatInlineMarkdown {

namespace {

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

std::string wrap(const std::string& inner) { return "<span style=\"white-space: pre-wrap;\">" + inner + "</span>"; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isPunct(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }

// The end of a link destination that begins at `from`: the ")" that closes it, with the
// parentheses inside it balanced (a URL such as ".../Foo_(bar)"), or npos.
size_t destinationEnd(std::string_view text, size_t from) {
    int depth = 0;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (isSpace(c)) return std::string_view::npos;
        if (c == '\\' && i + 1 < text.size()) ++i;
        else if (c == '(') ++depth;
        else if (c == ')' && depth-- == 0) return i;
    }
    return std::string_view::npos;
}

// A piece of the block: finished rich text, or a run of "*" or "_" that may open or close
// emphasis. Matched runs gain tags on their inner side; what is left of a run is text.
struct Piece {
    std::string html;
    char delimiter = 0;  // 0 for text
    size_t count = 0, original = 0;
    bool canOpen = false, canClose = false;
    std::vector<std::string> opening, closing;  // tags after an opener, before a closer
};

std::vector<Piece> pieces(std::string_view text, std::string_view codeColor, double codeSize) {
    std::vector<Piece> out;
    auto addText = [&](std::string html) {
        if (out.empty() || out.back().delimiter) out.push_back(Piece{});
        out.back().html += html;
    };
    size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '\\' && at + 1 < text.size() && std::string_view("\\`*_[]()#").find(text[at + 1]) != std::string_view::npos) {
            addText(escaped(text.substr(at + 1, 1)));
            at += 2;
            continue;
        }
        if (c == '`') {
            size_t run = 0;
            while (at + run < text.size() && text[at + run] == '`') ++run;
            size_t close = text.find(std::string(run, '`'), at + run);
            if (close == std::string_view::npos) {
                // A backtick run nothing closes is text.
                addText(escaped(text.substr(at, run)));
                at += run;
                continue;
            }
            char size[32];
            std::snprintf(size, sizeof size, "%.1f", codeSize);
            addText("<span style=\"font-family: monospace; font-size: " + std::string(size) + "px; color: " +
                    std::string(codeColor) + ";\">" + escaped(text.substr(at + run, close - at - run)) + "</span>");
            at = close + run;
            continue;
        }
        if (c == '[') {
            size_t closeText = text.find("](", at);
            size_t closeURL = closeText == std::string_view::npos ? closeText : destinationEnd(text, closeText + 2);
            if (closeText != std::string_view::npos && closeURL != std::string_view::npos &&
                text.substr(at, closeText - at).find('\n') == std::string_view::npos) {
                std::string_view label = text.substr(at + 1, closeText - at - 1);
                std::string_view url = text.substr(closeText + 2, closeURL - closeText - 2);
                addText("<a href=\"" + escaped(url) + "\">" + escaped(label) + "</a>");
                at = closeURL + 1;
                continue;
            }
        }
        if (c == '*' || c == '_') {
            size_t run = 0;
            while (at + run < text.size() && text[at + run] == c) ++run;
            const char before = at == 0 ? ' ' : text[at - 1], after = at + run >= text.size() ? ' ' : text[at + run];
            // Flanking as CommonMark has it: "*" opens before a word and closes after one; "_"
            // also never inside a word (snake_case).
            const bool left = !isSpace(after) && (!isPunct(after) || isSpace(before) || isPunct(before));
            const bool right = !isSpace(before) && (!isPunct(before) || isSpace(after) || isPunct(after));
            Piece p;
            p.delimiter = c;
            p.count = p.original = run;
            p.canOpen = c == '*' ? left : left && (!right || isPunct(before));
            p.canClose = c == '*' ? right : right && (!left || isPunct(after));
            out.push_back(std::move(p));
            at += run;
            continue;
        }
        addText(escaped(text.substr(at, 1)));
        ++at;
    }
    return out;
}

// Pairs closers with the nearest opener of the same character before them, strong (two of each)
// before emphasis; runs between a pair that found none are text.
void matchEmphasis(std::vector<Piece>& ps) {
    // The first piece a search for an opener looks at, by character, closer length mod 3 and
    // whether the closer can open: nothing before it matched last time.
    std::array<size_t, 12> bottom{};
    auto slot = [](const Piece& p) { return (p.delimiter == '_' ? 6 : 0) + (p.original % 3) * 2 + (p.canOpen ? 1 : 0); };
    for (size_t c = 0; c < ps.size();) {
        Piece& closer = ps[c];
        if (!closer.delimiter || !closer.canClose || closer.count == 0) {
            ++c;
            continue;
        }
        std::optional<size_t> found;
        for (size_t k = c; k > bottom[size_t(slot(closer))];) {
            const Piece& o = ps[--k];
            if (o.delimiter != closer.delimiter || !o.canOpen || o.count == 0) continue;
            // The rule of three: a run that can both open and close pairs only with lengths
            // that do not add up to a multiple of three, unless both are.
            if ((o.canClose || closer.canOpen) && (o.original + closer.original) % 3 == 0 &&
                !(o.original % 3 == 0 && closer.original % 3 == 0))
                continue;
            found = k;
            break;
        }
        if (!found) {
            bottom[size_t(slot(closer))] = c;
            ++c;
            continue;
        }
        Piece& opener = ps[*found];
        const size_t use = opener.count >= 2 && closer.count >= 2 ? 2 : 1;
        opener.opening.insert(opener.opening.begin(), use == 2 ? "<b>" : "<i>");
        closer.closing.push_back(use == 2 ? "</b>" : "</i>");
        opener.count -= use;
        closer.count -= use;
        for (size_t k = *found + 1; k < c; ++k) ps[k].canOpen = ps[k].canClose = false;
        if (closer.count == 0) ++c;
    }
}

}  // namespace

std::optional<std::string> html(std::string_view text, std::string_view codeColor, double codePixelSize) {
    std::vector<Piece> ps = pieces(text, codeColor, codePixelSize);
    matchEmphasis(ps);
    std::string out;
    for (const Piece& p : ps) {
        if (!p.delimiter) {
            out += p.html;
            continue;
        }
        for (const auto& tag : p.closing) out += tag;
        // What is left of a run stays on its outer side: before an opener's tags, after a closer's.
        const std::string rest(p.count, p.delimiter);
        if (!p.opening.empty()) out += rest;
        for (const auto& tag : p.opening) out += tag;
        if (p.opening.empty()) out += rest;
    }
    return wrap(out);
}

std::string plainHTML(std::string_view text) { return wrap(escaped(text)); }

}  // namespace kestrune::ChatInlineMarkdown
