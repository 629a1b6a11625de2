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
    int pending = maxPendingLength ? *maxPendingLength : std::max(4 * maxLineLength, 2048);
    maxPendingLength_ = std::max(pending, 1);
}

void TranscriptCaptureBuffer::clearPending() {
    pending_.clear();
    pendingLength_ = 0;
}

void TranscriptCaptureBuffer::handOut(std::vector<std::string>& lines) {
    std::string line = unicode::trimmed(scalars::encode(pending_));
    if (line.empty()) return;
    lines.push_back(unicode::graphemePrefix(line, static_cast<size_t>(maxLineLength_)));
}

std::vector<std::string> TranscriptCaptureBuffer::append(const std::string& text) {
    // Pass 1: the scanner turns the chunk into clean text; a form feed marks a redraw.
    std::u32string clean;
    for (char32_t c : scalars::decode(text)) {
        switch (escapeState_) {
            case EscapeState::normal:
                if (c == ESC) {
                    escapeState_ = EscapeState::escape;
                } else if (c == TAB || c == LF || c == CR || c == BS || c == DEL || c >= 0x20) {
                    clean.push_back(c);
                }
                break;
            case EscapeState::escape:
                if (c == '[') {
                    csiParameters_.clear();
                    escapeState_ = EscapeState::csi;
                } else if (c == ']') {
                    escapeState_ = EscapeState::osc;
                } else {
                    if (c == '8' || c == 'c') clean.push_back(FF);
                    escapeState_ = EscapeState::normal;
                }
                break;
            case EscapeState::csi:
                if (c >= 0x40 && c <= 0x7E) {
                    bool moves = std::u32string_view(U"ABCDEFGHJKf").find(c) != std::u32string_view::npos;
                    bool screen = (c == 'h' || c == 'l') &&
                                  (csiParameters_ == U"?47" || csiParameters_ == U"?1047" || csiParameters_ == U"?1049");
                    if (moves || screen) clean.push_back(FF);
                    csiParameters_.clear();
                    escapeState_ = EscapeState::normal;
                } else if (csiParameters_.size() < 32) {
                    csiParameters_.push_back(c);
                }
                break;
            case EscapeState::osc:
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

    // Pass 2: line assembly.
    std::vector<std::string> lines;
    for (char32_t c : clean) {
        if (pendingCarriageReturn_) {
            pendingCarriageReturn_ = false;
            if (c == LF) {
                handOut(lines);
                clearPending();
                continue;
            }
            clearPending();
        }
        if (c == LF) {
            handOut(lines);
            clearPending();
        } else if (c == CR) {
            pendingCarriageReturn_ = true;
        } else if (c == FF) {
            clearPending();
            pendingCarriageReturn_ = false;
        } else if (c == BS || c == DEL) {
            if (!pending_.empty()) {
                pending_.pop_back();
                --pendingLength_;
            }
        } else {
            pending_.push_back(c);
            ++pendingLength_;
        }
        if (pendingLength_ > maxPendingLength_) {
            handOut(lines);
            clearPending();
        }
    }
    return lines;
}

std::optional<std::string> TranscriptCaptureBuffer::flush() {
    if (pendingCarriageReturn_) {
        clearPending();
        pendingCarriageReturn_ = false;
        return std::nullopt;
    }
    std::vector<std::string> lines;
    handOut(lines);
    clearPending();
    if (lines.empty()) return std::nullopt;
    return lines.front();
}

}  // namespace kestrune
