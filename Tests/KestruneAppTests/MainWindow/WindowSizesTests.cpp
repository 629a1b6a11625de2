// The main window at the sizes users give it: grown in both directions at once and back, narrow
// with several panes side by side; the right sidebar stays beside the panes, the panes share the
// width there is, and every pane header keeps its controls in the row or in its menu.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "../DesignSystem/AppFixture.h"
#include "../Panes/PanesTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "DesignSystem/ThemeModel.h"
#include "DesignSystem/ThemeSingleton.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceSidebarController.h"
#include "Sidebar/RightSidebarController.h"
#include "ShowContent.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

using testing::showContent;

class WindowSizesTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
        UserDefaults::standard().remove("workspace-state");
        UserDefaults::standard().remove(WorkspaceSidebarController::collapsedKey);
    }
    ThemeModel model{ThemeModel::Values{}, false};
};

QRectF frameOf(QQuickItem* item) {
    if (!item || !item->isVisible()) return {};
    return QRectF(item->mapToScene(QPointF(0, 0)), item->size());
}

// A frame drawn after the resize: its layouts have been polished and its animations have run.
bool drawnAndSettled(QQuickWindow& window) {
    for (int i = 0; i < 40; ++i) {
        QSignalSpy frame(&window, &QQuickWindow::frameSwapped);
        window.update();
        if (!frame.wait(10000)) return false;
    }
    return true;
}

std::vector<QQuickItem*> named(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> out;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->objectName() == name && item->isVisible()) out.push_back(item);
        for (auto* child : item->childItems()) walk(child);
    };
    walk(root);
    return out;
}

WorkspaceState sideBySide(int panes, AgentPane::Kind kind = AgentPane::Kind::terminal) {
    WorkspaceState s = WorkspaceState::preview();
    // One tab of the selected workspace with `panes` panes in one row (none launched).
    s.addTab("Row");
    for (int i = 0; i < panes; ++i) s.splitAgentPane(kind, PaneLayout::horizontal, false, std::nullopt);
    return s;
}

// Grown from narrow to wide in both directions at once, and back, again and again: the right
// sidebar sits at the window's right edge beside its handle, and the panes end where it begins.
TEST_F(WindowSizesTest, GrowingBothWaysKeepsTheRightSidebarBesideThePanes) {
    WindowModel view(model, sideBySide(2), false, false);
    view.setRightSidebarCollapsed(false);
    auto shown = showContent(view, {640, 820});
    QQuickItem* root = shown->rootObject();
    ASSERT_TRUE(drawnAndSettled(*shown));
    const QSize sizes[] = {{1920, 1080}, {640, 820}, {1600, 1000}, {640, 820}, {1920, 1080}, {640, 820}, {1600, 1000}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        shown->resize(size);
        ASSERT_TRUE(drawnAndSettled(*shown));
        const QRectF panes = frameOf(testing::findItem(root, "MainPanelView"));
        const QRectF handle = frameOf(testing::findItem(root, "SidebarResizeHandle"));
        const QRectF right = frameOf(testing::findItem(root, "RightSidebarView"));
        if (size.width() == 640) {
            // Too narrow for it: it gives way, and the panes reach the edge.
            EXPECT_TRUE(right.isEmpty()) << right.x() << "+" << right.width();
            EXPECT_DOUBLE_EQ(panes.right(), size.width());
        } else {
            ASSERT_FALSE(right.isEmpty());
            EXPECT_DOUBLE_EQ(right.right(), size.width());
            EXPECT_DOUBLE_EQ(handle.right(), right.left());
            EXPECT_DOUBLE_EQ(panes.right(), handle.left());
            EXPECT_FALSE(panes.intersects(right));
        }
        // Every pane inside the pane area.
        for (QQuickItem* slot : named(root, "PaneSlot")) EXPECT_LE(frameOf(slot).right(), panes.right() + 0.5);
    }
}

// Toggled from its button in the top bar, the right sidebar eases open and shut in a slot of its
// own: at every frame drawn the panes end where the slot begins, the handle and the panel start at
// its left edge and it ends at the window's; with reduced motion it shows and hides at once.
TEST_F(WindowSizesTest, TheRightSidebarEasesOpenAndShutBesideThePanesAtEveryFrame) {
    testing::ScratchDefaults defaults;
    UserDefaults::standard().setString(RightSidebarController::tabKey, "skills");
    for (bool still : {false, true}) {
        SCOPED_TRACE(still ? "reduced motion" : "eased");
        WindowModel view(model, sideBySide(2), false, false);
        view.setRightSidebarCollapsed(true);
        auto shown = showContent(view, {1280, 800});
        ThemeSingleton::of(*shown->engine())->setReduceMotion(still);
        QQuickItem* root = shown->rootObject();
        ASSERT_TRUE(drawnAndSettled(*shown));
        QQuickItem* slot = testing::findItem(root, "RightSidebarSlot");
        QQuickItem* panes = testing::findItem(root, "MainPanelView");
        ASSERT_TRUE(slot && panes);
        ASSERT_EQ(slot->width(), 0);
        ASSERT_TRUE(slot->clip());

        // What each frame is about to show, read as the scene is handed to the renderer.
        std::vector<double> widths;
        std::string fault;
        auto check = [&] {
            const double w = root->width();
            const QRectF area = frameOf(panes);
            if (slot->width() == 0) {
                if (area.right() != w) fault = "panes end at " + std::to_string(area.right()) + " with no sidebar";
                widths.push_back(0);
                return;
            }
            const QRectF place = frameOf(slot);
            const QRectF handle = frameOf(testing::findItem(root, "SidebarResizeHandle"));
            const QRectF panel = frameOf(testing::findItem(root, "RightSidebarView"));
            if (area.right() != place.left() || place.right() != w || handle.left() != place.left() ||
                panel.left() != handle.right())
                fault = "panes end at " + std::to_string(area.right()) + ", slot " + std::to_string(place.left()) + "+" +
                        std::to_string(place.width()) + ", handle at " + std::to_string(handle.left()) + ", panel at " +
                        std::to_string(panel.left());
            for (QQuickItem* pane : named(root, "PaneSlot"))
                if (frameOf(pane).right() > area.right() + 0.5) fault = "a pane runs under the sidebar";
            widths.push_back(place.width());
        };
        auto frames = QObject::connect(shown.get(), &QQuickWindow::beforeSynchronizing, shown.get(), check, Qt::DirectConnection);

        QQuickItem* toggle = testing::findVisibleItem(root, "ToggleRightSidebarButton");
        for (bool open : {true, false, true, false}) {
            SCOPED_TRACE(open ? "opening" : "closing");
            widths.clear();
            QSignalSpy moving(slot, SIGNAL(animatingChanged()));
            testing::click(*shown, toggle);
            ASSERT_TRUE(testing::pumpUntil([&] { return view.rightSidebarCollapsed() == !open; }));
            // Until the animation has ended and its last frame is drawn.
            ASSERT_TRUE(testing::pumpUntil([&] { return !slot->property("animating").toBool(); }));
            ASSERT_TRUE(drawnAndSettled(*shown));
            EXPECT_EQ(fault, "");
            EXPECT_EQ(moving.count(), still ? 0 : 2) << "animating changed " << moving.count() << " times";
            // Each frame a step further, never back.
            for (size_t i = 1; i < widths.size(); ++i)
                EXPECT_TRUE(open ? widths[i] >= widths[i - 1] : widths[i] <= widths[i - 1]) << widths[i - 1] << " then " << widths[i];
            ASSERT_FALSE(widths.empty());
            EXPECT_EQ(widths.back(), open ? 320 + 9 : 0);
            EXPECT_EQ(testing::findItem(root, "RightSidebarView")->isVisible(), open);
        }
        QObject::disconnect(frames);
    }
}

// However narrow, the panes of a row share the width the pane area has: none is left blank.
TEST_F(WindowSizesTest, PanesSideBySideShareTheWidthOfANarrowWindow) {
    for (bool rightOpen : {false, true}) {
        SCOPED_TRACE(rightOpen ? "right sidebar chosen open" : "right sidebar closed");
        WindowModel view(model, sideBySide(3), false, false);
        view.setRightSidebarCollapsed(!rightOpen);
        for (QSize size : {QSize(1280, 800), QSize(640, 800), QSize(1280, 800)}) {
            auto shown = showContent(view, size);
            QQuickItem* root = shown->rootObject();
            ASSERT_TRUE(drawnAndSettled(*shown));
            const QRectF area = frameOf(testing::findItem(root, "MainPanelView"));
            auto slots = named(root, "PaneSlot");
            ASSERT_EQ(slots.size(), 3u) << size.width();
            double left = area.right(), right = area.left(), width = 0;
            for (QQuickItem* slot : slots) {
                left = std::min(left, frameOf(slot).left());
                right = std::max(right, frameOf(slot).right());
                width += slot->width();
            }
            EXPECT_NEAR(left, area.left(), 1) << size.width();
            EXPECT_NEAR(right, area.right(), 1) << size.width();
            // The dividers take the rest.
            EXPECT_GT(width, area.width() - 3 * 8) << size.width();
        }
    }
}

// At the window sizes users give, every pane header keeps its controls within its row, or in its
// menu; the title gives way before any of them.
TEST_F(WindowSizesTest, ANarrowPaneHeaderKeepsItsControlsInTheRowOrItsMenu) {
    struct Case {
        int panes;
        AgentPane::Kind kind;
        QSize size;
    } cases[] = {{4, AgentPane::Kind::claude, {1230, 800}}, {4, AgentPane::Kind::terminal, {1230, 800}},
                 {4, AgentPane::Kind::claude, {1920, 1000}},
                 {3, AgentPane::Kind::codex, {1100, 800}}, {2, AgentPane::Kind::claude, {640, 800}},
                 {1, AgentPane::Kind::claude, {640, 800}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.panes) + " panes at " + std::to_string(c.size.width()));
        WindowModel view(model, sideBySide(c.panes, c.kind), false, false);
        view.setRightSidebarCollapsed(true);
        auto shown = showContent(view, c.size);
        QQuickItem* root = shown->rootObject();
        ASSERT_TRUE(drawnAndSettled(*shown));
        auto headers = named(root, "PaneHeaderRow");
        ASSERT_EQ(headers.size(), size_t(c.panes));
        for (QQuickItem* header : headers) {
            const QRectF row = frameOf(header);
            QQuickItem* menuButton = testing::findVisibleItem(header, "PaneHeaderMenuButton");
            for (const char* control : {"ClosePaneButton", "StartStopButton"}) {
                QQuickItem* button = testing::findVisibleItem(header, control);
                if (button) {
                    const QRectF f = frameOf(button);
                    EXPECT_GE(f.left(), row.left()) << control;
                    EXPECT_LE(f.right(), row.right() - 7.5) << control << " is cut at the header's edge";
                } else {
                    EXPECT_NE(menuButton, nullptr) << control << " is neither in the row nor in its menu";
                }
            }
            if (menuButton) { EXPECT_LE(frameOf(menuButton).right(), row.right() - 7.5); }
            // The title gave way before any control did.
            QQuickItem* title = testing::findVisibleItem(header, "PaneTitle");
            ASSERT_NE(title, nullptr);
            if (menuButton) { EXPECT_LE(title->width(), 24.5); }
        }
    }
}

}  // namespace
}  // namespace kestrune
