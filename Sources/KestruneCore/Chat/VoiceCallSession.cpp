/*
 * Moves a call from idle through connecting to active and ended. handle looks at the state first
 * and passes events of an active call to handleActive; both return the effects to perform. The
 * provider's sessionCreated event, not the opening of the socket, makes the call active and starts
 * the call and silence clocks. Every way of ending goes through end, and an ended session ignores
 * further events.
 */
#include "Chat/VoiceCallSession.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "Automation/AgentToolCatalog.h"

namespace kestrune {

using SK = VoiceCallSession::State::Kind;
using Act = VoiceCallSession::State::Activity;
using EK = VoiceCallSession::Event::Kind;
using FK = VoiceCallSession::Effect::Kind;
using RK = RealtimeEvent::Kind;

VoiceCallSession::VoiceCallSession(std::function<Date()> clock, bool silenceHangup, std::string sessionUpdateLine)
    : now(std::move(clock)), silenceHangupEnabled(silenceHangup), sessionUpdateLine_(std::move(sessionUpdateLine)) {}

// Zero until the session is created, and also if the clock has gone backwards; fractions are
// dropped, so 59.9 gives 59.
int VoiceCallSession::callSeconds() const {
    if (!callStart_) return 0;
    const double seconds = std::chrono::duration<double>(now() - *callStart_).count();
    return seconds <= 0 ? 0 : static_cast<int>(std::trunc(seconds));
}

// Clearing the flag together with the base lets a later silence give its own warning.
void VoiceCallSession::resetSilence() {
    silenceBase_ = now();
    warned_ = false;
}

// disconnect is false where the socket has already failed or closed. The reason is copied into the
// state before it is moved into the callEnded effect, so that order must stay.
std::vector<VoiceCallSession::Effect> VoiceCallSession::end(std::string reason, bool disconnect) {
    state_ = State{SK::ended, Act::listening, reason};
    std::vector<Effect> effects;
    if (disconnect) effects.push_back(Effect::of(FK::disconnect));
    effects.push_back(Effect::of(FK::callEnded, std::move(reason)));
    return effects;
}

std::vector<VoiceCallSession::Effect> VoiceCallSession::handle(const Event& event) {
    switch (state_.kind) {
    case SK::idle:
        if (event.kind == EK::start) {
            state_ = State{SK::connecting, Act::listening, {}};
            return {Effect::of(FK::connect)};
        }
        return {};
    case SK::connecting:
        if (event.kind == EK::server && event.server.kind == RK::sessionCreated) {
            // One clock reading serves both, so call time and silence start at the same instant.
            const Date t = now();
            callStart_ = t;
            silenceBase_ = t;
            warned_ = false;
            state_ = State{SK::active, Act::listening, {}};
            return {Effect::of(FK::send, sessionUpdateLine_)};
        }
        if (event.kind == EK::socketFailed) return end("connection failed: " + event.text, false);
        if (event.kind == EK::hangUp) return end("hung up", true);
        return {};
    case SK::active: return handleActive(event);
    case SK::ended: return {};
    }
    return {};
}

std::vector<VoiceCallSession::Effect> VoiceCallSession::handleActive(const Event& event) {
    switch (event.kind) {
    case EK::server: {
        const RealtimeEvent& s = event.server;
        switch (s.kind) {
        case RK::audioDelta:
            // Audio from the model counts as activity, so a long answer does not run into the
            // silence limit.
            state_.activity = Act::speaking;
            resetSilence();
            return {Effect::of(FK::playAudio, s.bytes)};
        case RK::userTranscript: return {Effect::of(FK::appendUserTranscript, s.text)};
        case RK::assistantTranscriptDelta: return {Effect::of(FK::appendAssistantTranscript, s.text)};
        case RK::functionCall: {
            // Only tools of the agent tool catalog may run; any other name is answered with an
            // error so the model can go on, and never reaches the automation layer.
            if (!AgentToolCatalog::methodMap().count(s.name)) {
                const std::string output = encodeJSON(Json{{"error", "unknown tool: " + s.name}});
                // The output goes first, because the response requested next has to take it into
                // account.
                return {Effect::of(FK::send, RealtimeCodec::functionCallOutput(s.callID, output)),
                        Effect::of(FK::send, RealtimeCodec::responseCreate())};
            }
            state_.activity = Act::working;
            return {Effect::tool(s.callID, s.name, s.argumentsJSON)};
        }
        case RK::serverError: return end("provider error: " + s.text, true);
        case RK::inputSpeechStarted: {
            // Read before activity is overwritten. Only speech that interrupts playing audio
            // cancels the response and flushes what is still queued; otherwise the user's speech
            // just resets the silence clock.
            const bool wasSpeaking = state_.activity == Act::speaking;
            state_.activity = Act::listening;
            resetSilence();
            if (wasSpeaking) return {Effect::of(FK::send, RealtimeCodec::responseCancel()), Effect::of(FK::flushPlayback)};
            return {};
        }
        case RK::inputSpeechStopped: resetSilence(); return {};
        case RK::responseDone:
            if (state_.activity != Act::listening) state_.activity = Act::listening;
            return {};
        default: return {};
        }
    }
    case EK::toolFinished:
        // The result is sent under the call ID from the event, followed by a request for a new
        // response, as for an unknown tool.
        return {Effect::of(FK::send, RealtimeCodec::functionCallOutput(event.callID, event.resultJSON)),
                Effect::of(FK::send, RealtimeCodec::responseCreate())};
    case EK::socketClosed: return end("connection lost", false);
    // A failed socket during a call is the same loss as a closed one.
    case EK::socketFailed: return end("connection lost", false);
    case EK::hangUp: return end("hung up", true);
    // Silence is only noticed on a tick. With the limit at 120 and the lead at 15, a tick at 105
    // seconds warns once and one at 120 ends the call. The limit is tested first, so if the next
    // tick comes at 130 the call ends without a warning.
    case EK::tick: {
        if (!silenceHangupEnabled || !silenceBase_) return {};
        const double elapsed = std::chrono::duration<double>(now() - *silenceBase_).count();
        if (elapsed >= silenceLimit) return end("silence timeout", true);
        if (elapsed >= silenceLimit - warningLead && !warned_) {
            warned_ = true;
            // The spoken number repeats warningLead in words, so the two must change together.
            return {Effect::of(FK::speak, "Still there? Hanging up in fifteen seconds.")};
        }
        return {};
    }
    default: return {};
    }
}

}  // namespace kestrune
