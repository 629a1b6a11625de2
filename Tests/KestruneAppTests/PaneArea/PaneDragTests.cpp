#include <gtest/gtest.h>

#include "DesignSystem/SymbolTable.h"
#include "PaneAreaTestSupport.h"
#include "PaneArea/PaneDragController.h"

namespace kestrune {
namespace {

using testing::named;
using testing::pumpUntil;
using testing::sceneRect;
using K = AgentPane::Kind;

class PaneDragTest : public testing::PaneAreaTest {};

TEST_F(PaneDragTest, DroppingOnAPaneMovesOrSwapsAndOnAPillMovesToThatTab) {
    auto w = window(stateWith(3));
    auto view = show(*w, 1200, 500);
    MainPanelController& p = panel(*view);
    PaneDragController& drag = *p.drag();
    auto ids = w->state().selectedTab()->panes;
    ASSERT_EQ(ids.size(), 3u);
    const std::string a = ids[0].id, b = ids[1].id, c = ids[2].id;
    PaneRect fb = drag.paneFrames.at(b);
    std::string tab = w->state().selectedTab()->id;

    // A press away from the grip starts nothing.
    drag.setHandleRect(QString::fromStdString(a), QRectF(0, 0, 20, 20));
    drag.gripMoved(QString::fromStdString(a), QString::fromStdString(tab), true, {200, 200}, {210, 200});
    EXPECT_FALSE(drag.dragging());
    // The centre of another pane swaps; its left edge moves the pane before it.
    drag.gripMoved(QString::fromStdString(a), QString::fromStdString(tab), true, {10, 10}, {20, 10});
    ASSERT_TRUE(drag.dragging());
    drag.update({fb.midX(), fb.midY()});
    EXPECT_TRUE(drag.landingIsSwap());
    drag.end({fb.midX(), fb.midY()});
    EXPECT_FALSE(drag.dragging());
    auto order = w->state().selectedTab()->effectivePaneTree()->paneIDs();
    EXPECT_EQ(order, (std::vector<std::string>{b, a, c}));

    // Escape abandons a drag wherever the focus is.
    drag.begin(c, tab, {0, 0});
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(drag.dragging());

    // Onto another tab's pill: the pane moves there; the own tab's pill changes nothing.
    QString other = w->addTab("Other");
    w->selectTab(QString::fromStdString(tab));
    drag.setTabPill(QString::fromStdString(tab), QRectF(0, -40, 100, 30));
    drag.setTabPill(other, QRectF(120, -40, 100, 30));
    drag.begin(c, tab, {0, 0});
    drag.end({50, -20});
    EXPECT_EQ(w->state().selectedTab()->panes.size(), 3u);
    drag.begin(c, tab, {0, 0});
    drag.update({150, -20});
    EXPECT_EQ(drag.hoveredPillText(), other);
    drag.end({150, -20});
    EXPECT_EQ(w->selectedTabID(), other);
    ASSERT_EQ(w->state().selectedTab()->panes.size(), 1u);
    EXPECT_EQ(w->state().selectedTab()->panes[0].id, c);
}

TEST_F(PaneDragTest, RestingOnAPillForHalfASecondShowsItsTab) {
    auto w = window(stateWith(2));
    auto view = show(*w, 1000, 500);
    PaneDragController& drag = *panel(*view).drag();
    std::string tab = w->state().selectedTab()->id;
    QString other = w->addTab("Other");
    w->selectTab(QString::fromStdString(tab));
    drag.setTabPill(other, QRectF(120, -40, 100, 30));
    std::string moved = w->state().selectedTab()->panes[0].id;
    drag.begin(moved, tab, {0, 0});
    drag.update({150, -20});
    QTest::qWait(200);
    drag.update({10, 10});  // left early: no switch
    QTest::qWait(500);
    EXPECT_EQ(w->state().selectedTab()->id, tab);
    drag.update({150, -20});
    ASSERT_TRUE(pumpUntil([&] { return w->selectedTabID() == other; }, std::chrono::seconds(2)));
    // The shown tab is empty: a drop off the pills moves the pane into it.
    drag.end({400, 300});
    ASSERT_EQ(w->state().selectedTab()->panes.size(), 1u);
    EXPECT_EQ(w->state().selectedTab()->panes[0].id, moved);
}

TEST_F(PaneDragTest, TheGripStartsADragOnlyWhenThereIsSomewhereToGo) {
    WorkspaceState s = stateWith(1);
    WorkspaceSpace* space = s.selectedSpace();
    std::erase_if(space->tabs, [&](const WorkspaceTab& t) { return t.id != space->selectedTabID; });
    auto single = window(s);
    {
        // One tab with one pane: nowhere to move it.
        auto view = show(*single, 800, 400);
        auto grips = named(view->rootObject(), "PaneDragGrip");
        ASSERT_EQ(grips.size(), 1u);
        QPoint at = sceneRect(grips[0]).center().toPoint();
        QTest::mousePress(view.get(), Qt::LeftButton, {}, at);
        for (int i = 1; i <= 5; ++i) QTest::mouseMove(view.get(), at + QPoint(20 * i, 10 * i));
        EXPECT_FALSE(panel(*view).drag()->dragging());
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at + QPoint(100, 50));
    }
    auto two = window(stateWith(2));
    auto view = show(*two, 1000, 400);
    auto grips = named(view->rootObject(), "PaneDragGrip");
    ASSERT_EQ(grips.size(), 2u);
    QPoint at = sceneRect(grips[0]).center().toPoint();
    auto before = two->state().selectedTab()->effectivePaneTree()->paneIDs();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, at);
    QPoint target = sceneRect(named(view->rootObject(), "PaneSlot")[1]).center().toPoint();
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(view.get(), at + (target - at) * i / 10);
    EXPECT_TRUE(panel(*view).drag()->dragging());
    grab(*view, "pane-area-dragging.png");
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, target);
    QTest::qWait(20);
    EXPECT_FALSE(panel(*view).drag()->dragging());
    auto after = two->state().selectedTab()->effectivePaneTree()->paneIDs();
    EXPECT_EQ(after, (std::vector<std::string>{before[1], before[0]}));
}

// The whole window, driven by the mouse and the keyboard as a user drags a pane.
class PaneDragWindowTest : public testing::PaneAreaTest {
protected:
    // Two tabs: the first with panes a and b side by side, "Other" with one pane.
    void SetUp() override {
        PaneAreaTest::SetUp();
        w = window(stateWith(2));
        firstTab = w->selectedTabID();
        auto ids = w->state().selectedTab()->panes;
        a = ids[0].id;
        b = ids[1].id;
        otherTab = w->addTab("Other");
        w->selectTab(otherTab);
        w->change([](WorkspaceState& s) {
            s.addAgentPane(AgentPane::Kind::terminal, false, std::nullopt, std::nullopt, std::nullopt);
        });
        c = w->state().selectedTab()->panes.at(0).id;
        w->selectTab(firstTab);
        // The content below a menu bar that comes once the window is built, as in the main
        // window: window and content coordinates differ.
        std::filesystem::path qml = testing::scratchRoot() / "MenuBarWindow.qml";
        testing::writeFile(qml, "import QtQuick\nimport Kestrune\nItem {\n"
                                "    id: window\n"
                                "    property alias windowModel: content.windowModel\n"
                                "    property real menuBar: 0\n"
                                "    ContentView { id: content; y: window.menuBar; width: parent.width; height: parent.height - y }\n"
                                "    Component.onCompleted: menuBar = 21\n}\n");
        view = std::make_unique<QQuickView>();
        view->setInitialProperties({{"windowModel", QVariant::fromValue(w.get())}});
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->setSource(QUrl::fromLocalFile(QString::fromStdString(qml.string())));
        ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->resize(1200, 661);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // The drag overlay is among what loads beside the first frame.
        ASSERT_TRUE(pumpUntil([&] { return !named(root(), "PaneDragOverlay").empty(); }));
        QTest::qWait(50);
    }
    QQuickItem* root() { return one(view->rootObject(), "ContentView"); }
    static QQuickItem* one(QQuickItem* in, const QString& name) {
        auto found = named(in, name);
        EXPECT_EQ(found.size(), 1u) << name.toStdString();
        return found.empty() ? nullptr : found[0];
    }
    QQuickItem* one(const QString& name) { return one(root(), name); }
    PaneDragController& drag() {
        auto* panel = qobject_cast<MainPanelController*>(one("MainPanelView")->property("controller").value<QObject*>());
        return *panel->drag();
    }
    QQuickItem* gripOf(const std::string& paneID) {
        for (auto* grip : named(root(), "PaneDragGrip"))
            if (grip->property("paneID").toString().toStdString() == paneID) return grip;
        ADD_FAILURE() << "no grip for " << paneID;
        return nullptr;
    }
    QPoint paneCentre(const std::string& paneID) {
        PaneRect r = drag().paneFrames.at(paneID);
        return QPointF(r.midX(), r.midY()).toPoint();
    }
    QPoint pillCentre(const QString& tabID) { return sceneRect(one("TabPill_" + tabID)).center().toPoint(); }
    // Presses the pane's grip and moves the pointer to `to` in steps, as a hand does.
    void pressAndMove(const std::string& paneID, QPoint to) {
        QPoint at = sceneRect(gripOf(paneID)).center().toPoint();
        QTest::mousePress(view.get(), Qt::LeftButton, {}, at);
        moveTo(at, to);
    }
    void moveTo(QPoint from, QPoint to) {
        for (int i = 1; i <= 8; ++i) QTest::mouseMove(view.get(), from + (to - from) * i / 8);
        last = to;
    }
    std::vector<std::string> order() { return w->state().selectedTab()->effectivePaneTree()->paneIDs(); }
    const WorkspaceTab* tab(const QString& id) {
        for (const auto& t : w->state().selectedSpace()->tabs)
            if (t.id == id.toStdString()) return &t;
        return nullptr;
    }

    std::unique_ptr<WindowModel> w;
    std::unique_ptr<QQuickView> view;
    QString firstTab, otherTab;
    std::string a, b, c;
    QPoint last;
};

TEST_F(PaneDragWindowTest, TheOverlayAboveTheWindowShowsTheLandingAndALabelUnderThePointer) {
    QQuickItem* overlay = one("PaneDragOverlay");
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(overlay->isVisible());
    pressAndMove(a, paneCentre(b));
    ASSERT_TRUE(drag().dragging());
    EXPECT_TRUE(overlay->isVisible());
    // Over another pane's centre: the whole pane, with the swap icon.
    QQuickItem* landing = one("PaneDropLanding");
    QTest::qWait(400);  // the landing glides into place
    EXPECT_TRUE(landing->isVisible());
    PaneRect fb = drag().paneFrames.at(b);
    EXPECT_NEAR(sceneRect(landing).x(), fb.x, 1);
    EXPECT_NEAR(sceneRect(landing).y(), fb.y, 1);
    EXPECT_NEAR(sceneRect(landing).width(), fb.width, 1);
    EXPECT_TRUE(one("PaneDropSwapIcon")->isVisible());

    // The label follows the pointer, 14 right and below, with the pane's symbol and its name.
    QQuickItem* label = one("PaneDragLabel");
    auto labelAt = [&] { return QPointF(overlay->mapToScene(QPointF(label->x(), label->y()))); };
    EXPECT_EQ(labelAt(), QPointF(last + QPoint(14, 14)));
    const AgentPane& moved = w->state().selectedTab()->panes[0];
    ASSERT_EQ(moved.id, a);
    EXPECT_EQ(one("PaneDragLabelText")->property("text").toString().toStdString(), moved.name.value_or("pane"));
    EXPECT_EQ(one("PaneDragLabelSymbol")->property("text").toString(),
              SymbolTable::glyph(QString::fromStdString(std::string(symbolName(moved.kind)))));
    EXPECT_LE(label->width(), 180);

    // Over the top bar the label stays in sight: the overlay is drawn above it, and the other
    // tab's pill is highlighted.
    moveTo(last, pillCentre(otherTab));
    EXPECT_EQ(labelAt(), QPointF(last + QPoint(14, 14)));
    QQuickItem* column = one("UnifiedBarView");
    ASSERT_TRUE(column);
    while (column->parentItem() != root()) column = column->parentItem();
    QQuickItem* above = overlay;
    while (above && above->parentItem() != root()) above = above->parentItem();
    ASSERT_TRUE(above);
    EXPECT_EQ(sceneRect(overlay), sceneRect(root()));
    EXPECT_GT(root()->childItems().indexOf(above), root()->childItems().indexOf(column));
    QQuickItem* pill = one("PaneDragPillHighlight");
    ASSERT_TRUE(pumpUntil([&] { return pill->opacity() > 0.9; }, std::chrono::seconds(2)));
    EXPECT_EQ(sceneRect(pill), sceneRect(one("TabPill_" + otherTab)));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, last);
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(PaneDragWindowTest, EscapeEndsTheDragAndTheHeldPressStartsNoOther) {
    auto before = order();
    pressAndMove(a, paneCentre(b));
    ASSERT_TRUE(drag().dragging());
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(drag().dragging());
    EXPECT_FALSE(one("PaneDragOverlay")->isVisible());
    // The button is still down: moving on and releasing over the other pane does nothing.
    moveTo(last, paneCentre(b) + QPoint(-10, 20));
    EXPECT_FALSE(drag().dragging());
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, last);
    QTest::qWait(20);
    EXPECT_FALSE(drag().dragging());
    EXPECT_EQ(order(), before);
    // A new press drags again.
    pressAndMove(a, paneCentre(b));
    EXPECT_TRUE(drag().dragging());
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, last);
    EXPECT_EQ(order(), (std::vector<std::string>{b, a}));
}

TEST_F(PaneDragWindowTest, ADragThatOpensAnotherTabByRestingOnItsPillDropsThere) {
    pressAndMove(a, pillCentre(otherTab));
    ASSERT_TRUE(drag().dragging());
    // Resting on the pill opens its tab; the dragged pane's slot and grip are gone.
    ASSERT_TRUE(pumpUntil([&] { return w->selectedTabID() == otherTab; }, std::chrono::seconds(2)));
    QTest::qWait(50);
    for (auto* grip : named(root(), "PaneDragGrip")) EXPECT_NE(grip->property("paneID").toString().toStdString(), a);
    EXPECT_TRUE(drag().dragging());
    // The drag goes on: onto the left edge of that tab's pane, then the release.
    PaneRect fc = drag().paneFrames.at(c);
    moveTo(last, QPointF(fc.x + 20, fc.midY()).toPoint());
    EXPECT_EQ(drag().location(), QPointF(last));
    EXPECT_TRUE(one("PaneDropLanding")->isVisible());
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, last);
    QTest::qWait(20);
    EXPECT_FALSE(drag().dragging());
    EXPECT_FALSE(one("PaneDragOverlay")->isVisible());
    EXPECT_EQ(tab(otherTab)->effectivePaneTree()->paneIDs(), (std::vector<std::string>{a, c}));
    EXPECT_EQ(tab(firstTab)->panes.size(), 1u);
    // Nothing is left frozen: the moved pane's grip drags it back onto the first tab's pill.
    QTest::qWait(50);
    pressAndMove(a, pillCentre(firstTab));
    ASSERT_TRUE(drag().dragging());
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, last);
    EXPECT_EQ(tab(firstTab)->panes.size(), 2u);
    EXPECT_EQ(tab(otherTab)->panes.size(), 1u);
}

TEST_F(PaneDragWindowTest, ReleasingOnAnotherTabsPillMovesThePaneThereAndOnItsOwnChangesNothing) {
    pressAndMove(b, pillCentre(firstTab));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, last);
    EXPECT_EQ(tab(firstTab)->panes.size(), 2u);
    pressAndMove(b, pillCentre(otherTab));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, last);  // before the half second is up
    EXPECT_FALSE(drag().dragging());
    EXPECT_EQ(tab(firstTab)->panes.size(), 1u);
    ASSERT_EQ(tab(otherTab)->panes.size(), 2u);
    EXPECT_EQ(tab(otherTab)->panes[1].id, b);
}

}  // namespace
}  // namespace kestrune
