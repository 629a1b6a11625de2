#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QTimer>

#include "../Review/SecretChildBus.h"
#include "../Shell/QuickTestItems.h"
#include "../Shell/ShellTestApp.h"
#include "../Voice/WithoutSystemVoice.h"
#include "Onboarding/KokoroInstaller.h"
#include "Platform/SecretStore.h"
#include "Support/UserDefaults.h"
#include "Voice/KeychainStore.h"

namespace kestrune {
namespace {

using testing::findVisibleItem;
using testing::pumpUntil;

// The voice page alone, in a window tall enough to show every section.
struct VoicePage {
    VoicePage() {
        view.setInitialProperties({{"kokoro", QVariant::fromValue(&kokoro)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl("qrc:/Kestrune/Onboarding/OnboardingVoicePage.qml"));
        view.resize(760, 1400);
        view.show();
    }
    QQuickItem* item(const QString& name) { return findVisibleItem(view.rootObject(), name); }
    // Opens the provider's section, pastes a key into its field and presses Save.
    void saveKey(const QString& provider, const QString& key) {
        testing::click(&view, item("SectionHeader_" + provider));
        QQuickItem* field = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (field = item("KeyField_" + provider)) != nullptr; }));
        testing::click(&view, field);
        for (QChar c : key) QTest::keyClick(&view, c.toLatin1());
        testing::click(&view, item("SaveKey_" + provider));
    }
    KokoroInstaller kokoro;
    QQuickView view;
};

// A keyring that never answers: Save leaves the page live, says it is saving, and then says why
// the key was not saved.
TEST(OnboardingVoiceKeyChild, SavingAKeyKeepsThePageLiveWhileTheKeyringSaysNothing) {
    if (!testing::isSecretChild("onboarding-silent")) GTEST_SKIP();
    testing::shellApp();
    testing::SilentService silent;
    auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.registerService("org.freedesktop.secrets"));
    ASSERT_TRUE(bus.registerVirtualObject("/", &silent, QDBusConnection::SubPath));
    SecretStore::setTimeLimit(std::chrono::milliseconds(1500));
    auto defaults = UserDefaults::throwaway();
    UserDefaults::overrideStandard(defaults);

    VoicePage page;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.view));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    ASSERT_NO_FATAL_FAILURE(page.saveKey("grok", "xai-test-key"));
    const int ticksAtClick = ticks;
    // Had the click waited out the keyring's limit, the save would be over by now.
    QQuickItem* save = page.item("SaveKey_grok");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->property("title").toString(), "Saving…");
    EXPECT_FALSE(save->isEnabled());
    QQuickItem* error = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (error = page.item("KeyError_grok")) != nullptr; }, std::chrono::seconds(30)));
    EXPECT_GE(ticks - ticksAtClick, 3) << "the GUI thread was held";
    EXPECT_NE(error->property("text").toString().indexOf("The API key was not saved"), -1)
        << error->property("text").toString().toStdString();
    EXPECT_EQ(page.item("SaveKey_grok")->property("title").toString(), "Save");
    UserDefaults::overrideStandard(nullptr);
}

TEST(OnboardingVoiceKey, SavingAKeyNeverHoldsTheWindow) {
    if (testing::secretChildRole()) GTEST_SKIP();
    testing::runSecretChild("OnboardingVoiceKeyChild", "onboarding-silent",
                            "SavingAKeyKeepsThePageLiveWhileTheKeyringSaysNothing");
}

// Without espeak-ng's library the system voices' section, chosen by default, says it is not
// installed and which package brings it, where it would otherwise show its check mark.
TEST(OnboardingWithoutSystemVoiceChild, TheSystemVoicesSayWhichPackageToInstall) {
    if (!testing::isWithoutSystemVoiceChild()) GTEST_SKIP();
    testing::shellApp();
    auto defaults = UserDefaults::throwaway();
    UserDefaults::overrideStandard(defaults);
    VoicePage page;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page.view));
    QQuickItem* note = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (note = page.item("SystemVoiceMissingNote")) != nullptr; }));
    const std::string text = note->property("text").toString().toStdString();
    EXPECT_NE(text.find("not installed"), std::string::npos) << text;
    EXPECT_NE(text.find("libespeak-ng1"), std::string::npos) << text;
    QQuickItem* hint = page.item("SectionSetupHint_avspeech");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->property("text").toString(), "Not installed");
    EXPECT_EQ(page.item("SectionChosen_avspeech"), nullptr);
    UserDefaults::overrideStandard(nullptr);
}

TEST(OnboardingWithoutSystemVoice, TheSystemVoicesSayWhichPackageToInstall) {
    if (testing::isWithoutSystemVoiceChild()) GTEST_SKIP();
    testing::runWithoutSystemVoice("OnboardingWithoutSystemVoiceChild", "TheSystemVoicesSayWhichPackageToInstall");
}

}  // namespace
}  // namespace kestrune
