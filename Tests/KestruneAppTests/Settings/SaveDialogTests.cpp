/*
 * Drives the save dialog inside a real settings window with synthetic clicks and keys, starting
 * from the export button on the claude launch profile. The fixture points HOME at a scratch folder
 * before the window exists, so the folder the dialog calls "~" holds just what a test put there.
 * Each test opens the dialog through the shared export helper, then checks the names, folder and
 * focus on screen and, where something is saved, the file on disk. Rows and folders can appear
 * late, so steps that depend on them wait first.
 */
#include "SettingsWindowFixture.h"

#include <QDir>

namespace kestrune {
namespace {

// The save dialog every export of the window goes through, driven as the user drives it.
class SaveDialogTest : public SettingsWindowTest {
protected:
    // The environment and the files come before the base SetUp, which creates the window.
    void SetUp() override {
        // A home of its own, so the dialog browses a scratch folder; no portal on the test's bus.
        savedHome = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString(home.string()));
        qputenv("KESTRUNE_NO_PORTAL", "1");
        std::filesystem::create_directories(home / "profiles");
        testing::writeFile(home / "profiles" / "broken.json", "keep me");
        SettingsWindowTest::SetUp();
    }
    // The window goes first, while its HOME still exists. open() on a live window also runs this
    // override and so removes the scratch folder; tests here keep the one window from SetUp.
    void TearDown() override {
        SettingsWindowTest::TearDown();
        qputenv("HOME", savedHome);
        qunsetenv("KESTRUNE_NO_PORTAL");
        std::filesystem::remove_all(home);
    }
    // Unlike click(), this does not scroll the target into view, so it must already be showing.
    void doubleClick(QQuickItem* target) {
        ASSERT_NE(target, nullptr);
        QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        settle();
    }
    QString text(const QString& name) { return item(name) ? item(name)->property("text").toString() : QString("<none>"); }
    bool dialogOpen() { return item("SaveFileName") != nullptr; }
    void exportClaudeProfile() {
        click(item("SettingsSidebarRow_Agents"));
        QQuickItem* row = item("LaunchProfileRow_claude");
        ASSERT_NE(row, nullptr);
        click(within(row, "ProfileExport"));
        ASSERT_TRUE(waitFor([&] { return dialogOpen(); }));
        // The name field can be there before the folder is listed, so the row made in SetUp is
        // awaited separately.
        ASSERT_TRUE(waitFor([&] { return item("SaveFileRow_profiles") != nullptr; }));
    }

    std::filesystem::path home = testing::makeTempDir("save-home");
    QByteArray savedHome;
};

TEST_F(SaveDialogTest, BrowsingKeepsTheNameAndReplacingAsksFirst) {
    exportClaudeProfile();
    const QString suggested = controller->agents()->profileFileName("claude");
    ASSERT_FALSE(suggested.isEmpty());
    EXPECT_EQ(text("SaveFileTitle"), "Export Launch Profile");
    EXPECT_EQ(text("SaveFileFolder"), "~");
    EXPECT_EQ(text("SaveFileName"), suggested);
    EXPECT_EQ(text("SaveFileAccept"), "Save");

    // Into a folder: the name stays as suggested.
    doubleClick(item("SaveFileRow_profiles"));
    ASSERT_TRUE(waitFor([&] { return item("SaveFileRow_broken.json") != nullptr; }));
    EXPECT_EQ(text("SaveFileFolder"), "~/profiles");
    EXPECT_EQ(text("SaveFileName"), suggested);

    // The selected row's text stands apart from its highlight.
    click(item("SaveFileRow_broken.json"));
    EXPECT_EQ(text("SaveFileName"), "broken.json");
    QQuickItem* selected = item("SaveFileRow_broken.json");
    QColor fore = selected->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>();
    QColor back = selected->property("background").value<QQuickItem*>()->property("color").value<QColor>();
    // Lightness runs from 0 to 1: text at 0.9 on a highlight at 0.5 differs by 0.4 and passes, 0.7
    // on 0.5 does not.
    EXPECT_GT(std::abs(fore.lightnessF() - back.lightnessF()), 0.35) << fore.name().toStdString() << " on " << back.name().toStdString();

    // Saving over it asks; Cancel (what Return does) keeps the file.
    click(item("SaveFileAccept"));
    ASSERT_NE(item("SaveFileReplaceMessage"), nullptr);
    EXPECT_TRUE(text("SaveFileReplaceMessage").contains("broken.json"));
    key(Qt::Key_Return);
    EXPECT_EQ(item("SaveFileReplaceMessage"), nullptr);
    EXPECT_EQ(testing::readFile(home / "profiles" / "broken.json"), "keep me");
    EXPECT_TRUE(dialogOpen());

    // Replace writes it.
    click(item("SaveFileAccept"));
    click(item("SaveFileReplaceConfirm"));
    EXPECT_FALSE(dialogOpen());
    // SetUp wrote "keep me" here, so finding the quoted profile name shows the contents were
    // replaced.
    EXPECT_NE(testing::readFile(home / "profiles" / "broken.json").find("\"claude\""), std::string::npos);
}

TEST_F(SaveDialogTest, SaveIsOffWithoutANameAndANewFileIsWrittenWithoutAQuestion) {
    exportClaudeProfile();
    click(item("SaveFileName"));
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Backspace);
    EXPECT_FALSE(item("SaveFileAccept")->isEnabled());
    // With the name empty, Return must not get past the disabled button.
    key(Qt::Key_Return);
    EXPECT_TRUE(dialogOpen());
    for (char c : std::string("mine.json")) QTest::keyClick(window, c);
    settle();
    EXPECT_TRUE(item("SaveFileAccept")->isEnabled());
    key(Qt::Key_Return);
    EXPECT_EQ(item("SaveFileReplaceMessage"), nullptr);
    EXPECT_FALSE(dialogOpen());
    // No folder was entered, so the file lands directly in the scratch home.
    EXPECT_NE(testing::readFile(home / "mine.json").find("\"claude\""), std::string::npos);
    // Escape leaves without writing.
    exportClaudeProfile();
    key(Qt::Key_Escape);
    EXPECT_FALSE(dialogOpen());
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// The keyboard alone: Tab reaches the list and outlines it, the arrows move through it, Return
// enters a folder and takes a file's name back to the field, Backspace goes up.
TEST_F(SaveDialogTest, TheKeyboardAloneBrowsesThroughTheList) {
    // Written before the dialog opens, to give the list a second row for the arrows to reach.
    testing::writeFile(home / "a.json", "");
    exportClaudeProfile();
    const QString suggested = text("SaveFileName");
    QQuickItem* list = item("SaveFileList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(window->activeFocusItem(), item("SaveFileName"));
    // The bound of 8 stops the loop if Tab never reaches the list; the assertion after it then
    // fails.
    for (int i = 0; i < 8 && !list->hasActiveFocus(); ++i) key(Qt::Key_Tab);
    ASSERT_TRUE(list->hasActiveFocus());
    EXPECT_EQ(list->parentItem()->property("border").value<QObject*>()->property("width").toInt(), 2);
    // Folders first: "profiles/", then "a.json".
    EXPECT_EQ(list->property("currentIndex").toInt(), 0);
    key(Qt::Key_Down);
    EXPECT_EQ(list->property("currentIndex").toInt(), 1);
    key(Qt::Key_Up);
    // Down and Up went 0, 1, 0, so Return acts on "profiles/".
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return text("SaveFileFolder") == "~/profiles" && item("SaveFileRow_broken.json"); }));
    EXPECT_TRUE(list->hasActiveFocus());
    EXPECT_TRUE(waitFor([&] { return list->property("currentIndex").toInt() == 0; }));
    EXPECT_EQ(text("SaveFileName"), suggested);
    key(Qt::Key_Backspace);
    ASSERT_TRUE(waitFor([&] { return text("SaveFileFolder") == "~" && item("SaveFileRow_a.json"); }));
    // Must hold before the next key: Down from 0 gives 1, which is "a.json".
    ASSERT_TRUE(waitFor([&] { return list->property("currentIndex").toInt() == 0; }));
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(text("SaveFileName"), "a.json");
    EXPECT_EQ(window->activeFocusItem(), item("SaveFileName"));
    // Return on a file row only fills in the name; saving would have closed the dialog or asked
    // about replacing.
    EXPECT_TRUE(dialogOpen());
}

}  // namespace
}  // namespace kestrune
