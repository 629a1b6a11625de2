/*
 * Strips escape sequences from terminal output one scalar at a time and gathers what remains into
 * a partial line. append runs the scanner; the text it lets through goes to assemble or, for
 * printable ASCII runs, to assemblePrintable, and both pass finished lines to handOut. The scanner
 * turns cursor moves and screen switches into a form feed, which makes assemble drop the partial
 * line. Escape state, pending text and a held CR live in members, so a sequence or line cut
 * between two chunks carries on in the next append. flush ends the partial line when no more
 * output follows.
 */
#include "Workspace/TranscriptCaptureBuffer.h"

#include <algorithm>

#include "Support/Unicode.h"
#include "Workspace/ScalarText.h"

namespace kestrune {

namespace {
constexpr char32_t ESC = 0x1B, BEL = 0x07, FF = 0x0C, BS = 0x08, DEL = 0x7F, LF = 0x0A, CR = 0x0D, TAB = 0x09;
}

TranscriptCaptureBuffer::TranscriptCaptureBuffer(int maxLineLength, std::optional<int> maxPendingLength) {
    maxLineLength_ = std::max(maxLineLength, 1);
    // A line length of 100 gives a pending limit of 2048, one of 1000 gives 4000. The pending
    // limit counts scalars, the line length graphemes.
    int pending = maxPendingLength ? *maxPendingLength : std::max(4 * maxLineLength, 2048);
    maxPendingLength_ = std::max(pending, 1);
}

// Text and count change together: pending_ is sized in bytes, pendingLength_ in scalars, so
// neither can be derived from the other's size.
void TranscriptCaptureBuffer::clearPending() {
    pending_.clear();
    pendingLength_ = 0;
}

// Blank lines are swallowed here. pending_ stays as it was, so callers clear it afterwards.
void TranscriptCaptureBuffer::handOut(std::vector<std::string>& lines) {
    std::string line = unicode::trimmed(pending_);
    if (line.empty()) return;
    lines.push_back(unicode::graphemePrefix(line, static_cast<size_t>(maxLineLength_)));
}

void TranscriptCaptureBuffer::assemble(char32_t c, std::vector<std::string>& lines) {
    // A held CR is settled by the next scalar: LF makes it a plain line end, anything else means
    // the line is being overwritten. "10%\r20%\r\n" therefore yields only "20%".
    if (pendingCarriageReturn_) {
        pendingCarriageReturn_ = false;
        if (c == LF) {
            handOut(lines);
            clearPending();
            return;
        }
        clearPending();
    }
    if (c == LF) {
        handOut(lines);
        clearPending();
    } else if (c == CR) {
        // Nothing is cleared yet, since the deciding scalar may arrive with the next chunk.
        pendingCarriageReturn_ = true;
    } else if (c == FF) {
        // Only the scanner's redraw mark gets here; a form feed in the raw output is dropped in
        // append.
        clearPending();
        pendingCarriageReturn_ = false;
    } else if (c == BS || c == DEL) {
        if (!pending_.empty()) {
            // The last scalar: its continuation bytes, then its lead byte.
            while (!pending_.empty() && (static_cast<unsigned char>(pending_.back()) & 0xC0) == 0x80) pending_.pop_back();
            if (!pending_.empty()) pending_.pop_back();
            // One scalar less, however many bytes it took: "é" loses two bytes and counts as one.
            // The check for empty text keeps the count from going below zero.
            --pendingLength_;
        }
    } else {
        scalars::append(pending_, c);
        ++pendingLength_;
    }
    // Output without line ends must not grow the buffer for ever. The line is handed out cut to
    // maxLineLength_, and later text starts a new one.
    if (pendingLength_ > maxPendingLength_) {
        handOut(lines);
        clearPending();
    }
}

void TranscriptCaptureBuffer::assemblePrintable(std::string_view run, std::vector<std::string>& lines) {
    // A printable run holds no LF, so a held CR can only mean an overwrite.
    if (pendingCarriageReturn_) {
        pendingCarriageReturn_ = false;
        clearPending();
    }
    while (!run.empty()) {
        // Up to the scalar that takes the partial line past its limit.
        size_t room = static_cast<size_t>(maxPendingLength_) + 1 - static_cast<size_t>(std::max(pendingLength_, 0));
        // With a limit of 2048 and 2000 pending, room is 49: the line reaches 2049, is handed out,
        // and the rest of the run starts afresh. Room is at least 1, so the loop always advances.
        size_t take = std::min(run.size(), room);
        pending_.append(run.substr(0, take));
        pendingLength_ += static_cast<int>(take);
        run.remove_prefix(take);
        if (pendingLength_ > maxPendingLength_) {
            handOut(lines);
            clearPending();
        }
    }
}

std::vector<std::string> TranscriptCaptureBuffer::append(const std::string& text) {
    // One pass: the scanner turns each scalar into clean text (a form feed marks a redraw), and
    // line assembly takes it at once. Runs of printable ASCII, most of any output, go in bulk.
    std::vector<std::string> lines;
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        auto byte = static_cast<unsigned char>(text[i]);
        // Inside an escape sequence printable bytes are part of the sequence, so the bulk path is
        // for the normal state alone.
        if (escapeState_ == EscapeState::normal && byte >= 0x20 && byte < 0x7F) {
            size_t end = i + 1;
            while (end < size) {
                auto next = static_cast<unsigned char>(text[end]);
                if (next < 0x20 || next >= 0x7F) break;
                ++end;
            }
            assemblePrintable(std::string_view(text).substr(i, end - i), lines);
            i = end;
            continue;
        }
        char32_t c = byte;
        if (byte < 0x80) {
            ++i;
        } else if (auto scalar = unicode::decodeScalar(text, i)) {
            c = scalar->scalar;
            i += scalar->length;
        } else {
            c = 0xFFFD;  // one per byte that starts no well-formed sequence
            ++i;
        }
        switch (escapeState_) {
            case EscapeState::normal:
                if (c == ESC) {
                    escapeState_ = EscapeState::escape;
                } else if (c == TAB || c == LF || c == CR || c == BS || c == DEL || c >= 0x20) {
                    assemble(c, lines);
                }
                break;
            case EscapeState::escape:
                if (c == '[') {
                    csiParameters_.clear();
                    escapeState_ = EscapeState::csi;
                } else if (c == ']') {
                    escapeState_ = EscapeState::osc;
                } else {
                    escapeState_ = EscapeState::normal;
                    // ESC 8 restores the cursor and ESC c resets the terminal; either way the
                    // partial line no longer matches the screen.
                    if (c == '8' || c == 'c') assemble(FF, lines);
                }
                break;
            case EscapeState::csi:
                // A byte from 0x40 to 0x7E ends the sequence. Colour changes end in 'm', match
                // neither test and leave the partial line alone.
                if (c >= 0x40 && c <= 0x7E) {
                    bool moves = std::u32string_view(U"ABCDEFGHJKf").find(c) != std::u32string_view::npos;
                    // These private modes switch to or from the alternate screen.
                    bool screen = (c == 'h' || c == 'l') &&
                                  (csiParameters_ == U"?47" || csiParameters_ == U"?1047" || csiParameters_ == U"?1049");
                    csiParameters_.clear();
                    escapeState_ = EscapeState::normal;
                    if (moves || screen) assemble(FF, lines);
                } else if (csiParameters_.size() < 32) {
                    csiParameters_.push_back(c);
                }
                break;
            case EscapeState::osc:
                // An OSC string ends with BEL or with ESC and a backslash. ESC before anything
                // else keeps the scanner inside the string.
                if (c == ESC) {
                    escapeState_ = EscapeState::oscEscape;
                } else if (c == BEL) {
                    escapeState_ = EscapeState::normal;
                }
                break;
            case EscapeState::oscEscape:
                escapeState_ = c == '\\' ? EscapeState::normal : EscapeState::osc;
                break;
        }
    }
    return lines;
}

std::optional<std::string> TranscriptCaptureBuffer::flush() {
    // A line that ends in a bare CR counts as overwritten, so nothing is returned for it.
    if (pendingCarriageReturn_) {
        clearPending();
        pendingCarriageReturn_ = false;
        return std::nullopt;
    }
    std::vector<std::string> lines;
    handOut(lines);
    clearPending();
    if (lines.empty()) return std::nullopt;
    // handOut adds at most one line, so the front is the whole result.
    return lines.front();
}

}  // namespace kestrune
