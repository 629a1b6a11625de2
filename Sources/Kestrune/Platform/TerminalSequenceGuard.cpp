#include "Platform/TerminalSequenceGuard.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {
constexpr unsigned char kEsc = 0x1b;
// A string's buffer larger than this is given back once the string ends.
constexpr size_t kKeptCapacity = 64 * 1024;
bool isStringByte(unsigned char c) { return c >= 0x20 && c != 0x7f; }
// Text reaches the parser as well-formed UTF-8 without C1 controls. Its decoder (0.1.4) keeps a
// half-read character through controls and escapes and takes stray bytes in ways that make
// U+0080..U+009F, which it treats as text of width -1: the cursor moved back, off the screen's
// left edge in the first column. Ill-formed bytes become U+FFFD here, C1 controls go.
constexpr std::string_view kReplacement = "\xef\xbf\xbd";

struct Character {
    enum class Kind { clean, c1, illFormed, incomplete } kind;
    size_t length;  // for illFormed, the bytes one U+FFFD stands for
};

Character examine(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    if (lead < 0x80) return {Character::Kind::clean, 1};
    size_t need = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the byte after the lead
    if (lead >= 0xc2 && lead <= 0xdf) need = 1;
    else if (lead >= 0xe0 && lead <= 0xef) need = 2, low = lead == 0xe0 ? 0xa0 : 0x80, high = lead == 0xed ? 0x9f : 0xbf;
    else if (lead >= 0xf0 && lead <= 0xf4) need = 3, low = lead == 0xf0 ? 0x90 : 0x80, high = lead == 0xf4 ? 0x8f : 0xbf;
    else return {Character::Kind::illFormed, 1};
    for (size_t j = 1; j <= need; ++j) {
        if (j >= s.size()) return {Character::Kind::incomplete, j};
        const auto c = static_cast<unsigned char>(s[j]);
        if (c < (j == 1 ? low : 0x80) || c > (j == 1 ? high : 0xbf)) return {Character::Kind::illFormed, j};
    }
    if (lead == 0xc2 && static_cast<unsigned char>(s[1]) <= 0x9f) return {Character::Kind::c1, 2};
    return {Character::Kind::clean, need + 1};
}

// How much of the text passes as it is.
size_t cleanPrefix(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        uint64_t word;
        while (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) i += 8;
        if (i == s.size()) break;
        Character c = examine(s.substr(i));
        if (c.kind != Character::Kind::clean) return i;
        i += c.length;
    }
    return s.size();
}
// The status queries (DECRQSS, a setting of a byte or two) and the tab stops' restore (DECRSPS)
// go on: the emulator answers those the parser does not (it formats its answer to any other
// query from a bad argument and crashes) and follows the restore; no other DCS reaches either.
bool isAnsweredQuery(std::string_view body) {
    return (body.substr(0, 2) == "$q" && body.size() >= 3 && body.size() <= 4) || body.substr(0, 3) == "2$t";
}
}  // namespace

void TerminalSequenceGuard::reset() {
    toGround();
    partial_.clear();
}

void TerminalSequenceGuard::appendText(std::string_view text, std::string& out) {
    std::string joined;
    if (!partial_.empty()) {  // a character begun in the last write
        joined = std::move(partial_) + std::string(text);
        partial_.clear();
        text = joined;
    }
    size_t i = 0;
    while (i < text.size()) {
        size_t clean = cleanPrefix(text.substr(i));
        out.append(text.data() + i, clean);
        i += clean;
        if (i == text.size()) break;
        Character c = examine(text.substr(i));
        if (c.kind == Character::Kind::incomplete) {
            partial_.assign(text.substr(i));  // its other bytes come with the next write
            return;
        }
        if (c.kind == Character::Kind::illFormed) out += kReplacement;
        i += c.length;
    }
}

void TerminalSequenceGuard::endText(std::string& out) {
    // A character cut short by a control sequence is ill-formed.
    if (partial_.empty()) return;
    partial_.clear();
    out += kReplacement;
}

void TerminalSequenceGuard::pass(std::string& out) {
    passed_.push_back({static_cast<uint32_t>(out.size()), static_cast<uint32_t>(out.size() + seq_.size()), false});
    out += seq_;
}

void TerminalSequenceGuard::toGround() {
    state_ = State::ground;
    if (seq_.capacity() > kKeptCapacity) std::string().swap(seq_);
    else seq_.clear();
    stringTooLong_ = false;
}

void TerminalSequenceGuard::startString(char kind) {
    seq_.assign({static_cast<char>(kEsc), kind});
    stringLimit_ = kind == ']' ? oscLimit_ : dcsLimit_;
    stringTooLong_ = false;
    state_ = State::string;
}

void TerminalSequenceGuard::endString(std::string& out, bool bell) {
    if (seq_[1] == 'P' && !stringTooLong_ && !isAnsweredQuery(std::string_view(seq_).substr(2))) stringTooLong_ = true;
    // APC, PM and SOS (a kitty graphics query, say) mean nothing here: dropped whole, never
    // read as an escape followed by text.
    const bool ignored = seq_[1] == '_' || seq_[1] == '^' || seq_[1] == 'X';
    if (!stringTooLong_ && !ignored) {
        if (bell && seq_[1] == ']') bellEnded_.push_back(out.size());
        seq_ += "\x1b\\";
        pass(out);
    }
    toGround();
}

void TerminalSequenceGuard::endParameter() {
    if (hasValue_ && !droppingParameters_) seq_ += std::to_string(value_);
    hasValue_ = false;
    value_ = 0;
}

size_t TerminalSequenceGuard::plainControlSequence(std::string_view bytes, size_t at) {
    // ESC [ then numbers and separators then a final byte, which the steps below would pass on
    // byte for byte: no more parameters than the parser holds, no value above its limit or with
    // a leading zero (the steps write values afresh), no leader, intermediate or control byte.
    const size_t n = bytes.size();
    if (at + 2 >= n || bytes[at + 1] != '[') return 0;
    int separators = 0, digits = 0;
    uint32_t value = 0;
    bool leadingZero = false;
    for (size_t j = at + 2; j < n; ++j) {
        const unsigned char c = static_cast<unsigned char>(bytes[j]);
        if (c >= '0' && c <= '9') {
            if (digits == 1 && value == 0) leadingZero = true;
            value = value * 10 + (c - '0');
            if (++digits > 5 || value > kMaxParameterValue || leadingZero) return 0;
        } else if (c == ';' || c == ':') {
            if (++separators + 1 > kMaxParameters) return 0;
            digits = 0;
            value = 0;
        } else if (c >= 0x40 && c <= 0x7e) {
            return j + 1 - at;
        } else {
            return 0;
        }
    }
    return 0;  // not ended in this write
}

std::string_view TerminalSequenceGuard::filter(std::string_view bytes, std::string& out) {
    bellEnded_.clear();
    passed_.clear();
    if (state_ == State::ground && partial_.empty() && bytes.find(static_cast<char>(kEsc)) == std::string_view::npos &&
        cleanPrefix(bytes) == bytes.size())
        return bytes;
    out.clear();
    size_t i = 0, n = bytes.size();
    while (i < n) {
        if (state_ == State::ground) {
            size_t esc = bytes.find(static_cast<char>(kEsc), i);
            size_t end = esc == std::string_view::npos ? n : esc;
            appendText(bytes.substr(i, end - i), out);
            if (end == n) break;
            endText(out);
            i = end;
            // Most of a coloured flood: copied whole rather than stepped through.
            if (size_t length = plainControlSequence(bytes, i)) {
                passed_.push_back({static_cast<uint32_t>(out.size()), static_cast<uint32_t>(out.size() + length), true});
                out.append(bytes.data() + i, length);
                i += length;
                continue;
            }
        } else if (state_ == State::string && isStringByte(static_cast<unsigned char>(bytes[i]))) {
            size_t j = i;
            while (j < n && isStringByte(static_cast<unsigned char>(bytes[j]))) ++j;
            if (!stringTooLong_) {
                if (j - i <= stringLimit_ - (seq_.size() - 2)) {
                    seq_.append(bytes.data() + i, j - i);
                } else {
                    stringTooLong_ = true;
                    std::string().swap(seq_);
                }
            }
            i = j;
            continue;
        }
        step(static_cast<unsigned char>(bytes[i]), out);
        ++i;
    }
    return out;
}

void TerminalSequenceGuard::step(unsigned char c, std::string& out) {
    // What every state but ground reads alike, as the parser does.
    if (state_ != State::ground && (c == 0x00 || c == 0x7f)) return;
    if (c == 0x18 || c == 0x1a) {  // CAN, SUB cancel a sequence
        if (state_ == State::ground) out.push_back(static_cast<char>(c));
        toGround();
        return;
    }
    if (c == kEsc) {
        if (state_ == State::string) {
            state_ = State::stringEscape;
            return;
        }
        // Starts an escape; one in progress (a control sequence, a string's ESC) is abandoned.
        toGround();
        seq_.assign(1, static_cast<char>(kEsc));
        intermediates_ = 0;
        state_ = State::escape;
        return;
    }
    if (c == 0x07 && state_ == State::string) {
        endString(out, true);
        return;
    }
    if (c < 0x20) {  // other C0 controls act at once, also inside a sequence
        out.push_back(static_cast<char>(c));
        return;
    }
    switch (state_) {
    case State::ground:
        out.push_back(static_cast<char>(c));
        return;
    case State::stringEscape:
        if (c == '\\') {
            endString(out, false);
            return;
        }
        // Any other byte abandons the string and reads as the escape's next byte.
        toGround();
        seq_.assign(1, static_cast<char>(kEsc));
        intermediates_ = 0;
        state_ = State::escape;
        [[fallthrough]];
    case State::escape:
        if (c == '[') {
            seq_ = "\x1b[";
            intermediates_ = 0;
            separators_ = 0;
            value_ = 0;
            hasValue_ = droppingParameters_ = false;
            state_ = State::csiLeader;
        } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
            startString(static_cast<char>(c));
        } else if (c <= 0x2f) {
            if (intermediates_ < kMaxIntermediates) {
                seq_.push_back(static_cast<char>(c));
                ++intermediates_;
            }
        } else if (c <= 0x7e) {
            seq_.push_back(static_cast<char>(c));
            pass(out);
            toGround();
        }
        // The parser ignores any other byte here and stays in the escape.
        return;
    case State::csiLeader:
        if (c >= 0x3c && c <= 0x3f) {
            if (intermediates_ < kMaxIntermediates) {
                seq_.push_back(static_cast<char>(c));
                ++intermediates_;
            }
            return;
        }
        intermediates_ = 0;
        state_ = State::csiParams;
        [[fallthrough]];
    case State::csiParams:
        if (c >= '0' && c <= '9') {
            hasValue_ = true;
            value_ = std::min<uint32_t>(value_ * 10 + (c - '0'), kMaxParameterValue);
            return;
        }
        if (c == ':' || c == ';') {
            endParameter();
            if (droppingParameters_) return;
            if (separators_ + 1 < kMaxParameters) {
                seq_.push_back(static_cast<char>(c));
                ++separators_;
            } else {
                droppingParameters_ = true;
            }
            return;
        }
        endParameter();
        state_ = State::csiIntermediates;
        [[fallthrough]];
    case State::csiIntermediates:
        if (c >= 0x20 && c <= 0x2f) {
            if (intermediates_ < kMaxIntermediates) {
                seq_.push_back(static_cast<char>(c));
                ++intermediates_;
            }
            return;
        }
        if (c >= 0x40 && c <= 0x7e) {
            seq_.push_back(static_cast<char>(c));
            pass(out);
        }
        // Anything else is no control sequence, and the parser drops it.
        toGround();
        return;
    case State::string:
        // Only bytes below 0x20 and DEL come here, all handled above.
        return;
    }
}

}  // namespace kestrune
