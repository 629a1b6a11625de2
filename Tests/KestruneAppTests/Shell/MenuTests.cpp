#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

#include "SelfTests/MenuSelfTest.h"
#include "Shell/AppDelegate.h"
#include "Shell/AppMenu.h"
#include "Shell/AppNotifications.h"
#include "Shell/KestruneApp.h"
#include "ShellTestApp.h"

namespace kestrune {
namespace {

QAction* item(QMenuBar* bar, const QString& menu, const QString& title) {
    for (auto* m : bar->actions())
        if (m->menu() && m->menu()->title() == menu)
            for (auto* a : m->menu()->actions())
                if (a->text() == title) return a;
    return nullptr;
}

TEST(AppMenu, EditMenuFaultsAreCaughtRowByRow) {
    testing::shellApp();
    struct Case {
        std::function<void(QMenuBar*)> damage;
        std::string expected;
    } cases[] = {
        {[](QMenuBar*) {}, ""},
        {[](QMenuBar* b) { item(b, "Edit", "Cut")->setProperty(AppMenu::targetProperty, QVariant::fromValue<QObject*>(b)); },
         "menu self-test failed: Cut not wired to first-responder cut:\n"},
        {[](QMenuBar* b) { item(b, "Edit", "Copy")->setShortcut(QKeySequence(Qt::MetaModifier | Qt::ShiftModifier | Qt::Key_C)); },
         "menu self-test failed: Copy key equivalent wrong: Meta+Shift+C\n"},
        {[](QMenuBar* b) { item(b, "Edit", "Paste")->setShortcut(QKeySequence(Qt::MetaModifier | Qt::AltModifier | Qt::Key_V)); },
         "menu self-test failed: Paste key equivalent wrong: Meta+Alt+V\n"},
        {[](QMenuBar* b) { delete item(b, "Edit", "Select All"); },
         "menu self-test failed: Edit menu missing Select All\n"},
        {[](QMenuBar* b) { b->actions().at(1)->menu()->setTitle("Editing"); },
         "menu self-test failed: no Edit menu — ⌘C/⌘V dead app-wide\n"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<QMenuBar> bar(AppMenu::build(&KestruneApp::delegate()));
        c.damage(bar.get());
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        int status = MenuSelfTest::check(bar.get());
        auto err = ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.expected.empty() ? 0 : 1);
        EXPECT_EQ(err, c.expected);
    }
}

TEST(AppMenu, ItemsReachTheFocusedWidgetOrTheDelegate) {
    testing::shellApp();
    std::unique_ptr<QMenuBar> bar(AppMenu::build(&KestruneApp::delegate()));
    QWidget window;
    auto* field = new QLineEdit(&window);
    field->setText("hello");
    window.show();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    testing::pumpUntil([&] { return QApplication::focusWidget() == field; });
    item(bar.get(), "Edit", "Select All")->trigger();
    EXPECT_EQ(field->selectedText(), "hello");

    QSignalSpy posted(&AppNotifications::shared(), &AppNotifications::posted);
    item(bar.get(), "Dranvel", "New Task...")->trigger();
    item(bar.get(), "Dranvel", "Toggle Right Sidebar")->trigger();
    ASSERT_EQ(posted.count(), 2);
    EXPECT_EQ(posted.at(0).at(0).toString(), "kestruneNewTask");
    EXPECT_EQ(posted.at(1).at(0).toString(), "kestruneToggleRightSidebar");
    EXPECT_EQ(item(bar.get(), "Dranvel", "Quit Dranvel")->shortcut(), QKeySequence(Qt::MetaModifier | Qt::Key_Q));
    EXPECT_EQ(item(bar.get(), "Dranvel", "Quit and Stop All Agents")->shortcut(),
              QKeySequence(Qt::MetaModifier | Qt::AltModifier | Qt::Key_Q));
    // Without an updater the check does nothing.
    item(bar.get(), "Dranvel", "Check for Updates…")->trigger();
}

TEST(AppDelegate, NotificationClickJumpsToItsPaneOnly) {
    testing::shellApp();
    QSignalSpy posted(&AppNotifications::shared(), &AppNotifications::posted);
    KestruneApp::delegate().notificationActivated({{"paneID", "p7"}});
    KestruneApp::delegate().notificationActivated({{"paneID", 7}});
    KestruneApp::delegate().notificationActivated({});
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.at(0).at(0).toString(), "kestruneJumpToPane");
    EXPECT_EQ(posted.at(0).at(1).toMap().value("paneID").toString(), "p7");
}

TEST(KestruneAppWindows, SettingsWindowIsCreatedOnceAndReshown) {
    testing::shellApp();
    KestruneApp::openSettingsWindow();
    auto* first = KestruneApp::settingsWindow();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "Settings");
    first->close();
    KestruneApp::openSettingsWindow();
    EXPECT_EQ(KestruneApp::settingsWindow(), first);
    EXPECT_TRUE(first->isVisible());
    first->close();
}

}  // namespace
}  // namespace kestrune
