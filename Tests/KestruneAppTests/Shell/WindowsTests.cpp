#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeRendering.h"
#include "MainWindow/WindowModel.h"
#include "Platform/HoverTargets.h"
#include "Platform/PendingDialogs.h"
#include "QuickTestItems.h"
#include "ShellTestApp.h"
#include "Shell/KestruneApp.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

QQuickItem* find(QQuickWindow* w, const char* name) { return w->findChild<QQuickItem*>(name); }

// The answer to a request, once given: its arguments live in the coroutine's own frame.
QCoro::Task<> askInto(PendingConfirmation* prompts, ConfirmationRequest request, std::optional<int>* answer) {
    *answer = co_await prompts->ask(std::move(request));
}

void screenshot(QQuickWindow* w, const char* file) {
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) w->grabWindow().save(QString(dir) + "/" + file);
}

TEST(ApplicationWindows, MainWindowHostsTheThemedRootWithItsState) {
    testing::shellApp();
    KestruneApp::installMenu();
    KestruneApp::openMainWindow(std::nullopt, false);
    auto* w = KestruneApp::window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title(), "Kestrune — dev");
    ASSERT_NE(find(w, "ThemedRootView"), nullptr);
    ASSERT_NE(find(w, "ContentView"), nullptr);
    auto* model = w->findChild<WindowModel*>();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->persistsState());
    EXPECT_FALSE(model->launchesProcesses());
    // As small as the layouts allow, unless the screen's free area is smaller still.
    const QRect free = w->screen()->availableGeometry();
    EXPECT_GE(w->minimumWidth(), std::min(920, free.width()));
    EXPECT_GE(w->minimumHeight(), std::min(560, free.height()));
    EXPECT_NE(KestruneApp::mainMenu(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    screenshot(w, "main-window.png");

    // A state handed in is the window's own: it is not saved.
    KestruneApp::openMainWindow(WorkspaceState::preview(), false);
    auto* second = KestruneApp::window()->findChild<WindowModel*>();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->persistsState());
    EXPECT_EQ(second->state(), WorkspaceState::preview());
    KestruneApp::window()->close();
}

// The updater's message is its window: title, text and buttons on the window's ground, no card
// with a frame of its own inside it; its buttons answer, Return takes the default one.
TEST(ApplicationWindows, TheSoftwareUpdateMessageIsItsWindowNotACardInIt) {
    testing::shellApp();
    PendingConfirmation prompts;
    ConfirmationRequest request{"Kestrune 9.9 is available",
                                "You have 1.0. Install the update now? Kestrune restarts once it is installed, and "
                                "every agent keeps running in the daemon meanwhile.",
                                {"Install and Restart", "Later"}, 0, 1};
    std::optional<int> answer;
    auto asking = askInto(&prompts, request, &answer);
    auto* w = KestruneApp::createWindow("Shell/UpdateAlertWindow.qml", {{"pending", QVariant::fromValue(&prompts)}});
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->title(), "Software Update");
    EXPECT_EQ(w->findChild<QObject*>("ConfirmationDialog"), nullptr) << "a dialog card inside the window";
    auto* message = testing::findItem(w->contentItem(), "UpdateAlertMessage");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->property("text").toString(), request.message);
    for (const char* name : {"UpdateAlertTitle", "UpdateAlertMessage", "UpdateAlertButton0", "UpdateAlertButton1"}) {
        auto* item = testing::findItem(w->contentItem(), name);
        ASSERT_NE(item, nullptr) << name;
        QRectF frame = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_GE(frame.left(), 0) << name;
        EXPECT_LE(frame.right(), w->width()) << name;
        EXPECT_LE(frame.bottom(), w->height()) << name << " below the window's edge";
    }
    screenshot(w, "software-update.png");
    testing::click(w, testing::findItem(w->contentItem(), "UpdateAlertButton1"));
    ASSERT_TRUE(testing::pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 1);
    EXPECT_TRUE(testing::pumpUntil([&] { return !w->isVisible(); }));

    answer.reset();
    auto again = askInto(&prompts, request, &answer);
    ASSERT_TRUE(testing::pumpUntil([&] { return w->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::keyClick(w, Qt::Key_Return);
    ASSERT_TRUE(testing::pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 0);
    delete w;
}

// A settings file that does not read is no first start: the user is told what was kept where,
// in a window that goes with OK.
TEST(ApplicationWindows, AnUnreadableSettingsFileIsToldNotTakenForAFirstStart) {
    testing::shellApp();
    auto dir = testing::makeTempDir("damaged-settings");
    auto fresh = std::make_shared<UserDefaults>(dir / "fresh.json", true);
    EXPECT_TRUE(KestruneApp::isFirstStart(*fresh));
    testing::writeFile(dir / "d.json", "{\"Kestrune.onboardingComplete\":true,\"x\":\xff}");
    auto damaged = std::make_shared<UserDefaults>(dir / "d.json", true);
    EXPECT_FALSE(KestruneApp::isFirstStart(*damaged));
    ASSERT_TRUE(damaged->keptUnreadableFile());

    UserDefaults::overrideStandard(damaged);
    auto message = KestruneApp::damagedFilesMessage();
    UserDefaults::overrideStandard(nullptr);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find((dir / "d.json").string() + " could not be read"), std::string::npos) << *message;
    EXPECT_NE(message->find("kept as " + damaged->keptUnreadableFile()->string()), std::string::npos) << *message;
    EXPECT_NE(message->find("start from their defaults"), std::string::npos) << *message;

    auto* w = KestruneApp::showStartupMessage("Some of what you saved could not be read", *message);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    auto* text = find(w, "StartupMessageText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString().toStdString(), *message);
    screenshot(w, "startup-message.png");
    testing::click(w, find(w, "StartupMessageOK"));
    EXPECT_TRUE(testing::pumpUntil([&] { return !w->isVisible(); }));
    delete w;
}

// A settings file that is no regular file, or too long, is no first start either: the window
// names it and why, the object stays as it was planted, and changes live in memory only.
TEST(ApplicationWindows, ASettingsFileThatIsNoFileIsToldAndLeftAsItIs) {
    testing::shellApp();
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        const char* why;
    };
    const std::vector<Case> cases{
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
        {"a link to a device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, "not a regular file"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "a folder, not a file"},
        {"over 8 MiB", [](const fs::path& f) { testing::writeFile(f, "{\"x\":\"" + std::string(9 << 20, 'a') + "\"}"); },
         "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = testing::makeTempDir("planted-settings") / "d.json";
        c.plant(file);
        const auto before = fs::symlink_status(file).type();
        const auto size = fs::is_regular_file(fs::symlink_status(file)) ? fs::file_size(file) : 0;
        auto planted = std::make_shared<UserDefaults>(file, true);
        EXPECT_FALSE(KestruneApp::isFirstStart(*planted));
        UserDefaults::overrideStandard(planted);
        auto message = KestruneApp::damagedFilesMessage();
        planted->setBool("Kestrune.onboardingComplete", true);
        EXPECT_EQ(planted->boolean("Kestrune.onboardingComplete"), true);
        UserDefaults::overrideStandard(nullptr);
        ASSERT_TRUE(message);
        EXPECT_NE(message->find(file.string() + " could not be read: " + c.why), std::string::npos) << *message;
        EXPECT_NE(message->find("left as it is"), std::string::npos) << *message;
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        if (size) {
            EXPECT_EQ(fs::file_size(file), size);
        }
        EXPECT_FALSE(planted->keptUnreadableFile());
    }
}

// While items change under a resting cursor (panes streaming below a still mouse), hover is
// delivered after every frame: what Qt records of each delivery goes with its frame.
TEST(ApplicationWindows, HoverUnderAStillCursorLeavesNoGrowingRecord) {
    testing::shellApp();
    KestruneApp::openMainWindow(WorkspaceState::preview(), false);
    QQuickWindow* w = KestruneApp::window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // The cursor comes to rest over an item with a hover handler.
    QQuickItem* hovered = nullptr;
    ASSERT_TRUE(testing::pumpUntil([&] {
        for (QObject* o : w->findChildren<QObject*>())
            if (auto* item = qobject_cast<QQuickItem*>(o->parent());
                item && std::string_view(o->metaObject()->className()) == "QQuickHoverHandler" && item->isVisible() &&
                item->width() > 4 && item->height() > 4)
                hovered = item;
        return hovered != nullptr;
    }));
    const QPoint rest = hovered->mapToScene(QPointF(hovered->width() / 2, hovered->height() / 2)).toPoint();
    QTest::mouseMove(w, rest);
    int frames = 0;
    auto changing = QObject::connect(w, &QQuickWindow::frameSwapped, w, [&] {
        ++frames;
        w->contentItem()->setOpacity(frames % 2 ? 0.999 : 1.0);
    });
    w->contentItem()->setOpacity(0.999);
    ASSERT_TRUE(testing::pumpUntil([&] { return frames >= 400; }, std::chrono::minutes(2))) << frames;
    QObject::disconnect(changing);
    w->contentItem()->setOpacity(1.0);
    // One frame's handlers at most, never one more each frame.
    EXPECT_LT(platform::hoverDeliveryRecordSize(), 100);
    w->close();
}

TEST(ApplicationWindows, MainWindowComesBackWithTheFrameItWasClosedWith) {
    testing::shellApp();
    constexpr const char* key = "KestruneMainWindow.frame";
    auto& defaults = UserDefaults::standard();
    defaults.remove(key);
    auto reopen = [] {
        KestruneApp::openMainWindow(WorkspaceState::preview(), false);
        QQuickWindow* w = KestruneApp::window();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    };
    QQuickWindow* w = reopen();
    // The first frame is the usual one, no larger than the screen's free area.
    const QSize usual = QSize(1280, 820).boundedTo(w->screen()->availableGeometry().size());
    EXPECT_EQ(w->size(), usual);
    // The offscreen screen is narrower than the window's minimum: the frame comes back as
    // large as the screen allows, wholly on it.
    const QRect area = w->screen()->availableGeometry();
    const QSize kept(1000, 540);
    const QSize fitted = kept.expandedTo(w->minimumSize()).boundedTo(area.size());
    w->setFramePosition(QPoint(40, 30));
    w->resize(kept);
    QTest::qWait(600);
    w->close();
    w = reopen();
    EXPECT_EQ(w->size(), fitted);
    EXPECT_TRUE(area.contains(QRect(w->framePosition(), w->size()))) << w->framePosition().x();
    w->close();

    // What does not read as a frame is ignored; a frame on no screen keeps its size, centred.
    for (const char* bad : {"garbage", "1 2 3", "10 20 x 700", ""}) {
        defaults.setString(key, bad);
        w = reopen();
        EXPECT_EQ(w->size(), usual) << bad;
        w->close();
    }
    defaults.setString(key, QStringLiteral("-50000 -50000 %1 %2").arg(kept.width()).arg(kept.height()).toStdString());
    w = reopen();
    EXPECT_EQ(w->size(), fitted);
    EXPECT_TRUE(area.contains(QRect(w->framePosition(), w->size())));
    w->close();
    // One saved at another scale, larger than the screen's free area, fits it, wholly on it.
    defaults.setString(key, QStringLiteral("%1 %2 %3 %4").arg(area.x() + 50).arg(area.y() + 40)
                                .arg(area.width() * 2).arg(area.height() * 2).toStdString());
    w = reopen();
    EXPECT_EQ(QRect(w->framePosition(), w->size()), area);
    w->close();
    defaults.remove(key);
}

TEST(ApplicationWindows, SettingsWindowIsKeptAndShownAgain) {
    testing::shellApp();
    KestruneApp::openSettingsWindow();
    QQuickWindow* first = KestruneApp::settingsWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->title(), "Settings");
    EXPECT_NE(find(first, "ThemedSettingsRoot"), nullptr);
    first->close();
    EXPECT_FALSE(first->isVisible());
    KestruneApp::openSettingsWindow();
    EXPECT_EQ(KestruneApp::settingsWindow(), first);
    EXPECT_TRUE(first->isVisible());
    first->close();
}

TEST(ApplicationWindows, AppearanceModeDecidesTheColoursOfOpenWindows) {
    testing::shellApp();
    auto& model = KestruneApp::themeModel();
    KestruneApp::openSettingsWindow();
    QQuickWindow* w = KestruneApp::settingsWindow();
    ASSERT_NE(w, nullptr);
    QQuickItem* root = find(w, "ThemedSettingsRoot");
    ASSERT_NE(root, nullptr);

    auto rootColor = [&] { return root->property("color").value<QColor>(); };
    auto expected = [&](bool dark) { return themeColor(model.themePair().resolved(dark).palette.backdrop); };

    model.setAppearanceMode(AppearanceMode::dark);
    EXPECT_EQ(rootColor(), expected(true));
    EXPECT_EQ(w->color(), expected(true));

    // "light" stays light whatever the system uses.
    model.setAppearanceMode(AppearanceMode::light);
    model.setSystemIsDark(true);
    EXPECT_EQ(rootColor(), expected(false));

    // "system" follows the system.
    model.setAppearanceMode(AppearanceMode::system);
    model.setSystemIsDark(false);
    EXPECT_EQ(rootColor(), expected(false));
    model.setSystemIsDark(true);
    EXPECT_EQ(rootColor(), expected(true));
    w->close();
}

}  // namespace
}  // namespace kestrune
