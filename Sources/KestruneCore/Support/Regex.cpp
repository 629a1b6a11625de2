/*
 * Wraps ICU's regular expressions: compile turns a pattern into an immutable ICU object, and each
 * match call makes its own matcher from it, so no match state is kept in the Regex. Searches read
 * the UTF-8 bytes directly and report byte offsets, while replaceAll goes through UTF-16 and back.
 * ICU errors during a match come back as no match, a shorter list or the unchanged text. A
 * per-thread flag, cleared at the start of each match call, tells a timeout from an ordinary miss.
 */
#include "Support/Regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace kestrune {

namespace {
thread_local bool gTimedOut = false;

// Opens a UText over the caller's bytes without copying them, so the text must outlive the holder.
// Its native indexes are UTF-8 byte offsets, which is what lets collect cut groups straight from
// the text. ut is null when opening failed.
struct UTextHolder {
    UText* ut = nullptr;
    explicit UTextHolder(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        if (U_FAILURE(status)) ut = nullptr;
    }
    ~UTextHolder() {
        if (ut) utext_close(ut);
    }
};
}  // namespace

// Defined here so that the header needs no ICU includes.
struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string pattern, Options options, std::unique_ptr<Impl> impl)
    : pattern_(std::move(pattern)), options_(options), impl_(std::move(impl)) {}

// Clones the pattern so that each Regex owns its own. The source must not have been moved from,
// since its impl_ would then be null.
Regex::Regex(const Regex& other) : pattern_(other.pattern_), options_(other.options_), impl_(std::make_unique<Impl>()) {
    impl_->pattern.reset(other.impl_->pattern->clone());
}

Regex& Regex::operator=(const Regex& other) {
    if (this != &other) {
        // The copy is finished before anything is replaced, so an exception while copying leaves
        // this object as it was.
        Regex copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Defaulted here and not in the header, because unique_ptr needs the complete Impl to destroy it.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex, RegexError> Regex::compile(std::string_view pattern, Options options) {
    uint32_t flags = 0;
    if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options.multiline) flags |= UREGEX_MULTILINE;
    if (options.dotMatchesAll) flags |= UREGEX_DOTALL;
    // ICU calls return at once when handed a status that already holds a failure, so it must start
    // at U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe{};
    icu::UnicodeString p = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(p, flags, pe, status));
    if (U_FAILURE(status) || !compiled) {
        return unexpected(RegexError{std::string("invalid regular expression: ") + u_errorName(status) +
                                     " at offset " + std::to_string(pe.offset)});
    }
    auto impl = std::make_unique<Impl>();
    impl->pattern = std::move(compiled);
    return Regex(std::string(pattern), options, std::move(impl));
}

namespace {

// Copies the matcher's current match into a value that stays valid after the matcher and the text
// are gone. It may only follow a successful find.
std::optional<RegexMatch> collect(icu::RegexMatcher& m, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    RegexMatch match;
    int32_t groups = m.groupCount();
    // groupCount leaves out the whole match, which takes slot 0.
    match.groups.resize(static_cast<size_t>(groups) + 1);
    for (int32_t g = 0; g <= groups; ++g) {
        int64_t b = m.start64(g, status);
        int64_t e = m.end64(g, status);
        if (U_FAILURE(status)) return std::nullopt;
        auto& group = match.groups[static_cast<size_t>(g)];
        // A group that took no part starts at -1 and stays unmatched. For (a)|b on xb, group 0 is
        // bytes 1 to 2 and group 1 is unmatched, whereas a group that matched empty text has equal
        // offsets and counts as matched.
        if (b >= 0 && e >= b) {
            group.matched = true;
            group.begin = static_cast<size_t>(b);
            group.end = static_cast<size_t>(e);
            group.text = std::string(text.substr(group.begin, group.end - group.begin));
        }
    }
    return match;
}

}  // namespace

std::optional<RegexMatch> Regex::firstMatch(std::string_view text, size_t from) const {
    gTimedOut = false;
    UTextHolder ut(text);
    // from may equal the size, where a pattern can still match empty text; beyond it there is
    // nothing to search.
    if (!ut.ut || from > text.size()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(status));
    if (U_FAILURE(status)) return std::nullopt;
    m->reset(ut.ut);
    if (options_.timeLimitMilliseconds > 0) m->setTimeLimit(options_.timeLimitMilliseconds, status);
    // Starting at an offset in the whole text, rather than cutting a substring, keeps the reported
    // positions relative to the text's beginning.
    bool found = m->find(static_cast<int64_t>(from), status);
    if (status == U_REGEX_TIME_OUT) gTimedOut = true;
    if (U_FAILURE(status) || !found) return std::nullopt;
    return collect(*m, text);
}

std::vector<RegexMatch> Regex::allMatches(std::string_view text) const {
    gTimedOut = false;
    std::vector<RegexMatch> out;
    UTextHolder ut(text);
    if (!ut.ut) return out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(status));
    if (U_FAILURE(status)) return out;
    m->reset(ut.ut);
    if (options_.timeLimitMilliseconds > 0) m->setTimeLimit(options_.timeLimitMilliseconds, status);
    // Each find goes on from the end of the previous match, and ICU steps forward after an empty
    // one, so the loop ends. An error makes find return false; matches collected before it are
    // still returned.
    while (m->find(status)) {
        if (U_FAILURE(status)) break;
        if (auto match = collect(*m, text)) out.push_back(std::move(*match));
    }
    if (status == U_REGEX_TIME_OUT) gTimedOut = true;
    return out;
}

bool Regex::matchesEntirely(std::string_view text) const {
    gTimedOut = false;
    UTextHolder ut(text);
    if (!ut.ut) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(status));
    if (U_FAILURE(status)) return false;
    m->reset(ut.ut);
    if (options_.timeLimitMilliseconds > 0) m->setTimeLimit(options_.timeLimitMilliseconds, status);
    // matches must reach the end of the text, so it tries other alternatives: a|ab matches ab
    // entirely, although a plain search would stop at a.
    bool whole = m->matches(status);
    if (status == U_REGEX_TIME_OUT) gTimedOut = true;
    return U_SUCCESS(status) && whole;
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    gTimedOut = false;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it has to be a named variable that
    // outlives the matcher.
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString rep =
        icu::UnicodeString::fromUTF8(icu::StringPiece(replacement.data(), static_cast<int32_t>(replacement.size())));
    std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return std::string(text);
    if (options_.timeLimitMilliseconds > 0) m->setTimeLimit(options_.timeLimitMilliseconds, status);
    icu::UnicodeString out = m->replaceAll(rep, status);
    if (status == U_REGEX_TIME_OUT) gTimedOut = true;
    // On failure the caller gets the original text, just as when nothing matched; lastCallTimedOut
    // can tell a timeout apart.
    if (U_FAILURE(status)) return std::string(text);
    std::string result;
    out.toUTF8String(result);
    return result;
}

// Ask on the thread that made the match call, and before its next one, which clears the flag.
// compile leaves it alone.
bool Regex::lastCallTimedOut() { return gTimedOut; }

}  // namespace kestrune
