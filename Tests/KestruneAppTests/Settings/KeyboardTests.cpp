#include "SettingsWindowFixture.h"

namespace kestrune {
namespace {

// The one ring of the window, wherever the keyboard's focus is; null while it shows nowhere.
QQuickItem* ringOn(QQuickWindow* window) {
    QQuickItem* ring = window->contentItem()->findChild<QQuickItem*>("KeyboardFocusRing");
    if (!ring) ring = window->findChild<QQuickItem*>("KeyboardFocusRing");
    return ring && ring->isVisible() ? ring->parentItem() : nullptr;
}

// The page list is one stop of Tab, at its selected row; the arrows, Home and End go through it
// and show each page; the focus ring follows the keyboard and never a click.
TEST_F(SettingsWindowTest, TheKeyboardAloneMovesThroughThePagesAndShowsWhereItIs) {
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    key(Qt::Key_Tab);
    QQuickItem* appearance = item("SettingsSidebarRow_Appearance");
    ASSERT_TRUE(waitFor([&] { return window->activeFocusItem() == appearance; }));
    EXPECT_EQ(ringOn(window), appearance);

    struct Step {
        Qt::Key key;
        SettingsPanel panel;
        const char* row;
    };
    const Step steps[] = {
        {Qt::Key_Down, SettingsPanel::terminal, "Terminal"}, {Qt::Key_Down, SettingsPanel::agents, "Agents"},
        {Qt::Key_Up, SettingsPanel::terminal, "Terminal"},   {Qt::Key_End, SettingsPanel::updates, "Updates"},
        {Qt::Key_Down, SettingsPanel::updates, "Updates"},   {Qt::Key_Home, SettingsPanel::appearance, "Appearance"},
        {Qt::Key_Up, SettingsPanel::appearance, "Appearance"}, {Qt::Key_Down, SettingsPanel::terminal, "Terminal"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.row);
        key(s.key);
        EXPECT_EQ(controller->selectedPanel(), int(s.panel));
        QQuickItem* row = item(QString("SettingsSidebarRow_") + s.row);
        EXPECT_TRUE(waitFor([&] { return window->activeFocusItem() == row; }));
        EXPECT_EQ(ringOn(window), row);
    }
    EXPECT_EQ(item("SettingsPageTitle")->property("text").toString(), "Terminal");

    // Tab leaves the list for the page's controls, and the ring goes with it; Shift+Tab comes back
    // to the selected row, not to the first.
    key(Qt::Key_Tab);
    QQuickItem* next = window->activeFocusItem();
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->objectName().startsWith("SettingsSidebarRow_")) << next->objectName().toStdString();
    EXPECT_EQ(ringOn(window), next);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(window->activeFocusItem(), item("SettingsSidebarRow_Terminal"));

    // A click selects and focuses a row, but shows no ring.
    click(item("SettingsSidebarRow_Forge"));
    EXPECT_EQ(controller->selectedPanel(), int(SettingsPanel::forge));
    EXPECT_EQ(ringOn(window), nullptr);
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Tab through a long page: each control it reaches is scrolled into view.
TEST_F(SettingsWindowTest, TabScrollsThePageToTheFocusedControl) {
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QQuickItem* scroll = item("SettingsPageScroll");
    ASSERT_NE(scroll, nullptr);
    QObject* flick = scroll->property("contentItem").value<QObject*>();
    ASSERT_NE(flick, nullptr);
    bool scrolled = false;
    for (int i = 0; i < 60; ++i) {
        key(Qt::Key_Tab);
        QQuickItem* focused = window->activeFocusItem();
        ASSERT_NE(focused, nullptr);
        if (!scroll->isAncestorOf(focused)) continue;
        const QRectF frame = focused->mapRectToItem(scroll, QRectF(0, 0, focused->width(), focused->height()));
        EXPECT_GE(frame.top(), -0.5) << i << " " << focused->objectName().toStdString();
        EXPECT_LE(frame.bottom(), scroll->height() + 0.5) << i << " " << focused->objectName().toStdString();
        scrolled |= flick->property("contentY").toDouble() > 0;
    }
    EXPECT_TRUE(scrolled);
}

}  // namespace
}  // namespace kestrune
