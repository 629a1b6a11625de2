#include "SelfTests/VoiceSelfTest.h"

#include <cstdio>
#include <optional>

#include "SelfTests/VoiceSelfTestScratch.h"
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
    if (int status = pushToTalkChecks()) return status;
    std::printf("voice self-test passed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace kestrune::VoiceSelfTest
