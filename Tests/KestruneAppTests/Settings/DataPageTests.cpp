#include "SettingsWindowFixture.h"

#include "Support/Dates.h"

#include <QDir>
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace kestrune {
namespace {

TEST_F(SettingsWindowTest, DataPageFilesNoticeAndReset) {
    model->setThemeMigrationNotice("A stored theme could not be read.");
    KeyBindingPreferences prefs;
    prefs.setShortcut("ctrl+g", KeyBindingAction::newTerminal);
    model->setKeyBindings(prefs);
    click(item("SettingsSidebarRow_Data"));
    EXPECT_EQ(item("DataNoticeText")->property("text").toString(), "A stored theme could not be read.");

    auto folder = testing::makeTempDir("data");
    click(item("ExportSettingsButton"));
    chooseInPanel(folder / "settings.json");
    auto exported = testing::readFile(folder / "settings.json");
    EXPECT_NE(exported.find("ctrl+g"), std::string::npos);

    // A damaged settings file says so and changes nothing.
    testing::writeFile(folder / "damaged.json", exported.substr(0, exported.size() / 2));
    model->setAppearanceMode(AppearanceMode::light);
    click(item("ImportSettingsButton"));
    chooseInPanel(folder / "damaged.json");
    EXPECT_EQ(controller->alertTitle(), "Settings import failed");
    EXPECT_EQ(model->appearanceMode(), AppearanceMode::light);
    // Said as a sentence, wrapped inside the window; Return presses OK.
    QQuickItem* message = item("OneButtonAlertMessage");
    ASSERT_NE(message, nullptr);
    const QString text = message->property("text").toString();
    EXPECT_FALSE(text.contains("json.exception")) << text.toStdString();
    EXPECT_TRUE(text.contains("not valid JSON")) << text.toStdString();
    EXPECT_LE(message->mapToScene(QPointF(message->width(), 0)).x(), window->width());
    EXPECT_GE(message->mapToScene(QPointF(0, 0)).x(), 0);
    EXPECT_GT(message->height(), message->property("font").value<QFont>().pixelSize());
    key(Qt::Key_Return);
    EXPECT_FALSE(controller->hasAlert());

    // The restore panel offers the backup files; one that is no backup is told at once, titled
    // as a restore, before anything is asked.
    testing::writeFile(folder / "not-a-backup.tar", "nothing like an archive");
    click(item("RestoreButton"));
    const QStringList filters = fileDialog()->property("nameFilters").toStringList();
    ASSERT_FALSE(filters.isEmpty());
    // Showing the backups of either ending, the product's first.
    EXPECT_TRUE(filters.first().startsWith("Backups (*.kestrune-backup ")) << filters.first().toStdString();
    const QString inner = filters.first().section('(', 1).chopped(1);
    const QStringList patterns = inner.split(' ', Qt::SkipEmptyParts);
    for (const char* name : {"Kestrune 2026-03-14.kestrune-backup", "Kestrune 2026-03-14.dranvel-backup"})
        EXPECT_TRUE(QDir::match(patterns, name)) << name << " is hidden by " << filters.first().toStdString();
    EXPECT_FALSE(QDir::match(patterns, "settings.json"));
    chooseInPanel(folder / "not-a-backup.tar");
    EXPECT_EQ(item("RestoreConfirmDialogConfirm"), nullptr);
    EXPECT_EQ(controller->alertTitle(), "Restore failed");
    key(Qt::Key_Return);
    EXPECT_FALSE(controller->hasAlert());

    // Reset asks first; "Cancel" changes nothing.
    click(item("ResetAllSettingsButton"));
    ASSERT_NE(item("ResetConfirmDialogConfirm"), nullptr);
    EXPECT_EQ(item("ResetConfirmDialogMessage")->property("text").toString(),
              "This restores Control Room defaults and removes saved theme and agent profiles. Exported files are not affected.");
    click(item("ResetConfirmDialogCancel"));
    EXPECT_EQ(model->keyBindings(), prefs);
    click(item("ResetAllSettingsButton"));
    click(item("ResetConfirmDialogConfirm"));
    EXPECT_TRUE(model->keyBindings().customShortcuts.empty());
    EXPECT_EQ(model->appearanceMode(), AppearanceMode::system);
    EXPECT_FALSE(model->themeMigrationNotice().has_value());
    EXPECT_EQ(item("DataNoticesSection"), nullptr);
}

// Restore reads the file before it asks, and the question says what the backup holds and what
// it leaves; Cancel replaces nothing.
TEST_F(SettingsWindowTest, RestoreAsksWithWhatTheBackupHolds) {
    const auto instance = AppPaths::instanceRoot();
    std::filesystem::remove(AppPaths::sharedRoot() / "memory.db");
    std::filesystem::create_directories(instance / "workflows");
    testing::writeFile(instance / "workflows" / "board-a.json", "{}");
    testing::writeFile(instance / "workflows" / "board-b.json", "{}");
    testing::writeFile(instance / "agent-sessions.json", "{\"kept\":\"before\"}");
    const auto folder = testing::makeTempDir("restore-ask");
    // A backup named by the product's ending reads as one.
    const auto archive = folder / "b.kestrune-backup";
    ASSERT_TRUE(BackupService::createBackup(archive, AppPaths::sharedRoot(), instance, "9.8.7", dates::now(),
                                            UserDefaults::standard()));
    testing::writeFile(instance / "agent-sessions.json", "{\"kept\":\"after\"}");

    click(item("SettingsSidebarRow_Data"));
    click(item("RestoreButton"));
    chooseInPanel(archive);
    QQuickItem* message = item("RestoreConfirmDialogMessage");
    ASSERT_NE(message, nullptr);
    const std::string text = message->property("text").toString().toStdString();
    EXPECT_NE(text.find(" on Kestrune 9.8.7."), std::string::npos) << text;
    EXPECT_NE(text.find("It holds 2 workflow boards"), std::string::npos) << text;
    EXPECT_NE(text.find("agent sessions"), std::string::npos) << text;
    // No memory database was there to back up: the question says it stays.
    EXPECT_NE(text.find("Your memories"), std::string::npos) << text;
    EXPECT_NE(text.find("stay as they are"), std::string::npos) << text;
    click(item("RestoreConfirmDialogCancel"));
    EXPECT_FALSE(controller->hasAlert());
    EXPECT_EQ(testing::readFile(instance / "agent-sessions.json"), "{\"kept\":\"after\"}");

    // Confirmed, it restores what the question named.
    click(item("RestoreButton"));
    chooseInPanel(archive);
    click(item("RestoreConfirmDialogConfirm"));
    waitForBackupWork();
    EXPECT_EQ(controller->alertTitle(), "Restored");
    EXPECT_EQ(testing::readFile(instance / "agent-sessions.json"), "{\"kept\":\"before\"}");
}

// A backup is read and restored on a worker: while either is held there, the page says what
// it is doing, Restore cannot be started twice, and the window answers clicks.
TEST_F(SettingsWindowTest, ABackupIsReadAndRestoredWhileTheWindowAnswers) {
    const auto instance = AppPaths::instanceRoot();
    testing::writeFile(instance / "agent-sessions.json", "{\"kept\":\"before\"}");
    const auto archive = testing::makeTempDir("restore-held") / "b.kestrune-backup";
    ASSERT_TRUE(BackupService::createBackup(archive, AppPaths::sharedRoot(), instance, "9.8.7", dates::now(),
                                            UserDefaults::standard()));
    testing::writeFile(instance / "agent-sessions.json", "{\"kept\":\"after\"}");

    const QThread* gui = QThread::currentThread();
    std::mutex mutex;
    std::condition_variable wake;
    bool held = false, released = false;
    std::vector<bool> onGUIThread;
    duringBackupWork = [&] {
        std::unique_lock lock(mutex);
        onGUIThread.push_back(QThread::currentThread() == gui);
        held = true;
        // Bounded only so that a read on the GUI thread fails the test instead of hanging it.
        wake.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        held = released = false;
    };
    auto whileHeld = [&](const QString& doing) {
        ASSERT_TRUE(QTest::qWaitFor([&] {
            std::lock_guard lock(mutex);
            return held;
        }, 20000));
        settle();
        EXPECT_EQ(item("BackupWorkText")->property("text").toString(), doing);
        EXPECT_FALSE(item("RestoreButton")->isEnabled());
        EXPECT_FALSE(item("BackUpButton")->isEnabled());
        // The window answers: another page and back.
        click(item("SettingsSidebarRow_Appearance"));
        EXPECT_EQ(item("SettingsDataView"), nullptr);
        click(item("SettingsSidebarRow_Data"));
        ASSERT_NE(item("BackupWorkText"), nullptr);
        EXPECT_EQ(item("BackupWorkText")->property("text").toString(), doing);
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
        waitForBackupWork();
    };

    click(item("SettingsSidebarRow_Data"));
    click(item("RestoreButton"));
    chooseInPanel(archive, false);
    whileHeld(QStringLiteral("Reading the backup\u2026"));
    ASSERT_NE(item("RestoreConfirmDialogConfirm"), nullptr);
    click(item("RestoreConfirmDialogConfirm"));
    whileHeld(QStringLiteral("Restoring\u2026"));
    EXPECT_EQ(controller->alertTitle(), "Restored");
    EXPECT_EQ(testing::readFile(instance / "agent-sessions.json"), "{\"kept\":\"before\"}");
    EXPECT_EQ(onGUIThread, (std::vector<bool>{false, false}));
    EXPECT_EQ(item("BackupWorkText"), nullptr);
    EXPECT_TRUE(item("RestoreButton")->isEnabled());
}

// The confirmation dialogs size themselves to their wrapped message with no binding loop, from
// the window's first layout to the dialog shown.

TEST_F(SettingsWindowTest, BackupAndRestoreReports) {
    SettingsServices::BackupReport report;
    report.bytes = 2048;
    report.manifest.projects = {"/p"};
    report.manifest.counts = {{"workspaces", 2}, {"memory.db", 1}};
    std::string text = DataPageController::backupReport(report);
    EXPECT_NE(text.find(" — 1 project\n\nmemory.db: 1\nworkspaces: 2"), std::string::npos) << text;
    report.manifest.projects = {};
    EXPECT_NE(DataPageController::backupReport(report).find("0 projects"), std::string::npos);

    DranvelBackup::Manifest m;
    m.appVersion = "?";
    m.homeDirectory = "/home/other";
    EXPECT_NE(DataPageController::restoreReport(m, "/home/me").find("It came from /home/other"), std::string::npos);
    EXPECT_EQ(DataPageController::restoreReport(m, "/home/other").find("It came from"), std::string::npos);
    EXPECT_NE(DataPageController::restoreReport(m, "/home/me").find("on Kestrune ?."), std::string::npos);
}

}  // namespace
}  // namespace kestrune
