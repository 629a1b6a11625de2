#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <cstdlib>

#include "../Panes/PanesTestSupport.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/WindowModel.h"
#include "Workspace/AttentionInbox.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Platform/WebEngineStart.h"
#include "MainWindow/WorkspaceSidebarController.h"
#include "Sidebar/RightSidebarController.h"
#include "Shell/AppDelegate.h"
#include "Shell/KestruneApp.h"
#include "Support/UserDefaults.h"
#include "ShowContent.h"
#include "../Shell/QuickTestItems.h"

namespace kestrune {
namespace {

using testing::showContent;

class ContentViewTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
        UserDefaults::standard().remove("workspace-state");
    }
    ThemeModel model{ThemeModel::Values{}, false};
};

// The terminal items the view shows now, in order.
std::vector<PaneTerminalView*> shownTerminals(QQuickItem* root) {
    std::vector<PaneTerminalView*> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (auto* view = qobject_cast<PaneTerminalView*>(item); view && view->isVisible()) out.push_back(view);
        for (auto* child : item->childItems()) walk(child);
    };
    walk(root);
    return out;
}

// The deck's shell chip, as the empty tab shows it.
QQuickItem* shellChip(QQuickItem* root) {
    QQuickItem* found = nullptr;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (!found && item->objectName().startsWith("Chip-") && item->property("label").toString() == "shell") found = item;
        for (auto* child : item->childItems()) walk(child);
    };
    walk(root);
    return found;
}

// An empty tab opens nothing by itself: it shows the launch deck, whose shell chip starts a
// shell that outlives the window.
TEST_F(ContentViewTest, AnEmptyTabShowsTheDeckAndItsShellOutlivesTheWindow) {
    std::string paneID;
    {
        WindowModel view(model, WorkspaceState::preview(), true, true);
        auto shown = showContent(view, {1240, 600});
        EXPECT_TRUE(view.shownPaneIDs().empty());
        QQuickItem* chip = nullptr;
        ASSERT_TRUE(testing::pumpUntil([&] { return (chip = shellChip(shown->rootObject())) != nullptr; }));
        QTest::mouseClick(shown.get(), Qt::LeftButton, {}, chip->mapToScene({chip->width() / 2, chip->height() / 2}).toPoint());
        ASSERT_TRUE(testing::pumpUntil([&] { return view.shownPaneIDs().size() == 1; }));
        paneID = view.shownPaneIDs()[0];
        auto* host = view.hosts().existingHost(QString::fromStdString(paneID));
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(waitForStatus(*host, TerminalHost::Status::running()));
        host->sendText("echo ready-$((40+2))", true);
        ASSERT_TRUE(waitForScreen(*host, "ready-42")) << host->readScreen(20);
        ASSERT_TRUE(WorkspaceStore::hasSavedState(UserDefaults::standard()));
    }
    // The daemon kept the shell; the next window adopts it with its screen.
    ASSERT_TRUE(testing::pumpUntil([&] { return daemonPane(paneID) && daemonPane(paneID)->running; }));
    WorkspaceState saved = WorkspaceStore::load(UserDefaults::standard());
    WindowModel again(model, saved, true, true);
    auto shownAgain = showContent(again, {1240, 600});
    ASSERT_EQ(again.shownPaneIDs(), std::vector<std::string>{paneID});
    auto* host = again.hosts().existingHost(QString::fromStdString(paneID));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(waitForScreen(*host, "ready-42")) << host->readScreen(20);
    EXPECT_TRUE(host->status().isRunning());

    // "Quit and Stop All Agents" takes the daemon and its panes down.
    KestruneApp::delegate().stopAllAgentsAndDaemon();
    EXPECT_FALSE(PTYDaemonSupervisor::shared().client()->hello());
}

TEST_F(ContentViewTest, AWindowThatLaunchesNothingStartsNoProcess) {
    WindowModel view(model, WorkspaceState::preview(), false, false);
    EXPECT_TRUE(view.shownPaneIDs().empty());
    EXPECT_EQ(view.hosts().count(), 0u);
    EXPECT_FALSE(WorkspaceStore::hasSavedState(UserDefaults::standard()));
}

// Switching tabs and workspaces swaps the panes shown, never the terminals of panes that stay.
TEST_F(ContentViewTest, SwitchingTabsAndWorkspacesKeepsEveryTerminalAndHost) {
    WindowModel window(model, WorkspaceState::preview(), true, false);
    QString firstTab = window.selectedTabID(), firstSpace = window.selectedWorkspaceID();
    window.addTerminalPane();
    QString second = window.addTerminalPane();
    auto shown = showContent(window, {1240, 600});
    QQuickView& view = *shown;

    ASSERT_EQ(window.shownPaneIDs().size(), 2u);
    std::vector<TerminalHost*> hosts;
    for (const auto& id : window.shownPaneIDs()) hosts.push_back(window.hosts().existingHost(QString::fromStdString(id)));
    for (auto* host : hosts) ASSERT_TRUE(waitForStatus(*host, TerminalHost::Status::running()));
    hosts[1]->sendText("echo second-$((1+1))", true);
    ASSERT_TRUE(waitForScreen(*hosts[1], "second-2"));
    auto before = shownTerminals(view.rootObject());
    ASSERT_EQ(before, (std::vector<PaneTerminalView*>{hosts[0]->terminalView(), hosts[1]->terminalView()}));
    EXPECT_GT(before[0]->width(), 300);  // side by side, sharing the row beside the 240-point sidebar
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view.grabWindow().save(QString(dir) + "/content-view.png");

    // Another tab, then another workspace, then back.
    QString otherTab = window.addTab("Other");
    EXPECT_EQ(window.selectedTabID(), otherTab);
    ASSERT_TRUE(testing::pumpUntil([&] { return shownTerminals(view.rootObject()).empty(); }));
    EXPECT_EQ(window.hosts().count(), 2u);  // hidden panes keep their hosts
    std::string otherSpace;
    for (const auto& s : window.state().spaces)
        if (QString::fromStdString(s.id) != firstSpace) otherSpace = s.id;
    ASSERT_FALSE(otherSpace.empty()) << "the preview state has more than one workspace";
    window.selectWorkspace(QString::fromStdString(otherSpace));
    EXPECT_EQ(window.selectedWorkspaceID().toStdString(), otherSpace);
    window.selectWorkspace(firstSpace);
    window.selectTab(firstTab);
    ASSERT_TRUE(testing::pumpUntil([&] { return shownTerminals(view.rootObject()).size() == 2; }));

    EXPECT_EQ(shownTerminals(view.rootObject()), before);
    for (size_t i = 0; i < hosts.size(); ++i) {
        EXPECT_EQ(window.hosts().existingHost(QString::fromStdString(window.shownPaneIDs()[i])), hosts[i]);
        EXPECT_TRUE(hosts[i]->status().isRunning());
    }
    EXPECT_TRUE(screenShows(*hosts[1], "second-2"));  // the same screen, never replayed into a new item

    // A pane that closes takes its host down; the other keeps its item.
    window.closePane(QString::fromStdString(window.shownPaneIDs()[1]));
    ASSERT_TRUE(testing::pumpUntil([&] { return shownTerminals(view.rootObject()).size() == 1; }));
    EXPECT_EQ(shownTerminals(view.rootObject())[0], before[0]);
    EXPECT_TRUE(testing::pumpUntil([&] { return window.hosts().count() == 1u; }));
    EXPECT_EQ(window.hosts().existingHost(second), nullptr);
}

// A window that starts with the right sidebar collapsed builds none of its content: the graph's
// page, and with it the web engine, waits until the user opens the sidebar; closed again, the
// sidebar keeps what it built.
TEST_F(ContentViewTest, ACollapsedRightSidebarBuildsItsContentWhenFirstOpened) {
    UserDefaults::standard().remove("Kestrune.rightSidebarCollapsed");
    UserDefaults::standard().remove(RightSidebarController::tabKey);
    WindowModel view(model, WorkspaceState::preview(), false, false);
    auto shown = showContent(view, {1240, 600});
    QQuickItem* root = shown->rootObject();
    ASSERT_NE(testing::findItem(root, "RightSidebarContent"), nullptr);
    EXPECT_EQ(testing::findItem(root, "GraphTabContent"), nullptr);
    EXPECT_FALSE(platform::webEngineStarted());

    QQuickItem* toggle = testing::findVisibleItem(root, "ToggleRightSidebarButton");
    ASSERT_NE(toggle, nullptr);
    testing::click(*shown, toggle);
    ASSERT_TRUE(testing::pumpUntil([&] { return testing::findVisibleItem(root, "GraphTabContent") != nullptr; }));
    EXPECT_TRUE(platform::webEngineStarted());
    QQuickItem* built = testing::findItem(root, "GraphTabContent");

    testing::click(*shown, toggle);
    ASSERT_TRUE(testing::pumpUntil([&] { return view.rightSidebarCollapsed(); }));
    testing::click(*shown, toggle);
    ASSERT_TRUE(testing::pumpUntil([&] { return testing::findVisibleItem(root, "GraphTabContent") != nullptr; }));
    EXPECT_EQ(testing::findItem(root, "GraphTabContent"), built);
}

// A window made narrow first hides the right sidebar, then folds the left one to its rail,
// before the panes fall under a usable width; wide again, both come back as they were chosen.
TEST_F(ContentViewTest, InANarrowWindowTheSidebarsGiveWayToThePanes) {
    UserDefaults::standard().remove(WorkspaceSidebarController::collapsedKey);
    WindowModel view(model, WorkspaceState::preview(), false, false);
    view.setRightSidebarCollapsed(false);
    auto shown = showContent(view, {1240, 640});
    QQuickItem* root = shown->rootObject();
    QQuickItem* panes = testing::findItem(root, "MainPanelView");
    QQuickItem* right = testing::findItem(root, "RightSidebarView");
    ASSERT_TRUE(panes && right);
    // The rail is made the first time it shows.
    EXPECT_EQ(testing::findItem(root, "WorkspaceBarCollapsed"), nullptr);
    auto isShown = [&](const char* name) {
        QQuickItem* item = testing::findItem(root, name);
        return item && item->isVisible();
    };
    struct Case {
        int width;
        bool rightShown, listShown;
    } cases[] = {{1240, true, true}, {900, true, true}, {640, false, true}, {520, false, false}, {1240, true, true}};
    for (const auto& c : cases) {
        shown->resize(c.width, 640);
        ASSERT_TRUE(testing::pumpUntil([&] { return right->isVisible() == c.rightShown && isShown("WorkspaceBarExpanded") == c.listShown; }))
            << c.width << ": right " << right->isVisible() << ", list " << isShown("WorkspaceBarExpanded");
        EXPECT_NE(isShown("WorkspaceBarCollapsed"), c.listShown) << c.width;
        EXPECT_TRUE(testing::pumpUntil([&] { return panes->width() >= 360; })) << c.width << ": panes " << panes->width();
    }
    // What the user chose is kept: nothing was collapsed for them.
    EXPECT_FALSE(view.rightSidebarCollapsed());
    EXPECT_FALSE(UserDefaults::standard().boolean(WorkspaceSidebarController::collapsedKey).value_or(false));
}

// Narrowed and widened again at once, while the workspace list folds to its rail and opens: every
// attention row is drawn whole once the window stands.
TEST_F(ContentViewTest, AttentionRowsAreDrawnWholeAfterTheWindowNarrowsAndWidens) {
    UserDefaults::standard().remove(WorkspaceSidebarController::collapsedKey);
    WorkspaceState state = WorkspaceState::preview();
    using K = AgentPane::Kind;
    const std::string asking = state.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("asking"));
    const std::string finished = state.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::string("finished"));
    state.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Shell"));
    state.updateAgentPaneStatus(asking, AgentPane::Status::blocked);
    state.updateAgentPaneStatus(finished, AgentPane::Status::done);
    WindowModel view(model, state, false, false);
    auto shown = showContent(view, {1240, 640});
    QQuickItem* root = shown->rootObject();
    ASSERT_TRUE(testing::pumpUntil([&] {
        QQuickItem* count = testing::findItem(root, "AttentionRosterCount");
        return count && count->property("text").toInt() > 0;
    })) << "no agent waits";
    for (int width : {520, 1240, 520, 900, 480, 1240}) {
        shown->resize(width, 640);
        QCoreApplication::processEvents();
    }
    const auto rowsDrawn = [&] {
        std::vector<QQuickItem*> rows;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName().startsWith("AttentionRosterRow:")) rows.push_back(item);
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(root);
        if (rows.empty()) return false;
        for (QQuickItem* row : rows)
            if (!row->isVisible() || row->opacity() < 0.99 || row->height() < 10 || row->width() < 100) return false;
        return true;
    };
    EXPECT_TRUE(testing::pumpUntil(rowsDrawn));
}

// Where the row's regions are drawn, in the window: the sidebar, the panes, the right sidebar's
// handle and panel (empty when hidden).
struct RowGeometry {
    QRectF left, panes, handle, right;
    bool operator==(const RowGeometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const RowGeometry& g) {
    auto rect = [&](const char* name, const QRectF& r) {
        out << name << " " << r.x() << "+" << r.width() << " ";
    };
    rect("left", g.left);
    rect("panes", g.panes);
    rect("handle", g.handle);
    rect("right", g.right);
    return out;
}

RowGeometry rowGeometry(QQuickItem* root) {
    auto frame = [&](const char* name) {
        QQuickItem* item = testing::findItem(root, name);
        if (!item || !item->isVisible()) return QRectF();
        return QRectF(item->mapToScene(QPointF(0, 0)), item->size());
    };
    return {frame("WorkspaceBarView"), frame("MainPanelView"), frame("SidebarResizeHandle"), frame("RightSidebarView")};
}

// Dragged narrow and wide again, the window lays its row out as a window opened at each width
// does: the right sidebar's panel at the right edge, beside its handle, never left where it was.
TEST_F(ContentViewTest, AfterANarrowWindowTheRowIsLaidOutAsAtAFirstStart) {
    UserDefaults::standard().remove(WorkspaceSidebarController::collapsedKey);
    WindowModel view(model, WorkspaceState::preview(), false, false);
    view.setRightSidebarCollapsed(false);
    auto shown = showContent(view, {1280, 640});
    QQuickItem* root = shown->rootObject();
    // A frame drawn after the resize: its layouts have been polished.
    auto drawn = [](QQuickWindow& window) {
        QSignalSpy frame(&window, &QQuickWindow::frameSwapped);
        window.update();
        return frame.wait(10000);
    };
    std::vector<int> sweep;
    for (int w = 1280; w >= 600; w -= 40) sweep.push_back(w);
    for (int w = 640; w <= 1280; w += 40) sweep.push_back(w);
    for (int w : sweep) {
        shown->resize(w, 640);
        ASSERT_TRUE(drawn(*shown)) << w;
        if (w % 160 != 0) continue;
        ASSERT_EQ(root->width(), w);
        RowGeometry after = rowGeometry(root);
        auto fresh = showContent(view, {w, 640});
        ASSERT_TRUE(drawn(*fresh)) << w;
        RowGeometry first = rowGeometry(fresh->rootObject());
        EXPECT_EQ(after, first) << "at " << w;
        if (!after.right.isEmpty()) {
            EXPECT_EQ(after.right.right(), w) << after;
            EXPECT_EQ(after.handle.right(), after.right.left()) << after;
            EXPECT_EQ(after.panes.right(), after.handle.left()) << after;
        }
    }
    // A window that opens narrow and is then widened ends as one opened wide.
    auto narrow = showContent(view, {640, 640});
    ASSERT_TRUE(drawn(*narrow));
    EXPECT_TRUE(rowGeometry(narrow->rootObject()).right.isEmpty());
    narrow->resize(1280, 640);
    ASSERT_TRUE(drawn(*narrow));
    EXPECT_EQ(rowGeometry(narrow->rootObject()), rowGeometry(root));
    EXPECT_EQ(rowGeometry(root).right, QRectF(1280 - 320, rowGeometry(root).right.y(), 320, rowGeometry(root).right.height()));
}

// Splits stop where a pane would get too small to work in: the split is refused with a message and
// every pane keeps a usable size.
TEST_F(ContentViewTest, ASplitThatWouldSqueezePanesIsRefusedWithAMessage) {
    UserDefaults::standard().setBool("Kestrune.rightSidebarCollapsed", true);
    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("room").string());
    s.addAgentPane(AgentPane::Kind::terminal, false, std::nullopt, std::nullopt, std::string("first"));
    WindowModel view(model, s, false, false);
    auto shown = showContent(view, {1100, 640}, true);
    QQuickItem* root = shown->rootObject();
    auto paneCount = [&] { return view.state().selectedTab()->panes.size(); };
    QQuickItem* alert = nullptr;
    for (int i = 0; i < 8 && !alert; ++i) {
        const size_t before = paneCount();
        // The split button of a pane's header, shown once the pane has been clicked into.
        QQuickItem* split = nullptr;
        QQuickItem* slot = testing::findVisibleItem(root, "PaneSlot");
        ASSERT_NE(slot, nullptr);
        testing::click(*shown, slot);
        ASSERT_TRUE(testing::pumpUntil([&] { return (split = testing::findVisibleItem(root, "Split-horizontal")) != nullptr; }));
        testing::click(*shown, split);
        ASSERT_TRUE(testing::pumpUntil([&] {
            alert = testing::findVisibleItem(shown->contentItem(), "PanelAlertMessage");
            return alert || paneCount() == before + 1;
        })) << "split " << i;
    }
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->property("text").toString().startsWith("There is no room for another pane in this tab"));
    EXPECT_GE(paneCount(), 2u);
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == "PaneSlot" && item->isVisible()) {
            EXPECT_GE(item->width(), 240) << "a squeezed pane";
        }
        for (auto* child : item->childItems()) walk(child);
    };
    walk(root);
}

// A launch into a tab without room for another pane opens in a tab of its own: the panes already
// there keep their size.
TEST_F(ContentViewTest, ALaunchIntoATabWithoutRoomOpensInANewTab) {
    UserDefaults::standard().setBool("Kestrune.rightSidebarCollapsed", true);
    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("room").string());
    s.addAgentPane(AgentPane::Kind::terminal, false, std::nullopt, std::nullopt, std::string("first"));
    WindowModel view(model, s, false, false);
    auto shown = showContent(view, {1100, 640}, true);
    const std::string firstTab = view.state().selectedTab()->id;
    auto tabs = [&] { return view.state().selectedSpace()->tabs.size(); };
    const size_t tabsBefore = tabs();
    size_t panes = 1;
    for (int i = 0; i < 16 && tabs() == tabsBefore; ++i) {
        QTest::keyClick(shown.get(), Qt::Key_T, Qt::MetaModifier | Qt::AltModifier);  // cmd+opt+t: new terminal
        ASSERT_TRUE(testing::pumpUntil(
            [&] { return tabs() > tabsBefore || view.state().selectedTab()->panes.size() == panes + 1; }))
            << "launch " << i;
        if (tabs() == tabsBefore) ++panes;
    }
    ASSERT_GT(tabs(), tabsBefore) << "every launch squeezed into the first tab";
    EXPECT_GE(panes, 2u);
    // The new pane is alone in its tab, which shows; the first tab keeps what it had.
    EXPECT_NE(view.state().selectedTab()->id, firstTab);
    EXPECT_EQ(view.state().selectedTab()->panes.size(), 1u);
    EXPECT_EQ(view.state().selectedSpace()->tabs.front().panes.size(), panes);
}

// The tooltip of the button that opens the launch palette goes when it is clicked: it never stays
// over the palette while the pointer rests where the button was.
TEST_F(ContentViewTest, TheNewPaneTooltipGoesWhenThePaletteOpens) {
    WindowModel view(model, WorkspaceState::preview(), false, false);
    auto shown = showContent(view, {1240, 640}, true);
    QQuickItem* root = shown->rootObject();
    auto shownTip = [&]() -> QString {
        for (QObject* o : shown->findChildren<QObject*>())
            if (o->inherits("QQuickToolTip") && o->property("visible").toBool()) return o->property("text").toString();
        return {};
    };
    QQuickItem* plus = testing::findItem(root, "NewPanePlusButton");
    ASSERT_NE(plus, nullptr);
    const QPoint at = plus->mapToScene(QPointF(plus->width() / 2, plus->height() / 2)).toPoint();
    QTest::mouseMove(shown.get(), at + QPoint(0, 60));
    QTest::mouseMove(shown.get(), at);
    ASSERT_TRUE(testing::pumpUntil([&] { return shownTip().startsWith("New pane"); }, std::chrono::seconds(5))) << shownTip().toStdString();
    QTest::mouseClick(shown.get(), Qt::LeftButton, {}, at);
    QQuickItem* palette = nullptr;
    ASSERT_TRUE(testing::pumpUntil([&] {
        palette = testing::findItem(root->window()->contentItem(), "LaunchPaletteOverlay");
        return palette && palette->isVisible();
    }));
    ASSERT_TRUE(testing::pumpUntil([&] { return shownTip().isEmpty(); }, std::chrono::seconds(5))) << shownTip().toStdString();
    // Past the tooltip's delay: one that came back would show by then. A precise timer of twice
    // that, started now, fires after the tooltip's own coarse one however busy the machine is.
    int delay = 0;
    for (QObject* o : shown->findChildren<QObject*>())
        if (o->inherits("QQuickToolTip")) delay = std::max(delay, o->property("delay").toInt());
    bool waited = false;
    QTimer::singleShot(2 * delay + 1, Qt::PreciseTimer, [&] { waited = true; });
    ASSERT_TRUE(testing::pumpUntil([&] { return waited; }, std::chrono::seconds(60)));
    EXPECT_EQ(shownTip(), "");
    EXPECT_TRUE(palette->isVisible());
}

// Dragged wide, the right sidebar stops where the panes would get less than their minimum: it
// never gives way under the pointer, and the width it stops at is the one stored.
TEST_F(ContentViewTest, TheRightSidebarIsDraggedNoWiderThanThePanesLeaveRoomFor) {
    UserDefaults::standard().remove(WorkspaceSidebarController::collapsedKey);
    UserDefaults::standard().remove("Kestrune.rightSidebarWidth");
    WindowModel view(model, WorkspaceState::preview(), false, false);
    view.setRightSidebarCollapsed(false);
    auto shown = showContent(view, {1100, 640});
    QQuickItem* root = shown->rootObject();
    QQuickItem* handle = testing::findItem(root, "SidebarResizeHandle");
    QQuickItem* sidebar = testing::findItem(root, "RightSidebarView");
    QQuickItem* panes = testing::findItem(root, "MainPanelView");
    ASSERT_TRUE(handle && sidebar && panes);
    ASSERT_TRUE(testing::pumpUntil([&] { return sidebar->isVisible() && sidebar->width() == 320; }));
    const QPoint start = handle->mapToScene(QPointF(handle->width() / 2, 300)).toPoint();
    QTest::mouseMove(shown.get(), start);
    QTest::mousePress(shown.get(), Qt::LeftButton, {}, start);
    for (int dx = 0; dx >= -600; dx -= 20) {
        QTest::mouseMove(shown.get(), start + QPoint(dx, 0));
        ASSERT_TRUE(sidebar->isVisible() && handle->isVisible()) << "gave way at " << dx;
    }
    // 1100 points less the workspace list's 240, the handle's 9 and the panes' 360.
    const double widest = 1100 - 240 - 9 - 360;
    ASSERT_TRUE(testing::pumpUntil([&] { return sidebar->width() == widest; })) << sidebar->width();
    QTest::mouseRelease(shown.get(), Qt::LeftButton, {}, start + QPoint(-600, 0));
    EXPECT_TRUE(testing::pumpUntil([&] { return panes->width() == 360; })) << panes->width();
    EXPECT_EQ(UserDefaults::standard().number("Kestrune.rightSidebarWidth"), widest);
    EXPECT_EQ(sidebar->mapToScene(QPointF(sidebar->width(), 0)).x(), 1100);
    UserDefaults::standard().remove("Kestrune.rightSidebarWidth");
}

}  // namespace
}  // namespace kestrune
