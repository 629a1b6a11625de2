#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <atomic>
#include <memory>

#include "SelfTests/MenuSelfTest.h"
#include "Shell/AppDelegate.h"
#include "Shell/AppMenu.h"
#include "Shell/AppNotifications.h"
#include "Shell/KestruneApp.h"
#include "ShellTestApp.h"

namespace kestrune {
namespace {

std::vector<QObject*> list(QObject* object, const char* property) {
    std::vector<QObject*> out;
    QQmlListReference ref(object, property);
    for (qsizetype i = 0; i < ref.count(); ++i) out.push_back(ref.at(i));
    return out;
}

QObject* menu(QObject* bar, const QString& title) {
    for (auto* m : list(bar, "menus"))
        if (m->property("title").toString() == title) return m;
    return nullptr;
}

QObject* item(QObject* bar, const QString& menuTitle, const QString& title) {
    if (auto* m = menu(bar, menuTitle))
        for (auto* o : list(m, "contentData"))
            if (o->property("text").toString() == title) return o;
    return nullptr;
}

// The application-wide key of an action.
QObject* shortcut(QObject* bar, const QString& action) {
    for (auto* child : bar->children())
        if (child->property("command").toString() == action && child->property("sequence").isValid()) return child;
    return nullptr;
}

// A main window of its own (no processes) and its menu bar.
QObject* freshMenuBar() {
    KestruneApp::installMenu();
    KestruneApp::openMainWindow(WorkspaceState::preview(), false);
    return KestruneApp::mainMenu();
}

TEST(AppMenu, EditMenuFaultsAreCaughtRowByRow) {
    testing::shellApp();
    struct Case {
        std::function<void(QObject*)> damage;
        std::string expected;
    } cases[] = {
        {[](QObject*) {}, ""},
        {[](QObject* b) { item(b, "Edit", "Cut")->setProperty("targetsDelegate", true); },
         "menu self-test failed: Cut not wired to first-responder cut:\n"},
        {[](QObject* b) { item(b, "Edit", "Copy")->setProperty("shortcut", "Meta+Shift+C"); },
         "menu self-test failed: Copy key equivalent wrong: Meta+Shift+C\n"},
        {[](QObject* b) { item(b, "Edit", "Paste")->setProperty("shortcut", "Meta+Alt+V"); },
         "menu self-test failed: Paste key equivalent wrong: Meta+Alt+V\n"},
        {[](QObject* b) { shortcut(b, "copy:")->setProperty("sequence", "Meta+Shift+C"); },
         "menu self-test failed: Copy key equivalent not bound: Meta+C\n"},
        {[](QObject* b) { item(b, "Edit", "Select All")->setProperty("text", "Select Everything"); },
         "menu self-test failed: Edit menu missing Select All\n"},
        {[](QObject* b) { menu(b, "Edit")->setProperty("title", "Editing"); },
         "menu self-test failed: no Edit menu — ⌘C/⌘V dead app-wide\n"},
    };
    for (const auto& c : cases) {
        QObject* bar = freshMenuBar();
        ASSERT_NE(bar, nullptr);
        c.damage(bar);
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        int status = MenuSelfTest::check(bar);
        auto err = ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.expected.empty() ? 0 : 1);
        EXPECT_EQ(err, c.expected);
    }
    KestruneApp::window()->close();
}

TEST(AppMenu, ItemsReachTheFocusedFieldOrTheDelegate) {
    testing::shellApp();
    QObject* bar = freshMenuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(item(bar, "Dranvel", "Quit Dranvel")->property("shortcut").toString(), "Meta+Q");
    EXPECT_EQ(item(bar, "Dranvel", "Quit and Stop All Agents")->property("shortcut").toString(), "Meta+Alt+Q");
    EXPECT_EQ(item(bar, "Dranvel", "Toggle Right Sidebar")->property("shortcut").toString(), "Meta+Alt+\\");
    EXPECT_TRUE(item(bar, "Help", "What's New")->property("shortcut").toString().isEmpty());
    KestruneApp::window()->close();

    // A focused text field in any window takes the editing commands.
    QQmlComponent component(&KestruneApp::qmlEngine());
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        Window { width: 200; height: 60; visible: true
            TextField { objectName: "field"; text: "hello"; focus: true } })", QUrl());
    std::unique_ptr<QObject> window(component.create());
    auto* w = qobject_cast<QQuickWindow*>(window.get());
    ASSERT_NE(w, nullptr) << component.errorString().toStdString();
    w->requestActivate();
    auto* field = w->findChild<QQuickItem*>("field");
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus();
    ASSERT_TRUE(testing::pumpUntil([&] { return QGuiApplication::focusObject() == field; }));
    KestruneApp::menuModel()->trigger("selectAll:");
    EXPECT_EQ(field->property("selectedText").toString(), "hello");

    QSignalSpy posted(&AppNotifications::shared(), &AppNotifications::posted);
    KestruneApp::menuModel()->trigger("newTask:");
    KestruneApp::menuModel()->trigger("toggleRightSidebar:");
    ASSERT_EQ(posted.count(), 2);
    EXPECT_EQ(posted.at(0).at(0).toString(), "kestruneNewTask");
    EXPECT_EQ(posted.at(1).at(0).toString(), "kestruneToggleRightSidebar");
    // Without an updater the check does nothing.
    KestruneApp::menuModel()->trigger("checkForUpdates:");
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

// "Quit and Stop All Agents" stops the daemon on the pool while the window keeps running.
TEST(AppDelegate, StopAllRunsOffTheWindowThreadThenQuits) {
    testing::shellApp();
    AppDelegate delegate;
    std::atomic<bool> stopped{false};
    std::atomic<bool> onWindowThread{true};
    delegate.stopAllAgentsAndDaemon = [&] {
        onWindowThread = QThread::currentThread() == qApp->thread();
        QThread::msleep(100);
        stopped = true;
    };
    delegate.quitAndStopAllAgents();
    EXPECT_FALSE(stopped);  // returned at once
    ASSERT_TRUE(testing::pumpUntil([&] { return stopped.load(); }));
    EXPECT_FALSE(onWindowThread);
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace kestrune
