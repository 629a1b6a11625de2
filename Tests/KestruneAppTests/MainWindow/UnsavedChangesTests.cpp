/*
 * Runs a settings store on a tiny disk that the tests fill and free, and checks what the window
 * shows when a save fails. A change goes from the store through its watcher to the content
 * controller, and the tests read the result back from the visible QML items. Nearly every step
 * waits on the event loop, since saves, retries and banners arrive there. Without root there is no
 * such disk and the tests are skipped.
 */
#include <gtest/gtest.h>

#include <QQuickView>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "../Shell/QuickTestItems.h"
#include "../Shell/ShellTestApp.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/UnsavedChanges.h"
#include "MainWindow/WindowModel.h"
#include "ShowContent.h"
#include "Support/AtomicFile.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::findVisibleItem;
using testing::pumpUntil;

// A small tmpfs that is filled up and freed again (mounting works as root).
struct FullDisk {
    fs::path dir = testing::makeTempDir("full-disk");
    // Must stay declared after dir, whose path it uses. A failed mount leaves it false, and the
    // shell's error text is dropped.
    bool mounted = ::geteuid() == 0 &&
                   std::system(("mount -t tmpfs -o size=64k tmpfs '" + dir.string() + "' 2>/dev/null").c_str()) == 0;
    void fill() {
        std::string block(4096, 'x');
        // The failing write ends the loop: with 64k of space and 4096-byte blocks, that comes
        // after at most 16 files.
        for (int i = 0; files::writeAtomically(dir / ("filler-" + std::to_string(i)), block); ++i) {}
    }
    void free() {
        // Removing a missing file returns false, so this stops at the first number fill() did not
        // reach. The numbers start at 0 without gaps, so no filler is left and fill() can run
        // again.
        for (int i = 0; fs::remove(dir / ("filler-" + std::to_string(i))); ++i) {}
    }
    ~FullDisk() {
        // The lazy unmount detaches the folder even if something still has a file open there.
        if (mounted) (void)!std::system(("umount -l '" + dir.string() + "'").c_str());
    }
};

class UnsavedChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::shellApp();
        // Without the mount, fill() would write to the machine's real disk until that was full.
        if (!disk.mounted) GTEST_SKIP() << "needs a tmpfs (root)";
    }
    // Empty text stands for a banner or message that is absent or hidden, so the tests wait on
    // emptiness both ways.
    QString bannerText(QQuickView& view) const {
        auto* banner = findVisibleItem(view.rootObject(), "UnsavedChangesBanner");
        auto* message = banner ? findVisibleItem(banner, "BannerMessage") : nullptr;
        return message ? message->property("text").toString() : QString();
    }
    FullDisk disk;
    ThemeModel theme{ThemeModel::Values{}, false};
};

// On a full disk the change stays in memory, the window says so once, the retry writes it once
// space is free, and the banner goes.
TEST_F(UnsavedChangesTest, AFailedSaveIsShownOnceKeptAndWrittenWhenSpaceIsFree) {
    fs::path file = disk.dir / "settings.json";
    UserDefaults defaults(file, true);
    UnsavedChanges changes(defaults);
    WindowModel window(theme, WorkspaceState::preview(), false, false);
    window.content()->watchUnsavedChanges(changes);
    auto view = testing::showContent(window);
    // Saved while there is room, so the file holds "one" when the next save fails.
    defaults.setString("tabs", "one");
    disk.fill();

    defaults.setString("tabs", "two");
    ASSERT_TRUE(pumpUntil([&] { return !bannerText(*view).isEmpty(); }));
    QString text = bannerText(*view);
    EXPECT_TRUE(text.startsWith("Changes could not be saved (cannot save settings to " + QString::fromStdString(file.string())))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(file.string()) + ": No space left on device")) << text.toStdString();
    // The path is named once, so both checks above match the same mention.
    EXPECT_EQ(text.count(QString::fromStdString(file.string())), 1) << text.toStdString();
    EXPECT_TRUE(changes.retryTimer().isActive());

    // Dismissed, it stays away while the same run of failures goes on.
    testing::click(*view, findVisibleItem(view->rootObject(), "DismissUnsavedChangesButton"));
    ASSERT_TRUE(pumpUntil([&] { return bannerText(*view).isEmpty(); }));
    defaults.setString("name", "renamed");
    // Time for a wrongly repeated banner to turn up.
    testing::spin(200);
    EXPECT_TRUE(bannerText(*view).isEmpty());
    EXPECT_EQ(UserDefaults(file, true).string("tabs"), "one");  // the old file is intact

    disk.free();
    // Nothing is changed after the space is freed, so the wait has to outlast a whole retry
    // interval.
    ASSERT_TRUE(pumpUntil([&] { return !defaults.hasUnsavedChanges(); },
                          UnsavedChanges::retryInterval + std::chrono::seconds(3)));
    EXPECT_FALSE(changes.retryTimer().isActive());
    // A second store on the same file shows what reached the disk, not what the first holds in
    // memory.
    UserDefaults reread(file, true);
    EXPECT_EQ(reread.string("tabs"), "two");
    EXPECT_EQ(reread.string("name"), "renamed");

    // A later failure is a new run: shown again.
    disk.fill();
    defaults.setString("tabs", "three");
    EXPECT_TRUE(pumpUntil([&] { return !bannerText(*view).isEmpty(); }));
}

// A quit while changes are unsaved waits for the user's answer; "Quit Anyway" quits.
TEST_F(UnsavedChangesTest, QuittingWithUnsavedChangesAsksFirst) {
    fs::path file = disk.dir / "settings.json";
    UserDefaults defaults(file, true);
    UnsavedChanges changes(defaults);
    WindowModel window(theme, WorkspaceState::preview(), false, false);
    window.content()->watchUnsavedChanges(changes);
    auto view = testing::showContent(window);
    disk.fill();
    defaults.setString("tabs", "lost");
    ASSERT_TRUE(pumpUntil([&] { return !bannerText(*view).isEmpty(); }));
    // Another window in front, as the first-run window is: the question comes to the front.
    QQuickWindow front;
    front.resize(300, 200);
    front.show();
    front.requestActivate();
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == &front; }));

    QString asked;
    bool stillRunning = false;
    bool inFront = false;
    // Queued, because a quit before exec() has no event loop to end.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer::singleShot(700, [&] {
        // Reached only if the first quit did not end the loop.
        stillRunning = true;
        inFront = QGuiApplication::focusWindow() == view.get();
        auto* question = testing::findItem(view->contentItem(), "UnsavedChangesQuitMessage");
        if (question && question->isVisible()) asked = question->property("text").toString();
        // Cancel first: the application keeps running.
        auto* stay = testing::findItem(view->contentItem(), "UnsavedChangesStay");
        if (stay) testing::click(*view, stay);
        QTimer::singleShot(500, [&] {
            QCoreApplication::quit();  // asks again
            QTimer::singleShot(500, [&] {
                testing::click(*view, testing::findItem(view->contentItem(), "UnsavedChangesQuitAnyway"));
            });
        });
    });
    // This exit does not ask, and its code 3 tells a hang from a normal quit's 0. The steps above
    // need about 1.7 seconds.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });  // never hang the run
    int code = QCoreApplication::exec();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(stillRunning);
    EXPECT_TRUE(inFront);
    EXPECT_TRUE(asked.startsWith("Some settings and workspace changes could not be saved (cannot save settings to"))
        << asked.toStdString();
    EXPECT_TRUE(asked.endsWith("If you quit now they are lost.")) << asked.toStdString();
}

}  // namespace
}  // namespace kestrune
