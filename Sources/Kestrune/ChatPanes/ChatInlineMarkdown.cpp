#include "ChatPanes/ChatInlineMarkdown.h"

#include <cctype>
#include <cstdio>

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

// Parses [from, end) of text; `closing` is the delimiter that ends this span ("" at top level).
std::optional<std::string> parse(std::string_view text, size_t& at, std::string_view closing, std::string_view codeColor,
                                 double codeSize) {
    std::string out;
    while (at < text.size()) {
        if (!closing.empty() && text.substr(at, closing.size()) == closing) {
            at += closing.size();
            return out;
        }
        char c = text[at];
        if (c == '\\' && at + 1 < text.size() && std::string_view("\\`*_[]()#").find(text[at + 1]) != std::string_view::npos) {
            out += escaped(text.substr(at + 1, 1));
            at += 2;
            continue;
        }
        if (c == '`') {
            size_t run = 0;
            while (at + run < text.size() && text[at + run] == '`') ++run;
            std::string fence(run, '`');
            size_t close = text.find(fence, at + run);
            if (close == std::string_view::npos) return std::nullopt;
            char size[32];
            std::snprintf(size, sizeof size, "%.1f", codeSize);
            out += "<span style=\"font-family: monospace; font-size: " + std::string(size) + "px; color: " +
                   std::string(codeColor) + ";\">" + escaped(text.substr(at + run, close - at - run)) + "</span>";
            at = close + run;
            continue;
        }
        if (c == '*' || c == '_') {
            bool strong = at + 1 < text.size() && text[at + 1] == c;
            std::string delimiter(strong ? 2 : 1, c);
            // A lone delimiter between spaces or inside a word (snake_case) is literal.
            bool opens = at + delimiter.size() < text.size() && text[at + delimiter.size()] != ' ' &&
                         (c == '*' || at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1])));
            if (opens && delimiter != closing) {
                size_t start = at;
                at += delimiter.size();
                auto inner = parse(text, at, delimiter, codeColor, codeSize);
                if (!inner) return std::nullopt;
                out += strong ? "<b>" + *inner + "</b>" : "<i>" + *inner + "</i>";
                (void)start;
                continue;
            }
        }
        if (c == '[') {
            size_t closeText = text.find("](", at);
            size_t closeURL = closeText == std::string_view::npos ? closeText : text.find(')', closeText);
            if (closeText != std::string_view::npos && closeURL != std::string_view::npos &&
                text.substr(at, closeText - at).find('\n') == std::string_view::npos) {
                std::string_view label = text.substr(at + 1, closeText - at - 1);
                std::string_view url = text.substr(closeText + 2, closeURL - closeText - 2);
                out += "<a href=\"" + escaped(url) + "\">" + escaped(label) + "</a>";
                at = closeURL + 1;
                continue;
            }
        }
        out += escaped(text.substr(at, 1));
        ++at;
    }
    if (!closing.empty()) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> html(std::string_view text, std::string_view codeColor, double codePixelSize) {
    size_t at = 0;
    auto out = parse(text, at, "", codeColor, codePixelSize);
    if (!out) return std::nullopt;
    return wrap(*out);
}

std::string plainHTML(std::string_view text) { return wrap(escaped(text)); }

}  // namespace kestrune::ChatInlineMarkdown
