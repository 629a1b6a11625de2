/*
 * Tests the voice page through the settings window: input goes in as clicks and keys, and the
 * outcome is read from the VoicePageController, the keyring or the texts on show. Key and
 * microphone work ends later than the click that starts it, so those tests poll with waitFor
 * before they check. The missing-library case takes two tests: a plain one hands the name of a
 * fixture test to a runner, and that fixture test skips itself elsewhere.
 */
#include "SettingsWindowFixture.h"
#include "../Voice/WithoutSystemVoice.h"

#include "Voice/KokoroSpeech.h"
#include "Voice/SpeechRecognizer.h"

namespace kestrune {
namespace {

TEST_F(SettingsWindowTest, VoiceKeyIsStoredTrimmedOnlyWhenCommitted) {
    KESTRUNE_REQUIRE_KEYRING();
    // Set before the page opens, so that the page's first key lookup is made with the scratch
    // service in place.
    KeychainStore::useScratchService(secretService);
    click(item("SettingsSidebarRow_Voice"));
    QQuickItem* row = item("APIKeyRow_grok");
    ASSERT_NE(row, nullptr);
    VoicePageController* voice = controller->voice();
    ASSERT_TRUE(waitFor([&] { return voice->keyLoaded("grok"); }));
    type(within(row, "APIKeyField"), "  xai-key  ");
    // 2 is TextInput.Password: the key is masked while it is typed.
    EXPECT_EQ(within(row, "APIKeyField")->property("echoMode").toInt(), 2);
    // Typed, not committed: nothing in the keyring yet.
    EXPECT_FALSE(voice->keyBusy("grok"));
    EXPECT_FALSE(KeychainStore::get("realtime-api-key-grok").has_value());
    key(Qt::Key_Return);
    // keyBusy is false before the save starts as well as after it ends, so the wait asks for
    // keyStored too.
    ASSERT_TRUE(waitFor([&] { return !voice->keyBusy("grok") && voice->keyStored("grok"); }));
    EXPECT_EQ(KeychainStore::get("realtime-api-key-grok").value_or(""), "xai-key");
    EXPECT_EQ(within(row, "APIKeyField")->property("text").toString(), "");  // never shown back
    click(within(row, "APIKeyRemove"));
    ASSERT_TRUE(waitFor([&] { return !voice->keyBusy("grok") && !voice->keyStored("grok"); }));
    EXPECT_FALSE(KeychainStore::get("realtime-api-key-grok").has_value());
    KeychainStore::useScratchService("");
}

TEST_F(SettingsWindowTest, MicTestButtonIsOffWhileATestRuns) {
    UserDefaults::standard().setBool("Kestrune.parakeetReady", true);
    click(item("SettingsSidebarRow_Voice"));
    VoicePageController* voice = controller->voice();
    voice->micTestSeconds = 0.3;
    QQuickItem* button = item("TestMicButton");
    ASSERT_NE(button, nullptr);
    click(button);
    // The microphone test may be over by the time the click returns, so the button is checked as
    // off only while one runs; the checks after the wait hold either way.
    if (voice->micTesting()) {
        EXPECT_FALSE(button->isEnabled());
        click(button);  // a second press starts nothing
    }
    ASSERT_TRUE(waitFor([&] { return !voice->micTesting(); }, 15000));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(voice->micTestLine().isEmpty());
}

// Nothing is downloaded on this system: the on-device voice and voice input say what they use
// here, as onboarding does, and no button promises a download.
TEST_F(SettingsWindowTest, OnDeviceVoicesSayWhatIsInstalledAndPromiseNoDownload) {
    UserDefaults::standard().remove("Kestrune.parakeetReady");
    click(item("SettingsSidebarRow_Voice"));
    pick("SpeechEnginePicker", "Kokoro (natural, on-device)");
    // Walks the visual tree and stops at a hidden item, children included, since only what the
    // user can see counts. A std::function is used because the lambda has to call itself by name.
    std::function<void(QQuickItem*)> noDownload = [&](QQuickItem* at) {
        if (!at || !at->isVisible()) return;
        const QString text = at->property("text").toString();
        EXPECT_EQ(text.indexOf("MB"), -1) << text.toStdString();
        EXPECT_FALSE(text.contains("Download")) << text.toStdString();
        for (QQuickItem* child : at->childItems()) noDownload(child);
    };
    noDownload(item("SettingsVoiceView"));
    struct Case {
        const char* button;
        const char* title;
        const char* note;
        bool installed;
        const char* installedText;
    };
    // What is installed differs between machines, so the expected note is chosen at run time: when
    // installedSummary() is empty, the Kokoro note must start with "No on-device voice data is
    // installed".
    for (const Case& c : {Case{"KokoroDownloadButton", "Use on-device voice", "KokoroInstalledNote",
                               !KokoroSpeech::installedSummary().empty(), "No on-device voice data is installed"},
                          Case{"ParakeetDownloadButton", "Use on-device voice input", "VoiceInputInstalledNote",
                               SpeechRecognizer::modelInstalled(), "No speech model is installed"}}) {
        SCOPED_TRACE(c.button);
        ASSERT_NE(item(c.button), nullptr);
        EXPECT_EQ(item(c.button)->property("text").toString(), c.title);
        ASSERT_NE(item(c.note), nullptr);
        const QString note = item(c.note)->property("text").toString();
        if (c.installed)
            EXPECT_TRUE(note.startsWith("Installed on this computer: ") && note.endsWith(". Nothing is downloaded."))
                << note.toStdString();
        else
            EXPECT_TRUE(note.startsWith(c.installedText)) << note.toStdString();
    }
}

// Without espeak-ng's library the System Voice section says the voice is not installed and
// which package brings it.
TEST_F(SettingsWindowTest, SystemVoiceWithoutItsLibrarySaysWhichPackageToInstall) {
    // Skipped in a normal run, where the library may be present and the missing note would have no
    // reason to show.
    if (!testing::isWithoutSystemVoiceChild()) GTEST_SKIP();
    click(item("SettingsSidebarRow_Voice"));
    pick("SpeechEnginePicker", "System voice (instant, offline)");
    ASSERT_NE(item("SystemVoiceSection"), nullptr);
    QQuickItem* note = item("SystemVoiceMissingNote");
    ASSERT_NE(note, nullptr);
    const std::string text = note->property("text").toString().toStdString();
    EXPECT_NE(text.find("not installed"), std::string::npos) << text;
    EXPECT_NE(text.find("libespeak-ng1"), std::string::npos) << text;
    // The reason names the file the package gives, and no note speaks of voices that are installed.
    EXPECT_NE(text.find("libespeak-ng.so.1:"), std::string::npos) << text;
    std::function<void(QQuickItem*)> noStandardNote = [&](QQuickItem* at) {
        if (!at) return;
        const QString shown = at->property("text").toString();
        if (at->isVisible()) {
            EXPECT_FALSE(shown.contains("standard-quality")) << shown.toStdString();
        }
        for (QQuickItem* child : at->childItems()) noStandardNote(child);
    };
    // Starts at the section's parent, so notes placed beside the section are covered too.
    noStandardNote(item("SystemVoiceSection")->parentItem());
}

TEST(SettingsWithoutSystemVoice, SystemVoiceSaysWhichPackageToInstall) {
    // The opposite skip keeps the child from starting a child of its own. The names passed below
    // are plain strings, so a rename of the fixture test must be repeated here.
    if (testing::isWithoutSystemVoiceChild()) GTEST_SKIP();
    testing::runWithoutSystemVoice("SettingsWindowTest", "SystemVoiceWithoutItsLibrarySaysWhichPackageToInstall");
}

}  // namespace
}  // namespace kestrune
