#include "SettingsWindowFixture.h"

namespace kestrune {
namespace {

TEST_F(SettingsWindowTest, UpdatesChannelAndReinstall) {
    click(item("SettingsSidebarRow_Updates"));
    EXPECT_EQ(item("UpdateFeedURL")->property("text").toString().toStdString(), UpdateChannel::stable().feedURL());
    pick("UpdateChannelPicker", "Nightly");
    EXPECT_EQ(UserDefaults::standard().string(UpdateChannel::defaultsKey), std::optional<std::string>("nightly"));
    EXPECT_EQ(item("UpdateFeedURL")->property("text").toString().toStdString(), UpdateChannel::nightly().feedURL());
    // A change made elsewhere shows here too.
    UserDefaults::standard().setString(UpdateChannel::defaultsKey, "beta");
    settle();
    EXPECT_EQ(item("UpdateFeedURL")->property("text").toString().toStdString(), UpdateChannel::stable().feedURL());
    // The check says what it is doing, then what came of it.
    EXPECT_EQ(item("UpdateCheckStatus"), nullptr);
    click(item("CheckForUpdatesButton"));
    EXPECT_EQ(checks, 1);
    ASSERT_NE(item("UpdateCheckStatus"), nullptr);
    EXPECT_EQ(item("UpdateCheckStatus")->property("text").toString(), QString::fromUtf8("Checking\u2026"));
    ASSERT_TRUE(pendingCheck);
    pendingCheck("You have the newest version.");
    settle();
    EXPECT_EQ(item("UpdateCheckStatus")->property("text").toString(), "You have the newest version.");
    // The reinstall says what it does and what came of it; it opens no download address.
    click(item("ReinstallStableButton"));
    ASSERT_TRUE(pendingReinstall);
    ASSERT_NE(item("ReinstallStatus"), nullptr);
    EXPECT_EQ(item("ReinstallStatus")->property("text").toString(), QString::fromUtf8("Fetching the stable build\u2026"));
    pendingReinstall("Version 0.24.0 is downloaded and ready to install.");
    settle();
    EXPECT_EQ(item("ReinstallStatus")->property("text").toString(), "Version 0.24.0 is downloaded and ready to install.");
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace kestrune
