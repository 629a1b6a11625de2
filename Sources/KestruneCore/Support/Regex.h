#pragma once
// Regular expressions on ICU (inline flags, look-behind, Unicode classes). Positions are byte
// offsets into the UTF-8 text. Every match has a time limit, so a runaway user pattern fails
// instead of stalling the caller.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Result.h"

namespace kestrune {

struct RegexError {
    std::string message;
    bool operator==(const RegexError&) const = default;
};

struct RegexMatch {
    struct Group {
        bool matched = false;
        size_t begin = 0;  // byte offsets into the searched text
        size_t end = 0;
        std::string text;
    };
    std::vector<Group> groups;  // [0] is the whole match
    const std::string& text() const { return groups.at(0).text; }
    size_t begin() const { return groups.at(0).begin; }
    size_t end() const { return groups.at(0).end; }
};

class Regex {
public:
    struct Options {
        bool caseInsensitive = false;
        bool multiline = false;      // ^ and $ at line breaks
        bool dotMatchesAll = false;  // . matches line breaks
        // Upper bound of one match call, in milliseconds (ICU's time-limit units); 0 = none.
        int timeLimitMilliseconds = 1000;
    };

    static Result<Regex, RegexError> compile(std::string_view pattern, Options options);
    static Result<Regex, RegexError> compile(std::string_view pattern) { return compile(pattern, Options{}); }

    Regex(const Regex&);
    Regex& operator=(const Regex&);
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // The first match at or after `from`; nothing when none or when the time limit ran out.
    std::optional<RegexMatch> firstMatch(std::string_view text, size_t from = 0) const;
    std::vector<RegexMatch> allMatches(std::string_view text) const;
    bool matches(std::string_view text) const { return firstMatch(text).has_value(); }
    // True when the whole text matches.
    bool matchesEntirely(std::string_view text) const;
    // "$1" style group references in the replacement.
    std::string replaceAll(std::string_view text, std::string_view replacement) const;
    // Whether the last call on this thread stopped at the time limit.
    static bool lastCallTimedOut();

    const std::string& pattern() const { return pattern_; }

private:
    struct Impl;
    Regex(std::string pattern, Options options, std::unique_ptr<Impl> impl);
    std::string pattern_;
    Options options_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
