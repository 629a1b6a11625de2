/*
 * Runs the voice code on real audio: espeak-ng speaks test sentences into WAV files, and sox
 * measures what the engines produce. Other tests replace the synthesis or answer its callbacks by
 * hand, to check queueing, fallback and activity tracking without listening to anything. The
 * fixture swaps the standard defaults for a throwaway set, through which tests choose rate and
 * engine. Results arrive through the Qt event loop, so tests pump until a condition holds; a pump
 * whose condition is always false is just a timed wait.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>

#include "Support/UserDefaults.h"
#include "TestSupport.h"
#include "Voice/AVSpeechOutput.h"
#include "Voice/AudioCapture.h"
#include "Voice/EspeakSynthesizer.h"
#include "Voice/KokoroSpeech.h"
#include "Voice/RoutingSpeechOutput.h"
#include "Voice/SpeechActivity.h"
#include "Voice/SpeechQueue.h"
#include "Voice/VoiceInput.h"
#include "Voice/WavAudio.h"
#include "Voice/WavPlayer.h"
#include "VoiceTestSupport.h"

namespace kestrune {
namespace {

// A file that cannot be opened reads as an empty string, the same result as an empty file.
std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Speaks the sentence with the espeak-ng program into a WAV file and returns its bytes.
std::string spokenWAV(const std::string& sentence) {
    const auto file = testing::makeTempDir("voice") / "spoken.wav";
    QProcess p;
    // A slow male voice: what pocketsphinx's general English model hears best of espeak-ng.
    p.start("espeak-ng", {"-v", "en-us+m3", "-s", "120", "-w", QString::fromStdString(file.string()), QString::fromStdString(sentence)});
    // waitForFinished is false both when the program cannot start and after 20 seconds; either way
    // the caller gets an empty string to assert on.
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return "";
    return readBytes(file);
}

// sox's own measure of a WAV file: length in seconds and RMS amplitude.
std::pair<double, double> soxStat(const std::string& wav) {
    const auto file = testing::makeTempDir("voice") / "measured.wav";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // sox opens the file.
    std::ofstream(file, std::ios::binary) << wav;
    QProcess p;
    p.start("sox", {QString::fromStdString(file.string()), "-n", "stat"});
    p.waitForFinished(20000);
    // sox prints its stat report on standard error, not on standard output.
    const QString out = QString::fromUtf8(p.readAllStandardError());
    // Labels are regular expression fragments, hence the escaped parentheses and the \s+ for sox's
    // column padding. A line such as "Length (seconds): 3.2" gives 3.2; a label that is not found
    // gives -1, which no real measure can be.
    auto grab = [&](const char* label) {
        auto m = QRegularExpression(QString(label) + R"(:\s+([0-9.]+))").match(out);
        return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
    };
    return {grab(R"(Length \(seconds\))"), grab(R"(RMS\s+amplitude)")};
}

class SpeechTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::voiceApp();
        defaults = UserDefaults::throwaway();
        UserDefaults::overrideStandard(defaults);
    }
    // The override is global and would otherwise outlast the test, leaving later ones with its
    // settings.
    void TearDown() override { UserDefaults::overrideStandard(nullptr); }
    std::shared_ptr<UserDefaults> defaults;
};

TEST_F(SpeechTest, OnDeviceVoiceGivesAudioThatSoxMeasures) {
    KokoroSpeech engine;
    ASSERT_TRUE(engine.prepare().has_value());
    auto wav = engine.synthesize("The build finished without errors, and every test passed.");
    ASSERT_TRUE(wav.has_value());
    auto [seconds, rms] = soxStat(*wav);
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 10.0);
    EXPECT_GT(rms, 0.02);  // speech, not silence
}

TEST_F(SpeechTest, SystemVoiceFollowsTheRatePreference) {
    AVSpeechOutput voice;
    const std::string sentence = "Three agents are still working on the backend.";
    // The same voice object speaks at both rates, so the preference has to be read at each
    // synthesis, not once at construction.
    defaults->setDouble("Kestrune.speechRate", 0.5);
    const double normal = soxStat(*voice.synthesize(sentence)).first;
    defaults->setDouble("Kestrune.speechRate", 1.0);
    const double fast = soxStat(*voice.synthesize(sentence)).first;
    EXPECT_GT(normal, 1.0);
    // If the normal clip lasts 3 s, the fast one must stay under 2.25 s.
    EXPECT_LT(fast, normal * 0.75);
}

TEST_F(SpeechTest, PushToTalkFedFromAFileRecognisesTheSpokenWords) {
    const std::string wav = spokenWAV("show the status of the build");
    ASSERT_FALSE(wav.empty()) << "espeak-ng could not write the sentence";
    VoiceInput input;
    std::vector<std::string> sent;
    input.actions.send = [&](const std::string& t) { sent.push_back(t); };
    input.readyGate = [] { return true; };
    input.callIsLive = [] { return false; };
    // Ownership of the capture goes to whoever calls makeCapture; this pointer only watches it and
    // is valid just as long as the capture is kept.
    WavFileCapture* file = nullptr;
    input.makeCapture = [&] {
        auto c = std::make_unique<WavFileCapture>(wav, 2);
        file = c.get();
        return c;
    };
    input.handle({VoiceEvent::Kind::pttPressed, {}});
    ASSERT_EQ(input.micState(), VoiceInput::MicState::listening) << input.lastError().value_or("");
    // Releasing before the file has run out would cut off the end of the sentence.
    ASSERT_TRUE(testing::pump([&] { return file && file->exhausted(); }));
    input.handle({VoiceEvent::Kind::pttReleased, {}});
    // The release only ends the recording. The transcript comes later, and the state returns to
    // idle once it has been dealt with, so sent can be read right after that wait.
    EXPECT_EQ(input.micState(), VoiceInput::MicState::finalizing);
    ASSERT_TRUE(testing::pump([&] { return input.micState() == VoiceInput::MicState::idle; }));
    ASSERT_EQ(sent.size(), 1u);
    // Synthetic speech is hard for a general model: the key word must come through.
    EXPECT_NE(sent[0].find("status"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("the"), std::string::npos) << sent[0];
}

TEST_F(SpeechTest, EachCaptureDeliversItsOwnTranscript) {
    const std::string first = spokenWAV("open a new terminal");
    const std::string second = spokenWAV("show the status of the build");
    ASSERT_FALSE(first.empty());
    VoiceInput input;
    std::vector<std::string> sent;
    input.actions.send = [&](const std::string& t) { sent.push_back(t); };
    input.readyGate = [] { return true; };
    input.callIsLive = [] { return false; };
    int made = 0;
    WavFileCapture* file = nullptr;
    input.makeCapture = [&] {
        // The first press finds made at 0 and gets the first sentence; the next finds 1 and gets
        // the second.
        auto c = std::make_unique<WavFileCapture>(made++ == 0 ? first : second, 2);
        file = c.get();
        return c;
    };
    input.handle({VoiceEvent::Kind::pttPressed, {}});
    ASSERT_TRUE(testing::pump([&] { return file->exhausted(); }));
    input.handle({VoiceEvent::Kind::escape, {}});  // the first capture's text arrives later and is dropped
    input.handle({VoiceEvent::Kind::pttPressed, {}});
    // Checking made first matters: until the second capture exists, file still points to the first
    // one, which had already run out and would end the wait too early.
    ASSERT_TRUE(testing::pump([&] { return made == 2 && file->exhausted(); }));
    input.handle({VoiceEvent::Kind::pttReleased, {}});
    ASSERT_TRUE(testing::pump([&] { return input.micState() == VoiceInput::MicState::idle; }));
    // Only the second sentence contains "status", so one entry holding that word shows that the
    // cancelled text neither arrived by itself nor leaked into the next transcript.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("status"), std::string::npos) << sent[0];
}

// Without any device at all, see AudioDevices.WithoutDevicesTheSelfTestsFailNothing.
TEST_F(SpeechTest, BytesThatAreNoAudioPlayNothing) {
    WavPlayer player;
    std::optional<bool> result;
    player.play("<html>502 Bad Gateway</html>", [&](bool ok) { result = ok; });
    ASSERT_TRUE(result.has_value());  // at once
    EXPECT_FALSE(*result);
    EXPECT_FALSE(player.isPlaying());
    // A level source begun for the refused bytes and never ended would show up here.
    EXPECT_FALSE(SpeechActivity::shared().hasLevelSource());
}

TEST(WavAudio, DecodesWhatItWritesAndRefusesOtherBytes) {
    auto wav = WavAudio::encode16({-32768, 16384, 0}, 8000);
    // A 44-byte header, then three samples of two bytes each.
    EXPECT_EQ(wav.size(), 44u + 6u);
    auto audio = WavAudio::decode(wav);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sampleRate, 8000);
    ASSERT_EQ(audio->samples.size(), 3u);
    // Samples are divided by 32768, so -32768 becomes -1 and 16384 becomes 0.5.
    EXPECT_FLOAT_EQ(audio->samples[0], -1.0f);
    EXPECT_FLOAT_EQ(audio->samples[1], 0.5f);
    EXPECT_FALSE(WavAudio::decode("RIFF\x04\0\0\0WAVE"));
    EXPECT_FALSE(WavAudio::decode(""));
}

// A sentence queue whose syntheses the test answers by hand.
TEST_F(SpeechTest, QueueSynthesisesOneAheadAndAStopNeverPlaysWhatWasInFlight) {
    WavPlayer player;
    // Each request is kept with its callback, so the test decides when a synthesis finishes and
    // with what.
    std::vector<std::pair<std::string, std::function<void(std::optional<std::string>)>>> asked;
    std::vector<std::string> unplayable;
    SpeechQueue queue([&](const std::string& t, auto done) { asked.emplace_back(t, std::move(done)); }, &player,
                      [&](const std::string& s) { unplayable.push_back(s); });
    queue.enqueue("One.");
    queue.enqueue("Two.");
    queue.enqueue("Three.");
    ASSERT_EQ(asked.size(), 1u);  // only the first is being made
    asked[0].second(std::nullopt);  // no audio: skipped, and the second starts with the third queued
    EXPECT_EQ(unplayable, std::vector<std::string>{"One."});
    ASSERT_TRUE(testing::pump([&] { return asked.size() >= 2; }));
    EXPECT_EQ(asked[1].first, "Two.");
    queue.stop();
    EXPECT_FALSE(queue.running());
    // This answers every request again, including the first, which was already answered. The text
    // is no audio, so if the queue still passed it on, the player would refuse it and unplayable
    // would grow.
    for (auto& a : asked) if (a.second) a.second(std::string("late"));
    EXPECT_EQ(unplayable.size(), 1u);  // nothing of the stopped loop reaches the player
    queue.enqueue("Four.");
    EXPECT_TRUE(queue.running());
    // Stopping dropped "Two." and "Three.", so the new loop starts directly with the new sentence.
    EXPECT_EQ(asked.back().first, "Four.");
}

TEST_F(SpeechTest, RouterFallsBackToTheSystemVoice) {
    RoutingSpeechOutput router;
    std::vector<std::string> said;
    // Records the text and returns no audio, so the router's choice is visible without any
    // playback.
    router.av()->synthesize = [&](const std::string& t) { said.push_back(t); return std::optional<std::string>(); };
    // Once the code block and blanks are removed nothing is left to say; the wait below gives a
    // wrong request time to appear.
    router.speak("```\nlet a = 1\n```\n   ");
    testing::pump([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(said.empty());
    defaults->setString("Kestrune.speechEngine", "kokoro");  // not marked ready
    router.speak("First [pause] step.");
    defaults->setString("Kestrune.speechEngine", "openai");  // no key stored
    router.speak("Second step.");
    ASSERT_TRUE(testing::pump([&] { return said.size() == 2; }));
    // The pause marker goes together with its extra space.
    EXPECT_EQ(said[0], "First step.");
    EXPECT_EQ(router.kokoro(), nullptr);
    EXPECT_EQ(router.cloud(), nullptr);
    router.warmUpIfNeeded();
    EXPECT_EQ(router.kokoro(), nullptr);
}

TEST_F(SpeechTest, SpeechActivityBridgesGapsAndSettlesTheLevel) {
    SpeechActivity activity(nullptr);
    const int a = activity.beginSpeech();
    const int b = activity.beginSpeech();
    activity.endSpeech(a);
    // Ending the same token twice must count once. With a plain counter this second call would
    // cancel b, and isSpeaking would drop during the wait below.
    activity.endSpeech(a);
    testing::pump([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_TRUE(activity.isSpeaking());  // b still speaks
    activity.endSpeech(b);
    testing::pump([] { return false; }, std::chrono::milliseconds(100));
    const int c = activity.beginSpeech();  // within the settle time: no flicker
    EXPECT_TRUE(activity.isSpeaking());
    activity.endSpeech(c);
    EXPECT_TRUE(testing::pump([&] { return !activity.isSpeaking(); }, std::chrono::milliseconds(1000)));

    activity.beginLevelSource();
    activity.report(0.1f);
    // A reported 0.1 ends up above 0.5, so the level is not the raw amplitude, and it may take
    // several ticks to get there.
    EXPECT_TRUE(testing::pump([&] { return activity.level() > 0.5f; }, std::chrono::milliseconds(1000)));
    activity.endLevelSource();
    activity.beginLevelSource();  // again within 0.3 s: the ticker keeps running
    EXPECT_TRUE(activity.tickerRunning());
    // One source is open at this point: begin, end, begin. This call brings the count to 0 and the
    // next would make it -1 if it were not held there.
    activity.endLevelSource();
    activity.endLevelSource();  // unmatched: stays at 0
    EXPECT_EQ(activity.levelSources(), 0);
    // The count is 0 at once, but hasLevelSource turns false only later, and by then the level
    // must be exactly 0.
    EXPECT_TRUE(testing::pump([&] { return !activity.hasLevelSource(); }, std::chrono::milliseconds(1000)));
    EXPECT_EQ(activity.level(), 0.0f);
}

}  // namespace
}  // namespace kestrune
