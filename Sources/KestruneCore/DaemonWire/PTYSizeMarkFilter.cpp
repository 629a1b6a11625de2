#include "DaemonWire/PTYSizeMarkFilter.h"

#include <cstring>
#include <utility>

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

// The two numbers of a whole mark, or 0 and 0.
void readSize(std::string_view mark, int64_t& rows, int64_t& cols) {
    std::string_view body = mark.substr(ptySizeMarkStart.size(), mark.size() - ptySizeMarkStart.size() - 2);
    const size_t semicolon = body.find(';');
    rows = cols = 0;
    if (semicolon == std::string_view::npos) return;
    auto number = [](std::string_view digits, int64_t& value) {
        if (digits.empty() || digits.size() > 9 || digits.find(';') != std::string_view::npos) return false;
        value = 0;
        for (char c : digits) value = value * 10 + (c - '0');
        return true;
    };
    int64_t r = 0, c = 0;
    if (number(body.substr(0, semicolon), r) && number(body.substr(semicolon + 1), c)) rows = r, cols = c;
}

// Whether the end of `chunk` could be the start of a mark the next read completes.
bool endsInPartialMark(std::string_view chunk) {
    const size_t from = chunk.size() > longestMark ? chunk.size() - longestMark : 0;
    const void* esc = memrchr(chunk.data() + from, 0x1b, chunk.size() - from);
    if (!esc) return false;
    size_t length = 0;
    return matchMark(chunk.substr(static_cast<size_t>(static_cast<const char*>(esc) - chunk.data())), length) ==
           Match::partial;
}

// Whether `chunk` holds a mark's whole start. Coloured output has an ESC every few bytes, so the
// search runs on the start's ']', which output seldom holds, and looks back for the ESC.
bool holdsMarkStart(std::string_view chunk) {
    const char* const begin = chunk.data();
    const char* const end = begin + chunk.size();
    for (const char* from = begin + 1; from < end;) {
        const auto* bracket = static_cast<const char*>(std::memchr(from, ']', size_t(end - from)));
        if (!bracket) return false;
        if (std::string_view(bracket - 1, size_t(end - bracket + 1)).starts_with(ptySizeMarkStart)) return true;
        from = bracket + 1;
    }
    return false;
}

}  // namespace

std::string_view PTYSizeMarkFilter::filter(std::string_view chunk, std::string& out, std::vector<Mark>& marks) {
    // Most output holds no mark: it passes without a copy.
    if (held_.empty() && !holdsMarkStart(chunk) && !endsInPartialMark(chunk)) return chunk;
    std::string in = std::exchange(held_, {});
    in.append(chunk);
    out.clear();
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
            case Match::mark: {
                Mark m{out.size(), 0, 0};
                readSize(std::string_view(in).substr(escape, length), m.rows, m.cols);
                marks.push_back(m);
                at = escape + length;
                break;
            }
            case Match::partial: held_ = in.substr(escape); return out;
            case Match::none:
                out.push_back('\x1b');
                at = escape + 1;
                break;
        }
    }
    return out;
}

std::string PTYSizeMarkFilter::feed(std::string_view chunk) {
    std::string out;
    std::vector<Mark> marks;
    std::string_view kept = filter(chunk, out, marks);
    return kept.data() == out.data() ? std::move(out) : std::string(kept);
}

std::string PTYSizeMarkFilter::finish() { return std::exchange(held_, {}); }

}  // namespace kestrune
