/*
 * Turns git's unified diff text into DiffFile records in one pass. parse cuts the text at line
 * feeds and hands each line to State, which gathers an open file and an open hunk until the next
 * header or the end of the text closes them. The line counts in a hunk's header decide how far its
 * content reaches; without readable counts, the first character of each line decides. Paths that
 * git put in quotes are decoded by unquotePath, both here and for outside callers.
 */
#include "Git/DiffParser.h"

#include <charconv>

namespace kestrune::DiffParser {

namespace {

// substr clamps to the length of s, so a shorter s compares unequal instead of throwing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Index one past the closing quote of the quoted token at the start of `s`, or npos.
size_t quotedTokenEnd(std::string_view s) {
    if (s.empty() || s.front() != '"') return std::string_view::npos;
    for (size_t i = 1; i < s.size(); ++i) {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // token: "a\"b" followed by a space gives 6.
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// A header path that must begin with `side` ("a/" or "b/"), quoted or not.
std::optional<std::string> sidePath(std::string_view token, std::string_view side) {
    // Decoded before the prefix test, because a quoted token starts with its quote and not with
    // the side.
    auto path = unquotePath(token);
    if (!path || !startsWith(*path, side)) return std::nullopt;
    return path->substr(side.size());
}

// The new path of a "diff --git <a> <b>" line (text after "diff --git ").
std::optional<std::string> headerNewPath(std::string_view rest) {
    if (!rest.empty() && rest.front() == '"') {
        size_t end = quotedTokenEnd(rest);
        if (end == std::string_view::npos || end >= rest.size() || rest[end] != ' ') return std::nullopt;
        return sidePath(rest.substr(end + 1), "b/");
    }
    // A plain old path followed by a quoted new path.
    if (!rest.empty() && rest.back() == '"') {
        size_t q = rest.find(" \"b/");
        if (q != std::string_view::npos) {
            if (auto path = sidePath(rest.substr(q + 1), "b/")) return path;
        }
    }
    // For "a/x.txt b/x.txt" this finds the space before "b/" and returns "x.txt".
    size_t b = rest.find(" b/");
    if (b == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(b + 3));
}

// Moves s past the number on success and leaves it alone on failure, which includes a value too
// large for int64_t. A minus sign is accepted, so callers that need a count test for negatives.
std::optional<int64_t> readNumber(std::string_view& s) {
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr == s.data()) return std::nullopt;
    s.remove_prefix(static_cast<size_t>(ptr - s.data()));
    return value;
}

// "-a[,b] +c[,d] @@": the old and new line counts (1 when omitted).
std::optional<std::pair<int64_t, int64_t>> hunkCounts(std::string_view header) {
    // The caller has matched the leading "@@", which is skipped here. "@@ -3,2 +3,4 @@" gives 2
    // and 4; "@@ -1 +1 @@" gives 1 and 1.
    std::string_view s = header.substr(2);
    auto range = [&](char sign) -> std::optional<int64_t> {
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        if (s.empty() || s.front() != sign) return std::nullopt;
        s.remove_prefix(1);
        // The starting line number is read just to step over it.
        if (!readNumber(s)) return std::nullopt;
        int64_t count = 1;
        if (!s.empty() && s.front() == ',') {
            s.remove_prefix(1);
            auto n = readNumber(s);
            if (!n || *n < 0) return std::nullopt;
            count = *n;
        }
        return count;
    };
    auto oldCount = range('-');
    if (!oldCount) return std::nullopt;
    auto newCount = range('+');
    if (!newCount) return std::nullopt;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (!startsWith(s, "@@")) return std::nullopt;
    return std::make_pair(*oldCount, *newCount);
}

// The line must not be empty, since substr(1) would throw; both paths to append test for that
// first.
std::string contentText(std::string_view line) {
    std::string_view text = line.substr(1);
    // Files with CR LF line ends: the CR belongs to the line end, not the content.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return std::string(text);
}

// The file is open while path is set and the hunk while hunkHeader is set; the other fields belong
// to whichever is open.
struct State {
    std::vector<DiffFile> result;
    std::optional<std::string> path;
    DiffChangeKind kind = DiffChangeKind::modified;
    std::vector<DiffHunk> hunks;
    std::optional<std::string> hunkHeader;
    std::vector<DiffLine> lines;
    // Lines still expected by the open hunk's header; absent when it could not be read.
    std::optional<std::pair<int64_t, int64_t>> remaining;

    void closeHunk() {
        if (hunkHeader) hunks.push_back(DiffHunk{std::move(*hunkHeader), std::move(lines)});
        hunkHeader.reset();
        lines.clear();
        remaining.reset();
    }
    void closeFile() {
        // A file whose path could not be read is dropped together with its hunks.
        if (path) result.push_back(DiffFile{std::move(*path), kind, std::move(hunks)});
        path.reset();
        kind = DiffChangeKind::modified;
        hunks.clear();
    }
    void append(DiffLine::Kind k, std::string_view line) { lines.push_back(DiffLine{k, contentText(line)}); }

    // Content of a hunk whose counts are known; true when the line was consumed.
    bool countedContent(std::string_view line) {
        if (!hunkHeader || !remaining) return false;
        auto& [oldLeft, newLeft] = *remaining;
        // Both sides are used up, so the hunk's content is over and the line goes on to the header
        // tests.
        if (oldLeft <= 0 && newLeft <= 0) return false;
        if (line.empty()) return false;
        switch (line.front()) {
            case '+':
                if (newLeft <= 0) return false;
                --newLeft;
                append(DiffLine::Kind::addition, line);
                return true;
            case '-':
                if (oldLeft <= 0) return false;
                --oldLeft;
                append(DiffLine::Kind::deletion, line);
                return true;
            // A context line stands in both versions and uses up one of each: 2 and 4 become 1 and
            // 3.
            case ' ':
                if (oldLeft <= 0 || newLeft <= 0) return false;
                --oldLeft;
                --newLeft;
                append(DiffLine::Kind::context, line);
                return true;
            case '\\':
                // The marker counts for neither side. After the hunk's last line both counts are
                // 0, so it does not get here and handle drops it.
                return true;  // "\ No newline at end of file"
            default:
                return false;
        }
    }

    void handle(std::string_view line) {
        // Content goes first: an added line whose text is "++ b/x" arrives as "+++ b/x" and would
        // otherwise be taken for a file header and lost.
        if (countedContent(line)) return;
        if (startsWith(line, "diff --git ")) {
            // The hunk is closed before the file, because closeFile moves the gathered hunks into
            // the result.
            closeHunk();
            closeFile();
            path = headerNewPath(line.substr(11));
            return;
        }
        if (startsWith(line, "new file mode")) {
            kind = DiffChangeKind::added;
            return;
        }
        if (startsWith(line, "deleted file mode")) {
            kind = DiffChangeKind::deleted;
            return;
        }
        if (startsWith(line, "rename to ")) {
            // This line holds a single path, so it replaces the one split from the "diff --git"
            // line; if it cannot be decoded, the earlier path stays.
            if (auto p = unquotePath(line.substr(10))) path = std::move(*p);
            kind = DiffChangeKind::renamed;
            return;
        }
        if (startsWith(line, "+++ b/") || startsWith(line, "+++ \"b/")) {
            // Fills in for a "diff --git" line whose path could not be read.
            if (!path) path = sidePath(line.substr(4), "b/");
            return;
        }
        if (startsWith(line, "@@")) {
            closeHunk();
            hunkHeader = std::string(line);
            // Set after closeHunk, which clears it. Unreadable counts leave it empty, and the
            // switch below then takes the lines by their first character.
            remaining = hunkCounts(line);
            return;
        }
        // Outside a hunk, or past the lines its header announced.
        if (!hunkHeader || remaining) return;
        if (line.empty()) return;
        switch (line.front()) {
            case '+': append(DiffLine::Kind::addition, line); break;
            case '-': append(DiffLine::Kind::deletion, line); break;
            case ' ': append(DiffLine::Kind::context, line); break;
            default: break;
        }
    }
};

int octalDigit(char c) {
    if (c >= '0' && c <= '7') return c - '0';
    return -1;
}

}  // namespace

// Text without an opening quote comes back unchanged; a malformed quoted path gives nullopt.
std::optional<std::string> unquotePath(std::string_view text) {
    if (text.empty() || text.front() != '"') return std::string(text);
    if (text.size() < 2 || text.back() != '"') return std::nullopt;
    std::string_view body = text.substr(1, text.size() - 2);
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        // A bare quote inside the body means the text was more than one quoted token.
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i >= body.size()) return std::nullopt;
        char e = body[i];
        switch (e) {
            case 'a': out.push_back('\a'); break;
            case 'b': out.push_back('\b'); break;
            case 't': out.push_back('\t'); break;
            case 'n': out.push_back('\n'); break;
            case 'v': out.push_back('\v'); break;
            case 'f': out.push_back('\f'); break;
            case 'r': out.push_back('\r'); break;
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            default: {
                // Three octal digits: one byte of the path's UTF-8.
                if (i + 2 >= body.size()) return std::nullopt;
                int d0 = octalDigit(body[i]), d1 = octalDigit(body[i + 1]), d2 = octalDigit(body[i + 2]);
                // A first digit above 3 would not fit a byte: 377 is 255, 400 would be 256.
                // "\303\251" gives 195 and 169, the two UTF-8 bytes of é.
                if (d0 < 0 || d1 < 0 || d2 < 0 || d0 > 3) return std::nullopt;
                out.push_back(static_cast<char>(d0 * 64 + d1 * 8 + d2));
                // Steps over two digits; the loop's own increment takes the third.
                i += 2;
            }
        }
    }
    return out;
}

std::vector<DiffFile> parse(std::string_view text) {
    State state;
    size_t start = 0;
    // Text that ends in a line feed yields one last empty line, which handle ignores.
    while (true) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        state.handle(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // No header follows the last file, so its hunk and then the file are closed here.
    state.closeHunk();
    state.closeFile();
    // A member of a local is not moved implicitly on return; without std::move the whole vector
    // would be copied.
    return std::move(state.result);
}

}  // namespace kestrune::DiffParser
