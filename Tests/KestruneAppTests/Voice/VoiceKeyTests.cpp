#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include "../Review/KeyringSupport.h"
#include "../Review/SecretChildBus.h"
#include "VoiceTestSupport.h"
#include "Platform/SecretStore.h"
#include "Sidebar/AssistantTabController.h"
#include "Support/UUID.h"
#include "Support/UserDefaults.h"
#include "Voice/CloudTTSSpeech.h"
#include "Voice/KeychainStore.h"
#include "Voice/RealtimeProvider.h"

namespace kestrune {
namespace {

using testing::pump;

// Whatever asks for a voice key on the GUI thread (speaking, starting a call, the call button)
// answers from what was read, never waiting on a keyring that says nothing.
TEST(VoiceKeysChild, SpeechAndCallsNeverWaitOnTheKeyring) {
    if (!testing::isSecretChild("voice-silent")) GTEST_SKIP();
    testing::voiceApp();
    testing::SilentService silent;
    auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerService("org.freedesktop.secrets"));
    ASSERT_TRUE(bus.registerVirtualObject("/", &silent, QDBusConnection::SubPath));
    auto defaults = UserDefaults::throwaway();
    UserDefaults::overrideStandard(defaults);
    defaults->setString("Kestrune.realtimeProvider", "grok");
    defaults->setString("Kestrune.speechEngine", "openai");
    RealtimeProvider::readStoredKeys();  // asks, and hears nothing for the whole limit (20 s)

    QElapsedTimer clock;
    clock.start();
    AssistantTabController tab;
    EXPECT_FALSE(RealtimeProvider::current());
    EXPECT_FALSE(CloudTTSSpeech::currentConfig());
    EXPECT_FALSE(tab.callAvailable());
    EXPECT_EQ(RealtimeProvider::grok().storedKey(), "");
    // A keyring call here would have taken the 20 s limit.
    EXPECT_LT(clock.elapsed(), 10000);
    UserDefaults::overrideStandard(nullptr);
}

TEST(VoiceKeys, SpeechAndCallsNeverWaitOnTheKeyring) {
    if (testing::secretChildRole()) GTEST_SKIP();
    testing::runSecretChild("VoiceKeysChild", "voice-silent", "SpeechAndCallsNeverWaitOnTheKeyring");
}

// A key already in the keyring when the application starts is read off the GUI thread, and the
// assistant's call button appears once it is known.
TEST(VoiceKeys, KeysInTheKeyringAreFoundAtStartAndOfferTheCall) {
    if (testing::secretChildRole()) GTEST_SKIP();
    testing::voiceApp();
    KESTRUNE_REQUIRE_KEYRING();
    auto defaults = UserDefaults::throwaway();
    UserDefaults::overrideStandard(defaults);
    const std::string service = testing::throwawayService();
    KeychainStore::useScratchService(service);
    ASSERT_TRUE(SecretStore::store(service, "realtime-api-key-grok", "xai-at-start"));  // stored by an earlier run
    defaults->setString("Kestrune.realtimeProvider", "grok");
    AssistantTabController tab;
    QSignalSpy changed(&tab, &AssistantTabController::callChanged);
    EXPECT_FALSE(tab.callAvailable());  // nothing read yet
    RealtimeProvider::readStoredKeys();
    // The button hears of it, as well as the property telling so.
    ASSERT_TRUE(pump([&] { return tab.callAvailable() && changed.count() >= 1; }));
    EXPECT_EQ(RealtimeProvider::grok().storedKey(), "xai-at-start");
    EXPECT_FALSE(KeychainStore::set("", "realtime-api-key-grok"));
    EXPECT_FALSE(tab.callAvailable());
    KeychainStore::useScratchService("");
    UserDefaults::overrideStandard(nullptr);
}

}  // namespace
}  // namespace kestrune
