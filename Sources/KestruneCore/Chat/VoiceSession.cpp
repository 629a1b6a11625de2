/*
 * Runs one push-to-talk turn: a press starts listening, a release or detected silence moves to
 * finalizing, and the final transcript returns to idle. Escape abandons the turn from either busy
 * state. Separately, the ledger tracks running speech by token.
 */
#include "Chat/VoiceSession.h"

#include <algorithm>

#include "Support/Unicode.h"

namespace kestrune {

using EK = VoiceEvent::Kind;
using FK = VoiceEffect::Kind;

std::vector<VoiceEffect> VoiceSession::handle(const VoiceEvent& event) {
    switch (state_) {
    case VoiceState::idle:
        if (event.kind == EK::pttPressed) {
            state_ = VoiceState::listening;
            transcript_.clear();
            return {{FK::stopSpeech, {}}, {FK::beginCapture, {}}};
        }
        return {};
    case VoiceState::listening:
        switch (event.kind) {
        // Each partial replaces the whole transcript, so it must carry the full text so far.
        case EK::partial: transcript_ = event.text; return {};
        case EK::pttReleased:
        case EK::vadSilence: state_ = VoiceState::finalizing; return {{FK::endCapture, {}}};
        case EK::escape:
            state_ = VoiceState::idle;
            transcript_.clear();
            return {{FK::endCapture, {}}};
        default: return {};
        }
    case VoiceState::finalizing:
        // A new press is ignored here until the final transcript or an escape arrives.
        switch (event.kind) {
        case EK::partial: transcript_ = event.text; return {};
        case EK::finalTranscript: {
            state_ = VoiceState::idle;
            transcript_.clear();
            // The final event's own text is sent, not the last partial; if only whitespace was
            // heard, nothing is sent.
            std::string text = unicode::trimmed(event.text);
            if (text.empty()) return {};
            return {{FK::send, std::move(text)}};
        }
        case EK::escape:
            state_ = VoiceState::idle;
            transcript_.clear();
            return {{FK::endCapture, {}}};
        default: return {};
        }
    }
    return {};
}

int SpeechActivityLedger::begin() {
    active_.push_back(next_);
    return next_++;
}

// A token that is unknown or already ended removes nothing, so ending twice is harmless.
void SpeechActivityLedger::end(int token) { std::erase(active_, token); }

}  // namespace kestrune
