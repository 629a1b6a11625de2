#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include "../Panes/PanesTestSupport.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"

#include "SelfTests/MenuSelfTest.h"
#include "Shell/AppDelegate.h"
#include "Shell/AppMenu.h"
#include "Platform/AppCommands.h"
#include "Shell/KestruneApp.h"
#include "Themes/DesktopShortcuts.h"
#include "DaemonCleanup.h"
#include "QuickTestItems.h"
#include "ShellTestApp.h"
#include "Voice/VoiceInput.h"

namespace kestrune {
namespace {

// The commands asked while it lives, by name in order, and the panes jumped to.
struct CommandLog {
    std::vector<QString> names;
    std::vector<QString> panes;
    std::vector<QMetaObject::Connection> connections;
    CommandLog() {
        auto& c = AppCommands::shared();
        auto note = [this](const char* name) { return [this, name] { names.push_back(name); }; };
        connections = {
            QObject::connect(&c, &AppCommands::newTask, note("newTask")),
            QObject::connect(&c, &AppCommands::openPalette, note("openPalette")),
            QObject::connect(&c, &AppCommands::jumpToBlocked, note("jumpToBlocked")),
            QObject::connect(&c, &AppCommands::toggleSidebar, note("toggleSidebar")),
            QObject::connect(&c, &AppCommands::toggleRightSidebar, note("toggleRightSidebar")),
            QObject::connect(&c, &AppCommands::openWorkflows, note("openWorkflows")),
            QObject::connect(&c, &AppCommands::jumpToPane, [this](const QString& paneID) {
                names.push_back("jumpToPane");
                panes.push_back(paneID);
            }),
        };
    }
    ~CommandLog() {
        for (const auto& c : connections) QObject::disconnect(c);
    }
    int count() const { return int(names.size()); }
    void clear() { names.clear(), panes.clear(); }
};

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
    if (auto* m = menu(bar, menuTitle)) {
        QMetaObject::invokeMethod(m, "fill");  // as opening it does
        for (auto* o : list(m, "contentData"))
            if (o->property("text").toString() == title) return o;
    }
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
         "menu self-test failed: Copy key equivalent not bound: Ctrl+Shift+C\n"},
        {[](QObject* b) { item(b, "Edit", "Select All")->setProperty("text", "Select Everything"); },
         "menu self-test failed: Edit menu missing Select All\n"},
        {[](QObject* b) { menu(b, "Edit")->setProperty("title", "Editing"); },
         "menu self-test failed: no Edit menu — Ctrl+C/Ctrl+V dead app-wide\n"},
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

// A menu's rows are made when it first opens, as the user opens it; its keys work before that.
TEST(AppMenu, AMenuMakesItsRowsWhenFirstOpenedAndItsKeysWorkBefore) {
    testing::shellApp();
    QObject* bar = freshMenuBar();
    ASSERT_NE(bar, nullptr);
    QQuickWindow* w = KestruneApp::window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QObject* edit = menu(bar, "Edit");
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(list(edit, "contentData").empty());
    ASSERT_NE(shortcut(bar, "copy:"), nullptr);
    // The clipboard commands all in one form.
    for (auto [command, keys] : {std::pair{"cut:", "Ctrl+Shift+X"}, std::pair{"copy:", "Ctrl+Shift+C"},
                                 std::pair{"paste:", "Ctrl+Shift+V"}, std::pair{"selectAll:", "Ctrl+Shift+A"}}) {
        ASSERT_NE(shortcut(bar, command), nullptr) << command;
        EXPECT_EQ(shortcut(bar, command)->property("sequence").toString(), keys) << command;
    }

    QQuickItem* title = nullptr;
    for (auto* i : qobject_cast<QQuickItem*>(bar)->findChildren<QQuickItem*>())
        if (i->inherits("QQuickMenuBarItem") && i->property("text").toString() == "Edit") title = i;
    ASSERT_NE(title, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint());
    ASSERT_TRUE(testing::pumpUntil([&] { return edit->property("visible").toBool(); }));
    std::vector<QString> rows;
    for (auto* o : list(edit, "contentData")) rows.push_back(o->property("text").toString());
    EXPECT_EQ(rows, (std::vector<QString>{"Undo", "Redo", "", "Cut", "Copy", "Paste", "Select All"}));
    QMetaObject::invokeMethod(edit, "close");
    w->close();
}

// Escape closes a menu opened with a click and leaves its title unlit, with the pointer still on
// it or gone; the next click on another title opens that menu, and one on the same title its own.
TEST(AppMenu, AfterEscapeTheNextClickOnATitleOpensItsMenu) {
    testing::shellApp();
    QObject* bar = freshMenuBar();
    ASSERT_NE(bar, nullptr);
    QQuickWindow* w = KestruneApp::window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    auto title = [&](const QString& text) -> QQuickItem* {
        for (auto* i : qobject_cast<QQuickItem*>(bar)->findChildren<QQuickItem*>())
            if (i->inherits("QQuickMenuBarItem") && i->property("text").toString() == text) return i;
        return nullptr;
    };
    auto centre = [](QQuickItem* i) { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); };
    auto clickTitle = [&](const QString& text) {
        QQuickItem* t = title(text);
        QTest::mouseMove(w, centre(t));
        QTest::mouseClick(w, Qt::LeftButton, {}, centre(t));
    };
    auto shown = [](QObject* m) { return m->property("visible").toBool(); };
    QObject* edit = menu(bar, "Edit");
    QObject* help = menu(bar, "Help");
    ASSERT_TRUE(edit && help && title("Edit") && title("Help"));
    // Titles follow the pointer as on a desktop with a mouse, whatever the test platform says.
    for (const char* t : {"Kestrune", "Edit", "Help"}) title(t)->setProperty("hoverEnabled", true);
    for (const QString& next : {QString("Help"), QString("Edit")}) {
        SCOPED_TRACE(next.toStdString());
        clickTitle("Edit");
        ASSERT_TRUE(testing::pumpUntil([&] { return shown(edit); }));
        QTest::keyClick(w, Qt::Key_Escape);
        ASSERT_TRUE(testing::pumpUntil([&] { return !shown(edit); }));
        EXPECT_FALSE(title("Edit")->property("highlighted").toBool()) << "the title stays lit";
        QObject* wanted = next == "Help" ? help : edit;
        clickTitle(next);
        EXPECT_TRUE(testing::pumpUntil([&] { return shown(wanted); })) << "the click opened nothing";
        QMetaObject::invokeMethod(wanted, "close");
        ASSERT_TRUE(testing::pumpUntil([&] { return !shown(wanted); }));
        QTest::mouseMove(w, QPoint(w->width() / 2, w->height() / 2));
        testing::pumpUntil([&] { return !title(next)->property("highlighted").toBool(); });
    }
    w->close();
}

TEST(AppMenu, ItemsReachTheFocusedFieldOrTheDelegate) {
    testing::shellApp();
    QObject* bar = freshMenuBar();
    ASSERT_NE(bar, nullptr);
    // KDE Plasma takes Super+Q for its activity switcher.
    EXPECT_EQ(item(bar, "Kestrune", "Quit Kestrune")->property("shortcut").toString(), "Ctrl+Shift+Q");
    EXPECT_EQ(item(bar, "Kestrune", "Quit and Stop All Agents")->property("shortcut").toString(), "Meta+Alt+Q");
    EXPECT_EQ(item(bar, "Kestrune", "Toggle Right Sidebar")->property("shortcut").toString(), "Meta+Alt+\\");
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

    CommandLog posted;
    KestruneApp::menuModel()->trigger("newTask:");
    KestruneApp::menuModel()->trigger("toggleRightSidebar:");
    ASSERT_EQ(posted.count(), 2);
    EXPECT_EQ(posted.names[0], "newTask");
    EXPECT_EQ(posted.names[1], "toggleRightSidebar");
    // Without an updater the check says it cannot check.
    auto keptInform = KestruneApp::delegate().inform;
    bool keptSwitch = KestruneApp::delegate().updatesFromPackageManager;
    KestruneApp::delegate().updatesFromPackageManager = false;
    std::vector<QString> told;
    KestruneApp::delegate().inform = [&](const QString&, const QString& text) { told.push_back(text); };
    KestruneApp::menuModel()->trigger("checkForUpdates:");
    KestruneApp::delegate().inform = keptInform;
    KestruneApp::delegate().updatesFromPackageManager = keptSwitch;
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains("cannot check")) << told[0].toStdString();
}

// A package's build leaves updates to the package manager: the menu item says so and no updater
// is asked, so no feed is read.
TEST(AppDelegate, CheckForUpdatesInAPackageNamesThePackageManager) {
    testing::shellApp();
    QObject* bar = freshMenuBar();
    ASSERT_NE(bar, nullptr);
    QObject* check = item(bar, "Kestrune", "Check for Updates…");
    ASSERT_NE(check, nullptr);
    auto& delegate = KestruneApp::delegate();
    std::vector<QString> shown;
    auto keptInform = delegate.inform;
    bool keptSwitch = delegate.updatesFromPackageManager;
    delegate.inform = [&](const QString& title, const QString& text) { shown.push_back(title + ": " + text); };

    delegate.updatesFromPackageManager = true;
    ASSERT_TRUE(QMetaObject::invokeMethod(check, "triggered"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].indexOf("package manager"), -1) << shown[0].toStdString();
    // Reinstalling the stable build names the package manager's command, not a download.
    delegate.reinstallStableReporting(delegate.inform);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[1].indexOf("sudo apt install --reinstall kestrune"), -1) << shown[1].toStdString();
    shown.pop_back();

    // The self-updating build with no updater says it cannot check, rather than nothing.
    delegate.updatesFromPackageManager = false;
    ASSERT_TRUE(QMetaObject::invokeMethod(check, "triggered"));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[1].indexOf("cannot check"), -1) << shown[1].toStdString();

    delegate.inform = keptInform;
    delegate.updatesFromPackageManager = keptSwitch;
    KestruneApp::window()->close();
}

TEST(AppDelegate, NotificationClickJumpsToItsPaneOnly) {
    testing::shellApp();
    CommandLog posted;
    KestruneApp::delegate().notificationActivated({{"paneID", "p7"}});
    KestruneApp::delegate().notificationActivated({{"paneID", 7}});
    KestruneApp::delegate().notificationActivated({});
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.names[0], "jumpToPane");
    EXPECT_EQ(posted.panes[0], "p7");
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

// "Quit and Stop All Agents" also ends the window's agents on remote hosts: it asks each remote
// daemon to stop them before the local one goes.
TEST(AppDelegate, StopAllEndsTheAgentsOnRemoteHostsToo) {
    testing::shellApp();
    PTYDaemonSupervisor remote((testing::makeTempDir("remote-host") / "rezu.sock").string());
    remote.setCandidateFolders({testing::binDir()});
    ASSERT_TRUE(remote.ensureRunning());
    PTYSpawnParams params;
    params.paneID = "remote-agent";
    params.executable = "/bin/sh";
    params.args = {"-c", "echo ready; exec sleep 120"};
    params.env = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
    params.initialRows = 24;
    params.initialCols = 80;
    ASSERT_TRUE(remote.client()->call<PTYDaemonMethod::spawn>(params));
    auto alive = [&] {
        auto hello = remote.client()->hello();
        if (!hello) return false;
        for (const auto& p : hello->panes)
            if (p.paneID == "remote-agent") return p.running;
        return false;
    };
    TerminalHost host("remote-agent");
    host.setRemoteClient(remote.client());
    host.reattach(std::nullopt);
    ASSERT_TRUE(testing::pumpUntil([&] { return host.status().isRunning(); }));

    AppDelegate delegate;
    std::atomic<bool> stopped{false};
    delegate.stopAllAgentsAndDaemon = [&] { stopped = true; };
    delegate.quitAndStopAllAgents();
    ASSERT_TRUE(testing::pumpUntil([&] { return stopped.load(); }));
    EXPECT_TRUE(testing::pumpUntil([&] { return !alive(); })) << "the remote agent still runs";
    host.teardown();
    testing::stopDaemon(remote);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Every key the menus list, pressed in the main window, does its item's action: the editing keys
// in the focused terminal and text field, the others through the delegate, the quits by quitting.
class MenuKeysTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    void press(const AppMenu::Item& item) {
        QKeySequence keys = AppMenu::keySequence(item);
        QTest::keyClick(window, keys[0].key(), keys[0].keyboardModifiers());
    }
    const AppMenu::Item& itemOf(const char* action) {
        for (const auto& menu : AppMenu::layout())
            for (const auto& i : menu.items)
                if (i.action == action) return i;
        throw std::runtime_error(action);
    }
    QQuickWindow* window = nullptr;
};

using testing::pumpUntil;

TEST_F(MenuKeysTest, EveryListedKeyDoesItsItemsAction) {
    WorkspaceState state = WorkspaceState::preview();
    state.ensureTerminalPaneInSelectedTab(std::nullopt);
    KestruneApp::installMenu();
    KestruneApp::openMainWindow(state, true);
    window = KestruneApp::window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* model = window->findChild<WindowModel*>();
    const std::string paneID = model->shownPaneIDs().at(0);
    TerminalHost* host = model->hosts().existingHost(QString::fromStdString(paneID));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(waitForStatus(*host, TerminalHost::Status::running()));
    ASSERT_TRUE(pumpUntil([&] { return screenShows(*host, "$") || screenShows(*host, "#"); }));  // the prompt
    ASSERT_TRUE(pumpUntil([&] { return qobject_cast<PaneTerminalView*>(window->activeFocusItem()); }));
    std::set<QString> checked;
    auto check = [&](const char* action) { checked.insert(action); return itemOf(action); };

    // The editing keys in the terminal: select all and copy its screen, paste into its program.
    for (char c : std::string("echo menu")) QTest::keyClick(window, c);
    ASSERT_TRUE(waitForScreen(*host, "echo menu"));
    press(check("selectAll:"));
    press(check("copy:"));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("echo menu")) << QGuiApplication::clipboard()->text().toStdString();
    QTest::keyClick(window, Qt::Key_U, Qt::ControlModifier);  // the shell's line kill
    QGuiApplication::clipboard()->setText("echo pasted-$((6*7))");
    press(check("paste:"));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(waitForScreen(*host, "pasted-42")) << host->readScreen(10);
    // Pasted once: the menu's key and the terminal's own Ctrl+Shift+V are one chord, not two pastes.
    EXPECT_FALSE(screenShows(*host, "7))echo")) << host->readScreen(10);

    // Delegate items ask their command; the palette one opens the palette.
    CommandLog posted;
    struct Posting {
        const char* action;
        const char* command;
    } postings[] = {{"newTask:", "newTask"},             {"openPalette:", "openPalette"},
                    {"jumpToBlocked:", "jumpToBlocked"}, {"toggleSidebar:", "toggleSidebar"},
                    {"toggleRightSidebar:", "toggleRightSidebar"}};
    for (const auto& p : postings) {
        posted.clear();
        press(check(p.action));
        ASSERT_EQ(posted.count(), 1) << p.action;
        EXPECT_EQ(posted.names[0], p.command);
        model->setProperty("showPalette", false);
        testing::spin(20);
    }

    // GNOME takes Super+N, Super+V and Super+A first, KDE Plasma Super+Q: the items answer to
    // Ctrl+Shift+N, V, A and Q, and the menus show those; the desktop's chords do nothing here.
    auto* menuBar = KestruneApp::mainMenu();
    const std::tuple<const char*, const char*, const char*> linuxKeys[] = {
        {"Kestrune", "New Task...", "Ctrl+Shift+N"}, {"Edit", "Paste", "Ctrl+Shift+V"}, {"Edit", "Select All", "Ctrl+Shift+A"},
        {"Kestrune", "Quit Kestrune", "Ctrl+Shift+Q"}};
    for (const auto& [menuTitle, title, text] : linuxKeys) {
        QObject* row = item(menuBar, menuTitle, title);
        ASSERT_NE(row, nullptr) << title;
        EXPECT_EQ(row->property("shortcutText").toString(), text) << title;
    }
    posted.clear();
    QTest::keyClick(window, Qt::Key_N, Qt::MetaModifier);
    EXPECT_EQ(posted.count(), 0);

    // Text-field editing: cut, undo and redo in the palette's task field.
    press(itemOf("openPalette:"));
    QQuickItem* field = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* i) -> QQuickItem* {
            if (i->objectName() == "LaunchPaletteTaskField") return i;
            for (QQuickItem* c : i->childItems())
                if (QQuickItem* f = find(c)) return f;
            return nullptr;
        };
        field = find(window->contentItem());
        return field && field->hasActiveFocus();
    })) << (field ? "field without focus" : "no field");
    for (char c : std::string("abc")) QTest::keyClick(window, c);
    press(itemOf("selectAll:"));
    press(check("cut:"));
    EXPECT_EQ(field->property("text").toString(), "");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "abc");
    press(check("undo:"));
    EXPECT_EQ(field->property("text").toString(), "abc");
    press(check("redo:"));
    EXPECT_EQ(field->property("text").toString(), "");
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !model->property("showPalette").toBool(); }));

    press(check("openSettings:"));
    ASSERT_TRUE(pumpUntil([] { return KestruneApp::settingsWindow() && KestruneApp::settingsWindow()->isVisible(); }));
    KestruneApp::settingsWindow()->close();
    window->requestActivate();

    // Workflows and Close pane have keys of their own: each key does its one thing.
    EXPECT_EQ(item(menuBar, "Kestrune", "Workflows")->property("shortcut").toString(), "Meta+Alt+F");
    posted.clear();
    press(check("openWorkflows:"));
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.names[0], "openWorkflows");
    posted.clear();
    QTest::keyClick(window, Qt::Key_W, Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(posted.count(), 0);
    ASSERT_TRUE(pumpUntil([&] { return model->shownPaneIDs().empty() || model->shownPaneIDs()[0] != paneID; }));

    // The workspace digits are Ctrl+Alt+digit, from the terminal too: the desktops take
    // Super+digit, and Alt+digit is the terminal's.
    const std::vector<WorkspaceSpace> spaces = model->state().orderedSpaces();
    ASSERT_GE(spaces.size(), 2u);
    QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(pumpUntil([&] { return model->state().selectedSpaceID == spaces[1].id; }));
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(pumpUntil([&] { return model->state().selectedSpaceID == spaces[0].id; }));

    // A binding the user puts on the item's key takes it: the item lists none while it does.
    KeyBindingPreferences keys = KestruneApp::themeModel().keyBindings();
    KeyBindingPreferences moved = keys;
    moved.setShortcut("cmd+opt+f", KeyBindingAction::newBrowser);
    KestruneApp::themeModel().setKeyBindings(moved);
    EXPECT_EQ(item(menuBar, "Kestrune", "Workflows")->property("shortcut").toString(), "");
    KestruneApp::themeModel().setKeyBindings(keys);
    EXPECT_EQ(item(menuBar, "Kestrune", "Workflows")->property("shortcut").toString(), "Meta+Alt+F");

    // The two quits end the application loop; the second stops the agents first.
    bool stopped = false;
    auto stopAll = KestruneApp::delegate().stopAllAgentsAndDaemon;
    KestruneApp::delegate().stopAllAgentsAndDaemon = [&] { stopped = true; };
    for (const char* quit : {"terminate:", "quitAndStopAllAgents:"}) {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        guard.start(5000);
        QTimer::singleShot(0, window, [&, quit] { press(check(quit)); });
        EXPECT_EQ(QCoreApplication::exec(), 0) << quit;
    }
    EXPECT_TRUE(stopped);
    KestruneApp::delegate().stopAllAgentsAndDaemon = stopAll;

    // No listed key went unchecked.
    for (const auto& menu : AppMenu::layout())
        for (const auto& i : menu.items)
            if (!i.key.isEmpty()) {
                EXPECT_TRUE(checked.count(i.action)) << i.action.toStdString();
            }
    window->close();
}

// The global defaults of GNOME 43 and KDE Plasma 5.27 as the desktops publish them (a fixture of
// ours): the chords no default of Kestrune may answer to, by what each does there.
std::vector<std::pair<KeyBindingStroke, std::string>> desktopDefaults() {
    std::vector<std::pair<KeyBindingStroke, std::string>> out;
    std::istringstream lines(testing::readFile(testing::fixturesDir() / "Keys" / "desktop-global-shortcuts.tsv"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        EXPECT_EQ(fields.size(), 4u) << line;
        if (fields.size() != 4) continue;
        auto chord = DesktopShortcuts::pressedChord(fields[3]);
        EXPECT_TRUE(chord) << line;
        if (chord) out.emplace_back(*chord, fields[0] + " " + fields[1] + ": " + fields[2]);
    }
    return out;
}

// Every chord the desktops take is one the key bindings page names as theirs: recording it is
// refused, and a binding typed onto it is marked.
TEST(AppMenu, EveryDesktopDefaultIsKnownAsTheDesktops) {
    const auto defaults = desktopDefaults();
    ASSERT_GT(defaults.size(), 150u);
    for (const auto& [chord, holder] : defaults) EXPECT_TRUE(chord.heldByDesktop()) << holder << " (" << chord.text() << ")";
}

// Every chord of the default table (the menu's keys, each built-in profile's bindings, the
// workspace digits, push-to-talk) does one thing: no two of them share a chord, and none is one
// a desktop takes first.
TEST(AppMenu, NoTwoDefaultKeysShareAChord) {
    const auto desktop = desktopDefaults();
    for (KeyBindingProfile profile : {KeyBindingProfile::native, KeyBindingProfile::vim, KeyBindingProfile::tmux}) {
        std::vector<std::pair<std::string, KeyBindingShortcut>> table = AppMenu::chords();
        KeyBindingPreferences prefs;
        prefs.profile = profile;
        for (const auto& [action, shortcut] : prefs.resolvedShortcuts()) {
            // The menu's Jump to Blocked Agent is the same command under its own name.
            if (action == KeyBindingAction::focusNextBlocked) continue;
            table.emplace_back(std::string(title(action)), shortcut);
        }
        for (char digit = '1'; digit <= '9'; ++digit)
            table.emplace_back(std::string("workspace ") + digit,
                               KeyBindingShortcut{{KeyBindingStroke::make(std::string(1, digit), {KeyBindingModifiers::command})}});
        table.emplace_back("Push to talk", *KeyBindingShortcut::parse(pushToTalkKey));
        // Compared as the chords they answer to on Linux (the menu's are those already).
        for (auto& entry : table) {
            entry.second = entry.second.linuxChord();
            for (const auto& s : entry.second.strokes)
                for (const auto& [chord, holder] : desktop)
                    EXPECT_NE(s, chord) << rawValue(profile) << ": " << entry.first << " answers to " << s.linuxText()
                                        << ", which " << holder << " takes";
        }
        ASSERT_GT(table.size(), 40u);
        for (size_t i = 0; i < table.size(); ++i)
            for (size_t j = i + 1; j < table.size(); ++j) {
                const auto& a = table[i].second.strokes;
                const auto& b = table[j].second.strokes;
                // A shortcut complete at one stroke would also cut short a chord that begins with it.
                bool clash = a == b || (a.size() == 1 && b.front() == a.front()) || (b.size() == 1 && a.front() == b.front());
                EXPECT_FALSE(clash) << rawValue(profile) << ": " << table[i].first << " and " << table[j].first << " share "
                                    << table[i].second.text();
            }
    }
}

// The settings key typed into a focused terminal opens the settings, as the menu lists it, and
// the shell gets nothing; the command-modifier form works too, and neither lands in the shell.
TEST_F(MenuKeysTest, TheSettingsKeyWinsOverTheFocusedTerminal) {
    WorkspaceState state = WorkspaceState::preview();
    state.ensureTerminalPaneInSelectedTab(std::nullopt);
    KestruneApp::installMenu();
    KestruneApp::openMainWindow(state, true);
    window = KestruneApp::window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* model = window->findChild<WindowModel*>();
    TerminalHost* host = model->hosts().existingHost(QString::fromStdString(model->shownPaneIDs().at(0)));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(waitForStatus(*host, TerminalHost::Status::running()));
    ASSERT_TRUE(pumpUntil([&] { return screenShows(*host, "$") || screenShows(*host, "#"); }));
    ASSERT_TRUE(pumpUntil([&] { return qobject_cast<PaneTerminalView*>(window->activeFocusItem()); }));
    EXPECT_EQ(item(KestruneApp::mainMenu(), "Kestrune", "Settings...")->property("shortcutText").toString(), "Ctrl+,");

    for (char c : std::string("echo keys-$((6*")) QTest::keyClick(window, c);
    struct Key {
        Qt::KeyboardModifiers modifiers;
        const char* name;
    } keys[] = {{Qt::ControlModifier, "Ctrl+,"}, {Qt::MetaModifier, "Super+,"}};
    for (const auto& key : keys) {
        QTest::keyClick(window, Qt::Key_Comma, key.modifiers);
        ASSERT_TRUE(pumpUntil([] { return KestruneApp::settingsWindow() && KestruneApp::settingsWindow()->isVisible(); }))
            << key.name;
        KestruneApp::settingsWindow()->close();
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        ASSERT_TRUE(pumpUntil([&] { return qobject_cast<PaneTerminalView*>(window->activeFocusItem()); }));
    }
    for (char c : std::string("7))")) QTest::keyClick(window, c);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitForScreen(*host, "\nkeys-42")) << host->readScreen(10);
    window->close();
}

// Keys the app keeps from the program in a focused terminal, typed at the windows: Ctrl+, opens
// the settings, which then take every key until closed (none reaches the pane behind them), and
// Ctrl+Shift+A selects the screen. The pane runs `cat -v` on a raw terminal, which shows every
// byte that reaches it; the settings' search field shows what it got.
TEST_F(MenuKeysTest, TheSettingsWindowKeepsItsKeysAndSelectAllStaysTheApps) {
    WorkspaceState state = WorkspaceState::preview();
    state.ensureTerminalPaneInSelectedTab(std::nullopt);
    KestruneApp::installMenu();
    KestruneApp::openMainWindow(state, true);
    window = KestruneApp::window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* model = window->findChild<WindowModel*>();
    TerminalHost* host = model->hosts().existingHost(QString::fromStdString(model->shownPaneIDs().at(0)));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(waitForStatus(*host, TerminalHost::Status::running()));
    ASSERT_TRUE(pumpUntil([&] { return screenShows(*host, "$") || screenShows(*host, "#"); }));
    ASSERT_TRUE(pumpUntil([&] { return qobject_cast<PaneTerminalView*>(window->activeFocusItem()); }));
    for (char c : std::string("stty raw -echo; echo ca''t-ready; cat -v")) QTest::keyClick(window, c);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitForScreen(*host, "cat-ready")) << host->readScreen(10);
    auto typed = [&](QWindow* w, const std::string& text) {
        for (char c : text) QTest::keyClick(w, c);
    };

    typed(window, "[");
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(pumpUntil([] { return KestruneApp::settingsWindow() && KestruneApp::settingsWindow()->isActive(); }));
    QQuickWindow* settings = KestruneApp::settingsWindow();
    typed(settings, "zq");  // no field has the focus yet: kept all the same
    QTest::keyClick(settings, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    testing::click(settings, testing::findVisibleItem(settings->contentItem(), "SettingsSidebarRow_Agents"));
    QQuickItem* search = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (search = testing::findVisibleItem(settings->contentItem(), "SettingsSearchText")); }));
    testing::click(settings, search);
    ASSERT_TRUE(pumpUntil([&] { return search->hasActiveFocus(); }));
    typed(settings, "abc");
    QTest::keyClick(settings, Qt::Key_Return);
    EXPECT_EQ(search->property("text").toString(), "abc");
    QTest::keyClick(settings, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !settings->isVisible(); }));
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(pumpUntil([&] { return qobject_cast<PaneTerminalView*>(window->activeFocusItem()); }));
    typed(window, "]");
    // The line cat shows: the brackets typed around the settings, nothing between them.
    ASSERT_TRUE(waitForScreen(*host, "]")) << host->readScreen(10);
    EXPECT_TRUE(screenShows(*host, "[]")) << host->readScreen(10);

    // Select All in the terminal: the screen is selected and copied, the program gets no ^A.
    QGuiApplication::clipboard()->clear();
    typed(window, "(");
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(pumpUntil([] { return QGuiApplication::clipboard()->text().contains("cat-ready"); }))
        << QGuiApplication::clipboard()->text().toStdString();
    typed(window, ")");
    ASSERT_TRUE(waitForScreen(*host, ")")) << host->readScreen(10);
    EXPECT_TRUE(screenShows(*host, "[]()")) << host->readScreen(10);
    EXPECT_FALSE(screenShows(*host, "^")) << host->readScreen(10);
    window->close();
}

}  // namespace
}  // namespace kestrune
