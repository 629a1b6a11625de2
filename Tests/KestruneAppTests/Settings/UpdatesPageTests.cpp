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
    click(item("ReinstallStableButton"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme(), "https");
    EXPECT_TRUE(opened[0].path().endsWith("/Dranvel.dmg"));
}

}  // namespace
}  // namespace kestrune
