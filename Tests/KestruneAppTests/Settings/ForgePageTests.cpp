#include "SettingsWindowFixture.h"
#include <QTextOption>

namespace kestrune {
namespace {

TEST_F(SettingsWindowTest, ForgeAccountIsAddedOnceItsTokenIsStored) {
    KESTRUNE_REQUIRE_KEYRING();
    click(item("SettingsSidebarRow_Forge"));
    EXPECT_NE(item("NoForgeAccounts"), nullptr);
    // Left empty, Host is the placeholder it shows; a self-hosted kind has none to offer.
    EXPECT_EQ(item("ForgeHostField")->property("placeholderText").toString(), "github.com");
    controller->forge()->setKind(2);
    EXPECT_EQ(item("ForgeHostField")->property("placeholderText").toString(), "e.g. codeberg.org");
    type(item("ForgeHostField"), "   ");
    click(item("ForgeSaveButton"));
    EXPECT_EQ(item("ForgeHint")->property("text").toString(), "Host is required.");
    controller->forge()->setKind(0);
    type(item("ForgeTokenField"), "tok-0");
    click(item("ForgeSaveButton"));
    ASSERT_TRUE(waitFor([&] { return forge->accounts().size() == 1; }));
    EXPECT_EQ(forge->accounts()[0].id, "github:github.com");
    click(item("RemoveForgeAccountButton"));
    ASSERT_TRUE(waitFor([&] { return forge->accounts().empty(); }));

    type(item("ForgeHostField"), "GitHub.Example");
    type(item("ForgeTokenField"), "tok-1");
    EXPECT_EQ(item("ForgeTokenField")->property("echoMode").toInt(), 2);  // masked as typed
    click(item("ForgeSaveButton"));
    ASSERT_TRUE(waitFor([&] { return forge->accounts().size() == 1; }));
    EXPECT_EQ(forge->accounts()[0].id, "github:github.example");
    EXPECT_EQ(forge->accounts()[0].label, "GitHub.Example");
    EXPECT_EQ(forge->token("github.example", ForgeKind::github).value_or(""), "tok-1");
    EXPECT_EQ(controller->forge()->host(), "");
    EXPECT_EQ(controller->forge()->token(), "");
    EXPECT_NE(item("ForgeAccountRow_github:github.example"), nullptr);

    click(item("RemoveForgeAccountButton"));
    EXPECT_TRUE(forge->accounts().empty());
    ASSERT_TRUE(waitFor([&] { return !forge->token("github.example", ForgeKind::github).has_value(); }));
}

TEST_F(SettingsWindowTest, ImportFromGhRunsWithoutInputAndKeepsTheWindowLive) {
    // A gh that waits on its input would hang a run that handed it ours; /dev/null ends it.
    const auto bin = std::filesystem::temp_directory_path() / ("kestrune-gh-" + uuid::make());
    std::filesystem::create_directories(bin);
    testing::writeFile(bin / "gh", "#!/bin/sh\nread line\necho \"tok-from-gh$line\"\n");
    std::filesystem::permissions(bin / "gh", std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    testing::setLoginPATH(bin.string() + ":" + oldPath);
    click(item("SettingsSidebarRow_Forge"));
    click(item("ImportFromGhButton"));
    ASSERT_TRUE(waitFor([&] { return !controller->forge()->busy(); }));
    testing::setLoginPATH(oldPath);
    std::filesystem::remove_all(bin);
    EXPECT_EQ(controller->forge()->token(), "tok-from-gh");
    EXPECT_EQ(item("ForgeHint")->property("text").toString(), "Imported token from gh.");
}

// A keyring's message is long; on the Forge and Voice pages it wraps inside the window.
TEST_F(SettingsWindowTest, KeyringErrorsWrapInsideTheWindow) {
    // Every store asks for a keyring the service does not have, and fails with the store's own
    // long message. (A keyring given no time at all may still answer a store in time: the call
    // can end before its wait begins.)
    KeychainStore::useScratchService(secretService);
    SecretStore::useCollection("/org/freedesktop/secrets/collection/kestrune_no_such_keyring");
    // `lines`: the fewest lines it takes at the window's width.
    auto inside = [&](QQuickItem* text, int lines) {
        ASSERT_NE(text, nullptr);
        ASSERT_TRUE(waitFor([&] { return text->property("lineCount").toInt() >= lines; }))
            << text->property("text").toString().toStdString();
        EXPECT_EQ(text->property("wrapMode").toInt(), int(QTextOption::WrapAtWordBoundaryOrAnywhere));  // Text.Wrap
        EXPECT_LE(text->mapToScene(QPointF(text->width(), 0)).x(), window->width() - 8);
        EXPECT_NE(text->property("text").toString().indexOf("The keyring is not available"), -1);
    };
    click(item("SettingsSidebarRow_Forge"));
    type(item("ForgeHostField"), "git.example");
    type(item("ForgeTokenField"), "tok-1");
    click(item("ForgeSaveButton"));
    ASSERT_TRUE(waitFor([&] { return !controller->forge()->busy() && !controller->forge()->hint().isEmpty(); }))
        << "busy " << controller->forge()->busy() << ", hint \"" << controller->forge()->hint().toStdString() << "\", host \""
        << controller->forge()->host().toStdString() << "\", token \"" << controller->forge()->token().toStdString() << "\"";
    inside(item("ForgeHint"), 2);

    click(item("SettingsSidebarRow_Voice"));
    QQuickItem* row = item("APIKeyRow_grok");
    ASSERT_NE(row, nullptr);
    type(within(row, "APIKeyField"), "xai-key");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return within(row, "APIKeyProblem") != nullptr; }));
    // Under its row, as wide as the card: one line here, more in a narrower window.
    inside(within(row, "APIKeyProblem"), 1);
    KeychainStore::useScratchService("");
}

}  // namespace
}  // namespace kestrune
