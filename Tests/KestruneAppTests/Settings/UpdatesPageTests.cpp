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
    click(item("CheckForUpdatesButton"));
    EXPECT_EQ(checks, 1);
    click(item("ReinstallStableButton"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme(), "https");
    EXPECT_TRUE(opened[0].path().endsWith("/Dranvel.dmg"));
}

}  // namespace
}  // namespace kestrune
