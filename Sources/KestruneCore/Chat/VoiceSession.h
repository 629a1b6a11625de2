#pragma once
// The push-to-talk input state machine: when capture starts and stops, when speech output is
// silenced, and which recognised text is sent.
#include <string>
#include <vector>

namespace kestrune {

enum class VoiceState { idle, listening, finalizing };

struct VoiceEvent {
    enum class Kind { partial, finalTranscript, pttPressed, pttReleased, vadSilence, escape };
    Kind kind = Kind::pttPressed;
    std::string text;  // partial, finalTranscript
    bool operator==(const VoiceEvent&) const = default;
};

struct VoiceEffect {
    enum class Kind { send, stopSpeech, beginCapture, endCapture };
    Kind kind = Kind::send;
    std::string text;  // send
    bool operator==(const VoiceEffect&) const = default;
};

class VoiceSession {
public:
    VoiceState state() const { return state_; }
    const std::string& transcript() const { return transcript_; }
    std::vector<VoiceEffect> handle(const VoiceEvent& event);
    bool operator==(const VoiceSession&) const = default;

private:
    VoiceState state_ = VoiceState::idle;
    std::string transcript_;
};

// Counts outstanding speech so one source ending does not declare silence while another speaks.
class SpeechActivityLedger {
public:
    int begin();
    void end(int token);
    bool isSpeaking() const { return !active_.empty(); }
    size_t count() const { return active_.size(); }

private:
    std::vector<int> active_;
    int next_ = 0;
};

}  // namespace kestrune
