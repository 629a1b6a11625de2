/*
 * Checks the push-to-talk state machine and the text handling that prepares replies for speech.
 * The voice session takes one event at a time and returns the effects its owner must carry out, so
 * the tests compare both the returned effects and the state left behind. The speech helpers are
 * called as plain functions: one cleans markup, one cuts growing text into chunks by offset, and
 * one strips speech tags. The ledger counts overlapping speech by id.
 */
#include <gtest/gtest.h>

#include "Chat/SpeechText.h"
#include "Chat/VoiceSession.h"

namespace kestrune {
namespace {

using EK = VoiceEvent::Kind;
using FK = VoiceEffect::Kind;
using Fx = std::vector<VoiceEffect>;

TEST(VoiceSession, TransitionTable) {
    struct Case {
        VoiceState from;
        VoiceEvent event;
        VoiceState to;
        Fx effects;
    };
    const VoiceEffect end{FK::endCapture, {}};
    // Events that don't fit the current state are dropped without effects, such as a partial that
    // arrives after the session is back to idle. A final transcript counts only while finalizing;
    // it is trimmed before it is sent, and one of nothing but whitespace sends nothing.
    const std::vector<Case> cases{
        {VoiceState::idle, {EK::pttPressed, {}}, VoiceState::listening, {{FK::stopSpeech, {}}, {FK::beginCapture, {}}}},
        {VoiceState::idle, {EK::partial, "late"}, VoiceState::idle, {}},
        {VoiceState::idle, {EK::finalTranscript, "x"}, VoiceState::idle, {}},
        {VoiceState::idle, {EK::escape, {}}, VoiceState::idle, {}},
        {VoiceState::listening, {EK::pttReleased, {}}, VoiceState::finalizing, {end}},
        {VoiceState::listening, {EK::vadSilence, {}}, VoiceState::finalizing, {end}},
        {VoiceState::listening, {EK::escape, {}}, VoiceState::idle, {end}},
        {VoiceState::listening, {EK::finalTranscript, "x"}, VoiceState::listening, {}},
        {VoiceState::listening, {EK::pttPressed, {}}, VoiceState::listening, {}},
        {VoiceState::finalizing, {EK::finalTranscript, "  hello there\n"}, VoiceState::idle, {{FK::send, "hello there"}}},
        {VoiceState::finalizing, {EK::finalTranscript, " \n "}, VoiceState::idle, {}},
        {VoiceState::finalizing, {EK::escape, {}}, VoiceState::idle, {end}},
        {VoiceState::finalizing, {EK::pttPressed, {}}, VoiceState::finalizing, {}},
        {VoiceState::finalizing, {EK::vadSilence, {}}, VoiceState::finalizing, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        VoiceSession s;
        // Each case gets a fresh session, walked to its starting state by real events. Finalizing
        // can only be reached here through listening, so that case runs both lines.
        if (cases[i].from != VoiceState::idle) s.handle({EK::pttPressed, {}});
        if (cases[i].from == VoiceState::finalizing) s.handle({EK::pttReleased, {}});
        ASSERT_EQ(s.state(), cases[i].from);
        EXPECT_EQ(s.handle(cases[i].event), cases[i].effects) << i;
        EXPECT_EQ(s.state(), cases[i].to) << i;
    }

    VoiceSession s;
    s.handle({EK::pttPressed, {}});
    s.handle({EK::partial, "hel"});
    // A partial replaces the one before it and is not appended, so the transcript is "hello" and
    // not "helhello".
    s.handle({EK::partial, "hello"});
    EXPECT_EQ(s.transcript(), "hello");
    s.handle({EK::pttReleased, {}});
    EXPECT_EQ(s.transcript(), "hello");
    s.handle({EK::finalTranscript, "hello world"});
    // The final transcript leaves in the send effect, and the stored one is cleared for the next
    // capture.
    EXPECT_EQ(s.transcript(), "");
}

TEST(SpeechActivityLedger, CountsOverlappingSpeech) {
    SpeechActivityLedger l;
    EXPECT_FALSE(l.isSpeaking());
    // Declarators in one declaration are evaluated in order, so a gets id 0 and b gets id 1.
    const int a = l.begin(), b = l.begin();
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    l.end(a);
    EXPECT_TRUE(l.isSpeaking());
    EXPECT_EQ(l.count(), 1u);
    // Ending an id twice, or one never handed out, must not lower the count. A bare counter would
    // reach zero here while b is still speaking.
    l.end(a);
    l.end(42);
    EXPECT_EQ(l.count(), 1u);
    l.end(b);
    EXPECT_FALSE(l.isSpeaking());
    // Ids are not reused after they end, so a late end() for an old id can't stop newer speech.
    EXPECT_EQ(l.begin(), 2);
}

TEST(SpeakableText, CleansMarkup) {
    struct Case {
        std::string in, out;
    };
    // A fence left open hides everything after it. Paths shrink to their last part, but version
    // numbers, prices and a bare file name stay whole. Asterisks between letters are not emphasis.
    // When a long hex id is removed, the spaces around it close up.
    const std::vector<Case> cases{
        {"Before.\n```swift\nlet x = 1\n", "Before."},
        {"Run `make test` now", "Run make test now"},
        {"See [the docs](https://x.test/a) or https://x.test/b", "See the docs or link"},
        {"Edited ~/proj/src/main.c and ./a/b.txt", "Edited main.c and b.txt"},
        {"Touched src/app/view.swift today", "Touched view.swift today"},
        {"Version 1.2.3 of notes.md", "Version 1.2.3 of notes.md"},
        {"# Title\n- item one\n2. second **bold** *it* __u__", "Title\nitem one\nsecond bold it u"},
        {"a*b*c stays", "a*b*c stays"},
        {"It costs 3.50 dollars", "It costs 3.50 dollars"},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", ""},
        {"commit 3f2a9c1b7e4d5a6b landed", "commit landed"},
        {"", ""},
        {"Done , mostly !", "Done, mostly!"},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeakableText::clean(c.in), c.out) << c.in;
}

TEST(SpeechChunker, SpeaksEarlyThenWholeSentences) {
    using SpeechChunker::completedSentences;
    const std::string two = "First one. Second one.";
    auto first = completedSentences(two, 0);
    EXPECT_EQ(first.chunks, (std::vector<std::string>{"First one."}));
    // "First one." fills indexes 0 to 9, so the next call starts at 10. Each call must be given
    // the offset returned by the last, or text is spoken twice.
    EXPECT_EQ(first.newOffset, 10u);
    auto second = completedSentences(two, first.newOffset);
    EXPECT_EQ(second.chunks, (std::vector<std::string>{"Second one."}));

    const std::string held = "x. Short one. And more";
    auto later = completedSentences(held, 2);
    // A finished sentence may still be held back after the start. The offset then stays at 2, so
    // the next call sees "Short one." again.
    EXPECT_TRUE(later.chunks.empty());
    EXPECT_EQ(later.newOffset, 2u);

    // At the start of the text a clause can be spoken before its sentence ends, once it has 40
    // characters with the comma: 38 + 1 is held, 39 + 1 goes out.
    const std::string clause39 = std::string(38, 'a') + ", rest";
    EXPECT_TRUE(completedSentences(clause39, 0).chunks.empty());
    const std::string clause40 = std::string(39, 'a') + ", rest";
    EXPECT_EQ(completedSentences(clause40, 0).chunks, (std::vector<std::string>{std::string(39, 'a') + ","}));

    EXPECT_TRUE(completedSentences("Ask Dr. Smith about it", 0).chunks.empty());
    EXPECT_TRUE(completedSentences("We went first. then", 0).chunks.empty());  // "first." ends in "st."
    EXPECT_TRUE(completedSentences("Pi is 3.14 and \"why?\" went on", 0).chunks.empty());
    // An offset past the end of the text comes back unchanged.
    EXPECT_EQ(completedSentences("abc", 5).newOffset, 5u);
    EXPECT_EQ(SpeechChunker::tail("abc", 3), "");
    EXPECT_EQ(SpeechChunker::tail("abc  def ", 3), "def");
}

TEST(SpeechTags, Strip) {
    EXPECT_EQ(SpeechTags::strip("Well [laugh] that is <whisper>a secret</whisper> ok"), "Well that is a secret ok");
    // Tags match by exact case, so other bracketed text is kept as written.
    EXPECT_EQ(SpeechTags::strip("Keep [LAUGH] this"), "Keep [LAUGH] this");
    EXPECT_EQ(SpeechTags::strip("Done [sigh]."), "Done.");
    EXPECT_EQ(SpeechTags::inlineTags().size(), 14u);
    EXPECT_EQ(SpeechTags::wrappingTags().size(), 13u);
}

}  // namespace
}  // namespace kestrune
