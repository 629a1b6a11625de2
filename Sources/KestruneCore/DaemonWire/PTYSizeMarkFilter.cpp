#include "DaemonWire/PTYSizeMarkFilter.h"

#include "DaemonWire/PTYSizeMark.h"

namespace kestrune {

namespace {

// A mark is its start, two numbers and ST; anything longer is the program's own sequence.
constexpr size_t longestMark = 48;

enum class Match { mark, partial, none };

// Whether `text`, which starts with ESC, starts with a whole mark (its length in `length`).
Match matchMark(std::string_view text, size_t& length) {
    const std::string_view start = ptySizeMarkStart;
    if (text.size() < start.size()) return start.substr(0, text.size()) == text ? Match::partial : Match::none;
    if (text.substr(0, start.size()) != start) return Match::none;
    for (size_t i = start.size(); i < text.size() && i < longestMark; ++i) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || c == ';') continue;
        if (c != '\x1b') return Match::none;
        if (i + 1 == text.size()) return Match::partial;
        if (text[i + 1] != '\\') return Match::none;
        length = i + 2;
        return Match::mark;
    }
    return text.size() < longestMark ? Match::partial : Match::none;
}

}  // namespace

std::string PTYSizeMarkFilter::feed(std::string_view chunk) {
    std::string in = std::exchange(held_, {});
    in.append(chunk);
    std::string out;
    out.reserve(in.size());
    size_t at = 0;
    while (at < in.size()) {
        const size_t escape = in.find('\x1b', at);
        if (escape == std::string::npos) {
            out.append(in, at, std::string::npos);
            break;
        }
        out.append(in, at, escape - at);
        size_t length = 0;
        switch (matchMark(std::string_view(in).substr(escape), length)) {
            case Match::mark: at = escape + length; break;
            case Match::partial: held_ = in.substr(escape); return out;
            case Match::none:
                out.push_back('\x1b');
                at = escape + 1;
                break;
        }
    }
    return out;
}

std::string PTYSizeMarkFilter::finish() { return std::exchange(held_, {}); }

}  // namespace kestrune
