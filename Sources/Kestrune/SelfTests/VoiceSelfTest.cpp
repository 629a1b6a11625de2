#include "SelfTests/VoiceSelfTest.h"

#include <cstdio>
#include <optional>

#include "Assistant/AssistantEngine.h"
#include "Panes/AgentDoneAnnouncer.h"
#include "SelfTests/PersistentFake.h"
#include "SelfTests/VoiceSelfTestScratch.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"
#include "Voice/VoiceInput.h"
#include "Voice/WavPlayer.h"

namespace kestrune::VoiceSelfTest {

namespace {

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void put16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}

int fail(const std::string& reason) {
    std::fprintf(stderr, "voice self-test failed; %s\n", reason.c_str());
    return 1;
}

std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out + "]";
}

const char* stateName(VoiceInput::MicState s) {
    switch (s) {
    case VoiceInput::MicState::idle: return "idle";
    case VoiceInput::MicState::preparing: return "preparing";
    case VoiceInput::MicState::listening: return "listening";
    case VoiceInput::MicState::finalizing: return "finalizing";
    }
    return "?";
}

int playbackCheck() {
    auto& defaults = UserDefaults::standard();
    const auto saved = defaults.object("Kestrune.outputDeviceUID");
    defaults.setString("Kestrune.outputDeviceUID", "");
    WavPlayer player;
    bool done = false, stillPlaying = true;
    player.play(makeSilentWAV(150), [&](bool) {
        stillPlaying = player.isPlaying();
        done = true;
    });
    VoiceSelfTestScratch::waitUntil(5, [&] { return done; });
    if (saved) defaults.set("Kestrune.outputDeviceUID", *saved);
    else defaults.remove("Kestrune.outputDeviceUID");
    if (!done) return fail("WavPlayer.play() did not return within 5s");
    if (stillPlaying) return fail("WavPlayer.isPlaying still true after play() returned");
    return 0;
}

// The assistant speaks its replies, a streamed one sentence by sentence and never twice, keeps
// code, identifiers and absolute paths out of speech, stops speaking at a new turn and stays
// silent when muted. The brain is a fake persistent process the test plays lines through.
int assistantReplyChecks(const std::filesystem::path& storageRoot) {
    const std::string reply = R"({"type":"assistant","message":{"content":[{"type":"text","text":"Pane two is running tests."}]}})";
    const std::string replyResult =
        R"({"type":"result","subtype":"success","result":"Pane two is running tests.","is_error":false,"session_id":"s"})";
    const auto delta = [](const std::string& text) {
        return R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
               text + R"("}}})";
    };
    const std::string streamedReply = R"({"type":"assistant","message":{"content":[{"type":"text","text":"One done. Two still going."}]}})";
    const auto emptyResult = [](const std::string& session) {
        return R"({"type":"result","subtype":"success","result":"","is_error":false,"session_id":")" + session + R"("})";
    };
    const std::string dirtyReply =
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"Zudaz edited /Users/w/dev/kestrune/Sources/x.cpp.\n```cpp\nlet a = 1\n```\nPane 63E64DC0-0B1D-42AD-B3BD-BFAC700FD470 is next."}]}})";

    struct Subject {
        FakeSpeech speech;
        std::shared_ptr<PersistentFake> brain = PersistentFake::make();
        std::unique_ptr<AssistantEngine> engine;
        Subject(const std::string& id, bool muted, const std::filesystem::path& root) {
            engine = std::make_unique<AssistantEngine>(id, "W", paths::home().string(), root, speech);
            engine->setMuted(muted);
        }
        void send(const std::string& text) {
            engine->send(text, "", std::nullopt, AssistantEngine::processSpawn, brain->spawn(), 180);
        }
    };
    Subject replies("v1", false, storageRoot), streaming("v1s", false, storageRoot), cleaning("v1c", false, storageRoot),
        muted("v2", true, storageRoot);

    replies.send("hi");
    replies.brain->emit({reply, replyResult});
    if (replies.speech.spoken != std::vector<std::string>{"Pane two is running tests."})
        return fail("unmuted reply not spoken: " + list(replies.speech.spoken));

    streaming.send("hi");
    streaming.brain->emit({delta("One done. Two sti")});
    if (streaming.speech.spoken != std::vector<std::string>{"One done."})
        return fail("first streamed sentence not spoken early: " + list(streaming.speech.spoken));
    streaming.brain->emit({delta("ll going."), streamedReply, emptyResult("s2")});
    if (streaming.speech.spoken != std::vector<std::string>{"One done.", "Two still going."})
        return fail("streamed sentences wrong/duplicated: " + list(streaming.speech.spoken));

    cleaning.send("hi");
    cleaning.brain->emit({dirtyReply, emptyResult("s3")});
    std::string said;
    for (const auto& piece : cleaning.speech.spoken) said += (said.empty() ? "" : " ") + piece;
    const auto has = [&](const char* part) { return said.find(part) != std::string::npos; };
    if (has("```") || has("let a = 1") || has("63E64DC0") || has("/Users"))
        return fail("unspeakable content reached the engine: " + list(cleaning.speech.spoken));
    if (!has("x.cpp") || !has("Zudaz edited")) return fail("cleaning ate the prose: " + list(cleaning.speech.spoken));

    replies.send("more");
    if (replies.speech.stops <= 1) return fail("speech.stop() not called on new turn: " + std::to_string(replies.speech.stops));
    replies.brain->emit({replyResult});

    muted.send("hi");
    muted.brain->emit({reply, replyResult});
    if (!muted.speech.spoken.empty()) return fail("muted engine still spoke: " + list(muted.speech.spoken));
    return 0;
}

int pushToTalkChecks() {
    std::vector<std::string> sent;
    int stops = 0, began = 0, ended = 0, beganNotReady = 0;
    VoiceInput input;
    input.readyGate = [] { return true; };
    input.callIsLive = [] { return false; };
    input.beginCapture = [&] { ++began; };
    input.endCapture = [&] { ++ended; };
    input.actions.send = [&](const std::string& t) { sent.push_back(t); };
    input.actions.stopSpeech = [&] { ++stops; };
    using K = VoiceEvent::Kind;
    const std::string st = "state=";

    input.handle({K::pttPressed, {}});
    if (input.micState() != VoiceInput::MicState::listening || stops != 1 || began != 1)
        return fail("pttPressed didn't stopSpeech+beginCapture+listen (state=" + std::string(stateName(input.micState())) +
                    " stops=" + std::to_string(stops) + " began=" + std::to_string(began) + ")");
    input.handle({K::partial, "read pane"});
    if (input.partialText() != "read pane" || !sent.empty())
        return fail("partial not mirrored (partial=" + input.partialText() + " sent=" + list(sent) + ")");
    input.handle({K::pttReleased, {}});
    if (input.micState() != VoiceInput::MicState::finalizing || ended != 1)
        return fail("pttReleased didn't finalize+endCapture (state=" + std::string(stateName(input.micState())) +
                    " ended=" + std::to_string(ended) + ")");
    input.handle({K::finalTranscript, "read pane"});
    if (sent != std::vector<std::string>{"read pane"} || input.micState() != VoiceInput::MicState::idle ||
        !input.partialText().empty())
        return fail("finalTranscript didn't send+reset (sent=" + list(sent) + " state=" + stateName(input.micState()) + ")");
    input.handle({K::pttPressed, {}});
    input.handle({K::partial, "cancel me"});
    input.handle({K::escape, {}});
    if (input.micState() != VoiceInput::MicState::idle)
        return fail("escape didn't return to idle (state=" + std::string(stateName(input.micState())) + ")");
    input.handle({K::finalTranscript, "cancel me"});
    if (sent != std::vector<std::string>{"read pane"}) return fail("escape/late-final still sent: " + list(sent));

    VoiceInput notReady;
    notReady.readyGate = [] { return false; };
    notReady.callIsLive = [] { return false; };
    notReady.beginCapture = [&] { ++beganNotReady; };
    notReady.handle({K::pttPressed, {}});
    if (!notReady.lastError() || beganNotReady != 0 || notReady.micState() != VoiceInput::MicState::idle) {
        const std::string err = notReady.lastError() ? "Optional(\"" + *notReady.lastError() + "\")" : "nil";
        return fail("not-ready PTT should error without capture (err=" + err + " began=" + std::to_string(beganNotReady) + ")");
    }
    return 0;
}

int announcerChecks() {
    auto& defaults = UserDefaults::standard();
    defaults.setBool("Kestrune.speakAgentDone", true);
    defaults.setBool("Kestrune.assistantMuted", false);
    const std::string reply = "First sentence. Second one. Third here. Fourth extra.";
    using S = AgentPane::Status;
    struct Announcer {
        AgentDoneAnnouncer announcer;
        FakeSpeech fake;
        Announcer() { announcer.speech = &fake; }
    };
    auto done = [&](Announcer& a, const std::string& id, const std::string& name, bool focused, std::string text) {
        a.announcer.statusChanged(id, name, AgentPane::Kind::claude, S::running, S::done, "", focused,
                                  [text] { return std::optional<std::string>(text); });
    };
    Date clock = dates::fromUnixSeconds(1000);
    Announcer a;
    a.announcer.now = [&] { return clock; };
    done(a, "p1", "Backend", true, reply);
    if (a.fake.spoken != std::vector<std::string>{"Backend: [pause] First sentence. Second one. Third here."})
        return fail("agent-done didn't announce capped reply: " + list(a.fake.spoken));
    done(a, "p1", "Backend", true, reply);
    if (a.fake.spoken.size() != 1) return fail("agent-done debounce not enforced: " + list(a.fake.spoken));
    clock = dates::fromUnixSeconds(1005);
    done(a, "p1", "Backend", true, reply);
    if (a.fake.spoken.size() != 2) return fail("agent-done didn't re-announce after debounce: " + list(a.fake.spoken));

    Announcer b;  // a terminal pane finishing is no agent's answer
    b.announcer.statusChanged("t1", "Shell", AgentPane::Kind::terminal, S::running, S::done, "", true,
                              [reply] { return std::optional<std::string>(reply); });
    b.announcer.statusChanged("p2", "Agent", AgentPane::Kind::claude, S::idle, S::running, "", true,
                              [reply] { return std::optional<std::string>(reply); });
    if (!b.fake.spoken.empty()) return fail("agent-done spoke on a negative control: " + list(b.fake.spoken));

    defaults.setBool("Kestrune.speakAgentDone", false);
    Announcer c;
    done(c, "p", "P", true, reply);
    if (!c.fake.spoken.empty()) return fail("agent-done spoke while pref disabled: " + list(c.fake.spoken));
    defaults.setBool("Kestrune.speakAgentDone", true);
    defaults.setBool("Kestrune.assistantMuted", true);
    Announcer d;
    done(d, "p", "P", true, reply);
    if (!d.fake.spoken.empty()) return fail("agent-done spoke while muted: " + list(d.fake.spoken));
    defaults.setBool("Kestrune.assistantMuted", false);
    defaults.setString("Kestrune.announceScope", "selected");
    Announcer e;
    done(e, "pf", "F", false, reply);
    if (!e.fake.spoken.empty()) return fail("unfocused pane announced under focused-only scope: " + list(e.fake.spoken));
    done(e, "pf2", "F2", true, reply);
    if (e.fake.spoken.size() != 1) return fail("focused pane not announced under focused-only scope: " + list(e.fake.spoken));
    defaults.remove("Kestrune.announceScope");
    Announcer f;
    f.announcer.assistantIsThinking = [] { return true; };
    done(f, "pS", "s", true, "reply");
    if (!f.fake.spoken.empty()) return fail("announcer spoke while assistant was thinking");
    return 0;
}

}  // namespace

std::string makeSilentWAV(int32_t milliseconds) {
    const uint32_t samples = uint32_t(milliseconds) * 8000 / 1000;
    const uint32_t dataSize = samples * 2;
    std::string out = "RIFF";
    put32(out, 36 + dataSize);
    out += "WAVE";
    out += "fmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, 8000);
    put32(out, 16000);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, dataSize);
    out.append(dataSize, '\0');
    return out;
}

int32_t run() {
    VoiceSelfTestScratch scratch("krun-voice-");
    if (int status = playbackCheck()) return status;
    if (int status = assistantReplyChecks(scratch.folder())) return status;
    if (int status = pushToTalkChecks()) return status;
    if (int status = announcerChecks()) return status;
    std::printf("voice self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::VoiceSelfTest
