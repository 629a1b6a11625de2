#include "SettingsWindowFixture.h"

namespace kestrune {
namespace {

TEST_F(SettingsWindowTest, VoiceKeyIsStoredTrimmedOnlyWhenCommitted) {
    KESTRUNE_REQUIRE_KEYRING();
    KeychainStore::useScratchService(secretService);
    click(item("SettingsSidebarRow_Voice"));
    QQuickItem* row = item("APIKeyRow_grok");
    ASSERT_NE(row, nullptr);
    VoicePageController* voice = controller->voice();
    ASSERT_TRUE(waitFor([&] { return voice->keyLoaded("grok"); }));
    type(within(row, "APIKeyField"), "  xai-key  ");
    EXPECT_EQ(within(row, "APIKeyField")->property("echoMode").toInt(), 2);
    // Typed, not committed: nothing in the keyring yet.
    EXPECT_FALSE(voice->keyBusy("grok"));
    EXPECT_FALSE(KeychainStore::get("realtime-api-key-grok").has_value());
    key(Qt::Key_Return);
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
    if (voice->micTesting()) {
        EXPECT_FALSE(button->isEnabled());
        click(button);  // a second press starts nothing
    }
    ASSERT_TRUE(waitFor([&] { return !voice->micTesting(); }, 15000));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(voice->micTestLine().isEmpty());
}

}  // namespace
}  // namespace kestrune
