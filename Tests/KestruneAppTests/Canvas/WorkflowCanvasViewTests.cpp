// The board editor driven as a user drives it: real mouse, wheel and key events sent to the
// window, asserting on the boards a real WorkflowStore folder holds.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "../Shell/WorkflowCanvasFixture.h"
#include "WorkflowEngine/WorkflowPaneDriver.h"
#include "WorkflowEngine/WorkflowRunner.h"

namespace kestrune {
namespace {

// The id doubles as the persona, so texts that name a node by its persona can be matched by id, as
// in "Paused at a". The "claude" profile stands for a program that may not be installed: tests
// that press Run either replace the profile or give the runner a providerResolver of their own.
WorkflowNode agentAt(const std::string& id, double x, double y) {
    WorkflowNode n;
    n.id = id;
    n.kind = WorkflowNodeKind::agent;
    n.x = x;
    n.y = y;
    WorkflowAgentConfig a;
    a.profileID = "claude";
    a.persona = id;
    n.agent = a;
    return n;
}

// Panes whose agent's turn fails (a question would hold the run, not pause it): every run the
// runner starts pauses at its first node.
class FailingPanes : public WorkflowPaneDriver {
public:
    // One counter for the whole object, not one per pane. Launches answer with the same "pane-1"
    // too, so nodes that take turns on one driver share both the pane name and this count.
    int reads = 0;
    bool isBound() const override { return true; }
    std::optional<std::string> workspaceID(const std::string&) const override { return std::string("space"); }
    Result<Launched, WorkflowPaneError> launch(const LaunchRequest&) override { return Launched{"pane-1", "tab"}; }
    Result<void, WorkflowPaneError> sendText(const std::string&, const std::string&, bool) override { return {}; }
    Result<std::string, WorkflowPaneError> paneStatus(const std::string&) override {
        // The post-increment makes the first read of the object's life say "running" and later
        // ones "failed": reads 0 gives "running" and becomes 1, and from then on the test is
        // false. A runner thus sees the turn begin before it sees it fail.
        return std::string(reads++ == 0 ? "running" : "failed");
    }
    std::optional<std::string> lastAgentReply(const std::string&) override { return std::nullopt; }
    std::optional<std::string> readScreen(const std::string&, int) override { return std::string("API Error: 500"); }
};

// Panes whose agent works on and on: a run stays under way until it is cancelled.
class WorkingPanes : public FailingPanes {
public:
    // Pane names in the order they were interrupted. A test that reads this keeps its own shared
    // pointer to the driver, since the runner holds it as a plain WorkflowPaneDriver.
    std::vector<std::string> interrupted;
    // Answers without touching the inherited counter, so the switch to "failed" on the second read
    // does not happen here.
    Result<std::string, WorkflowPaneError> paneStatus(const std::string&) override { return std::string("running"); }
    void interrupt(const std::string& pane) override { interrupted.push_back(pane); }
};

// The window, the QML object, the canvas area, the store and the project come from the base
// fixture; this class adds the set-up order and the input helpers. A controller has to exist
// before showCanvas, and helpers that take window points need the canvas on screen.
class WorkflowCanvasViewTest : public testing::WorkflowCanvasFixture<> {
protected:
    // A saved board, then the editor on it in a window.
    void open(const std::optional<WorkflowBoard>& board) {
        // The board is stored before the controller is made, so the canvas finds it as it opens.
        // With no board given nothing is written, and the canvas meets whatever the test has
        // stored itself, or an empty project.
        if (board) store->save(*board, project);
        controller = std::make_unique<WorkflowCanvasController>(project, AgentLaunchProfile::defaultProfiles());
        // Keeps the shake of a refused target short, so it does not run on into later steps. Tests
        // that build their own controller keep its default, and the test that looks at the shake
        // raises this value.
        controller->rejectMillis = 50;
        showCanvas({900, 600});
    }
    // The window point over a board point.
    QPoint at(double x, double y) {
        // Board units become area pixels by zoom, then pan, and then window coordinates. At zoom 2
        // with no pan, board point (150, 150) lies at (300, 300) in the area. The result is
        // rounded to whole pixels and holds for the present viewport, so it has to be worked out
        // again after a zoom or pan.
        QPointF p = area->mapToScene(QPointF(x * controller->zoom() + controller->panX(), y * controller->zoom() + controller->panY()));
        return p.toPoint();
    }
    // The modifiers go with the release alone: the press and the moves carry none, so a test can
    // tell what is decided at the drop from what is decided at the start.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers atDrop = Qt::NoModifier) {
        QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, from);
        // Multiplying by i before dividing keeps the rounding of one step out of the next, and
        // step 6 lands exactly on the target. A drag of 30 pixels moves to 5, 10, 15, 20, 25 and
        // 30. Several moves are sent because a single jump gives a drag handler little chance to
        // pass its start threshold and then follow.
        for (int i = 1; i <= 6; ++i) QTest::mouseMove(window.get(), from + (to - from) * i / 6);
        QTest::mouseRelease(window.get(), Qt::LeftButton, atDrop, to);
        QTest::qWait(20);
    }
    void wheel(QPoint p, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The pixel delta is left empty, so handlers have the angle delta to go by, where 120 is
        // one notch of a usual wheel. sendEvent delivers before it returns, which is why callers
        // can read the zoom on the next line without waiting.
        QWheelEvent event(p, window->mapToGlobal(p), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window.get(), &event);
    }
    void key(int k) {
        QTest::keyClick(window.get(), Qt::Key(k));
        QTest::qWait(10);
    }
};

// The id "B" matters beyond this function: tests look up runs by it and give it to the runs they
// store. The nodes stand 300 units apart on one row with no link between them, which leaves points
// such as (300, 400) free for wheel turns and background drags.
WorkflowBoard twoAgents() {
    WorkflowBoard b;
    b.id = "B";
    b.name = "Flow";
    b.nodes = {agentAt("a", 150, 150), agentAt("b", 450, 150)};
    return b;
}

TEST_F(WorkflowCanvasViewTest, AFirstPaneSavesBoardOneAndASecondPaneShowsIt) {
    open(std::nullopt);
    WorkflowBoard first = saved();
    EXPECT_EQ(first.name, "Board 1");
    // This controller has no window, so bootstrap() is called by hand. It must find the board the
    // first pane stored; the count of one below shows that it did not add its own.
    WorkflowCanvasController second(project, {});
    second.bootstrap();
    ASSERT_TRUE(second.board());
    EXPECT_EQ(second.board()->id, first.id);
    EXPECT_EQ(store->boards(project).size(), 1u);
    // Terminal-only profiles fall back to the five agent programs, claude first.
    EXPECT_EQ(second.agentProfiles().size(), 5u);
    EXPECT_EQ(second.agentProfiles().front().id, "claude");
}

// The window opens its panes before the application registers the store: the canvas waits for it
// and then shows the stored board, which the user's edits change; no second board appears.
TEST_F(WorkflowCanvasViewTest, AWindowPaneWaitsForTheStoreAndEditsTheBoardItHolds) {
    store->save(twoAgents(), project);
    // Takes the store away from the services alone. The fixture's own pointer keeps the same store
    // alive, board included, and it is registered again further down.
    WorkflowServices::shared().store.reset();
    controller = std::make_unique<WorkflowCanvasController>(project, AgentLaunchProfile::defaultProfiles());
    controller->waitsForStore = true;
    showCanvas({900, 600});
    QQuickItem* picker = testing::findItem(window->contentItem(), "WorkflowBoardPicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_FALSE(controller->board());
    EXPECT_FALSE(picker->property("text").toString().contains("Board 1"));
    // "Add agent" while the store is unknown makes no board of its own.
    testing::click(*window, testing::findItem(window->contentItem(), "WorkflowAddAgent"));
    QQuickItem* addToCanvas = nullptr;
    // The assignment inside the condition does two jobs: a non-null pointer ends the wait, and the
    // found item stays in addToCanvas for the click. Later waits in these tests use the same form.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (addToCanvas = testing::findVisibleItem(window->contentItem(), "WorkflowAddToCanvas")); }, 2000));
    testing::click(*window, addToCanvas);
    EXPECT_FALSE(controller->board());

    WorkflowServices::shared().store = store;
    // Posted after the store is in place, so that a canvas which looks it up on this notice finds
    // it. In the other order it could look while there was still none.
    WorkflowNotificationCenter::shared().post(workflowServicesChanged, "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->property("text").toString().startsWith("Flow"); }, 2000));
    drag(at(150, 150), at(250, 210));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved().node("a") && saved().node("a")->x != 150; }, 2000));
    // The id proves that the drag changed the stored board and not a fresh one made while the
    // store was absent.
    EXPECT_EQ(saved().id, "B");
}

// Beside another pane the toolbar wraps: the run controls stay on screen and take their clicks.
TEST_F(WorkflowCanvasViewTest, ANarrowToolbarWrapsAndKeepsTheRunControlsInReach) {
    WorkflowBoard board = twoAgents();
    // Puts the second node far outside a 420 pixel pane, so that centring has to change the zoom.
    // With both cards in view the last check could fail although the button works.
    board.nodes[1].x = 2000;
    store->save(board, project);
    controller = std::make_unique<WorkflowCanvasController>(project, AgentLaunchProfile::defaultProfiles());
    controller->onClose = [] {};
    showCanvas({420, 600});
    const QRectF on(0, 0, 420, 600);
    QQuickItem* toolbar = testing::findItem(window->contentItem(), "WorkflowCanvasToolbar");
    // Taken in window coordinates, like the item rectangles below, so the two can be compared.
    // Each control must lie whole inside both the window and the bar: one cut off at the right
    // edge fails, and so does one that spills out under the toolbar.
    const QRectF bar = toolbar->mapRectToScene(QRectF(0, 0, toolbar->width(), toolbar->height()));
    for (const char* name : {"WorkflowRun", "WorkflowCenter", "WorkflowDryRun", "WorkflowClose", "WorkflowCreateStage"}) {
        QQuickItem* item = testing::findVisibleItem(window->contentItem(), name);
        ASSERT_NE(item, nullptr) << name;
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_TRUE(on.contains(r) && bar.contains(r)) << name << " at " << r.x() << "," << r.y() << " " << r.width();
    }
    // A wide pane has the one line, with the run controls at its end.
    auto* view = qobject_cast<QQuickItem*>(object.get());
    // Window and view are resized one after the other, because the view's width does not follow
    // the window here. The same pair of calls brings the narrow layout back further down.
    window->resize(1100, 600);
    view->setWidth(1100);
    QQuickItem* run = testing::findVisibleItem(window->contentItem(), "WorkflowRun");
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->mapToScene(QPointF(run->width(), 0)).x() > 1000; }, 2000));
    // A height under 40 is how these tests tell a single line of controls from a wrapped toolbar.
    EXPECT_LT(toolbar->height(), 40);
    window->resize(420, 600);
    view->setWidth(420);
    // The click below aims at an item's present place, so the toolbar has to be laid out for the
    // narrow pane first. A click sent too early would go to where the button stood in the wide
    // one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->mapToScene(QPointF(run->width(), 0)).x() <= 420; }, 2000));
    const double zoomBefore = controller->zoom();
    testing::click(*window, testing::findVisibleItem(window->contentItem(), "WorkflowCenter"));
    EXPECT_NE(controller->zoom(), zoomBefore);
}

// The board menu lists the boards first and its actions after them, however many boards come.
TEST_F(WorkflowCanvasViewTest, TheBoardMenuListsBoardsFirstThenItsActions) {
    open(twoAgents());
    auto* menu = object->findChild<QObject*>("WorkflowBoardMenu");
    ASSERT_NE(menu, nullptr);
    // Reads the menu row by row in display order. Rows that are hidden, have no height or have no
    // text property, such as separators, are left out, so what remains is what a user can read.
    auto texts = [&] {
        QStringList out;
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* item = nullptr;
            // itemAt is a method of the QML type, so it is called by name. If the call fails or
            // the row is empty, item stays null, which the next line checks.
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
            if (item && item->isVisible() && item->height() > 0 && item->property("text").isValid())
                out << item->property("text").toString();
        }
        return out;
    };
    QQuickItem* picker = testing::findItem(window->contentItem(), "WorkflowBoardPicker");
    // One board exists at the start, so pass 0 waits for two boards and pass 1 for three, hence
    // made + 2. The rows are counted and searched anew on each pass, because every new board
    // shifts the actions down by one.
    for (int made = 0; made < 2; ++made) {
        testing::click(*window, picker);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 2000));
        QQuickItem* newBoard = nullptr;
        const int count = menu->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
            if (item && item->property("text").toString() == QString("New board\u2026")) newBoard = item;
        }
        ASSERT_NE(newBoard, nullptr);
        testing::click(*window, newBoard);
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->boards(project).size() == size_t(made + 2); }, 2000));
        // The menu has to be gone before the next pass clicks the picker, or that click would meet
        // the open menu and not open it again.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 2000));
    }
    testing::click(*window, picker);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 2000));
    EXPECT_EQ(texts(), (QStringList{"Flow", "Board 2", "Board 3", "New board\u2026", "Rename\u2026", "Delete board"}));
    // After a restart the project's canvas opens on the board shown last, not the first.
    ASSERT_EQ(controller->board()->name, "Board 3");
    // A second controller on the same project stands for the restart: it shares no state with the
    // first but what was stored. Opening on "Board 3" and not on "Flow" shows that the last choice
    // was kept.
    WorkflowCanvasController restarted(project, AgentLaunchProfile::defaultProfiles());
    restarted.bootstrap();
    ASSERT_TRUE(restarted.board());
    EXPECT_EQ(restarted.board()->name, "Board 3");
}

// A restarted canvas opens the board the user picked from the menu; once that board is deleted,
// the project's first.
TEST_F(WorkflowCanvasViewTest, ARestartedCanvasOpensTheBoardPickedBeforeIt) {
    WorkflowBoard other = twoAgents();
    other.id = "B2";
    other.name = "Board 2";
    store->save(other, project);
    open(twoAgents());
    ASSERT_TRUE(controller->board());
    // Which of the two boards opens first is read, not assumed, and the test then picks the other
    // one. It therefore holds whatever order the store lists them in.
    const QString first = QString::fromStdString(controller->board()->name);
    const QString picked = first == "Flow" ? "Board 2" : "Flow";
    // Looks the picker up on each call, because a restart destroys the old items. The menu pointer
    // taken further down belongs to the first window and must not be used once restart() has run.
    auto pickerText = [&] {
        QQuickItem* picker = testing::findItem(window->contentItem(), "WorkflowBoardPicker");
        return picker ? picker->property("text").toString() : QString();
    };
    auto restart = [&] {
        // The view goes first, then its window, and only then is the controller replaced: the view
        // refers to the controller, so it must not outlive it.
        object.reset();
        window.reset();
        controller = std::make_unique<WorkflowCanvasController>(project, AgentLaunchProfile::defaultProfiles());
        showCanvas({900, 600});
    };

    auto* menu = object->findChild<QObject*>("WorkflowBoardMenu");
    ASSERT_NE(menu, nullptr);
    testing::click(*window, testing::findItem(window->contentItem(), "WorkflowBoardPicker"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 2000));
    // The menu is driven by its keys: down to the picked board's row, then Return.
    int index = -1;
    for (int i = 0; i < menu->property("count").toInt() && index < 0; ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        if (item && item->property("text").toString() == picked) index = i;
    }
    ASSERT_GE(index, 0);
    // With no row highlighted when the menu opens, the first Down reaches row 0. A board in row 1
    // therefore takes two presses, which is why the loop runs to index inclusive.
    for (int i = 0; i <= index; ++i) key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pickerText().startsWith(picked); }, 2000)) << pickerText().toStdString();

    restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pickerText().startsWith(picked); }, 2000)) << pickerText().toStdString();

    // Deleted in the store, not through the canvas, so the remembered choice now names a board
    // that is gone. The next restart must cope with that and fall back to the one board left.
    store->deleteBoard(picked == "Flow" ? "B" : "B2", project);
    restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pickerText().startsWith(first); }, 2000)) << pickerText().toStdString();
}

// Convert turns the stage into a link the user sees at once, between two cards as close as the
// canvas places new ones: in the links model, painted along its curve, its label beside it.
TEST_F(WorkflowCanvasViewTest, AConvertedStageShowsItsLinkOnTheCanvas) {
    WorkflowBoard board = twoAgents();
    // Leaves 130 units between the two centres: a at 150 and b at 280, with the stage at 215,
    // halfway. The link gets so little room that a label placed carelessly would cover it.
    board.nodes[1].x = board.nodes[0].x + 130;
    board.stages = {WorkflowStage("S", WorkflowStageKind::delegate, "Plan", {"a", "b"}, {}, "", 215, 40)};
    store->save(board, project);
    controller = std::make_unique<WorkflowCanvasController>(project, AgentLaunchProfile::defaultProfiles());
    // The sheet is passed to the view as a component through its convertView property. It has to
    // be given with the initial properties, so that it is there when the classic stages button is
    // clicked.
    QQmlComponent sheet(&engine);
    sheet.setData("import Kestrune\nWorkflowConvertSheet {}", QUrl());
    showCanvas({900, 600}, {{"convertView", QVariant::fromValue(&sheet)}});
    QQuickItem* links = testing::findItem(window->contentItem(), "WorkflowCanvasLinks");
    ASSERT_NE(links, nullptr);

    testing::click(*window, testing::findVisibleItem(window->contentItem(), "WorkflowClassicStages"));
    QQuickItem* confirm = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (confirm = testing::findVisibleItem(window->contentItem(), "ConvertConfirm")); }, 2000));
    testing::click(*window, confirm);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved().stages.empty(); }, 2000));
    const WorkflowBoard converted = saved();
    ASSERT_EQ(converted.links.size(), 1u);
    const WorkflowLink link = converted.links.front();
    EXPECT_EQ(link.fromID, "a");
    EXPECT_EQ(link.toID, "b");

    QVariantMap shape;
    // The link's row may come later than the stored board, so the wait looks for it by the link's
    // id and copies its values out. An empty map means that no row has been found yet.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (const auto& r : controller->links()->rows())
            if (r.key == QString::fromStdString(link.id)) shape = r.values;
        return !shape.isEmpty();
    }, 2000)) << "the link has no row";
    // Points of the curve in the window, a tenth to nine tenths of the way along.
    std::vector<QPointF> curve;
    auto p = [&](const char* x, const char* y) { return QPointF(shape.value(x).toDouble(), shape.value(y).toDouble()); };
    for (int i = 1; i <= 9; ++i) {
        // A quadratic curve with start s, control point c and end e. At t = 0.5 the weights are
        // 0.25, 0.5 and 0.25. The point is in board units and goes to the window as in at(), but
        // without rounding. curve[4] is the middle, since i = 5 is stored at index 4.
        const double t = i / 10.0;
        QPointF l = (1 - t) * (1 - t) * p("sx", "sy") + 2 * (1 - t) * t * p("cx", "cy") + t * t * p("ex", "ey");
        curve.push_back(area->mapToScene(l * controller->zoom() + QPointF(controller->panX(), controller->panY())));
    }
    const QImage image = window->grabWindow();
    // The canvas colour is read from the picture itself, near the area's lower left corner, so the
    // test does not depend on a theme. Nothing may be drawn at that spot.
    const QColor ground = image.pixelColor(area->mapToScene(QPointF(5, area->height() - 5)).toPoint());
    // Looks at the 5 by 5 pixels around a point, so a thin line drawn a pixel or two off still
    // counts. The channel differences are added and must pass 24: a shift of 8 in each channel
    // gives 24 and is taken for ground, 9 in each gives 27 and counts as drawn.
    auto inked = [&](QPoint at) {
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy) {
                QColor c = image.pixelColor(at + QPoint(dx, dy));
                if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) > 24)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(inked(curve[4].toPoint())) << "nothing drawn at the link's middle";
    QVariantList labels;
    QMetaObject::invokeMethod(links, "paintedLabels", Q_RETURN_ARG(QVariantList, labels));
    ASSERT_EQ(labels.size(), 1);
    const QVariantMap l = labels.front().toMap();
    EXPECT_EQ(l.value("id").toString(), QString::fromStdString(link.id));
    const QRectF label = links->mapRectToScene(QRectF(l.value("x").toDouble(), l.value("y").toDouble(),
                                                       l.value("width").toDouble(), l.value("height").toDouble()));
    // Checks nine points along the curve against the label's rectangle grown by one pixel on each
    // side, so a label that just touches the line fails as well.
    for (size_t i = 0; i < curve.size(); ++i)
        EXPECT_FALSE(label.adjusted(-1, -1, 1, 1).contains(curve[i])) << "the label hides the link " << i + 1 << "/10 along";
}

// Added nodes never land on each other, and the board task's editor takes the keys as it opens.
TEST_F(WorkflowCanvasViewTest, AddedNodesLandApartAndTheTaskEditorTakesTheKeys) {
    open(std::nullopt);
    // The empty board says where to begin, until its first agent.
    EXPECT_NE(testing::findVisibleItem(window->contentItem(), "WorkflowEmptyHint"), nullptr) << "an empty board says nothing";
    for (int i = 0; i < 3; ++i) {
        testing::click(*window, testing::findItem(window->contentItem(), "WorkflowAddAgent"));
        QQuickItem* add = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (add = testing::findVisibleItem(window->contentItem(), "WorkflowAddToCanvas")); }, 2000));
        testing::click(*window, add);
        // Waits for each node to be stored before the next is added, so that every new place is
        // chosen with the earlier nodes already on the board.
        ASSERT_TRUE(QTest::qWaitFor([&] { return saved().nodes.size() == size_t(i + 1); }, 2000));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !testing::findVisibleItem(window->contentItem(), "WorkflowEmptyHint"); }, 2000));
    testing::click(*window, testing::findItem(window->contentItem(), "WorkflowAddCron"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved().nodes.size() == 4u; }, 2000));
    const auto nodes = saved().nodes;
    // Each pair is compared once. Two nodes are clear of each other when they differ by at least
    // 110 across or 100 down; one distance is enough. A node 110 to the right on the same row
    // passes, one that is 100 right and 90 down does not.
    for (size_t i = 0; i < nodes.size(); ++i)
        for (size_t j = i + 1; j < nodes.size(); ++j)
            EXPECT_TRUE(std::abs(nodes[i].x - nodes[j].x) >= 110 || std::abs(nodes[i].y - nodes[j].y) >= 100)
                << i << " and " << j << " overlap";

    testing::click(*window, testing::findItem(window->contentItem(), "WorkflowTaskChip"));
    QQuickItem* draft = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (draft = testing::findVisibleItem(window->contentItem(), "WorkflowTaskDraft")) && draft->hasActiveFocus(); }, 2000));
    // The keys are sent to the window, not to the field, and the field is not clicked first. They
    // reach the draft only because it took the focus by itself, which the wait above has made sure
    // of.
    for (char c : std::string("Ship it")) QTest::keyClick(window.get(), c);
    testing::click(*window, testing::findVisibleItem(window->contentItem(), "WorkflowTaskDone"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved().task == "Ship it"; }, 2000));
}

TEST_F(WorkflowCanvasViewTest, WheelZoomsDragPansAndNeitherIsSaved) {
    open(twoAgents());
    const WorkflowBoard before = saved();
    QPoint empty = at(300, 400);
    wheel(empty, {0, 120});
    EXPECT_DOUBLE_EQ(controller->zoom(), 1.06);
    wheel(empty, {0, -120});
    // Down does not undo up: 1.06 times 0.94 is 0.9964, not 1. The expected values are written as
    // products of the steps, so that each check shows which notches it has seen.
    EXPECT_DOUBLE_EQ(controller->zoom(), 1.06 * 0.94);
    // A horizontal scroll zooms only with Alt held, and then out.
    wheel(empty, {120, 0});
    EXPECT_DOUBLE_EQ(controller->zoom(), 1.06 * 0.94);
    wheel(empty, {120, 0}, Qt::AltModifier);
    EXPECT_DOUBLE_EQ(controller->zoom(), 1.06 * 0.94 * 0.94);
    // Forty notches up would reach about 9.6 without a limit, so the zoom must stop at 2.5. From
    // there eighty notches down would end near 0.02, so the lower limit of 0.35 has to hold.
    for (int i = 0; i < 40; ++i) wheel(empty, {0, 120});
    EXPECT_DOUBLE_EQ(controller->zoom(), 2.5);
    for (int i = 0; i < 80; ++i) wheel(empty, {0, -120});
    EXPECT_DOUBLE_EQ(controller->zoom(), 0.35);

    // The pan is counted in window pixels: at zoom 0.35 a drag of 40 still gives 40. Exact values
    // here also show that the wheel turns above left the pan at zero. The stored window point is
    // still on empty ground, as the cards have shrunk towards the origin.
    drag(empty, empty + QPoint(40, -25));
    EXPECT_DOUBLE_EQ(controller->panX(), 40);
    EXPECT_DOUBLE_EQ(controller->panY(), -25);
    // An unchanged time stamp shows that the board was not written at all, which equal nodes alone
    // would not prove.
    EXPECT_EQ(saved().updatedAt, before.updatedAt);
    EXPECT_EQ(saved().nodes, before.nodes);
}

TEST_F(WorkflowCanvasViewTest, APinchContinuesFromTheZoomInForce) {
    open(twoAgents());
    for (int i = 0; i < 12; ++i) wheel(at(300, 400), {0, 120});
    // The zoom is read, not worked out from the notches, so the checks below hold for whatever
    // value the wheel has left.
    const double start = controller->zoom();
    controller->pinchStarted();
    controller->pinchChanged(1.1);
    EXPECT_DOUBLE_EQ(controller->zoom(), std::min(start * 1.1, 2.5));
    // The factor counts from the start of the pinch, not from the last change. Compounded, 1.1 and
    // then 0.5 would give 0.55 of the starting zoom; the right answer is 0.5 of it.
    controller->pinchChanged(0.5);
    EXPECT_DOUBLE_EQ(controller->zoom(), start * 0.5);
}

TEST_F(WorkflowCanvasViewTest, DraggingANodeStoresItsNewPositionInBoardUnits) {
    open(twoAgents());
    for (int i = 0; i < 12; ++i) wheel(at(300, 400), {0, 120});
    // Sets the viewport outright, whatever the wheel turns have left, so that the numbers below
    // come out exact.
    controller->setViewport({0, 0}, 2.0);
    QTest::qWait(10);
    // At zoom 2, 30 pixels right is 15 board units and 12 pixels up is 6. The node therefore goes
    // from (150, 150) to (165, 144).
    drag(at(150, 150), at(150, 150) + QPoint(30, -12));
    const WorkflowNode* a = saved().node("a");
    ASSERT_NE(a, nullptr);
    EXPECT_DOUBLE_EQ(a->x, 165);
    EXPECT_DOUBLE_EQ(a->y, 144);
    EXPECT_TRUE(controller->dragOffsets().empty());
}

TEST_F(WorkflowCanvasViewTest, DraggingFromAnOutPortLinksAndEscapeEndsAPendingLink) {
    open(twoAgents());
    // The out port sits 32 units to the right of a node's centre. The offset is given in board
    // units inside at(), so it scales with the zoom like the card does.
    drag(at(150 + 32, 150), at(450, 150));
    ASSERT_EQ(saved().links.size(), 1u);
    EXPECT_EQ(saved().links[0].fromID, "a");
    EXPECT_EQ(saved().links[0].toID, "b");
    EXPECT_EQ(saved().links[0].kind, WorkflowLinkKind::then);
    // A link made by a drop is not selected, unlike one made with Alt, which opens its inspector.
    EXPECT_TRUE(controller->selectedIDs().empty() || !controller->selectedIDs().count(saved().links[0].id));

    // A click on a port leaves the link pending; it follows the pointer until Escape.
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, at(450 + 32, 150));
    QTest::mouseMove(window.get(), at(300, 300));
    ASSERT_EQ(controller->pendingFromID(), "b");
    EXPECT_TRUE(controller->pendingCursor());
    key(Qt::Key_Escape);
    EXPECT_FALSE(controller->pendingFromID());
    EXPECT_FALSE(controller->pendingCursor());
    // The return value tells whether Escape was used up. False leaves the key to others once no
    // link is pending.
    EXPECT_FALSE(controller->escapePressed());  // nothing pending: not consumed

    // A drop onto the source or into empty space adds nothing.
    drag(at(150 + 32, 150), at(150, 150));
    drag(at(150 + 32, 150), at(300, 350));
    EXPECT_EQ(saved().links.size(), 1u);
    EXPECT_FALSE(controller->pendingFromID());
}

TEST_F(WorkflowCanvasViewTest, EscapeMidDragAndAViewGoneMidDragLeaveNothingBehind) {
    open(twoAgents());
    // Escape while a link is dragged from a port: later moves and the drop add nothing.
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, at(150 + 32, 150));
    QTest::mouseMove(window.get(), at(300, 150));
    ASSERT_EQ(controller->pendingFromID(), "a");
    key(Qt::Key_Escape);
    // A move after Escape with the button still down is the risky step: it must not bring the
    // pending link back.
    QTest::mouseMove(window.get(), at(400, 150));
    EXPECT_FALSE(controller->pendingFromID());
    // Released right over b, where the drop would add a link from a to b had Escape not ended the
    // drag.
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, at(450, 150));
    QTest::qWait(20);
    EXPECT_TRUE(saved().links.empty());
    EXPECT_FALSE(controller->pendingFromID());

    // A node drag cut off by the view going (a tab switch): back on screen, nothing is offset
    // and the background pans again.
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, at(150, 150));
    // Small moves start a real drag, and no release follows, so the controller still holds an
    // offset for the node when the view is destroyed below.
    for (int i = 1; i <= 4; ++i) QTest::mouseMove(window.get(), at(150 + 10 * i, 150));
    ASSERT_FALSE(controller->dragOffsets().empty());
    object.reset();
    window.reset();
    window = std::make_unique<QQuickWindow>();
    window->resize(900, 600);
    QQmlComponent component(&engine, QUrl("qrc:/Kestrune/Canvas/WorkflowCanvasView.qml"));
    // The same controller goes into the new view, for what is under test is its state. The window
    // is built by hand here so that nothing else is set up anew.
    object.reset(component.createWithInitialProperties({{"controller", QVariant::fromValue(controller.get())}}));
    auto* view = qobject_cast<QQuickItem*>(object.get());
    view->setParentItem(window->contentItem());
    view->setSize(window->size());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Must be set again: at() maps through this item, and the old one was destroyed with its view.
    area = testing::findItem(view, "WorkflowCanvasArea");
    EXPECT_TRUE(controller->dragOffsets().empty());
    // The 40 units dragged before the view went away were not stored, as the drag had no drop.
    EXPECT_EQ(saved().node("a")->x, 150);
    drag(at(300, 400), at(300, 400) + QPoint(30, 20));
    EXPECT_DOUBLE_EQ(controller->panX(), 30);
}

TEST_F(WorkflowCanvasViewTest, AltAtTheDropMakesALoopAndOtherwiseTheTargetRefuses) {
    open(twoAgents());
    drag(at(150 + 32, 150), at(450, 150));
    ASSERT_EQ(saved().links.size(), 1u);
    // b back to a would close a cycle: refused and shaken without Alt ... The shake outlasts the
    // drag's own pause, however long a busy machine makes that.
    controller->rejectMillis = 2000;
    drag(at(450 + 32, 150), at(150, 150));
    EXPECT_EQ(saved().links.size(), 1u);
    EXPECT_EQ(controller->rejectedNodeID(), "a");
    // The shake has to end before the next drag, or a rejection left from this one could be taken
    // for the result of that one. Ten seconds leaves ample room above the two set before.
    EXPECT_TRUE(testing::pumpUntil([&] { return !controller->rejectedNodeID(); }, std::chrono::seconds(10)));
    // ... and a loop with Alt held at the drop.
    drag(at(450 + 32, 150), at(150, 150), Qt::AltModifier);
    WorkflowBoard b = saved();
    ASSERT_EQ(b.links.size(), 2u);
    EXPECT_EQ(b.links[1].kind, WorkflowLinkKind::revise);
    ASSERT_EQ(b.loops.size(), 1u);
    // Links are appended, so index 1 is the one just made. The loop is tied to it by id, starts
    // with three rounds and stops by rounds alone.
    EXPECT_EQ(b.loops[0].linkID, b.links[1].id);
    EXPECT_EQ(b.loops[0].maxRounds, 3);
    EXPECT_EQ(b.loops[0].until, WorkflowLoop::Stop::rounds());
    // The new link is the whole selection, and that is what brings up the edge inspector checked
    // next.
    EXPECT_EQ(controller->selectedIDs(), std::set<std::string>{b.links[1].id});
    EXPECT_TRUE(testing::findVisibleItem(window->contentItem(), "WorkflowEdgeInspector"));
}

// The link inspector shows a link's first loop: a stop at a node that no longer scores picks no
// entry, and "Remove loop" removes that loop alone.
TEST_F(WorkflowCanvasViewTest, RemoveLoopRemovesTheShownLoopAndAStaleStopPicksNoEntry) {
    WorkflowBoard board = twoAgents();
    // The board has a forward link and a link back. Both loops hang on the link back, so removing
    // by link would take the two together; only removal by the loop's own id leaves "other". No
    // node is called "gone", which makes the first loop's stop stale.
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}, {"ba", "b", "a", WorkflowLinkKind::revise}};
    board.loops = {WorkflowLoop{"shown", "ba", 3, WorkflowLoop::Stop::gatePasses("gone")},
                   WorkflowLoop{"other", "ba", 2, WorkflowLoop::Stop::rounds()}};
    store->save(board, project);
    controller = std::make_unique<WorkflowCanvasController>(project, AgentLaunchProfile::defaultProfiles());
    // Set before the canvas is shown, so that the inspector opens on this link without a click.
    controller->previewSelection = {"ba"};
    showCanvas({900, 600});
    QQuickItem* stop = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (stop = testing::findVisibleItem(window->contentItem(), "WorkflowLoopStop")); }, 2000));
    EXPECT_EQ(stop->property("currentIndex").toInt(), -1);
    testing::click(*window, testing::findVisibleItem(window->contentItem(), "WorkflowRemoveLoop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saved().loops.size() == 1; }, 2000));
    EXPECT_EQ(saved().loops.front().id, "other");
}

TEST_F(WorkflowCanvasViewTest, ATargetThePreviewAcceptsIsNotRefusedAtTheDrop) {
    // c reaches a only over b -> a, a declared loop: the preview shows c as accepting.
    WorkflowBoard board = twoAgents();
    board.nodes.push_back(agentAt("c", 300, 400));
    // The link called "ab" runs from b to a here, as a declared loop, and "cb" runs from c to b. A
    // new link from a to c closes a circle only by way of that loop, and a loop is allowed to go
    // back, so the drop must be taken.
    board.links = {{"ab", "b", "a", WorkflowLinkKind::revise}, {"cb", "c", "b", WorkflowLinkKind::then}};
    board.loops = {{"loop", "ab", 3, WorkflowLoop::Stop::rounds()}};
    open(board);
    // Press, moves and release are sent one by one, because the snapped target has to be looked at
    // while the button is still down.
    QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, at(150 + 32, 150));
    QTest::mouseMove(window.get(), at(250, 300));
    QTest::mouseMove(window.get(), at(300, 400));
    EXPECT_EQ(controller->snapNodeID(), "c");
    EXPECT_FALSE(controller->snapRejection());
    QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, at(300, 400));
    QTest::qWait(20);
    WorkflowBoard b = saved();
    ASSERT_EQ(b.links.size(), 3u);
    EXPECT_EQ(b.links[2].fromID, "a");
    EXPECT_EQ(b.links[2].toID, "c");
    // Preview and drop must judge alike: a target that was shown as accepting may not be shaken
    // afterwards.
    EXPECT_FALSE(controller->rejectedNodeID());
}

TEST_F(WorkflowCanvasViewTest, DeleteAndBackspaceRemoveTheSelectionAndWhatDependsOnIt) {
    WorkflowBoard board = twoAgents();
    board.nodes.push_back(agentAt("c", 450, 400));
    board.nodes.push_back(agentAt("d", 150, 400));
    board.nodes[3].groupID = "g";
    // The frame covers 80 to 220 across and 330 to 470 down, with d at its centre, (150, 400).
    // That leaves a free margin near the corner, where the click at (90, 340) meets the frame and
    // not the card.
    board.groups = {{"g", "Crew", 1, 80, 330, 140, 140}};
    board.links = {{"ab", "a", "b", WorkflowLinkKind::then}, {"bc", "b", "c", WorkflowLinkKind::review}};
    // The two loops differ on purpose. One hangs on the link that goes with node a; the other
    // hangs on a link that stays but names a in its stop. The first has to disappear and the
    // second must live on with a stop by rounds.
    board.loops = {{"on-ab", "ab", 3, WorkflowLoop::Stop::rounds()}, {"on-bc", "bc", 2, WorkflowLoop::Stop::gatePasses("a")}};
    board.stages = {WorkflowStage("s", WorkflowStageKind::debate, std::nullopt, {"a", "b"}, {}, "", 300, 60)};
    open(board);

    // Delete with nothing selected is taken and changes nothing.
    const Date before = saved().updatedAt;
    key(Qt::Key_Delete);
    EXPECT_EQ(saved().updatedAt, before);

    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, at(150, 150));
    ASSERT_EQ(controller->selectedIDs(), std::set<std::string>{"a"});
    // One key sets off the whole chain: node a goes, then link "ab", then the loop on that link,
    // the stage that is left with one agent, and the stop that named a.
    key(Qt::Key_Delete);
    WorkflowBoard b = saved();
    EXPECT_FALSE(b.node("a"));
    EXPECT_EQ(b.links.size(), 1u);
    EXPECT_TRUE(b.stages.empty());  // one agent left
    ASSERT_EQ(b.loops.size(), 1u);  // the loop of the removed link went with it
    EXPECT_EQ(b.loops[0].id, "on-bc");
    EXPECT_EQ(b.loops[0].until, WorkflowLoop::Stop::rounds());  // its stop named the removed node
    EXPECT_TRUE(controller->selectedIDs().empty());

    // A group frame: clicked on its empty part, removed with Backspace; its node stays, ungrouped.
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, at(90, 340));
    ASSERT_EQ(controller->selectedIDs(), std::set<std::string>{"g"});
    key(Qt::Key_Backspace);
    b = saved();
    EXPECT_TRUE(b.groups.empty());
    ASSERT_TRUE(b.node("d"));
    EXPECT_FALSE(b.node("d")->groupID);
    EXPECT_EQ(b.node("d")->x, 150);
}

TEST_F(WorkflowCanvasViewTest, ClicksSelectCtrlClicksToggleAndTheBackgroundClears) {
    open(twoAgents());
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, at(150, 150));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::ControlModifier, at(450, 150));
    EXPECT_EQ(controller->selectedIDs(), (std::set<std::string>{"a", "b"}));
    // Control on a card that is already selected takes it out and leaves the rest of the selection
    // as it was.
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::ControlModifier, at(150, 150));
    EXPECT_EQ(controller->selectedIDs(), std::set<std::string>{"b"});
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, at(300, 450));
    EXPECT_TRUE(controller->selectedIDs().empty());
}

TEST_F(WorkflowCanvasViewTest, DeleteBoardAsksFirst) {
    open(twoAgents());
    controller->requestDeleteBoard();
    QQuickItem* cancel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (cancel = testing::findVisibleItem(window->contentItem(), "WorkflowDeleteBoardCancel")); }, 2000));
    testing::click(*window, cancel);
    // A fixed pause, because the check is that nothing happens and there is no change to wait for.
    QTest::qWait(50);
    EXPECT_EQ(store->boards(project).size(), 1u);
    controller->requestDeleteBoard();
    QQuickItem* confirm = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (confirm = testing::findVisibleItem(window->contentItem(), "WorkflowDeleteBoardConfirmButton")); }, 2000));
    testing::click(*window, confirm);
    QTest::qWait(50);
    EXPECT_TRUE(store->boards(project).empty());
    // The canvas is left without a board: deleting the last one does not bring up a new "Board 1"
    // in its place.
    EXPECT_FALSE(controller->board());
}

// A sheet takes its size from what it holds: its fields and buttons lie on its background.
TEST_F(WorkflowCanvasViewTest, TheValueSheetsHoldTheirControlsOnTheirBackground) {
    open(twoAgents());
    // Climbs the item's parents to the popup that holds it. That Qt class is not public, hence the
    // check by class name. Without such a parent the loop ends on null, which the caller asserts
    // against.
    auto sheetAround = [](QQuickItem* item) {
        while (item && !item->inherits("QQuickPopupItem")) item = item->parentItem();
        return item;
    };
    // Each entry pairs the way a sheet is opened with the controls that must lie on it. The
    // actions are stored here and run one at a time in the loop below.
    const std::vector<std::pair<std::function<void()>, std::vector<const char*>>> sheets{
        {[&] { testing::click(*window, testing::findVisibleItem(window->contentItem(), "WorkflowAddContext")); },
         {"WorkflowContextTitle", "WorkflowContextURL", "WorkflowContextAdd"}},
        {[&] { controller->setFlag("showBoardRename", true); }, {"WorkflowRenameField", "WorkflowRenameSave"}},
        {[&] { controller->requestDeleteBoard(); }, {"WorkflowDeleteBoardCancel", "WorkflowDeleteBoardConfirmButton"}},
    };
    for (const auto& [show, names] : sheets) {
        show();
        QTest::qWait(100);
        for (const char* name : names) {
            QQuickItem* item = testing::findVisibleItem(window->contentItem(), name);
            ASSERT_NE(item, nullptr) << name;
            QQuickItem* sheet = sheetAround(item);
            ASSERT_NE(sheet, nullptr) << name;
            const QRectF on = sheet->mapRectToScene(QRectF(0, 0, sheet->width(), sheet->height()));
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            EXPECT_TRUE(on.contains(r)) << name << ": " << r.right() << " past " << on.right();
        }
        // Closes this sheet before the next is opened, so that it cannot cover the next one's
        // button or take its clicks.
        key(Qt::Key_Escape);
        QTest::qWait(50);
    }
}

TEST_F(WorkflowCanvasViewTest, ThePausedCardAsksTheRunnerOnceUntilItAnswers) {
    int retries = 0, skips = 0;
    WorkflowCanvasServices::shared().retryNode = [&](const std::string&, const std::string&) { ++retries; };
    WorkflowCanvasServices::shared().skipNode = [&](const std::string&, const std::string&) { ++skips; };
    WorkflowBoard board = twoAgents();
    store->save(board, project);
    WorkflowRun run;
    run.id = "RUN1";
    run.boardID = "B";
    run.state = WorkflowRunState::paused;
    run.trigger = "manual";
    run.pausedNodeID = "a";
    run.pauseReason = WorkflowRun::PauseReason::gateFailed;
    WorkflowNodeRun record;
    record.nodeID = "a";
    record.state = WorkflowRunState::failed;
    record.gateFailure = "tests failed\n2 of 9";
    run.nodeRuns = {record};
    // Board and run are stored before the canvas opens, so the card comes from the stored record
    // alone, with no runner at work.
    store->appendRun(run, project);
    open(std::nullopt);
    QQuickItem* retry = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (retry = testing::findVisibleItem(window->contentItem(), "WorkflowPausedRetry")); }, 2000));
    EXPECT_EQ(testing::findItem(window->contentItem(), "WorkflowPausedHeadline")->property("text").toString(),
              QString("Paused at a \u2014 its gate failed"));
    testing::click(*window, retry);
    testing::click(*window, retry);
    // Skip is tried while Retry is still waiting. That skips stays at 0 shows that the two buttons
    // share one pending state, so a run cannot be sent both requests.
    testing::click(*window, testing::findItem(window->contentItem(), "WorkflowPausedSkip"));
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(skips, 0);
    EXPECT_FALSE(retry->isEnabled());
    // Another run's change is no answer to this card's request.
    WorkflowNotificationCenter::shared().post(workflowRunChanged, "OTHER");
    QTest::qWait(50);
    EXPECT_FALSE(retry->isEnabled());
    // The runner's answer arrives as a run change: the card takes requests again.
    WorkflowNotificationCenter::shared().post(workflowRunChanged, "RUN1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return retry->isEnabled(); }, 2000));
    testing::click(*window, testing::findItem(window->contentItem(), "WorkflowPausedSkip"));
    EXPECT_EQ(skips, 1);
}

// A run paused because its agent failed says why on the card, so the user knows what Retry needs.
TEST_F(WorkflowCanvasViewTest, ThePausedCardSaysWhyTheAgentFailed) {
    WorkflowBoard board = twoAgents();
    store->save(board, project);
    WorkflowRun run;
    run.id = "RUN1";
    run.boardID = "B";
    run.state = WorkflowRunState::paused;
    run.trigger = "manual";
    run.pausedNodeID = "b";
    run.pauseReason = WorkflowRun::PauseReason::nodeFailed;
    WorkflowStageRun first, second;
    first.id = "s1", first.stageID = "wave-1", first.nodeIDs = {"a"}, first.state = WorkflowRunState::succeeded;
    // This text also begins with "Error:", but it belongs to the stage of node a. The card must
    // take the summary of the stage that holds the paused node b.
    first.summary = "Error: not this one";
    second.id = "s2", second.stageID = "wave-2", second.nodeIDs = {"b"}, second.state = WorkflowRunState::failed;
    // The card shows this without its "Error: " prefix, as the expected text below has it.
    second.summary = "Error: agent stopped at an approval question \u2014 answer it in its pane, then retry";
    run.stageRuns = {first, second};
    WorkflowNodeRun record;
    record.nodeID = "b";
    record.state = WorkflowRunState::failed;
    run.nodeRuns = {record};
    store->appendRun(run, project);
    open(std::nullopt);
    QQuickItem* failure = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (failure = testing::findVisibleItem(window->contentItem(), "WorkflowPausedFailure")); }, 2000));
    EXPECT_EQ(failure->property("text").toString(),
              QString("agent stopped at an approval question \u2014 answer it in its pane, then retry"));
    EXPECT_EQ(testing::findItem(window->contentItem(), "WorkflowPausedHeadline")->property("text").toString(),
              QString("Paused at b \u2014 the agent failed"));
}

// A paused run is always one click from its end: "Cancel run" on the card cancels it in the real
// runner and the card goes.
TEST_F(WorkflowCanvasViewTest, ThePausedCardCancelsItsRun) {
    auto runner = std::make_shared<WorkflowRunner>(std::make_shared<FailingPanes>());
    // All five limits are cut to 10 or 300 milliseconds, so that the failing turn is given up well
    // inside the five seconds the test waits for the card.
    runner->turnLimits = {std::chrono::milliseconds(300), std::chrono::milliseconds(10), std::chrono::milliseconds(300),
                          std::chrono::milliseconds(10), std::chrono::milliseconds(10)};
    // The runner is shared through the services, so it is put there before the canvas is opened
    // and taken out again at the end. Left in place, later tests would run against this one.
    WorkflowServices::shared().runner = runner;
    WorkflowBoard board = twoAgents();
    for (auto& n : board.nodes) {
        n.agent->profileID = "custom-profile";  // needs no program on PATH
        n.agent->task = "do " + n.id;
    }
    // The link is needed for the run to start at all: two agents with no link between them are
    // refused.
    board.links = {{"l1", "a", "b", WorkflowLinkKind::then}};
    open(board);
    testing::click(*window, testing::findItem(window->contentItem(), "WorkflowRun"));
    QQuickItem* cancel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (cancel = testing::findVisibleItem(window->contentItem(), "WorkflowPausedCancelRun")); }, 5000));
    // Read before the click, since the controller has no paused run left once the cancel has gone
    // through. The id also ties the check below to this very run.
    const std::string runID = controller->pausedRun()->id;
    testing::click(*window, cancel);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto runs = store->runs("B", project);
        return !runs.empty() && runs.front().id == runID && runs.front().state == WorkflowRunState::cancelled;
    }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !testing::findVisibleItem(window->contentItem(), "WorkflowPausedRunCard"); }, 2000));
    EXPECT_FALSE(runner->activeRun("B"));
    WorkflowServices::shared().runner.reset();
}

// A run under way is cancelled from the toolbar: the run ends cancelled and its agent is stopped.
TEST_F(WorkflowCanvasViewTest, TheToolbarCancelsARunUnderWay) {
    // Kept in a variable of its own, so the list of interrupted panes can be read at the end.
    auto panes = std::make_shared<WorkingPanes>();
    auto runner = std::make_shared<WorkflowRunner>(panes);
    // Says that every agent program is there, so the "claude" profile passes on a machine without
    // it.
    runner->providerResolver = [](const std::string&) { return true; };
    WorkflowServices::shared().runner = runner;
    WorkflowBoard board = twoAgents();
    for (auto& n : board.nodes) n.agent->task = "do " + n.id;
    board.links = {{"l1", "a", "b", WorkflowLinkKind::then}};
    open(board);
    EXPECT_EQ(testing::findVisibleItem(window->contentItem(), "WorkflowCancelRun"), nullptr);
    testing::click(*window, testing::findItem(window->contentItem(), "WorkflowRun"));
    QQuickItem* cancel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (cancel = testing::findVisibleItem(window->contentItem(), "WorkflowCancelRun")); }, 5000));
    ASSERT_TRUE(runner->activeRun("B"));
    const std::string runID = runner->activeRun("B")->id;
    // Clicked once the toolbar has drawn the run's chip and the button where they stay: the same
    // place in two frames in a row.
    QPointF last(-1e9, -1e9);
    bool still = false;
    for (int frames = 0; frames < 50 && !still; ++frames) {
        // The spy is made before the update is asked for, so a frame that comes at once is not
        // missed.
        QSignalSpy drawn(window.get(), &QQuickWindow::frameSwapped);
        window->update();
        ASSERT_TRUE(drawn.wait(5000));
        // The lower right corner is followed, because it moves both when the button is shifted and
        // when it grows. A button without width does not count as settled.
        const QPointF at = cancel->mapToScene(QPointF(cancel->width(), cancel->height()));
        still = at == last && cancel->width() > 0;
        last = at;
    }
    ASSERT_TRUE(still);
    testing::click(*window, cancel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !testing::findVisibleItem(window->contentItem(), "WorkflowCancelRun"); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto runs = store->runs("B", project);
        return !runs.empty() && runs.front().id == runID && runs.front().state == WorkflowRunState::cancelled;
    }, 20000)) << (runner->activeRun("B") ? std::string(workflowRunStateNames().name(runner->activeRun("B")->state)) : "no active run")
               << ", " << store->runs("B", project).size() << " stored";
    // Marking the run as cancelled is not enough: the working agent must have been told to stop in
    // its pane.
    EXPECT_FALSE(panes->interrupted.empty());
    WorkflowServices::shared().runner.reset();
}

// Run on a board with no agent says so; a long task shortens in its chip and leaves Run on the
// toolbar's one line, at its end.
TEST_F(WorkflowCanvasViewTest, AnEmptyBoardSaysWhyAndALongTaskKeepsRunInPlace) {
    auto runner = std::make_shared<WorkflowRunner>(std::make_shared<FailingPanes>());
    runner->providerResolver = [](const std::string&) { return true; };
    WorkflowServices::shared().runner = runner;
    WorkflowBoard board;
    board.id = "B";
    board.name = "Empty";
    // Four hundred letters without a space cannot be wrapped at a word, so the chip has to shorten
    // them.
    board.task = std::string(400, 'w');
    open(board);
    QQuickItem* toolbar = testing::findItem(window->contentItem(), "WorkflowCanvasToolbar");
    QQuickItem* run = testing::findVisibleItem(window->contentItem(), "WorkflowRun");
    // Before its first layout the toolbar may have no height, and the check for less than 40 would
    // then pass without meaning anything.
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolbar->height() > 0; }, 2000));
    EXPECT_LT(toolbar->height(), 40);
    EXPECT_GT(run->mapToScene(QPointF(run->width(), 0)).x(), 800);
    testing::click(*window, run);
    QQuickItem* refusal = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (refusal = testing::findVisibleItem(window->contentItem(), "WorkflowRunRefusal")); }, 5000));
    EXPECT_EQ(refusal->property("text").toString(), QString("This board has nothing to run yet \u2014 add an agent first."));
    EXPECT_TRUE(store->runs("B", project).empty());
    WorkflowServices::shared().runner.reset();
}

// A run that cannot go anywhere says why on the canvas, not only in the run's record.
TEST_F(WorkflowCanvasViewTest, ABoardThatCannotRunSaysWhyOnTheCanvas) {
    auto runner = std::make_shared<WorkflowRunner>(std::make_shared<FailingPanes>());
    runner->providerResolver = [](const std::string&) { return true; };
    WorkflowServices::shared().runner = runner;
    WorkflowBoard board = twoAgents();
    // Makes the condition under test plain, and keeps it if twoAgents() should ever come with a
    // link.
    board.links.clear();
    for (auto& n : board.nodes) n.agent->task = "do it";
    open(board);
    testing::click(*window, testing::findItem(window->contentItem(), "WorkflowRun"));
    QQuickItem* refusal = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (refusal = testing::findVisibleItem(window->contentItem(), "WorkflowRunRefusal")); }, 5000));
    // Said before any run exists: no failed run to read of.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return refusal->property("text").toString().startsWith("Board 'Flow' was not started: its agents are not linked");
    }, 5000)) << refusal->property("text").toString().toStdString();
    EXPECT_TRUE(store->runs("B", project).empty());
    WorkflowServices::shared().runner.reset();
}

// A board whose agent programs are missing says which, naming its nodes as the board shows
// them, on a banner at the top that leaves the nodes in the middle of the canvas readable.
TEST_F(WorkflowCanvasViewTest, AMissingProgramIsNamedAboveTheNodesNotOverThem) {
    auto runner = std::make_shared<WorkflowRunner>(std::make_shared<FailingPanes>());
    runner->providerResolver = [](const std::string&) { return false; };
    WorkflowServices::shared().runner = runner;
    WorkflowBoard board = twoAgents();
    // The cards stand 60 units to either side of x = 450, the middle of the 900 pixel window,
    // where a message laid over the centre of the canvas would cover them.
    board.nodes = {agentAt("a", 390, 260), agentAt("b", 510, 260)};
    board.nodes[0].agent->persona = "Claude 1";
    board.nodes[1].agent->persona = "Codex 2";
    board.nodes[1].agent->profileID = "codex";
    board.links = {{"l1", "a", "b", WorkflowLinkKind::then}};
    open(board);
    testing::click(*window, testing::findItem(window->contentItem(), "WorkflowRun"));
    QQuickItem* refusal = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (refusal = testing::findVisibleItem(window->contentItem(), "WorkflowRunRefusal")); }, 5000));
    const std::string text = refusal->property("text").toString().toStdString();
    // Each missing program is followed by the persona of the node that needs it: "claude (Claude
    // 1); codex (Codex 2)". The first profile is read from the node, since agentAt() chose it.
    EXPECT_EQ(text, "board 'Flow' needs " + board.nodes[0].agent->profileID + " (Claude 1); codex (Codex 2) \u2014 install or authenticate it first");
    const QRectF banner = refusal->mapRectToScene(QRectF(0, 0, refusal->width(), refusal->height()));
    int cards = 0;
    // Kept in a std::function so that the lambda can call itself for the children. The cards are
    // counted as well, because a search that found none would pass the overlap check unnoticed.
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* i) {
        if (i->objectName() == "WorkflowNodeCard" && i->isVisible()) {
            ++cards;
            EXPECT_FALSE(banner.intersects(i->mapRectToScene(QRectF(0, 0, i->width(), i->height()))));
        }
        for (QQuickItem* c : i->childItems()) visit(c);
    };
    visit(window->contentItem());
    EXPECT_EQ(cards, 2);
    WorkflowServices::shared().runner.reset();
}

// A loop that used all its rounds unmet pauses the run at the loop's source; Skip on that card takes
// the last round as it stands and the run finishes, keeping every node's work.
TEST_F(WorkflowCanvasViewTest, SkipOnAnExhaustedLoopFinishesTheRun) {
    auto runner = std::make_shared<WorkflowRunner>(std::make_shared<FailingPanes>());
    int turns = 0;
    // Takes the place of a real turn in a pane. Numbering the outputs shows later which turn a
    // result came from. The counter is a local of this test, so the runner must not take turns
    // after it ends.
    runner->fakeAgentTurn = [&](const std::string& node, const WorkflowAgentConfig&, const std::string&) {
        return WorkflowRunner::TurnResult("work of " + node + " " + std::to_string(++turns));
    };
    WorkflowServices::shared().runner = runner;
    // The service's callback holds the runner weakly, so it does not keep it alive by itself, and
    // a skip that comes too late does nothing.
    std::weak_ptr<WorkflowRunner> weak = runner;
    WorkflowCanvasServices::shared().skipNode = [weak](const std::string& run, const std::string& p) {
        if (auto r = weak.lock()) r->skipNode(run, p);
    };
    WorkflowBoard board = twoAgents();
    for (auto& n : board.nodes) {
        n.agent->profileID = "custom-profile";  // needs no program on PATH
        n.agent->task = "do " + n.id;
    }
    board.links = {{"l1", "a", "b", WorkflowLinkKind::then}, {"back", "b", "a", WorkflowLinkKind::revise}};
    WorkflowLoop loop;
    loop.id = "loop";
    loop.linkID = "back";
    loop.maxRounds = 1;
    loop.until = WorkflowLoop::Stop::score("b", 80);  // b never scores
    board.loops = {loop};
    open(board);
    testing::click(*window, testing::findItem(window->contentItem(), "WorkflowRun"));
    QQuickItem* skip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (skip = testing::findVisibleItem(window->contentItem(), "WorkflowPausedSkip")); }, 5000));
    auto paused = controller->pausedRun();
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->pauseReason, WorkflowRun::PauseReason::loopExhausted);
    // One round allowed means one first pass and one repeat: a, b, a, b makes four turns before
    // the loop gives up.
    EXPECT_EQ(turns, 4);
    const std::string runID = paused->id;
    testing::click(*window, skip);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto runs = store->runs("B", project);
        return !runs.empty() && runs.front().id == runID && runs.front().state == WorkflowRunState::succeeded;
    }, 5000)) << "the run is " << workflowRunStateNames().name(store->runs("B", project).front().state);
    auto run = store->runs("B", project).front();
    // b's output comes from the fourth turn, the last round. Skip has kept the newest work and not
    // that of the first pass.
    EXPECT_EQ(run.nodeRun("b")->output.value_or(""), "work of b 4");
    EXPECT_EQ(turns, 4);  // no node ran again
    EXPECT_TRUE(QTest::qWaitFor([&] { return !testing::findVisibleItem(window->contentItem(), "WorkflowPausedRunCard"); }, 2000));
    WorkflowCanvasServices::shared().skipNode = nullptr;
    WorkflowServices::shared().runner.reset();
}

TEST_F(WorkflowCanvasViewTest, ALiveRunUpdatesBadgesWithoutRecreatingCards) {
    open(twoAgents());
    std::vector<QQuickItem*> before;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
        if (i->objectName() == "WorkflowNodeCard") before.push_back(i);
        for (auto* c : i->childItems()) walk(c);
    };
    walk(window->contentItem());
    ASSERT_EQ(before.size(), 2u);
    WorkflowRun run;
    run.id = "R";
    run.boardID = "B";
    run.state = WorkflowRunState::succeeded;
    WorkflowNodeRun done;
    done.nodeID = "a";
    done.state = WorkflowRunState::succeeded;
    // 125 seconds is 2m 5s. The end is read from the clock a moment later, and the label cuts off
    // fractions of a second, so the few extra milliseconds do not show.
    done.startedAt = dates::now() - std::chrono::seconds(125);
    done.endedAt = dates::now();
    run.nodeRuns = {done};
    store->appendRun(run, project);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->lastRun().has_value(); }, 2000));
    std::vector<QQuickItem*> after;
    // walk() adds to "before", so the old list is swapped out to leave it empty, and swapped back
    // after the second search. Equal pointers in the same order mean that the cards are the same
    // objects and were updated in place.
    std::swap(before, after);
    walk(window->contentItem());
    std::swap(before, after);
    EXPECT_EQ(before, after);
    const auto& row = *controller->nodes()->row("a");
    EXPECT_EQ(row.values.value("badgeText").toString(), QString("\u2713 2m 5s"));
}

// A node on its last round of a loop of "max 2" reads 3/3: the loop runs its span once and then
// up to its limit again, so the chip never counts past what the loop allows.
TEST_F(WorkflowCanvasViewTest, ALoopNodesBadgeCountsItsRoundsAgainstAllTheLoopAllows) {
    WorkflowBoard board = twoAgents();
    board.links = {{"l1", "a", "b", WorkflowLinkKind::then}, {"back", "b", "a", WorkflowLinkKind::revise}};
    WorkflowLoop loop;
    loop.id = "loop";
    loop.linkID = "back";
    loop.maxRounds = 2;
    loop.until = WorkflowLoop::Stop::rounds();
    board.loops = {loop};
    open(board);
    struct Case {
        int64_t archivedRounds;
        std::string suffix;
    };
    // The chip counts the archived rounds plus the one under way, out of maxRounds plus one. With
    // a limit of 2, one archived round reads 2/3 and two read 3/3. The first pass carries no count
    // at all.
    for (const auto& [archived, suffix] : std::vector<Case>{{0, ""}, {1, " \u00b7 2/3"}, {2, " \u00b7 3/3"}}) {
        WorkflowRun run;
        // Each case gets its own run id, so the wait below cannot be satisfied by the run of the
        // case before.
        run.id = "R" + std::to_string(archived);
        run.boardID = "B";
        run.state = WorkflowRunState::running;
        run.startedAt = dates::now();
        WorkflowNodeRun turn;
        turn.nodeID = "a";
        turn.state = WorkflowRunState::running;
        turn.startedAt = dates::now();
        for (int64_t round = 1; round <= archived; ++round) {
            // The node's turn is put in anew before each archiving and once more after the loop,
            // so the run ends with one turn under way, whatever archiving does with the list.
            run.nodeRuns = {turn};
            run.archiveRound({"a"}, round);
        }
        run.nodeRuns = {turn};
        store->appendRun(run, project);
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->lastRun() && controller->lastRun()->id == run.id; }, 2000));
        const std::string badge = controller->nodes()->row("a")->values.value("badgeText").toString().toStdString();
        // Only the end of the badge is compared, as it begins with an elapsed time that varies.
        // The size check comes first to keep the subtraction from wrapping on a short badge. An
        // empty suffix matches any text, so the case without rounds is also searched for a slash.
        EXPECT_TRUE(badge.size() >= suffix.size() && badge.compare(badge.size() - suffix.size(), suffix.size(), suffix) == 0)
            << badge << " for " << archived << " archived rounds";
        if (archived == 0) {
            EXPECT_EQ(badge.find("/"), std::string::npos) << badge;
        }
    }
}

TEST(WorkflowCanvasTextTest, ElapsedLabelsAndModelCaptions) {
    Date t0{};
    using std::chrono::milliseconds;
    EXPECT_EQ(WorkflowCanvasController::elapsedLabel(std::nullopt, t0), "\u2026");
    // Fractions are cut, not rounded: 59900 milliseconds read 59s. A start later than now gives 0s
    // and not a negative time, and minutes run on past the hour, so 3600000 reads 60m 0s.
    for (auto [ms, text] : std::vector<std::pair<int64_t, std::string>>{
             {-5000, "0s"}, {0, "0s"}, {59900, "59s"}, {60000, "1m 0s"}, {125000, "2m 5s"}, {3600000, "60m 0s"}})
        EXPECT_EQ(WorkflowCanvasController::elapsedLabel(t0, t0 + milliseconds(ms)), text) << ms;
    EXPECT_EQ(WorkflowCanvasController::modelCaption(nullptr, nullptr), "default");
    WorkflowAgentConfig a;
    a.profileID = "p";
    // A model made of blanks counts as none, so the caption falls back to the profile's id.
    a.model = "   ";
    EXPECT_EQ(WorkflowCanvasController::modelCaption(&a, nullptr), "p");
}

TEST(WorkflowCanvasTextTest, DryRunMeansDivideByThePanesThatGaveEachFigure) {
    std::map<std::string, AgentSessionRecord> records;
    for (auto [pane, kind] : std::vector<std::pair<std::string, AgentPane::Kind>>{
             {"p1", AgentPane::Kind::claude}, {"p2", AgentPane::Kind::claude}, {"p3", AgentPane::Kind::codex}}) {
        AgentSessionRecord r;
        r.id = pane;
        r.agentKind = kind;
        records[pane] = r;
    }
    std::map<std::string, UsageTracker::Entry> byPane;
    byPane["p1"].cost = {3.0, 1000, 0};
    byPane["p2"].cost = {std::nullopt, 0, 400};  // unpriced: counts for the token means only
    byPane["p3"].cost = {9.0, 5000, 0};
    byPane["p4"].cost = {1.0, 1, 1};  // no session record
    // Two claude panes count, p1 and p2. Dollars are divided by the one pane that has a price, 3.0
    // / 1; tokens by both, 1000 / 2 = 500 priced and 400 / 2 = 200 unpriced. With p3 let in, the
    // dollars would come to 6.0. p4 has no session record, so its kind is unknown and it is left
    // out.
    auto claude = WorkflowCanvasController::meanCost("claude", records, byPane);
    ASSERT_TRUE(claude);
    EXPECT_DOUBLE_EQ(*claude->dollars, 3.0);
    EXPECT_EQ(claude->pricedTokens, 500);
    EXPECT_EQ(claude->unpricedTokens, 200);
    // No pane has this kind, so there is nothing to divide by and the answer is empty, not zero.
    EXPECT_FALSE(WorkflowCanvasController::meanCost("kimi", records, byPane));
    byPane["p1"].cost.dollars.reset();
    EXPECT_FALSE(WorkflowCanvasController::meanCost("claude", records, byPane));  // nothing priced
}

}  // namespace
}  // namespace kestrune
