/*
 * Edits a draft whose mentions are plain text, with the pills tied to it by their token alone.
 * Each operation splits the draft into graphemes again, so positions are indexes into that list,
 * not bytes, and go stale once the draft changes. Changing the draft directly leaves the pills as
 * they were until syncPills runs. Messages leave the draft through a first-in, first-out queue
 * that can be held, while expandedPrompt builds the text for the agent without changing any state.
 */
#include "Chat/ComposerState.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "Agents/AgentText.h"
#include "Support/UUID.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

using Chars = std::vector<std::string>;

Chars chars(std::string_view text) { return agenttext::graphemes(text); }

std::string join(const Chars& c, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < c.size(); ++i) out += c[i];
    return out;
}

// U8_NEXT gives a negative value for ill-formed UTF-8, which is why the callers test the sign
// before classifying. A cluster is judged by its first code point, so a CR LF pair counts as a
// line break through its CR.
UChar32 firstCodePoint(const std::string& g) {
    UChar32 c = 0;
    int32_t i = 0;
    U8_NEXT(g.data(), i, static_cast<int32_t>(g.size()), c);
    return c;
}

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}
bool isSpaceOrBreak(const std::string& g) {
    const UChar32 c = firstCodePoint(g);
    return c >= 0 && (isLineBreak(c) || unicode::isWhitespace(static_cast<char32_t>(c)));
}
bool isPunctuation(const std::string& g) {
    const UChar32 c = firstCodePoint(g);
    return c >= 0 && u_ispunct(c);
}
bool isLetterOrNumber(const std::string& g) {
    const UChar32 c = firstCodePoint(g);
    if (c < 0) return false;
    const int8_t t = static_cast<int8_t>(u_charType(c));
    return u_isalpha(c) || t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Decides whether a token may end just before `at`. For "@a", the texts "@a b", "@a, b" and "@a."
// pass, while "@ab" fails, and "@a.txt" fails because a letter follows the punctuation.
bool hasMentionBoundary(const Chars& text, size_t at) {
    if (at >= text.size()) return true;
    if (isSpaceOrBreak(text[at])) return true;
    if (!isPunctuation(text[at])) return false;
    return at + 1 >= text.size() || !isLetterOrNumber(text[at + 1]);
}

bool matchesAt(const Chars& text, const Chars& token, size_t at) {
    if (at + token.size() > text.size()) return false;
    for (size_t i = 0; i < token.size(); ++i)
        if (text[at + i] != token[i]) return false;
    return true;
}

// Matches run left to right and do not overlap. A match without a boundary after it is passed over
// by one character: "@a" in "@ab @a" fails at 0 and is then found as {4, 6}.
std::vector<ComposerRange> occurrences(const Chars& token, const Chars& text) {
    std::vector<ComposerRange> found;
    if (token.empty() || text.empty()) return found;
    size_t from = 0;
    while (from < text.size()) {
        size_t at = from;
        while (at < text.size() && !matchesAt(text, token, at)) ++at;
        if (at >= text.size()) break;
        const size_t end = at + token.size();
        if (hasMentionBoundary(text, end)) {
            found.push_back({at, end});
            if (end >= text.size()) break;
            from = end;
        } else {
            from = at + 1;
        }
    }
    return found;
}

}  // namespace

std::vector<ComposerRange> ComposerState::mentionOccurrences(std::string_view token, std::string_view text) {
    return occurrences(chars(token), chars(text));
}

std::optional<ComposerState::ActiveToken> ComposerState::activeToken(std::optional<size_t> cursor) const {
    const Chars c = chars(draft);
    if (!cursor || *cursor > c.size()) return std::nullopt;
    // A leading slash makes the whole draft a command wherever the cursor stands, so this comes
    // before the search for a mention. The query is everything after the slash, and the range
    // stays empty.
    if (!c.empty() && c[0] == "/") return ActiveToken{ActiveToken::Kind::command, join(c, 1, c.size()), {}};
    std::optional<size_t> at;
    // Takes the nearest "@" left of the cursor. In "hi @fo" with the cursor at 6 that is position
    // 3, giving the query "fo" and the range {3, 6}. The decrement inside the condition lets the
    // unsigned index reach 0 without wrapping.
    for (size_t i = *cursor; i-- > 0;)
        if (c[i] == "@") {
            at = i;
            break;
        }
    if (!at) return std::nullopt;
    // An "@" inside a word, as in "a@b", starts no mention.
    if (*at > 0 && !isSpaceOrBreak(c[*at - 1])) return std::nullopt;
    for (size_t i = *at + 1; i < *cursor; ++i)
        if (isSpaceOrBreak(c[i])) return std::nullopt;
    return ActiveToken{ActiveToken::Kind::mention, join(c, *at + 1, *cursor), {*at, *cursor}};
}

void ComposerState::accept(const MentionPill& mention, ComposerRange replacing) {
    const Chars c = chars(draft);
    // The range may no longer fit the draft, so both ends are clamped. An inverted range becomes
    // an insertion point: {5, 3} on a two-character draft appends at 2.
    const size_t lower = std::min(replacing.lower, c.size()), upper = std::min(std::max(replacing.upper, lower), c.size());
    // The added space gives the token its boundary; without it, text following directly could hide
    // the token from occurrences and syncPills would drop the new pill.
    draft = join(c, 0, lower) + mention.token + " " + join(c, upper, c.size());
    pills.push_back(mention);
}

void ComposerState::syncPills() {
    const Chars text = chars(draft);
    std::vector<MentionPill> kept;
    for (const auto& p : pills)
        if (p.kind == PillKind::image || !occurrences(chars(p.token), text).empty()) kept.push_back(p);
    pills = std::move(kept);
}

void ComposerState::remove(const std::string& pillID) {
    auto it = std::find_if(pills.begin(), pills.end(), [&](const MentionPill& p) { return p.id == pillID; });
    if (it == pills.end()) return;
    // Copied because erasing invalidates the iterator, and the kind and token are still needed
    // below.
    const MentionPill pill = *it;
    pills.erase(it);
    if (pill.kind == PillKind::image) return;
    const Chars text = chars(draft);
    auto found = occurrences(chars(pill.token), text);
    if (found.empty()) return;
    ComposerRange r = found.front();
    // One neighbouring space goes with the token, the following one first, so "see @a now" becomes
    // "see now" without a double space. Later occurrences of the same token stay in the draft.
    if (r.upper < text.size() && text[r.upper] == " ")
        ++r.upper;
    else if (r.lower > 0 && text[r.lower - 1] == " ")
        --r.lower;
    draft = unicode::trimmed(join(text, 0, r.lower) + join(text, r.upper, text.size()));
}

void ComposerState::enqueueCurrent() {
    // A blank draft is still queued when it has pills, so an image can be sent without text.
    if (unicode::isBlank(draft) && pills.empty()) return;
    queue_.push_back(QueuedMessage{uuid::make(), draft, pills});
    draft.clear();
    pills.clear();
}

std::optional<QueuedMessage> ComposerState::nextToSend() {
    if (queueHeld_ || queue_.empty()) return std::nullopt;
    QueuedMessage first = queue_.front();
    queue_.erase(queue_.begin());
    return first;
}

// Holding an empty queue does nothing, as otherwise the next message queued would be stuck.
// Together with unqueue this keeps the rule that a held queue has at least one message.
void ComposerState::hold() { queueHeld_ = !queue_.empty(); }

void ComposerState::releaseHold() { queueHeld_ = false; }

void ComposerState::unqueue(const std::string& id) {
    std::erase_if(queue_, [&](const QueuedMessage& m) { return m.id == id; });
    if (queue_.empty()) queueHeld_ = false;
}

std::string ComposerState::expandedPrompt(
    const std::function<std::optional<std::string>(const std::string&)>& paneScreen,
    const std::function<std::optional<std::string>(const std::string&)>& memoryBody) const {
    std::vector<size_t> order(pills.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<size_t> lengths(pills.size());
    for (size_t i = 0; i < pills.size(); ++i) lengths[i] = chars(pills[i].token).size();
    // Longer tokens are replaced first because a shorter one may be their beginning: with "@api"
    // and "@api docs", doing "@api" first would match inside the longer token and break it. Equal
    // lengths keep pill order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lengths[a] > lengths[b]; });

    std::string working = draft;
    // Indexed by pill, so the blocks come out in pill order although the replacements run by
    // length.
    std::vector<std::optional<std::string>> blocks(pills.size());
    const auto replaceAll = [&](const std::string& token, const std::string& with) {
        const Chars text = chars(working);
        const auto found = occurrences(chars(token), text);
        if (found.empty()) return;
        std::string out;
        size_t at = 0;
        for (const auto& r : found) {
            // The ranges refer to the text as it was split, so the result is built separately;
            // replacing in place would shift the later ranges.
            out += join(text, at, r.lower) + with;
            at = r.upper;
        }
        working = out + join(text, at, text.size());
    };
    for (size_t i : order) {
        const MentionPill& p = pills[i];
        const Chars tokenChars = chars(p.token);
        const std::string name = join(tokenChars, 1, tokenChars.size());
        switch (p.kind) {
        case PillKind::file: replaceAll(p.token, p.payload); break;
        case PillKind::pane: {
            replaceAll(p.token, name);
            // A missing callback and one that returns nothing both give the placeholder. Memory
            // pills fall back to their payload instead.
            const std::string screen = paneScreen ? paneScreen(p.payload).value_or("(pane screen unavailable)")
                                                  : std::string("(pane screen unavailable)");
            blocks[i] = "[Pane \"" + name + "\" recent screen]\n```\n" + screen + "\n```";
            break;
        }
        case PillKind::memory: {
            replaceAll(p.token, name);
            const std::string body = memoryBody ? memoryBody(p.payload).value_or(p.payload) : p.payload;
            blocks[i] = "[Memory \"" + name + "\"]\n" + body;
            break;
        }
        case PillKind::image: blocks[i] = "Attached image: " + p.payload; break;
        }
    }
    std::string prompt = unicode::trimmed(working);
    std::string joined;
    for (const auto& b : blocks) {
        if (!b) continue;
        if (!joined.empty()) joined += "\n\n";
        joined += *b;
    }
    if (joined.empty()) return prompt;
    return prompt + "\n\n" + joined;
}

}  // namespace kestrune
