/*
 * Checks how a drag on the right sidebar's edge turns into a width, first on the drag object
 * alone, then through the QML handle with simulated mouse events. Both tests share the stored
 * width in the user defaults, which the fixture removes before a window is built, so they start
 * from the default of 320. A drag changes the window's width on the way, and its end writes the
 * result to the defaults.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include "../Shell/ShellTestApp.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/SidebarResizeDrag.h"
#include "MainWindow/WindowModel.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

constexpr const char* widthKey = "Kestrune.rightSidebarWidth";

class SidebarResizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::shellApp();
        UserDefaults::standard().remove(widthKey);
    }
    // Members are initialised in declaration order and before SetUp runs, so this stays above
    // theme. The comma expression calls shellApp for its effect and yields true.
    bool app = (testing::shellApp(), true);  // before any Qt object
    ThemeModel theme{ThemeModel::Values{}, false};
};

TEST_F(SidebarResizeTest, DragsClampAndEachStartsWhereTheLastEnded) {
    WindowModel window(theme, WorkspaceState{}, false, false);
    SidebarResizeDrag drag;
    drag.setWindowModel(&window);
    EXPECT_EQ(window.rightSidebarWidth(), 320);

    struct Step {
        double translation;
        double width;
    };
    // One drag to the left past the maximum, back, then a second drag from where it ended.
    for (auto [translation, width] : {Step{-100, 420}, Step{-500, 820}, Step{-200, 520}}) {
        drag.dragChanged(translation);
        EXPECT_EQ(window.rightSidebarWidth(), width) << translation;
        EXPECT_FALSE(UserDefaults::standard().has(widthKey));  // shown, not stored, while dragging
    }
    EXPECT_TRUE(drag.dragging());
    drag.dragEnded();
    EXPECT_FALSE(drag.dragging());
    EXPECT_EQ(UserDefaults::standard().number(widthKey), 520);  // stored once, on release
    // The first change after an end opens a new drag from 520: 520 - 500 = 20 is raised to the
    // minimum of 300. The next step still counts from 520, giving 480.
    drag.dragChanged(500);
    EXPECT_EQ(window.rightSidebarWidth(), 300);
    drag.dragChanged(40);
    EXPECT_EQ(window.rightSidebarWidth(), 480);
    drag.dragEnded();

    // A width stored elsewhere stays until the first step of a drag clamps it.
    UserDefaults::standard().setDouble(widthKey, 1000);
    EXPECT_EQ(window.rightSidebarWidth(), 1000);
    // The drag starts from the stored 1000, so one step to the left asks for 1001 and gets 820.
    drag.dragChanged(-1);
    EXPECT_EQ(window.rightSidebarWidth(), 820);
}

TEST_F(SidebarResizeTest, TheHandleFollowsTheMouseAndWidensWhileActive) {
    WindowModel window(theme, WorkspaceState{}, false, false);
    QQuickView view;
    view.setInitialProperties({{"windowModel", QVariant::fromValue(&window)}});
    view.setSource(QUrl("qrc:/Kestrune/MainWindow/SidebarResizeHandle.qml"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Placed after the resize and show, because SizeRootObjectToView would stretch the root over
    // the whole view. The handle now covers x from 150 to 159, so the press at 154 lands on it and
    // the move to 60 does not.
    view.rootObject()->setX(150);
    view.rootObject()->setWidth(9);
    auto* line = view.rootObject()->findChild<QQuickItem*>("SidebarResizeLine");
    ASSERT_NE(line, nullptr);
    QTest::mouseMove(&view, QPoint(60, 100));
    EXPECT_EQ(line->width(), 1);

    QPoint start(154, 100);
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, start);
    // Small steps resemble a real drag. The last one is 120 to the left, so 320 + 120 = 440, with
    // the pointer at x = 34.
    for (int dx = 0; dx >= -120; dx -= 10) QTest::mouseMove(&view, start + QPoint(dx, 0));
    EXPECT_EQ(window.rightSidebarWidth(), 440);
    EXPECT_FALSE(UserDefaults::standard().has(widthKey));
    EXPECT_EQ(line->width(), 3);  // wide while dragging, though the pointer left the handle
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, start + QPoint(-120, 0));
    EXPECT_EQ(UserDefaults::standard().number(widthKey), 440);
    // The pointer is outside the handle now: it narrows again.
    QTest::mouseMove(&view, start + QPoint(-100, 0));
    auto* drag = view.rootObject()->findChild<SidebarResizeDrag*>();
    ASSERT_NE(drag, nullptr);
    EXPECT_FALSE(drag->dragging());
    EXPECT_TRUE(testing::pumpUntil([&] { return line->width() == 1; })) << line->width();
    EXPECT_EQ(window.rightSidebarWidth(), 440);
}

}  // namespace
}  // namespace kestrune
