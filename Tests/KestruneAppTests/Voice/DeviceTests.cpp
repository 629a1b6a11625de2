/*
 * Exercises playback, capture and device switching on live audio devices, then runs the built
 * application as a child process to see how it copes without sound. Tests that need devices begin
 * with haveDevices() and skip when it is false. Sound takes real time, so completion, captured
 * frames and device changes are awaited with testing::pump under a deadline. The device lists, the
 * sound server's defaults and UserDefaults::standard() are shared by the tests, so a test that
 * changes them puts them back at its end.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "Platform/MediaBackend.h"
#include "SelfTests/AudioDeviceSelfTest.h"
#include "TestSupport.h"
#include "Support/UserDefaults.h"
#include "Voice/MicDevices.h"
#include "Voice/OutputDevices.h"
#include "Voice/RealtimeAudioEngine.h"
#include "Voice/SpeechActivity.h"
#include "Voice/WavAudio.h"
#include "Voice/WavPlayer.h"
#include "VoiceTestSupport.h"

namespace kestrune {
namespace {

// False skips the calling test. The variable is looked at before the wait, so a run without the
// private server skips at once instead of spending three seconds in each test.
bool haveDevices() {
    testing::voiceApp();
    auto present = [] {
        auto* b = media::backend();
        return b && !b->outputs().empty() && !b->inputs().empty();
    };
    // The device list fills in once the audio server has answered.
    if (!std::getenv("KESTRUNE_TEST_NULL_SINK")) return false;
    testing::pump(present, std::chrono::seconds(3));
    // The condition is asked again after the wait, so lists that are still empty after three
    // seconds give false and a skip, not a failure.
    return present();
}

// A square wave as a 16 kHz WAV: 16 samples make a millisecond, so tone(300) holds 4800. The sign
// flips every 8 samples, which gives a period of 16 samples, or 1000 Hz.
std::string tone(int milliseconds) {
    std::vector<int16_t> samples(size_t(milliseconds) * 16);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i / 8) % 2 ? 8000 : -8000);
    return WavAudio::encode16(samples, 16000);
}

TEST(AudioDevices, PlaybackPlaysToTheEndWithItsLevel) {
    if (!haveDevices()) GTEST_SKIP() << "no private sound server (PulseAudio is not installed)";
    WavPlayer player;
    // Empty until the callback runs, which keeps "not finished yet" apart from "finished with
    // false".
    std::optional<bool> result;
    QElapsedTimer clock;
    clock.start();
    bool sawLevel = false;
    player.play(tone(300), [&](bool ok) { result = ok; });
    ASSERT_TRUE(player.isPlaying()) << player.lastError();
    ASSERT_TRUE(testing::pump([&] {
        // The level is sampled at each poll because it has to be seen while the tone sounds; |=
        // keeps one high reading even if later ones are low.
        sawLevel |= SpeechActivity::shared().level() > 0.3f;
        return result.has_value();
    }, std::chrono::seconds(5)));
    EXPECT_TRUE(*result);
    // The tone lasts 300 ms. The lower bound of 250 leaves some slack and still catches a callback
    // that comes when the samples are handed over instead of when they have been played.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_TRUE(sawLevel);
    EXPECT_TRUE(SpeechActivity::shared().isSpeaking());  // until the settle time passes
    EXPECT_TRUE(testing::pump([] { return !SpeechActivity::shared().isSpeaking(); }, std::chrono::seconds(2)));
}

TEST(AudioDevices, ASecondPlayOrAStopReleasesTheWaiter) {
    if (!haveDevices()) GTEST_SKIP() << "no audio devices";
    WavPlayer player;
    std::vector<std::string> order;
    player.play(tone(2000), [&](bool ok) { order.push_back(ok ? "first:true" : "first:false"); });
    player.play(tone(2000), [&](bool ok) { order.push_back(ok ? "second:true" : "second:false"); });
    // Nothing is pumped between the calls, so the first callback must have run inside the second
    // play(). It gets true: being replaced counts as done, not as failed. stop() below treats the
    // second waiter the same way. Each tone lasts two seconds, so neither ends by itself here.
    EXPECT_EQ(order, std::vector<std::string>{"first:true"});
    EXPECT_TRUE(player.isPlaying());
    player.stop();
    EXPECT_EQ(order, (std::vector<std::string>{"first:true", "second:true"}));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.connections(), 1);  // one format, one connection
    std::optional<bool> again;
    // 800 samples at 8000 Hz are 100 ms of silence, so this one is left to play to its end.
    player.play(WavAudio::encode16(std::vector<int16_t>(800, 0), 8000), [&](bool ok) { again = ok; });
    EXPECT_EQ(player.connections(), 2);  // another rate reconnects
    ASSERT_TRUE(testing::pump([&] { return again.has_value(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(*again);
}

TEST(AudioDevices, CallAudioCapturesFramesAndPlays) {
    if (!haveDevices()) GTEST_SKIP() << "no audio devices";
    RealtimeAudioEngine engine;
    std::vector<std::string> frames;
    engine.start([&](const std::string& f) { frames.push_back(f); });
    ASSERT_TRUE(engine.running());
    // This callback drops its frames. If the second start replaced the first callback, the wait
    // for three frames below would run out.
    engine.start([](const std::string&) {});  // already running: nothing changes
    ASSERT_TRUE(testing::pump([&] { return frames.size() >= 3; }, std::chrono::seconds(5)));
    // 4800 bytes are 2400 samples of 16 bits, which is 100 ms at 24 kHz.
    for (const auto& f : frames) EXPECT_EQ(f.size(), 4800u);
    engine.play(std::string(9600, '\x20'));
    // The 9600 bytes queued above are 200 ms of sound, too much to have played by now, so an empty
    // queue is the work of flush().
    engine.flush();
    EXPECT_EQ(engine.queuedPlaybackBytes(), 0u);
    engine.stop();
    // A second stop must do no harm, and a partly filled frame is dropped: nothing is left pending
    // afterwards.
    engine.stop();
    EXPECT_FALSE(engine.running());
    EXPECT_EQ(engine.pendingChunkSize(), 0u);
}

// pactl against the tests' own sound server; its output (a module's number) or nothing.
std::optional<std::string> pactl(const QStringList& arguments) {
    // The child inherits PULSE_SERVER, which is how it finds the private server. A command that
    // succeeds without printing gives an empty string, not nullopt, so testing the result for a
    // value tests for success. Trimming the newline lets a module's number be passed straight back
    // to unload-module.
    QProcess p;
    p.start("pactl", arguments);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return std::nullopt;
    return p.readAllStandardOutput().trimmed().toStdString();
}

// A headset plugged in mid-call becomes the default microphone and speaker: the call moves to
// it, its microphone keeps sending and its speaker plays; unplugged, the call goes back.
TEST(AudioDevices, ACallFollowsTheDefaultDevicesWhenTheyChange) {
    if (!haveDevices()) GTEST_SKIP() << "no private sound server (PulseAudio is not installed)";
    RealtimeAudioEngine engine;
    size_t frames = 0;
    engine.start([&](const std::string&) { ++frames; });
    ASSERT_TRUE(engine.running());
    EXPECT_TRUE(engine.cleansMicrophone());
    EXPECT_EQ(engine.outputDevice().id, "kestrune_null");
    EXPECT_EQ(engine.inputDevice().id, "kestrune_mic");

    // Both devices are loaded before either default is changed, since a default can only name a
    // device the server has. The numbers printed are kept for unloading them below.
    auto sink = pactl({"load-module", "module-null-sink", "sink_name=kestrune_headset"});
    auto source = pactl({"load-module", "module-null-source", "source_name=kestrune_headset_mic"});
    ASSERT_TRUE(sink && source);
    ASSERT_TRUE(pactl({"set-default-sink", "kestrune_headset"}));
    ASSERT_TRUE(pactl({"set-default-source", "kestrune_headset_mic"}));
    EXPECT_TRUE(testing::pump([&] {
        return engine.outputDevice().id == "kestrune_headset" && engine.inputDevice().id == "kestrune_headset_mic";
    }, std::chrono::seconds(10))) << engine.outputDevice().id.toStdString() << " " << engine.inputDevice().id.toStdString();
    // Counted after the move, so the frames the old microphone sent before it cannot satisfy the
    // check.
    const size_t before = frames;
    EXPECT_TRUE(testing::pump([&] { return frames >= before + 3; }, std::chrono::seconds(10))) << "the new microphone sends nothing";
    engine.play(std::string(4800, '\x20'));
    EXPECT_TRUE(testing::pump([&] { return engine.queuedPlaybackBytes() == 0; }, std::chrono::seconds(10)))
        << "the new speaker plays nothing";

    // Picked in the settings while the defaults stay: the call moves to the picked ones.
    UserDefaults::standard().setString(OutputDevices::preferredKey, "kestrune_null");
    UserDefaults::standard().setString(MicDevices::pinnedKey, "kestrune_mic");
    // The headset is still the default at this point, so these ids can only come back through the
    // two stored settings.
    EXPECT_TRUE(testing::pump([&] {
        return engine.outputDevice().id == "kestrune_null" && engine.inputDevice().id == "kestrune_mic";
    }, std::chrono::seconds(10))) << "the settings' choice was not followed";
    // With the keys gone the defaults decide again, and they still name the headset. If the keys
    // stayed, the last wait of this test would pass through them and prove nothing about the
    // defaults.
    UserDefaults::standard().remove(OutputDevices::preferredKey);
    UserDefaults::standard().remove(MicDevices::pinnedKey);
    EXPECT_TRUE(testing::pump([&] { return engine.outputDevice().id == "kestrune_headset"; }, std::chrono::seconds(10)));

    // The defaults go back to the first pair before the headset's modules are unloaded, so later
    // tests find the devices this one started with.
    pactl({"set-default-sink", "kestrune_null"});
    pactl({"set-default-source", "kestrune_mic"});
    pactl({"unload-module", QString::fromStdString(*sink)});
    pactl({"unload-module", QString::fromStdString(*source)});
    EXPECT_TRUE(testing::pump([&] {
        return engine.outputDevice().id == "kestrune_null" && engine.inputDevice().id == "kestrune_mic";
    }, std::chrono::seconds(10)));
    engine.stop();
    EXPECT_TRUE(engine.outputDevice().isNull());
}

// Without any audio server the application still runs its voice checks and reports no devices.
TEST(AudioDevices, WithoutDevicesTheSelfTestsFailNothing) {
    const auto app = testing::binDir() / "Kestrune";
    if (!std::filesystem::exists(app)) GTEST_SKIP() << "the application is not built";
    // A child process is needed because the unreachable server has to be in its environment from
    // the start; this process keeps its own server. The offscreen platform lets it run without a
    // display.
    auto run = [&](const char* flag) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", "unix:/nonexistent/kestrune-no-audio");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(QString::fromStdString(app.string()), {flag});
        p.waitForFinished(60000);
        return std::make_pair(p.exitCode(), p.readAllStandardOutput().toStdString());
    };
    auto voice = run("--self-test-voice");
    EXPECT_EQ(voice.first, 0);
    EXPECT_NE(voice.second.find("voice self-test passed"), std::string::npos);
    auto report = run("--self-test-audio-devices");
    EXPECT_EQ(report.first, 0);
    // The text spans the line break, so "(none)" must follow this very heading; the same word
    // under another one does not count.
    EXPECT_NE(report.second.find("--- 1. OUTPUT DEVICES ---\n  (none)"), std::string::npos) << report.second;
}

// The sound library is opened on first use: the app links none of it, and a damaged one beside it
// is named in what the voice checks say.
TEST(AudioDevices, ADamagedMediaLibraryIsNamed) {
    const auto app = testing::binDir() / "Kestrune";
    if (!std::filesystem::exists(app)) GTEST_SKIP() << "the application is not built";
    const auto dir = testing::makeTempDir("media-library");
    // The application is copied so that the bad library can lie beside it while the build
    // directory stays as it was.
    std::filesystem::copy_file(app, dir / "Kestrune");
    testing::writeFile(dir / "libkestrune-media.so", "not a library");
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString((dir / "Kestrune").string()), {"--self-test-audio-devices"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const std::string out = p.readAllStandardOutput().toStdString();
    // A library that cannot be loaded fails the run with 1, while having no devices at all, as in
    // the test above, ends with 0.
    EXPECT_EQ(p.exitCode(), 1) << out;
    EXPECT_NE(out.find("sound and video are unavailable: " + (dir / "libkestrune-media.so").string()), std::string::npos) << out;
}

// The diagnostic's rule for a stored device, over a list of our own: a stored uid of a connected
// device resolves to it and is the device pinned, the system default too; a uid no device has is
// named stale and the first device that is not the default is pinned instead, as with none stored.
TEST(AudioDevices, TheDiagnosticResolvesAStoredDeviceOrCallsItStale) {
    testing::voiceApp();
    using AudioDeviceSelfTest::DeviceLists;
    // A reference to the hook itself: what is assigned here is what run() sees in place of the
    // machine's devices.
    auto& given = AudioDeviceSelfTest::givenDevices();
    given = [] {
        return std::optional<DeviceLists>(DeviceLists{{{11, "mic-built-in", "Built-in Microphone"}, {12, "mic-usb", "USB Microphone"}},
                                                      {{21, "out-speakers", "Speakers"}, {22, "out-headset", "Headset"}},
                                                      11, 21});
    };
    // Each phrase in said must occur in the report, in no set order. In the last case no
    // microphone is called mic-unplugged; 11 is the default, so the first other one, 12 or
    // mic-usb, is asked for. The empty output setting likewise passes over default 21 and asks for
    // out-headset.
    struct Case {
        const char *mic, *output;
        std::vector<std::string> said;
    } cases[] = {
        {"mic-usb", "out-headset",
         {"mic    (Kestrune.micDeviceUID) = \"mic-usb\" -> RESOLVES to 12 / USB Microphone",
          "output (Kestrune.outputDeviceUID) = \"out-headset\" -> RESOLVES to 22 / Headset",
          "[INPUT ] asked for: mic-usb", "[OUTPUT] asked for: out-headset"}},
        {"mic-built-in", "out-speakers",
         {"RESOLVES to 11 / Built-in Microphone", "RESOLVES to 21 / Speakers", "[INPUT ] asked for: mic-built-in",
          "[OUTPUT] asked for: out-speakers"}},
        {"mic-unplugged", "",
         {"mic    (Kestrune.micDeviceUID) = \"mic-unplugged\" -> STALE (stored but no live device has this UID)",
          "output (Kestrune.outputDeviceUID) = \"\" -> system default", "[INPUT ] asked for: mic-usb",
          "[OUTPUT] asked for: out-headset"}},
    };
    for (const auto& c : cases) {
        UserDefaults::standard().setString("Kestrune.micDeviceUID", c.mic);
        UserDefaults::standard().setString("Kestrune.outputDeviceUID", c.output);
        ::testing::internal::CaptureStdout();
        // The report goes to stdout and is captured anew for each case, so words from an earlier
        // case cannot satisfy a later one. A stale device is reported but does not make the run
        // fail.
        EXPECT_EQ(AudioDeviceSelfTest::run(), 0);
        const std::string report = ::testing::internal::GetCapturedStdout();
        for (const auto& words : c.said) EXPECT_NE(report.find(words), std::string::npos) << words << "\n" << report;
    }
    UserDefaults::standard().remove("Kestrune.micDeviceUID");
    UserDefaults::standard().remove("Kestrune.outputDeviceUID");
    // The hook outlives this test, so it is cleared to keep the invented list from later runs.
    given = nullptr;
}

}  // namespace
}  // namespace kestrune
