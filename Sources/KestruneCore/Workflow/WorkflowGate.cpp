/*
 * Judges gates against facts collected beforehand: existing files, changed paths, one exit code
 * and the captured outputs. Nothing here runs a command or looks at the disk, so the same input
 * gives the same verdict. verdict asks failureOf about one gate after another, and that in turn
 * uses parseScore, matchesGlob and outputTail. The JSON functions at the end read and write a gate
 * with just the fields its kind uses.
 */
#include "Workflow/WorkflowGate.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "Support/Regex.h"
#include "Support/Unicode.h"

namespace kestrune {

// Like the other factories, sets only the fields its kind reads. The rest keep their defaults, so
// the defaulted comparison of two gates of one kind depends on the meaningful fields alone.
WorkflowGate WorkflowGate::fileExists(std::string path) {
    WorkflowGate g;
    g.kind = Kind::fileExists;
    g.path = std::move(path);
    return g;
}

WorkflowGate WorkflowGate::commandGate(std::string command, bool expectExitZero) {
    WorkflowGate g;
    g.kind = Kind::command;
    g.command = std::move(command);
    g.expectExitZero = expectExitZero;
    return g;
}

WorkflowGate WorkflowGate::diffTouchesOnly(std::vector<std::string> globs) {
    WorkflowGate g;
    g.kind = Kind::diffTouchesOnly;
    g.globs = std::move(globs);
    return g;
}

WorkflowGate WorkflowGate::outputMatches(std::string regex) {
    WorkflowGate g;
    g.kind = Kind::outputMatches;
    g.regex = std::move(regex);
    return g;
}

WorkflowGate WorkflowGate::score(std::string command, int64_t atLeast) {
    WorkflowGate g;
    g.kind = Kind::score;
    g.command = std::move(command);
    g.atLeast = atLeast;
    return g;
}

const WireNames<WorkflowGate::Kind>& workflowGateKindNames() {
    // These strings are the JSON form: toJSON writes them and fromJSON looks them up, so changing
    // one makes gates written earlier unreadable. A new kind needs an entry here as well as a case
    // in each switch below.
    static const WireNames<WorkflowGate::Kind> names{{{WorkflowGate::Kind::fileExists, "fileExists"},
                                                      {WorkflowGate::Kind::command, "command"},
                                                      {WorkflowGate::Kind::diffTouchesOnly, "diffTouchesOnly"},
                                                      {WorkflowGate::Kind::outputMatches, "outputMatches"},
                                                      {WorkflowGate::Kind::score, "score"}}};
    return names;
}

namespace {

// Adds the end of the output below the message; blank output adds nothing, not even the line
// break.
std::string withTail(std::string message, std::string_view output) {
    std::string tail = WorkflowGate::outputTail(output, 2000);
    if (!tail.empty()) message += "\n" + tail;
    return message;
}

// Returns the failure message of one gate, or nothing when it passes. Each kind looks only at its
// own share of the arguments.
std::optional<std::string> failureOf(const WorkflowGate& gate, const std::set<std::string>& existingFiles,
                                     const std::vector<std::string>& changedPaths, int32_t exitCode,
                                     std::string_view agentOutput, std::string_view commandOutput) {
    using Kind = WorkflowGate::Kind;
    switch (gate.kind) {
    case Kind::fileExists:
        if (!existingFiles.empty() && existingFiles.count(gate.path)) return std::nullopt;
        return "fileExists: missing " + gate.path;
    case Kind::command:
        // Exit 1 with expectExitZero false gives false == false and passes; exit 0 with the same
        // gate fails.
        if ((exitCode == 0) == gate.expectExitZero) return std::nullopt;
        return withTail("command failed (exit " + std::to_string(exitCode) + "): " + gate.command, commandOutput);
    case Kind::diffTouchesOnly:
        // Every changed path needs at least one matching glob. No changes pass even without globs,
        // while an empty glob list turns the first changed path into a stray one.
        for (const auto& path : changedPaths) {
            bool matched = false;
            for (const auto& glob : gate.globs)
                if (WorkflowGate::matchesGlob(path, glob)) {
                    matched = true;
                    break;
                }
            if (!matched) return "diffTouchesOnly: stray path " + path;
        }
        return std::nullopt;
    case Kind::outputMatches: {
        // A pattern that does not compile fails the gate with its own message, so a typing error
        // in the board is not mistaken for a mismatch.
        auto compiled = Regex::compile(gate.regex);
        if (!compiled) return "outputMatches: invalid regex " + gate.regex;
        if (compiled->matches(agentOutput)) return std::nullopt;
        return "outputMatches: agent output did not match /" + gate.regex + "/";
    }
    case Kind::score: {
        // A missing number is reported before a bad exit code, and a good number does not excuse a
        // non-zero exit. The limit itself passes: with atLeast 80, a score of 80 is enough and 79
        // is not.
        auto score = WorkflowGate::parseScore(commandOutput);
        if (!score) return withTail("score: " + gate.command + " printed no readable score", commandOutput);
        if (exitCode != 0) return "score: " + gate.command + " exited " + std::to_string(exitCode);
        if (*score < gate.atLeast)
            return "score " + std::to_string(*score) + " is below the required " + std::to_string(gate.atLeast) +
                   ": " + gate.command;
        return std::nullopt;
    }
    }
    // Every case above returns, so only a value outside the enum gets here.
    return std::nullopt;
}

// Line breaks of the score reader: LF, CR, VT, FF, NEL, LS, PS.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0, i = 0;
    // Ends the current piece at `end` and resumes after a break of `width` bytes. Empty pieces are
    // dropped, so CR LF counts as two breaks but yields no blank line between them.
    auto cut = [&](size_t end, size_t width) {
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + width;
        i = start;
    };
    while (i < text.size()) {
        // The comparison with byte values such as 0xC2 needs an unsigned value; a signed char
        // would be negative there and never match. NEL is the bytes C2 85, LS and PS are E2 80 A8
        // and E2 80 A9.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            cut(i, 1);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            cut(i, 2);
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            cut(i, 3);
        } else {
            ++i;
        }
    }
    // The last line needs no line break at its end.
    if (text.size() > start) pieces.push_back(text.substr(start));
    return pieces;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// All gates in the list share one exit code and one command output, so a caller with several
// command gates that ran separately has to judge each with its own result.
WorkflowGate::Verdict WorkflowGate::verdict(const std::vector<WorkflowGate>& gates,
                                            const std::set<std::string>& existingFiles,
                                            const std::vector<std::string>& changedPaths, int32_t commandExitCode,
                                            std::string_view agentOutput, std::string_view commandOutput) {
    // List order decides which failure is reported; later gates are not evaluated after the first
    // one.
    for (const auto& gate : gates) {
        if (auto failure = failureOf(gate, existingFiles, changedPaths, commandExitCode, agentOutput, commandOutput))
            return Verdict{false, std::move(failure)};
    }
    return Verdict{true, std::nullopt};
}

// Keeps the last line that has more than spaces and tabs, then accepts it only if it is a bare
// integer. "done\n 87 \n\n" gives 87, while "87/100" and "score: 87" give nothing, even if an
// earlier line held a plain number.
std::optional<int64_t> WorkflowGate::parseScore(std::string_view output) {
    std::string_view last;
    bool found = false;
    for (auto piece : splitLines(output)) {
        auto t = trimBlanks(piece);
        if (!t.empty()) {
            last = t;
            found = true;
        }
    }
    if (!found) return std::nullopt;
    std::string_view digits = last;
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus. "+5" gives
    // 5; a lone sign leaves no digits and gives nothing.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse with the sign so the full negative range fits.
    std::string text = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    // A number too large for 64 bits sets ec and counts as unreadable instead of wrapping:
    // 9223372036854775808 gives nothing, its negative still fits.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Counts graphemes rather than bytes, so the cut does not split an accented letter or an emoji.
// With maxChars 2000, a text of 2000 characters comes back whole; one of 2001 becomes the ellipsis
// plus its last 2000.
std::string WorkflowGate::outputTail(std::string_view output, size_t maxChars) {
    std::string t = unicode::trimmed(output);
    if (t.empty()) return {};
    if (unicode::graphemeCount(t) <= maxChars) return t;
    return "\u2026" + unicode::graphemeSuffix(t, maxChars);
}

bool WorkflowGate::matchesGlob(std::string_view path, std::string_view pattern) {
    std::string re = "^";
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '*') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '*') {
                re += ".*";
                // Skips the second star, which would otherwise be translated again as a single
                // one.
                ++i;
            } else {
                re += "[^/]*";
            }
        } else if (c == '?') {
            // Characters special to regular expressions are escaped so that they stand for
            // themselves; brackets and braces therefore have no glob meaning here.
            re += "[^/]";
        } else if (std::string_view(".+()[]{}^$|\\").find(c) != std::string_view::npos) {
            re += '\\';
            re += c;
        } else {
            re += c;
        }
    }
    re += "$";
    auto compiled = Regex::compile(re);
    // An expression that fails to compile matches nothing, which makes a diff gate stricter rather
    // than looser.
    return compiled && compiled->matchesEntirely(path);
}

bool fromJSON(const Json& j, WorkflowGate& r, const JsonPath& p) {
    ObjectMapper o(j, p);
    if (!o) return false;
    std::string kind;
    if (!o.map("kind", kind)) return false;
    auto k = workflowGateKindNames().value(kind);
    if (!k) {
        p.field("kind").report("unknown gate kind \"" + kind + "\"");
        return false;
    }
    // Fields are read into a local gate and moved to `r` only at the end, so a failed read leaves
    // the caller's gate as it was.
    WorkflowGate g;
    g.kind = *k;
    bool ok = true;
    switch (*k) {
    case WorkflowGate::Kind::fileExists: ok = o.map("path", g.path); break;
    case WorkflowGate::Kind::command: ok = o.map("command", g.command) && o.map("expectExitZero", g.expectExitZero); break;
    case WorkflowGate::Kind::diffTouchesOnly: ok = o.map("globs", g.globs); break;
    case WorkflowGate::Kind::outputMatches: ok = o.map("regex", g.regex); break;
    case WorkflowGate::Kind::score: ok = o.map("command", g.command) && o.map("atLeast", g.atLeast); break;
    }
    if (!ok) return false;
    r = std::move(g);
    return true;
}

Json toJSON(const WorkflowGate& r) {
    Json j = {{"kind", std::string(workflowGateKindNames().name(r.kind))}};
    switch (r.kind) {
    case WorkflowGate::Kind::fileExists: j["path"] = r.path; break;
    case WorkflowGate::Kind::command:
        j["command"] = r.command;
        j["expectExitZero"] = r.expectExitZero;
        break;
    case WorkflowGate::Kind::diffTouchesOnly: j["globs"] = toJSON(r.globs); break;
    case WorkflowGate::Kind::outputMatches: j["regex"] = r.regex; break;
    case WorkflowGate::Kind::score:
        j["command"] = r.command;
        j["atLeast"] = r.atLeast;
        break;
    }
    return j;
}

std::optional<std::vector<WorkflowGate>> decodeLenientGates(const Json* member) {
    if (!member) return std::nullopt;
    std::vector<WorkflowGate> gates;
    if (!member->is_array()) return gates;
    for (const auto& element : *member) {
        // Problems are reported to a throwaway path, so one bad element costs only itself and the
        // order of the others is kept.
        JsonPath scratch;
        WorkflowGate gate;
        if (fromJSON(element, gate, scratch)) gates.push_back(std::move(gate));
    }
    return gates;
}

}  // namespace kestrune
