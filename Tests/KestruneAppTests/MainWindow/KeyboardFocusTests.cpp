// Where typed keys go after the user changes what is shown: the selected pane's terminal takes the
// keyboard after a tab or workspace switch (by key and by click) and after a jump from the
// attention roster or the notch.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include "../Panes/PanesTestSupport.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Platform/AppCommands.h"
#include "Shell/KestruneApp.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

using testing::pumpUntil;

AgentPane shellPane(const std::string& id, AgentPane::Kind kind = AgentPane::Kind::terminal) {
    AgentPane p;
    p.id = id;
    p.kind = kind;
    p.name = id;
    p.autoStart = true;
    return AgentPane::make(p);
}

// Workspace "one" with tabs t1 (shell a1) and t2 (agent a2); workspace "two" with tab t3 (shell b1).
WorkspaceState twoWorkspaces() {
    using T = WorkspaceSpace::Tint;
    WorkspaceState s;
    s.spaces.push_back(WorkspaceSpace::make(
        "one", "one", "", T::yellow, std::nullopt, std::nullopt, false, std::nullopt, {},
        {WorkspaceTab::make("t1", "first", {shellPane("a1")}, std::string("a1")),
         WorkspaceTab::make("t2", "second", {shellPane("a2", AgentPane::Kind::claude)}, std::string("a2"))},
        std::string("t1")));
    s.spaces.push_back(WorkspaceSpace::make("two", "two", "", T::green, std::nullopt, std::nullopt, false,
                                            std::nullopt, {},
                                            {WorkspaceTab::make("t3", "third", {shellPane("b1")}, std::string("b1"))},
                                            std::string("t3")));
    s.selectedSpaceID = "one";
    return s;
}

QQuickItem* findNamed(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name && item->isVisible()) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findNamed(child, name)) return found;
    return nullptr;
}

std::vector<QQuickItem*> allNamed(QQuickItem* item, const QString& name) {
    std::vector<QQuickItem*> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
        if (i->objectName() == name && i->isVisible()) out.push_back(i);
        for (QQuickItem* c : i->childItems()) walk(c);
    };
    if (item) walk(item);
    return out;
}

class KeyboardFocusTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        UserDefaults::standard().remove("workspace-state");
        // The agent: says it is ready, then echoes what it is told, as a prompt waiting for an answer.
        testing::writeFile(paths::home() / ".zshrc", "");
        auto bin = testing::makeTempDir("focusbin");
        testing::writeFile(bin / "claude", "#!/bin/sh\necho 'agent ready'\nexec cat\n", true);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        testing::setLoginPATH(bin.string() + ":" + savedPath);
    }
    void TearDown() override {
        // The app keeps its main window after a close; this one must not outlive the test, or its
        // controller answers the next test's window commands too.
        if (view) view->close();
        delete view;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        LocalDaemonTest::TearDown();
        testing::setLoginPATH(savedPath);
    }

    TerminalHost* host(const std::string& id) { return window->hosts().existingHost(QString::fromStdString(id)); }

    // The application's main window over the state, as a user gets it.
    void open(WorkspaceState state) {
        KestruneApp::installMenu();
        KestruneApp::openMainWindow(std::move(state), true);
        view = KestruneApp::window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        window = view->findChild<WindowModel*>();
        ASSERT_NE(window, nullptr);
    }

    // Waits until the pane's shell runs and shows its prompt.
    void waitForShell(const std::string& id) {
        ASSERT_TRUE(pumpUntil([&] { return host(id) && host(id)->status().isRunning(); })) << id;
        ASSERT_TRUE(pumpUntil([&] {
            return screenShows(*host(id), "$") || screenShows(*host(id), "#") || screenShows(*host(id), "agent ready");
        })) << id;
    }

    // Types a word into the window as the keyboard does; it must show in `paneID`'s terminal only.
    void typeReaches(const std::string& word, const std::string& paneID) {
        QTest::qWait(100);  // what a user's hand takes at least
        for (char c : word) QTest::keyClick(view, c);
        EXPECT_TRUE(pumpUntil([&] { return screenShows(*host(paneID), word); }, std::chrono::seconds(5)))
            << word << " did not reach " << paneID << "; focus is on "
            << (view->activeFocusItem() ? view->activeFocusItem()->metaObject()->className() : "nothing");
        for (const char* other : {"a1", "a2", "b1"})
            if (other != paneID && host(other)) {
                EXPECT_FALSE(screenShows(*host(other), word)) << word << " in " << other;
            }
    }

    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view, Qt::LeftButton, {}, centre.toPoint());
    }

    std::string savedPath;
    WindowModel* window = nullptr;
    QQuickWindow* view = nullptr;
};

TEST_F(KeyboardFocusTest, TheSelectedPaneTakesTheKeysAfterEverySwitch) {
    open(twoWorkspaces());
    waitForShell("a1");
    typeReaches("xfirst", "a1");

    // Next tab by its key: Super+Shift+] (X reports the shifted bracket as a brace).
    QTest::sendKeyEvent(QTest::Click, view, Qt::Key_BraceRight, QStringLiteral("}"),
                        Qt::MetaModifier | Qt::ShiftModifier);
    ASSERT_EQ(window->selectedTabID(), "t2");
    waitForShell("a2");
    typeReaches("xsecond", "a2");

    // Back to the first tab by a click on its pill.
    click(findNamed(view->contentItem(), "TabHitTarget_t1"));
    ASSERT_EQ(window->selectedTabID(), "t1");
    typeReaches("xback", "a1");

    // The next workspace by its key: Super+Ctrl+].
    QTest::keyClick(view, Qt::Key_BracketRight, Qt::MetaModifier | Qt::ControlModifier);
    ASSERT_EQ(window->selectedWorkspaceID(), "two");
    waitForShell("b1");
    typeReaches("xother", "b1");

    // A new tab (Ctrl+Shift+T: KDE Plasma takes Super+T) shows the launch deck; the previous tab
    // by its key has the keys again.
    QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(window->selectedTabID(), "t3");
    QTest::qWait(200);
    QTest::sendKeyEvent(QTest::Click, view, Qt::Key_BraceLeft, QStringLiteral("{"), Qt::MetaModifier | Qt::ShiftModifier);
    ASSERT_EQ(window->selectedTabID(), "t3");
    typeReaches("xdeck", "b1");

    // The first workspace again by a click on its row in the sidebar.
    auto rows = allNamed(view->contentItem(), "SpaceRow");
    ASSERT_EQ(rows.size(), 2u);
    click(rows[0]);
    ASSERT_EQ(window->selectedWorkspaceID(), "one");
    typeReaches("xrow", "a1");

    // A blocked agent in the other tab: its roster row jumps there, and the answer goes to it.
    window->change([](WorkspaceState& s) { s.updateAgentPaneStatus("a2", AgentPane::Status::blocked); });
    QQuickItem* rosterRow = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (rosterRow = findNamed(view->contentItem(), "AttentionRosterRow:a2")); },
                          std::chrono::seconds(5)));
    QTest::qWait(400);  // the roster's rows slide into place
    click(rosterRow);
    ASSERT_EQ(window->selectedTabID(), "t2");
    typeReaches("xroster", "a2");

    // A row of the notch asks the window to jump, in another workspace.
    Q_EMIT AppCommands::shared().jumpToPane(QStringLiteral("b1"));
    ASSERT_TRUE(pumpUntil([&] { return window->selectedWorkspaceID() == "two"; }, std::chrono::seconds(3)));
    typeReaches("xnotch", "b1");
}

TEST_F(KeyboardFocusTest, ChangedBindingsAndProfileShortcutsWorkAtOnce) {
    open(twoWorkspaces());
    waitForShell("a1");
    ThemeModel& theme = window->theme();
    // As the settings page stores them: new tab on Ctrl+Shift+Y, the claude profile on Ctrl+Shift+J.
    KeyBindingPreferences keys = theme.keyBindings();
    keys.setShortcut("ctrl+shift+y", KeyBindingAction::newTab);
    theme.setKeyBindings(keys);
    theme.updateLaunchProfile("claude", [](AgentLaunchProfile& p) { p.shortcut = "ctrl+shift+j"; });

    const size_t tabs = window->state().spaces.front().tabs.size();
    QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(pumpUntil([&] { return window->state().spaces.front().tabs.size() == tabs + 1; }, std::chrono::seconds(3)))
        << "the new binding opened no tab";
    EXPECT_FALSE(screenShows(*host("a1"), "^Y"));

    auto claudePanes = [&] {
        size_t n = 0;
        for (const auto& tab : window->state().spaces.front().tabs)
            for (const auto& pane : tab.panes) n += pane.kind == AgentPane::Kind::claude;
        return n;
    };
    const size_t before = claudePanes();
    QTest::keyClick(view, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(pumpUntil([&] { return claudePanes() == before + 1; }, std::chrono::seconds(3)))
        << "the profile's new shortcut launched nothing";
}

// Alt+1…9 are the program's in a focused terminal (readline's digit argument, irssi's and
// weechat's window keys): the bytes reach the pane's PTY and no workspace changes. The workspace
// digits are Ctrl+Alt+1…9 and reach no program.
TEST_F(KeyboardFocusTest, AltDigitsReachTheFocusedTerminalAndCtrlAltDigitsSelectWorkspaces) {
    open(twoWorkspaces());
    waitForShell("a1");
    // Typed once the pane's terminal holds the keyboard, as the user sees its cursor.
    ASSERT_TRUE(pumpUntil([&] { return host("a1")->terminalView()->hasActiveFocus(); }, std::chrono::seconds(10)))
        << (view->activeFocusItem() ? view->activeFocusItem()->metaObject()->className() : "nothing");
    // The program in the pane writes each byte it reads in hexadecimal; the keys are pressed once
    // it reads (the shell's line editor would take them before).
    for (char c : std::string("echo RE''ADY; od -An -tx1")) QTest::keyClick(view, c);
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return screenShows(*host("a1"), "READY"); }, std::chrono::seconds(20)));
    for (Qt::Key digit : {Qt::Key_1, Qt::Key_5, Qt::Key_9}) QTest::keyClick(view, digit, Qt::AltModifier);
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(pumpUntil([&] { return screenShows(*host("a1"), "1b 31 1b 35 1b 39 0a"); }, std::chrono::seconds(20)))
        << "Alt+1, Alt+5 and Alt+9 did not reach the terminal as ESC 1, ESC 5, ESC 9:\n" << host("a1")->readScreen(100);
    EXPECT_EQ(window->selectedWorkspaceID(), "one");

    QTest::keyClick(view, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(pumpUntil([&] { return window->selectedWorkspaceID() == "two"; }, std::chrono::seconds(3)));
    waitForShell("b1");
    QTest::keyClick(view, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(pumpUntil([&] { return window->selectedWorkspaceID() == "one"; }, std::chrono::seconds(3)));
    typeReaches("xdigits", "a1");
}

}  // namespace
}  // namespace kestrune
