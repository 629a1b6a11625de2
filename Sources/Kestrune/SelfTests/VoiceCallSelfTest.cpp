/*
 * Plays a whole voice call against a fake transport: server events are injected as JSON text, and
 * the call's reactions are read from the messages it sends and from callbacks that record into
 * local lists. The steps share one call and build on each other, from refused start through
 * connect, speech, barge-in, tool call and live text to hang-up, so their order matters. The first
 * failed check ends the scenario, and run() then still resets the stored key.
 */
#include "SelfTests/VoiceCallSelfTest.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Panes/AgentDoneAnnouncer.h"
#include "SelfTests/VoiceSelfTest.h"
#include "SelfTests/VoiceSelfTestScratch.h"
#include "Support/Base64.h"
#include "Support/UserDefaults.h"
#include "Voice/KeychainStore.h"
#include "Voice/RealtimeProvider.h"
#include "Voice/RealtimeTransport.h"
#include "Voice/RealtimeVoiceCall.h"

namespace kestrune::VoiceCallSelfTest {

namespace {

using Role = AssistantMessage::Role;

// Stands in for the network: connect and close only set flags, and sent keeps outgoing messages in
// order. Nothing arrives by itself, so the test must raise each event, including the opened one.
class FakeTransport : public RealtimeTransport {
public:
    std::vector<std::string> sent;
    bool connected = false;
    bool closed = false;
    void connect(const QUrl&, const std::map<std::string, std::string>&) override { connected = true; }
    void send(const std::string& text) override { sent.push_back(text); }
    void close() override { closed = true; }
};

// The workspace assistant's conversation: the call binds to it at start; the test replaces the
// bound seams right after, so nothing is written here.
class Engine : public VoiceCallConversation {
public:
    std::string workspaceName() const override { return "callspace"; }
    void appendExternalMessage(Role, const std::string&) override {}
    void updateOrAppendExternalMessage(const std::string&, Role, const std::string&) override {}
};

int fail(const std::string& reason) {
    std::fprintf(stderr, "voicecall self-test failed; %s\n", reason.c_str());
    return 1;
}

// Formats items for failure messages: a and b become ["a", "b"], and an empty list becomes [].
// Quotes inside items are not escaped.
std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

// Replaces the call's outside effects with stubs that do nothing, except that dispatchRPC answers
// at once with an empty JSON object. The lambda shares ownership of the transport, so the caller
// can keep inspecting it.
void wireInertSeams(RealtimeVoiceCall& call, const std::shared_ptr<FakeTransport>& transport) {
    call.makeTransport = [transport] { return transport; };
    call.beginAudio = [](auto) {};
    call.endAudio = [] {};
    call.playback = [](const std::string&) {};
    call.flushPlayback = [] {};
    call.speakWarning = [](const std::string&) {};
    call.appendMessage = [](Role, const std::string&) {};
    call.updateAssistantMessage = [](const std::string&, const std::string&) {};
    call.dispatchRPC = [](const std::string&, RealtimeVoiceCall::Reply reply) { reply("{}"); };
}

// Delivers one server message synchronously on the caller's stack. Before a handler is installed
// the message is dropped silently, so a step injected too early shows up only as a later failed
// check.
void inject(FakeTransport& t, const std::string& text) {
    if (t.onEvent) t.onEvent({TransportEvent::Kind::text, text});
}

int scenario() {
    auto engine = std::make_shared<Engine>();
    auto& defaults = UserDefaults::standard();
    defaults.setBool("Kestrune.realtimeSilenceHangup", false);
    defaults.setString("Kestrune.realtimeProvider", "off");

    // No provider: the call stays idle.
    RealtimeVoiceCall a;
    auto ta = std::make_shared<FakeTransport>();
    wireInertSeams(a, ta);
    a.start(engine, "");
    if (a.state().kind != VoiceCallSession::State::Kind::idle) return fail("no-provider start did not refuse: " + describe(a.state()));

    // The provider choice and its key are both set before current() is asked, and the call below
    // starts only once that lookup yields grok.
    defaults.setString("Kestrune.realtimeProvider", "grok");
    KeychainStore::set("zq-morlavin", "realtime-api-key-grok");
    auto provider = RealtimeProvider::current();
    if (!provider || provider->id != "grok") return fail("provider not configured after setting key (keyring unavailable?)");

    auto t = std::make_shared<FakeTransport>();
    RealtimeVoiceCall b;
    std::vector<std::string> userBubbles, assistantBubbles, toolChips, endBubbles;
    std::vector<std::pair<std::string, std::string>> liveUpdates;
    std::vector<std::string> played;
    // flushCount must end at exactly 1 after the barge-in, while stopCount only has to reach 1, so
    // stopping audio more than once is tolerated.
    int flushCount = 0, stopCount = 0;
    std::string lastRequestLine;
    b.makeTransport = [t] { return t; };
    b.beginAudio = [](auto) {};
    b.endAudio = [&] { ++stopCount; };
    b.playback = [&](const std::string& data) { played.push_back(data); };
    b.flushPlayback = [&] { ++flushCount; };
    b.speakWarning = [](const std::string&) {};
    b.dispatchRPC = [&](const std::string& line, RealtimeVoiceCall::Reply reply) {
        lastRequestLine = line;
        reply(R"({"jsonrpc":"2.0","id":1,"result":{"status":"idle"}})");
    };

    b.start(engine, "- p1 | build | claude | running | tab: main (selected)");
    if (!t->connected) return fail("start did not connect the transport");
    // Connecting is accepted too, because the fake has not yet reported the connection as opened.
    const auto kind = b.state().kind;
    if (kind != VoiceCallSession::State::Kind::active && kind != VoiceCallSession::State::Kind::connecting)
        return fail("call not active after start: " + describe(b.state()));

    // Installed after start, since start binds the call to the conversation and would otherwise
    // leave these recorders replaced. Messages are sorted by role into separate lists for the
    // checks below.
    b.appendMessage = [&](Role role, const std::string& text) {
        switch (role) {
        case Role::user: userBubbles.push_back(text); break;
        case Role::assistant: assistantBubbles.push_back(text); break;
        // rfind with position 0 matches only a prefix, so "Call ended: hung up" goes to endBubbles
        // and "kestrune_status …" to toolChips.
        case Role::tool:
            (text.rfind("Call ended", 0) == 0 ? endBubbles : toolChips).push_back(text);
            break;
        case Role::error: endBubbles.push_back(text); break;
        }
    };
    b.updateAssistantMessage = [&](const std::string& id, const std::string& text) { liveUpdates.emplace_back(id, text); };

    if (t->onEvent) t->onEvent({TransportEvent::Kind::opened, {}});
    inject(*t, R"({"type":"session.created","session":{}})");
    if (describe(b.state()) != "active(listening)") return fail("not listening after session.created: " + describe(b.state()));
    // Points into t->sent, so it is valid only until another message is pushed; it is used up
    // before the next event is injected.
    const std::string* update = nullptr;
    for (const auto& line : t->sent)
        if (line.find("session.update") != std::string::npos) {
            update = &line;
            break;
        }
    if (!update || update->find("\"tools\"") == std::string::npos || update->find("VOICE call") == std::string::npos)
        return fail("session.update not sent with tools + voice addendum: " + list(t->sent));

    const std::string chunk("\x10\x20\x30\x40", 4);
    inject(*t, R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"open a claude agent"})");
    // The audio travels as base64 inside JSON, and its alphabet needs no escaping, so plain
    // concatenation is enough. The played data must equal the original four bytes, which proves it
    // was decoded.
    inject(*t, R"({"type":"response.output_audio.delta","delta":")" + base64::encode(chunk) + "\"}");
    if (userBubbles != std::vector<std::string>{"open a claude agent"}) return fail("user transcript bubble wrong: " + list(userBubbles));
    if (played.size() != 1 || played[0] != chunk) return fail("audio delta not played: " + std::to_string(played.size()));
    if (describe(b.state()) != "active(speaking)") return fail("not speaking after audio delta: " + describe(b.state()));

    // Taken before the event so that the check can demand exactly one new message, the cancel,
    // whatever was sent earlier.
    const size_t n = t->sent.size();
    inject(*t, R"({"type":"input_audio_buffer.speech_started"})");
    if (flushCount != 1) return fail("barge-in did not flush playback: " + std::to_string(flushCount));
    if (t->sent.size() != n + 1 || t->sent.back().find("response.cancel") == std::string::npos)
        return fail("barge-in did not send response.cancel before flush: " + list(t->sent));
    if (describe(b.state()) != "active(listening)") return fail("barge-in did not return to listening: " + describe(b.state()));

    // Marks where the tool reply starts: sent[m] must be the function output and sent[m + 1] the
    // request for a new response.
    const size_t m = t->sent.size();
    inject(*t, R"({"type":"response.function_call_arguments.done","call_id":"c1","name":"kestrune_status","arguments":"{\"paneID\":\"p1\"}"})");
    if (toolChips != std::vector<std::string>{"kestrune_status \u2026"}) return fail("tool chip bubble not added: " + list(toolChips));
    // The result may arrive after inject returns, so this waits for both messages. A timeout is
    // not handled here; the size test below reports it and also keeps the two index accesses in
    // range.
    VoiceSelfTestScratch::waitUntil(3, [&] { return t->sent.size() >= m + 2; });
    if (lastRequestLine.find(R"("method":"paneStatus")") == std::string::npos)
        return fail("tool dispatch did not map to paneStatus RPC: " + lastRequestLine);
    if (t->sent.size() < m + 2 || t->sent[m].find("function_call_output") == std::string::npos ||
        t->sent[m + 1].find("response.create") == std::string::npos)
        return fail("tool result did not send output + response.create: " + list(t->sent));

    // Each update carries the full text so far, not the fragment: "Hello", then " there", gives
    // "Hello there" under an unchanged id, so a single bubble grows.
    inject(*t, R"({"type":"response.output_audio_transcript.delta","delta":"Hello"})");
    inject(*t, R"({"type":"response.output_audio_transcript.delta","delta":" there"})");
    std::vector<std::string> texts;
    for (const auto& u : liveUpdates) texts.push_back(u.second);
    if (liveUpdates.size() != 2) return fail("two deltas did not produce two live updates: " + list(texts));
    if (texts != std::vector<std::string>{"Hello", "Hello there"}) return fail("live bubble text did not grow across deltas: " + list(texts));
    if (liveUpdates[0].first != liveUpdates[1].first)
        return fail("second delta used a different id — not one live bubble: " + list({liveUpdates[0].first, liveUpdates[1].first}));

    // response.done closes the live bubble. The next delta must therefore yield "Second" alone,
    // not "Hello thereSecond", and under a new id.
    inject(*t, R"({"type":"response.done"})");
    inject(*t, R"({"type":"response.output_audio_transcript.delta","delta":"Second"})");
    if (liveUpdates.back().second != "Second" || liveUpdates.back().first == liveUpdates.front().first) {
        std::vector<std::string> pairs;
        for (const auto& u : liveUpdates) pairs.push_back(u.first + ":" + u.second);
        return fail("second response did not start a fresh bubble: " + list(pairs));
    }
    inject(*t, R"({"type":"response.done"})");
    // Streamed assistant text may reach the conversation only through updateAssistantMessage; a
    // copy through appendMessage would show the reply twice.
    if (!assistantBubbles.empty()) return fail("assistant text leaked to appendMessage: " + list(assistantBubbles));

    defaults.setBool("Kestrune.speakAgentDone", true);
    defaults.setBool("Kestrune.assistantMuted", false);
    {
        // The settings are switched in favour of speaking and the pane goes from running to done
        // with a reply ready, so the active call is what has to keep the announcer silent.
        AgentDoneAnnouncer announcer;
        VoiceSelfTest::FakeSpeech fake;
        announcer.speech = &fake;
        announcer.assistantIsThinking = [] { return false; };
        announcer.callIsActive = [] { return true; };
        announcer.statusChanged("p1", "Backend", AgentPane::Kind::claude, AgentPane::Status::running,
                                AgentPane::Status::done, "", true, [] { return std::optional<std::string>("done reply"); });
        if (!fake.spoken.empty()) return fail("announcer spoke while a call was active: " + list(fake.spoken));
    }

    // The effects are checked straight after pump returns, so hanging up has to finish
    // synchronously.
    b.pump(VoiceCallSession::Event::of(VoiceCallSession::Event::Kind::hangUp));
    if (!t->closed) return fail("hangUp did not close the transport");
    if (stopCount < 1) return fail("hangUp did not stop audio");
    // Errors land in the same list, so requiring a single entry also proves that no error message
    // was appended since the recorders were installed.
    if (endBubbles != std::vector<std::string>{"Call ended: hung up"}) return fail("hangUp bubble wrong: " + list(endBubbles));
    if (b.state().kind != VoiceCallSession::State::Kind::idle) return fail("call not idle after hangUp: " + describe(b.state()));
    if (!assistantBubbles.empty()) return fail("assistant bubble appeared via appendMessage: " + list(assistantBubbles));
    std::printf("voicecall self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int32_t run() {
    VoiceSelfTestScratch scratch("krun-voicecall-");
    // The status is held so that the key is reset after a failed scenario as well as a passed one,
    // while scratch is still alive.
    const int status = scenario();
    KeychainStore::set("", "realtime-api-key-grok");
    return status;
}

}  // namespace kestrune::VoiceCallSelfTest
