/*
 * Declares the session with its input and output types. The owner builds an Event with one of the
 * factories, passes it to handle and works through the returned Effect list; results such as a
 * finished tool come back as new events. Time enters only through the clock function, and silence
 * is checked only when the owner sends ticks.
 */
#pragma once
// The state machine of one realtime voice call: no I/O of its own; the owner performs the
// effects each event returns, in order.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Chat/RealtimeCodec.h"
#include "Support/Dates.h"

namespace kestrune {

class VoiceCallSession {
public:
    struct State {
        enum class Kind { idle, connecting, active, ended };
        enum class Activity { listening, speaking, working };
        Kind kind = Kind::idle;
        Activity activity = Activity::listening;  // active only
        std::string reason;                       // ended only
        bool operator==(const State&) const = default;
    };

    // The kind decides which fields carry data; the rest stay empty. The factories fill the right
    // ones, and of is for kinds without data.
    struct Event {
        enum class Kind { start, socketOpened, socketClosed, socketFailed, server, toolFinished, hangUp, tick };
        Kind kind = Kind::tick;
        std::string text;  // socketFailed
        RealtimeEvent server;
        std::string callID, resultJSON;  // toolFinished
        bool operator==(const Event&) const = default;

        static Event of(Kind k) { return Event{k, {}, {}, {}, {}}; }
        static Event failed(std::string m) { return Event{Kind::socketFailed, std::move(m), {}, {}, {}}; }
        static Event fromServer(RealtimeEvent e) { return Event{Kind::server, {}, std::move(e), {}, {}}; }
        static Event finished(std::string id, std::string result) {
            return Event{Kind::toolFinished, {}, {}, std::move(id), std::move(result)};
        }
    };

    struct Effect {
        enum class Kind {
            connect, send, playAudio, flushPlayback, appendUserTranscript, appendAssistantTranscript, dispatchTool, speak,
            disconnect, callEnded
        };
        Kind kind = Kind::connect;
        // Audio bytes share this string, so for playAudio it is binary data and may contain zero
        // bytes.
        std::string text;  // send, transcripts, speak, callEnded reason; playAudio bytes
        std::string callID, name, argumentsJSON;  // dispatchTool
        bool operator==(const Effect&) const = default;

        static Effect of(Kind k, std::string t = {}) { return Effect{k, std::move(t), {}, {}, {}}; }
        static Effect tool(std::string id, std::string n, std::string args) {
            return Effect{Kind::dispatchTool, {}, std::move(id), std::move(n), std::move(args)};
        }
    };

    // Both values are in seconds; the warning falls due at 120 - 15 = 105.
    static constexpr double silenceLimit = 120;
    static constexpr double warningLead = 15;

    VoiceCallSession(std::function<Date()> now, bool silenceHangupEnabled, std::string sessionUpdateLine);

    const State& state() const { return state_; }
    // Must hold a callable: it is invoked without a check, and an empty std::function throws.
    std::function<Date()> now;
    // Read on each tick, so a change during a call takes effect at the next one.
    bool silenceHangupEnabled;

    std::vector<Effect> handle(const Event& event);
    int callSeconds() const;

private:
    std::vector<Effect> end(std::string reason, bool disconnect);
    void resetSilence();
    std::vector<Effect> handleActive(const Event& event);

    State state_;
    std::string sessionUpdateLine_;
    // Both times are empty until the session is created; callSeconds and the tick handling test
    // for that.
    std::optional<Date> callStart_;
    std::optional<Date> silenceBase_;
    // Set once the warning is spoken, so later ticks in the same silence do not repeat it.
    bool warned_ = false;
};

}  // namespace kestrune
