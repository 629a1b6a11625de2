/*
 * Checks the JSON spoken with a realtime voice service and the call state machine built on it.
 * Server text is decoded into events, the session turns each event into a list of effects, and the
 * codec builds the messages that some of those effects send. The session does no I/O in these
 * tests: it reads time from a clock passed in as a function, so calls of many seconds run at once.
 * A call goes from idle through connecting to active and then ended, and the helper below brings
 * one to active for the tests that need it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Chat/RealtimeCodec.h"
#include "Chat/VoiceCallSession.h"
#include "Automation/AgentToolCatalog.h"
#include "Support/Base64.h"

namespace kestrune {
namespace {

using S = VoiceCallSession::State;
using E = VoiceCallSession::Event;
using F = VoiceCallSession::Effect;
using R = RealtimeEvent;
using RK = RealtimeEvent::Kind;

// Messages are compared as exact text, so the order of keys matters; the expected strings have
// them sorted by name.
TEST(RealtimeCodec, BuildsMessages) {
    EXPECT_EQ(RealtimeCodec::responseCreate(), R"({"type":"response.create"})");
    EXPECT_EQ(RealtimeCodec::responseCancel(), R"({"type":"response.cancel"})");
    // The output field is a string that holds JSON, not a nested object, which is why its quotes
    // are escaped.
    EXPECT_EQ(RealtimeCodec::functionCallOutput("c1", R"({"ok":true})"),
              R"({"item":{"call_id":"c1","output":"{\"ok\":true}","type":"function_call_output"},"type":"conversation.item.create"})");
    EXPECT_EQ(RealtimeCodec::sessionUpdate(RealtimeFlavor::beta, "Be brief.", Json::array()),
              R"({"session":{"input_audio_format":"pcm16","input_audio_transcription":{"model":"whisper-1"},"instructions":"Be brief.","output_audio_format":"pcm16","tools":[],"turn_detection":{"type":"server_vad"}},"type":"session.update"})");
    // The two flavors lay out the same settings differently. Beta has flat format fields and asks
    // for input transcription; ga nests the formats under audio, gives the rate and adds a session
    // type.
    EXPECT_EQ(RealtimeCodec::sessionUpdate(RealtimeFlavor::ga, "x", Json::array({Json{{"type", "function"}, {"name", "t"}}})),
              R"({"session":{"audio":{"input":{"format":{"rate":24000,"type":"audio/pcm"},"turn_detection":{"type":"server_vad"}},"output":{"format":{"rate":24000,"type":"audio/pcm"}}},"instructions":"x","tools":[{"name":"t","type":"function"}],"type":"realtime"},"type":"session.update"})");
    // The bytes 01 02 03 are 24 bits, which split into the 6-bit values 0, 16, 8 and 3, or "AQID"
    // in Base64.
    EXPECT_EQ(RealtimeCodec::inputAudioAppend(std::string("\x01\x02\x03", 3)), R"({"audio":"AQID","type":"input_audio_buffer.append"})");
    EXPECT_EQ(realtimeFlavor("ga"), RealtimeFlavor::ga);
    EXPECT_FALSE(realtimeFlavor("GA"));
}

TEST(RealtimeCodec, DecodesServerMessages) {
    const std::string b64 = base64::encode("pcm");
    EXPECT_EQ(RealtimeCodec::decode(R"({"type":"response.audio.delta","delta":")" + b64 + "\"}"), R::audio("pcm"));
    // Both names of the audio event decode to the same value, so the session needn't know which
    // flavor is in use.
    EXPECT_EQ(RealtimeCodec::decode(R"({"type":"response.output_audio.delta","delta":")" + b64 + "\"}"), R::audio("pcm"));
    // The \n is a JSON escape here, so the decoded string has a line break inside its Base64. That
    // is refused, not skipped over.
    EXPECT_FALSE(RealtimeCodec::decode(R"({"type":"response.audio.delta","delta":"AQ\nID"})"));
    EXPECT_EQ(RealtimeCodec::decode(R"({"type":"response.output_audio.done"})"), R::simple(RK::audioDone));
    EXPECT_EQ(RealtimeCodec::decode(R"({"type":"response.output_audio_transcript.delta","delta":"Hi"})"),
              R::withText(RK::assistantTranscriptDelta, "Hi"));
    EXPECT_EQ(RealtimeCodec::decode(R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"hey"})"),
              R::withText(RK::userTranscript, "hey"));
    EXPECT_EQ(RealtimeCodec::decode(R"({"type":"response.function_call_arguments.done","call_id":"c","name":"n","arguments":"{}"})"),
              R::call("c", "n", "{}"));
    // A call without its arguments gives no event, as it could not be run.
    EXPECT_FALSE(RealtimeCodec::decode(R"({"type":"response.function_call_arguments.done","call_id":"c","name":"n"})"));
    EXPECT_EQ(RealtimeCodec::decode(R"({"type":"error","error":{"message":"bad key"}})"), R::withText(RK::serverError, "bad key"));
    // An error that is not an object still becomes a serverError with a fixed text, so that the
    // call ends instead of going on as if nothing had happened.
    EXPECT_EQ(RealtimeCodec::decode(R"({"type":"error","error":"plain"})"),
              R::withText(RK::serverError, "unknown realtime error"));
    EXPECT_EQ(RealtimeCodec::decode(R"({"type":"session.created","session":{"id":"x"}})"), R::simple(RK::sessionCreated));
    // Input that is not an object, not JSON, of an unlisted type, or with a type that is not a
    // string gives no event and must not throw.
    for (const char* nothing : {"[1]", "3", "hello", R"({"type":"rate_limits.updated"})", R"({"type":5})"})
        EXPECT_FALSE(RealtimeCodec::decode(nothing)) << nothing;

    // Ids are kept if they contain "realtime" or "voice" in either case, and keep their own
    // spelling. The numeric id is skipped without losing the rest of the list, and the result is
    // sorted.
    EXPECT_EQ(RealtimeCodec::parseModelList(
                  R"({"data":[{"id":"gpt-Realtime-2"},{"id":"whisper"},{"id":7},{"id":"grok-VOICE"},{"id":"a-realtime"}]})"),
              (std::vector<std::string>{"a-realtime", "gpt-Realtime-2", "grok-VOICE"}));
    EXPECT_TRUE(RealtimeCodec::parseModelList("nope").empty());
}

// Taken from the catalog itself, so calls with this name pass the catalog check whatever tools it
// lists.
const std::string kTool = AgentToolCatalog::all().front().name;

struct Clock {
    Date t = dates::fromUnixSeconds(1'800'000'000);
    // The cast turns fractional seconds into the clock's own ticks, so 2.7 can be added to a Date.
    void advance(double s) { t += std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(s)); }
};

// Brings a call to active and checks each step on the way. The call keeps a reference to the
// clock, which must therefore outlive it; advancing the clock later moves the call's time.
VoiceCallSession activeCall(Clock& clock, bool silence = true) {
    VoiceCallSession call([&clock] { return clock.t; }, silence, "SESSION-LINE");
    EXPECT_EQ(call.handle(E::of(E::Kind::start)), (std::vector<F>{F::of(F::Kind::connect)}));
    EXPECT_TRUE(call.handle(E::of(E::Kind::start)).empty());
    EXPECT_TRUE(call.handle(E::of(E::Kind::socketOpened)).empty());
    // While connecting, a plain close is ignored. A failed event is what ends an attempt to
    // connect, as the Endings test shows.
    EXPECT_TRUE(call.handle(E::of(E::Kind::socketClosed)).empty());
    EXPECT_EQ(call.state().kind, S::Kind::connecting);
    // The session line goes out when the server reports its session, not when the socket opens.
    // Call time is counted from here too.
    EXPECT_EQ(call.handle(E::fromServer(R::simple(RK::sessionCreated))), (std::vector<F>{F::of(F::Kind::send, "SESSION-LINE")}));
    EXPECT_EQ(call.callSeconds(), 0);
    return call;
}

TEST(VoiceCallSession, TransitionTable) {
    Clock clock;
    auto call = activeCall(clock);
    clock.advance(2.7);
    // Only whole seconds are reported: 2.7 becomes 2.
    EXPECT_EQ(call.callSeconds(), 2);

    struct Step {
        E event;
        std::vector<F> effects;
        S::Activity activity;
    };
    // One call runs through all the steps, so each starts where the last one stopped. Speech that
    // starts while audio plays cancels the response and flushes playback; when it starts again
    // there is nothing left to interrupt. A finished tool sends its output before asking for a new
    // response, so the response can use it, and the activity stays working until responseDone.
    const std::vector<Step> steps{
        {E::fromServer(R::audio("a")), {F::of(F::Kind::playAudio, "a")}, S::Activity::speaking},
        {E::fromServer(R::simple(RK::inputSpeechStarted)),
         {F::of(F::Kind::send, RealtimeCodec::responseCancel()), F::of(F::Kind::flushPlayback)},
         S::Activity::listening},
        {E::fromServer(R::simple(RK::inputSpeechStarted)), {}, S::Activity::listening},
        {E::fromServer(R::withText(RK::userTranscript, "hi")), {F::of(F::Kind::appendUserTranscript, "hi")}, S::Activity::listening},
        {E::fromServer(R::call("c1", kTool, "{}")), {F::tool("c1", kTool, "{}")}, S::Activity::working},
        {E::finished("c1", "{\"ok\":1}"),
         {F::of(F::Kind::send, RealtimeCodec::functionCallOutput("c1", "{\"ok\":1}")),
          F::of(F::Kind::send, RealtimeCodec::responseCreate())},
         S::Activity::working},
        {E::fromServer(R::simple(RK::responseDone)), {}, S::Activity::listening},
        {E::fromServer(R::simple(RK::responseDone)), {}, S::Activity::listening},
        {E::fromServer(R::withText(RK::assistantTranscriptDelta, "ok")), {F::of(F::Kind::appendAssistantTranscript, "ok")},
         S::Activity::listening},
        {E::fromServer(R::simple(RK::sessionCreated)), {}, S::Activity::listening},
        {E::of(E::Kind::socketOpened), {}, S::Activity::listening},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(call.handle(steps[i].event), steps[i].effects) << "step " << i;
        EXPECT_EQ(call.state().activity, steps[i].activity) << "step " << i;
    }
}

TEST(VoiceCallSession, RefusesToolsOutsideTheCatalog) {
    Clock clock;
    auto call = activeCall(clock);
    // The session answers an unknown tool itself, so no tool effect reaches the owner. The error
    // goes back as the call's output, followed by a request for a response, and the activity never
    // turns to working.
    const auto effects = call.handle(E::fromServer(R::call("c9", "shutdown_everything", "{}")));
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0], F::of(F::Kind::send, RealtimeCodec::functionCallOutput("c9", R"({"error":"unknown tool: shutdown_everything"})")));
    EXPECT_EQ(effects[1], F::of(F::Kind::send, RealtimeCodec::responseCreate()));
    EXPECT_EQ(call.state().activity, S::Activity::listening);
}

TEST(VoiceCallSession, Endings) {
    struct Case {
        E event;
        std::string reason;
        bool disconnect;
    };
    // The flag says whether a disconnect effect comes first. It does when the call ends with the
    // socket still open, and not when the socket is what failed.
    for (const auto& c : std::vector<Case>{{E::fromServer(R::withText(RK::serverError, "quota")), "provider error: quota", true},
                                           {E::of(E::Kind::socketClosed), "connection lost", false},
                                           {E::failed("reset by peer"), "connection lost", false},
                                           {E::of(E::Kind::hangUp), "hung up", true}}) {
        Clock clock;
        auto call = activeCall(clock);
        std::vector<F> expected;
        if (c.disconnect) expected.push_back(F::of(F::Kind::disconnect));
        expected.push_back(F::of(F::Kind::callEnded, c.reason));
        EXPECT_EQ(call.handle(c.event), expected) << c.reason;
        EXPECT_EQ(call.state(), (S{S::Kind::ended, S::Activity::listening, c.reason}));
        // Ended is final: a second hang-up reports no second end, and start does not revive the
        // session.
        EXPECT_TRUE(call.handle(E::of(E::Kind::hangUp)).empty());
        EXPECT_TRUE(call.handle(E::of(E::Kind::start)).empty());
    }

    Clock clock;
    VoiceCallSession connecting([&] { return clock.t; }, true, "L");
    EXPECT_TRUE(connecting.handle(E::of(E::Kind::hangUp)).empty());  // idle
    connecting.handle(E::of(E::Kind::start));
    // A failure before the call is active keeps its detail in the reason, while one during an
    // active call reads only "connection lost".
    EXPECT_EQ(connecting.handle(E::failed("refused")),
              (std::vector<F>{F::of(F::Kind::callEnded, "connection failed: refused")}));
    VoiceCallSession hang([&] { return clock.t; }, true, "L");
    hang.handle(E::of(E::Kind::start));
    EXPECT_EQ(hang.handle(E::of(E::Kind::hangUp)),
              (std::vector<F>{F::of(F::Kind::disconnect), F::of(F::Kind::callEnded, "hung up")}));
}

TEST(VoiceCallSession, SilenceHangUp) {
    Clock clock;
    auto call = activeCall(clock);
    const F warning = F::of(F::Kind::speak, "Still there? Hanging up in fifteen seconds.");
    // With no speech, the warning comes at 105 seconds and the hang-up at 120, which are the
    // fifteen seconds it announces. At 104 nothing happens yet.
    clock.advance(104);
    EXPECT_TRUE(call.handle(E::of(E::Kind::tick)).empty());
    clock.advance(1);
    EXPECT_EQ(call.handle(E::of(E::Kind::tick)), std::vector<F>{warning});
    clock.advance(5);
    // The warning is given once per silence, so a tick at 110 must not repeat it.
    EXPECT_TRUE(call.handle(E::of(E::Kind::tick)).empty());
    call.handle(E::fromServer(R::simple(RK::inputSpeechStopped)));  // speech restarts the count
    clock.advance(105);
    EXPECT_EQ(call.handle(E::of(E::Kind::tick)), std::vector<F>{warning});
    call.handle(E::fromServer(R::call("c", kTool, "{}")));  // working does not reset silence
    // 105 + 15 = 120 seconds since speech stopped, despite the tool call in between.
    clock.advance(15);
    EXPECT_EQ(call.handle(E::of(E::Kind::tick)),
              (std::vector<F>{F::of(F::Kind::disconnect), F::of(F::Kind::callEnded, "silence timeout")}));

    Clock quiet;
    // With the flag off, neither the warning nor the hang-up comes, however long the silence.
    auto off = activeCall(quiet, false);
    quiet.advance(1000);
    EXPECT_TRUE(off.handle(E::of(E::Kind::tick)).empty());
    EXPECT_EQ(off.state().kind, S::Kind::active);
}

}  // namespace
}  // namespace kestrune
