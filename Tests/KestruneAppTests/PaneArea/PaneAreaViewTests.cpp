/*
 * Drives the pane area the way a user does, with presses, drags and drops on a shown view, and
 * checks both the drawn items and the window model's state. Input and model changes go in at one
 * end; the tests then pump the event loop until the QML items have followed. Tests that need live
 * shells pass true to window() and wait for the host to run before typing. Several tests stand on
 * stores and services shared by the whole process, so they put back or remove what they placed
 * there.
 */
#include <gtest/gtest.h>

#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include "PaneAreaTestSupport.h"
#include "PaneArea/PaneDragController.h"
#include "PaneArea/PaneSplitDivider.h"
#include "Agents/SessionDiscovery.h"
#include "PaneArea/PaneTerminalDrop.h"
#include "Support/Paths.h"
#include "Panes/AgentPaneController.h"
#include "Panes/AgentPaneServices.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/PaneDigestStore.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"

namespace kestrune {
namespace {

using testing::named;
using testing::pumpUntil;
using testing::sceneRect;
using K = AgentPane::Kind;

class PaneAreaViewTest : public testing::PaneAreaTest {
protected:
    // In the order of the item tree, which the tests use to pair the first terminal with the first
    // slot. The filter has already proved the type, so the static_cast is sound.
    static std::vector<PaneTerminalView*> terminals(QQuickView& view) {
        std::vector<PaneTerminalView*> out;
        for (auto* i : testing::findAll(view.rootObject(), [](QQuickItem* i) { return qobject_cast<PaneTerminalView*>(i); }))
            out.push_back(static_cast<PaneTerminalView*>(i));
        return out;
    }
    // Finds a slot by the pane id in its itemKey. A null result means that no slot was built for
    // the pane, which tests use as proof that it has no view.
    static QQuickItem* slotOf(QQuickView& view, const std::string& paneID) {
        for (auto* s : named(view.rootObject(), "PaneSlot"))
            if (s->property("itemKey").toString().toStdString() == paneID) return s;
        return nullptr;
    }
};

TEST_F(PaneAreaViewTest, TwoTerminalsShowSideBySideWithASixPointDivider) {
    auto w = window(stateWith(2));
    auto view = show(*w, 1000, 600);
    auto slots = named(view->rootObject(), "PaneSlot");
    ASSERT_EQ(slots.size(), 2u);
    // The divider takes 6 of the 1000 points and the panes halve the other 994: 497 each, so the
    // second starts at 497 + 6 = 503.
    EXPECT_DOUBLE_EQ(slots[0]->width(), 497);
    EXPECT_DOUBLE_EQ(slots[1]->x(), 503);
    auto dividers = named(view->rootObject(), "PaneSplitDivider-horizontal");
    ASSERT_EQ(dividers.size(), 1u);
    EXPECT_DOUBLE_EQ(dividers[0]->width(), 6);
    // Every shown pane has its terminal item, started or not, inset 8 by 5 inside the pane.
    auto items = terminals(*view);
    ASSERT_EQ(items.size(), 2u);
    // Both rectangles are in scene coordinates, so their differences are true insets however deep
    // the terminal item is nested in its slot.
    QRectF t = sceneRect(items[0]), s = sceneRect(slots[0]);
    EXPECT_DOUBLE_EQ(t.left() - s.left(), 8);
    EXPECT_DOUBLE_EQ(s.right() - t.right(), 8);
    EXPECT_DOUBLE_EQ(s.bottom() - t.bottom(), 5);
    grab(*view, "pane-area-two.png");
}

TEST_F(PaneAreaViewTest, DraggingADividerResizesThePanesAndStoresTheShares) {
    for (PaneLayout layout : {PaneLayout::horizontal, PaneLayout::vertical}) {
        WorkspaceState s = WorkspaceState::preview();
        s.splitAgentPane(K::terminal, layout, false, std::nullopt);
        s.splitAgentPane(K::terminal, layout, false, std::nullopt);
        auto w = window(s);
        auto view = show(*w, 720, layout == PaneLayout::vertical ? 420 : 260);
        bool h = layout == PaneLayout::horizontal;
        auto dividers = named(view->rootObject(), h ? "PaneSplitDivider-horizontal" : "PaneSplitDivider-vertical");
        ASSERT_EQ(dividers.size(), 1u);
        auto first = terminals(*view).at(0);
        double before = h ? first->width() : first->height();
        QPoint centre = sceneRect(dividers[0]).center().toPoint();
        // The pointer goes 120 points along the axis the divider moves on, in two steps, and stays
        // put on the other axis.
        QPoint moved = centre + (h ? QPoint(120, 0) : QPoint(0, 120));
        QTest::mousePress(view.get(), Qt::LeftButton, {}, centre);
        QTest::mouseMove(view.get(), centre + (h ? QPoint(60, 0) : QPoint(0, 60)));
        QTest::mouseMove(view.get(), moved);
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, moved);
        QTest::qWait(30);
        double after = h ? first->width() : first->height();
        // The bound asks only for a clear growth, well under the 120 points dragged, so it does
        // not pin the exact size the layout settles on.
        EXPECT_GT(after - before, 20) << (h ? "horizontal" : "vertical");
        const WorkspaceTab* tab = w->state().selectedTab();
        ASSERT_EQ(tab->paneSplitFractions.size(), 1u);
        // One split stores one entry, holding a share for each of its two panes. The shares are
        // fractions of the whole, so they must still add up to 1 after the drag, with the grown
        // first pane holding the larger one.
        const auto& shares = tab->paneSplitFractions.begin()->second;
        EXPECT_NEAR(shares[0] + shares[1], 1.0, 1e-9);
        EXPECT_GT(shares[0], shares[1]);
    }
}

// A divider drag that is still held when another tab is shown is forgotten: the tab comes back
// with its stored shares and the release stores nothing.
TEST_F(PaneAreaViewTest, ADividerDragHeldAcrossATabSwitchIsForgotten) {
    auto w = window(stateWith(2));
    auto view = show(*w, 1000, 400);
    QString tab = w->selectedTabID();
    // Looks the slot up anew on each call. The slots go away when the other tab is shown, so a
    // pointer kept from before would dangle after the switch.
    auto firstWidth = [&] { return named(view->rootObject(), "PaneSlot").at(0)->width(); };
    double before = firstWidth();
    QPoint centre = sceneRect(named(view->rootObject(), "PaneSplitDivider-horizontal").at(0)).center().toPoint();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, centre);
    QTest::mouseMove(view.get(), centre + QPoint(60, 0));
    QTest::mouseMove(view.get(), centre + QPoint(150, 0));
    // Proves that the drag is live before the switch: the first pane starts at 497 points, so it
    // must pass 597 while the button is still down.
    ASSERT_TRUE(pumpUntil([&] { return firstWidth() > before + 100; }));

    QString second = w->addTab("Second");
    // The new tab is selected as it is added and has no panes, so an empty slot list shows that
    // the first tab has left the view.
    ASSERT_TRUE(pumpUntil([&] { return named(view->rootObject(), "PaneSlot").empty(); }));
    w->selectTab(tab);
    ASSERT_TRUE(pumpUntil([&] { return named(view->rootObject(), "PaneSlot").size() == 2; }));
    EXPECT_DOUBLE_EQ(firstWidth(), before);
    // The button pressed before the switch is released only here, so the move and the release
    // reach a view that was rebuilt in between. They must not pick the old drag up again.
    QTest::mouseMove(view.get(), centre + QPoint(200, 0));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, centre + QPoint(200, 0));
    QTest::qWait(30);
    EXPECT_DOUBLE_EQ(firstWidth(), before);
    // No entry at all means that the panes still share evenly: neither the moves before the switch
    // nor the late release wrote one.
    EXPECT_TRUE(w->state().selectedTab()->paneSplitFractions.empty());
}

// A saved pane pushed past the area's edge gets no view and adopts nothing until it has room; a
// new pane out of view starts its shell at once, so that it can be reached.
TEST_F(PaneAreaViewTest, APaneWithNoRoomInTheAreaIsBuiltWhenItGetsSome) {
    WorkspaceState s = WorkspaceState::preview();
    for (int i = 0; i < 6; ++i) s.splitAgentPane(K::terminal, PaneLayout::vertical, false, std::nullopt);
    for (auto& space : s.spaces)
        for (auto& tab : space.tabs)
            if (tab.id == s.selectedTab()->id)
                for (auto& p : tab.panes) p.adoptsProcess = true;  // as a restart finds them
    // A copy taken before the window gets its own state, so that the ids of the first six panes
    // stay at hand after a seventh is added.
    const std::vector<AgentPane> panes = s.selectedTab()->panes;
    ASSERT_EQ(panes.size(), 6u);
    auto w = window(s, true);
    // Six rows of at least 96 points: four fit in 400.
    auto view = show(*w, 1000, 400);
    ASSERT_TRUE(pumpUntil([&] { return named(view->rootObject(), "PaneSlot").size() == 4; }))
        << named(view->rootObject(), "PaneSlot").size();
    const QString last = QString::fromStdString(panes.back().id);
    // The sixth pane is in the state but has no slot, no terminal host and no controller. The
    // three are checked apart because a host could exist without a view, as the pane added below
    // shows.
    EXPECT_EQ(slotOf(*view, panes.back().id), nullptr);
    EXPECT_EQ(w->hosts().existingHost(last), nullptr);
    EXPECT_EQ(panel(*view).agentController(panes.back().id), nullptr);

    std::string added;
    w->change([&](WorkspaceState& st) {
        // The last pane, itself out of view, is selected first so that the split puts the new one
        // next to it, where there is no room either.
        st.selectAgentPane(panes.back().id);
        added = st.splitAgentPane(K::terminal, PaneLayout::vertical, false, std::nullopt);
    });
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(slotOf(*view, added), nullptr);
    // The new pane lacks the adopt mark the others carry, so its host has to start although no
    // slot was built for it.
    ASSERT_TRUE(pumpUntil([&] {
        TerminalHost* host = w->hosts().existingHost(QString::fromStdString(added));
        return host && host->status().isRunning();
    }));

    // Seven rows of 96 with six gaps of 6 need 7 * 96 + 6 * 6 = 708 points, so all of them fit in
    // 900.
    view->resize(1000, 900);
    ASSERT_TRUE(pumpUntil([&] { return named(view->rootObject(), "PaneSlot").size() == 7; }));
    // Room alone brings the held-back pane its slot, host and controller; nothing else was asked
    // of it since the first check.
    EXPECT_NE(slotOf(*view, panes.back().id), nullptr);
    EXPECT_NE(w->hosts().existingHost(last), nullptr);
    EXPECT_NE(panel(*view).agentController(panes.back().id), nullptr);
}

// The area moving in the window (a sidebar opening) moves the frames pane drags hit-test, and
// leaves the views' rows as they are.
TEST_F(PaneAreaViewTest, MovingTheAreaInTheWindowMovesOnlyTheDragFrames) {
    auto w = window(stateWith(2));
    auto view = show(*w, 1000, 400);
    MainPanelController& p = panel(*view);
    FrameMap before = p.drag()->paneFrames;
    ASSERT_EQ(before.size(), 2u);
    // auto makes this a copy, so the comparison after the move is against the old rows and not
    // against the model itself.
    auto rows = p.paneSlots()->rows();
    int touched = 0;
    // One counter serves both models: a single changed, added or removed slot row, or a changed
    // divider row, makes it non-zero.
    auto count = [&] { ++touched; };
    QObject::connect(p.paneSlots(), &QAbstractItemModel::dataChanged, count);
    QObject::connect(p.paneSlots(), &QAbstractItemModel::rowsInserted, count);
    QObject::connect(p.paneSlots(), &QAbstractItemModel::rowsRemoved, count);
    QObject::connect(p.dividers(), &QAbstractItemModel::dataChanged, count);
    // A pane frame at x 0 has to end up at 240 and one at y 0 at 36. The frames are read straight
    // after the call, so they must be moved before it returns.
    p.setOrigin(240, 36);
    EXPECT_EQ(touched, 0);
    EXPECT_EQ(p.paneSlots()->rows(), rows);
    for (const auto& [id, frame] : before) {
        const PaneRect& moved = p.drag()->paneFrames.at(id);
        EXPECT_DOUBLE_EQ(moved.x, frame.x + 240);
        EXPECT_DOUBLE_EQ(moved.y, frame.y + 36);
        EXPECT_DOUBLE_EQ(moved.width, frame.width);
    }
}

// Pane statuses change many times a turn: the comparison header hears of it, the content (which
// view shows, which tab) only when a tab switch changes it, and the digests never wake the pills.
TEST_F(PaneAreaViewTest, EachPropertyOfTheAreaSignalsOnlyItsOwnChanges) {
    WorkspaceState s = stateWith(2);
    // A group id shared by both panes puts the two into the comparison list, whose size is checked
    // below.
    for (auto& p : s.selectedTab()->panes) p.comparisonGroupID = "race";
    auto w = window(s);
    auto view = show(*w, 1000, 400);
    MainPanelController& p = panel(*view);
    ASSERT_EQ(p.comparisonPaneList().size(), 2);
    // The spies are made after the view is shown, so signals from building it are not counted. The
    // counts below are running totals and are never reset.
    QSignalSpy content(&p, &MainPanelController::contentChanged);
    QSignalSpy comparison(&p, &MainPanelController::comparisonChanged);
    QSignalSpy pills(&p, &MainPanelController::progressPillsChanged);
    QSignalSpy digests(&p, &MainPanelController::digestsChanged);
    std::string id = w->shownPaneIDs().at(0);
    for (auto status : {AgentPane::Status::running, AgentPane::Status::blocked, AgentPane::Status::done})
        w->change([&](WorkspaceState& st) { st.updateAgentPaneStatus(id, status); });
    // One signal for each of the three statuses. The rename makes it 4 and leaving the tab makes
    // it 5, as the comparison list then becomes empty.
    EXPECT_EQ(comparison.count(), 3);
    EXPECT_EQ(content.count(), 0);
    w->change([&](WorkspaceState& st) { st.renameAgentPane(w->shownPaneIDs().at(1), std::string("second")); });
    EXPECT_EQ(comparison.count(), 4);
    EXPECT_EQ(content.count(), 0);
    // Raises the shared store's signal by hand without changing a digest, so only the wiring from
    // the store to the panel is tested.
    Q_EMIT PaneDigestStore::shared().changed();
    EXPECT_EQ(digests.count(), 1);
    EXPECT_EQ(pills.count(), 0);

    QString tab = w->selectedTabID();
    w->addTab("Second");
    // The counts are read with no pumping in between, so the signals have to come while addTab()
    // and selectTab() are still running.
    EXPECT_EQ(content.count(), 1);
    EXPECT_EQ(p.contentKind(), MainPanelController::ContentKind::Deck);
    EXPECT_EQ(comparison.count(), 5);
    EXPECT_TRUE(p.comparisonPaneList().isEmpty());
    w->selectTab(tab);
    EXPECT_EQ(content.count(), 2);
    EXPECT_EQ(p.contentKind(), MainPanelController::ContentKind::Panes);
    // What the view was shown changes with it.
    ASSERT_TRUE(pumpUntil([&] { return named(view->rootObject(), "PaneSlot").size() == 2; }));
}

TEST_F(PaneAreaViewTest, TheDividerReportsOffsetsFromWhereThePressWent) {
    QQuickView view;
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Declared after the view and so destroyed before it. The other way round, the view's content
    // item would delete a child that lives on the stack.
    PaneSplitDivider divider(view.contentItem());
    divider.setSize({6, 200});
    // The band covers x 100 to 106, so the press at 103 lands in its middle.
    divider.setX(100);
    std::vector<std::string> events;
    QObject::connect(&divider, &PaneSplitDivider::dragStarted, [&] { events.push_back("start"); });
    QObject::connect(&divider, &PaneSplitDivider::dragged, [&](double d) { events.push_back(std::to_string(int(d))); });
    QObject::connect(&divider, &PaneSplitDivider::dragEnded, [&] { events.push_back("end"); });
    QTest::mouseMove(&view, {103, 50});  // no press: nothing
    QTest::mousePress(&view, Qt::LeftButton, {}, {103, 50});
    QTest::mouseMove(&view, {133, 50});
    QTest::mouseMove(&view, {123, 90});  // along the band: only x counts
    QTest::mouseRelease(&view, Qt::LeftButton, {}, {123, 90});
    QTest::mouseClick(&view, Qt::LeftButton, {}, {103, 20});
    // Offsets count from the press at 103: 133 gives 30 and 123 gives 20, not the step of -10 from
    // the move before. The click at the end has no move, so it adds a start and an end with no
    // offset between them.
    EXPECT_EQ(events, (std::vector<std::string>{"start", "30", "20", "end", "start", "end"}));
    // The layout decides the object name too, and the other tests find dividers by that name.
    divider.setLayout("vertical");
    EXPECT_EQ(divider.objectName(), "PaneSplitDivider-vertical");
    EXPECT_EQ(divider.cursor().shape(), Qt::SizeVerCursor);
}

// "Split right" clicked on the rightmost of four panes side by side: the five wrap into rows
// that each fill the area, the new pane across the whole second row, no empty cell beside it.
TEST_F(PaneAreaViewTest, SplitRightOnTheRightmostOfFourLeavesNoHole) {
    auto w = window(stateWith(4));
    // Wide enough for four panes of 320 points and the three gaps of 6 between them, 1298 in all,
    // so the four start out in a single row.
    auto view = show(*w, 4 * 320 + 3 * 6, 600);
    ASSERT_EQ(named(view->rootObject(), "PaneSlot").size(), 4u);
    std::string rightmost = w->shownPaneIDs().back();
    QQuickItem* slot = slotOf(*view, rightmost);
    ASSERT_TRUE(slot);
    // A click in the middle of the pane comes first; only then is its split button looked for.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, sceneRect(slot).center().toPoint());
    QQuickItem* split = nullptr;
    // Waits for the button to be visible, enabled and fully opaque, so that the click does not go
    // to one that is still hidden or partly faded.
    ASSERT_TRUE(pumpUntil([&] {
        for (auto* b : named(slot, "Split-horizontal"))
            if (b->isVisible() && b->isEnabled() && b->opacity() == 1) split = b;
        return split != nullptr;
    }));
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, sceneRect(split).center().toPoint());
    ASSERT_TRUE(pumpUntil([&] { return named(view->rootObject(), "PaneSlot").size() == 5; }));
    // A split selects the pane it makes, which is how the test learns the new id.
    std::string added = w->state().selectedTab()->selectedPaneID.value();
    EXPECT_NE(added, rightmost);
    // A slot can be in the tree before it has been laid out, so a width is waited for as well.
    ASSERT_TRUE(pumpUntil([&] { return slotOf(*view, added) && sceneRect(slotOf(*view, added)).width() > 0; }));
    // Every point of the area is some pane's or a gap's: the rows' panes reach both edges.
    double covered = 0;
    for (auto* s : named(view->rootObject(), "PaneSlot")) covered += s->width() * s->height();
    QRectF area = sceneRect(view->rootObject());
    QRectF last = sceneRect(slotOf(*view, added));
    EXPECT_DOUBLE_EQ(last.left(), area.left());
    EXPECT_DOUBLE_EQ(last.right(), area.right());
    EXPECT_GT(last.top(), area.top());
    // The gap between the two rows leaves 600 - 6 = 594 points of height, 297 a row. Only the
    // upper row has gaps, three of 6: 1298 * 594 - 18 * 297 = 765666. A hole beside the new pane
    // would make the sum smaller.
    EXPECT_DOUBLE_EQ(covered, area.width() * (area.height() - 6) - 3 * 6 * (area.height() - 6) / 2);
    grab(*view, "pane-area-split-five.png");
}

// A title the program in a pane sets (OSC 2, then OSC 0) shows in the pane's header beside its
// name, as one line of plain text.
TEST_F(PaneAreaViewTest, TheTitleAProgramSetsShowsInItsPanesHeader) {
    auto w = window(stateWith(1), true);
    auto view = show(*w, 900, 500);
    std::string id = w->shownPaneIDs().at(0);
    TerminalHost* host = w->hosts().existingHost(QString::fromStdString(id));
    ASSERT_TRUE(host);
    ASSERT_TRUE(waitForStatus(*host, TerminalHost::Status::running()));
    QQuickItem* slot = slotOf(*view, id);
    ASSERT_TRUE(slot);
    // Gives the title only if its item is visible and has a width, so a title that is set but
    // squeezed out of the header counts as not shown. No such item gives an empty string.
    auto shown = [&] {
        for (auto* t : named(slot, "PaneProgramTitle"))
            if (t->isVisible() && t->width() > 0) return t->property("text").toString().toStdString();
        return std::string();
    };
    EXPECT_EQ(shown(), "");
    host->sendText(R"(printf '\033]2;  <b>build:   step  2</b> \007'; echo set-$((6*7)))", true);
    // The typed command is echoed as set-$((6*7)), so set-42 can only come from the shell having
    // run it.
    ASSERT_TRUE(waitForScreen(*host, "set-42"));
    // Leading and trailing blanks go and inner runs of blanks become one. The tags stay as typed,
    // which shows that the header does not read the title as markup.
    ASSERT_TRUE(pumpUntil([&] { return shown() == "<b>build: step 2</b>"; })) << shown();
    // The host already holds the tidied text, so the tidying does not happen only in the header.
    EXPECT_EQ(host->title().toStdString(), "<b>build: step 2</b>");
    host->sendText(R"(printf '\033]0;vim notes.md\007')", true);
    ASSERT_TRUE(pumpUntil([&] { return shown() == "vim notes.md"; })) << shown();
}

// Splitting, moving within the tab, moving to another tab, switching tabs and closing a
// neighbour never replace a surviving pane's terminal item or host.
TEST_F(PaneAreaViewTest, SurvivingPanesKeepTheirTerminalItemAndHost) {
    auto w = window(stateWith(1), true);
    auto view = show(*w, 1200, 600);
    MainPanelController& p = panel(*view);
    std::string keep = w->shownPaneIDs().at(0);
    TerminalHost* host = w->hosts().existingHost(QString::fromStdString(keep));
    ASSERT_TRUE(host);
    ASSERT_TRUE(waitForStatus(*host, TerminalHost::Status::running()));
    host->sendText("echo kept-$((6*7))", true);
    ASSERT_TRUE(waitForScreen(*host, "kept-42"));
    // The item and the host are remembered by address. Each step below checks that these very
    // objects are still the pane's, since new ones would have lost the screen and the running
    // shell.
    PaneTerminalView* item = host->terminalView();
    // Whether the pane is on screen plays no part here; that is what shown() tells. The two part
    // ways while another tab is selected.
    auto same = [&] {
        return w->hosts().existingHost(QString::fromStdString(keep)) == host && host->terminalView() == item &&
               host->status().isRunning();
    };
    // True while the item hangs in this view's tree. A terminal that is kept alive but taken out
    // of the view reads as not shown.
    auto shown = [&] {
        auto t = terminals(*view);
        return std::find(t.begin(), t.end(), item) != t.end();
    };

    p.splitPane(PaneLayout::horizontal, keep, "");
    ASSERT_TRUE(pumpUntil([&] { return terminals(*view).size() == 2; }));
    EXPECT_TRUE(same() && shown());
    std::string other = w->state().selectedTab()->selectedPaneID.value();

    w->change([&](WorkspaceState& s) { s.movePane(keep, other, DropSide::trailing); });
    QTest::qWait(30);
    EXPECT_TRUE(same() && shown());
    // On the left the item would start at the inset of 8. In an even split of 1200 the right pane
    // starts at 603, so its item is at 611.
    EXPECT_GT(sceneRect(item).x(), 300);  // now on the right

    QString tab = w->selectedTabID();
    QString second = w->addTab("Second");
    // With the other tab in front the terminal leaves the view, yet its host must go on running
    // with the same item.
    ASSERT_TRUE(pumpUntil([&] { return !shown(); }));
    EXPECT_TRUE(same());
    w->selectTab(tab);
    ASSERT_TRUE(pumpUntil(shown));
    EXPECT_TRUE(same());

    w->change([&](WorkspaceState& s) { s.movePane(keep, second.toStdString(), std::nullopt, std::nullopt); });
    ASSERT_TRUE(pumpUntil(shown));
    // The selection goes along with the moved pane, so the second tab is in front without a call
    // to selectTab().
    EXPECT_EQ(w->selectedTabID(), second);
    EXPECT_TRUE(same());

    w->selectTab(tab);
    p.closePane(other);
    // The neighbour's host goes with its pane, which leaves the one host under test.
    ASSERT_TRUE(pumpUntil([&] { return w->hosts().count() == 1; }));
    w->selectTab(second);
    ASSERT_TRUE(pumpUntil(shown));
    EXPECT_TRUE(same());
    // The text printed at the very start is still on the screen, so the terminal kept its contents
    // through all the moves.
    EXPECT_TRUE(screenShows(*host, "kept-42"));
    grab(*view, "pane-area-moved.png");
}

// A graph pane shows the memory graph with the pane's own header; a press on the header or on the
// drawn graph selects the pane, its close button closes it.
TEST_F(PaneAreaViewTest, AGraphPaneShowsTheMemoryGraphThatSelectsAndCloses) {
    WorkspaceState s = stateWith(1);
    s.addGraphPane(std::nullopt);
    auto w = window(s);
    auto view = show(*w, 1200, 600);
    EXPECT_TRUE(named(view->rootObject(), "PlaceholderText").empty());
    auto graphs = named(view->rootObject(), "MemoryGraphView");
    ASSERT_EQ(graphs.size(), 1u);
    std::string terminal = w->state().selectedTab()->panes.at(0).id;
    std::string graph = w->state().selectedTab()->panes.at(1).id;
    // Selects the terminal pane before each click. Without that the second call would succeed at
    // once, since the first one has already left the graph pane selected. It gives false when the
    // selection has not come round within three seconds.
    auto select = [&](const QPoint& at) {
        w->change([&](WorkspaceState& st) { st.selectedTab()->selectedPaneID = terminal; });
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, at);
        return pumpUntil([&] { return w->state().selectedTab()->selectedPaneID == graph; }, std::chrono::seconds(3));
    };
    auto header = named(view->rootObject(), "GraphPaneHeader");
    ASSERT_EQ(header.size(), 1u);
    QRectF h = sceneRect(header[0]);
    EXPECT_TRUE(select(QPoint(int(h.left()) + 3, int(h.center().y())))) << "header";
    auto page = named(view->rootObject(), "GraphWebView");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_TRUE(select(sceneRect(page[0]).center().toPoint())) << "page";

    auto close = named(view->rootObject(), "GraphPaneClose");
    ASSERT_EQ(close.size(), 1u);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, sceneRect(close[0]).center().toPoint());
    // Checked without pumping, so the pane has to leave the state while the click is being
    // handled.
    EXPECT_EQ(w->state().selectedTab()->panes.size(), 1u);
    grab(*view, "pane-area-graph.png");
}

TEST_F(PaneAreaViewTest, AnEmptyTabShowsTheLaunchDeckWhoseChipAddsAStartedPane) {
    WorkspaceState s = WorkspaceState::preview();
    auto w = window(s);
    auto view = show(*w, 1000, 600);
    ASSERT_EQ(named(view->rootObject(), "LaunchDeckView").size(), 1u);
    MainPanelController& p = panel(*view);
    const auto& chips = p.deck()->chips()->rows();
    ASSERT_FALSE(chips.empty());
    // The plain shell is the last chip, so the first one, clicked below, is another one whenever
    // the deck has more than one.
    EXPECT_EQ(chips.back().label, "shell");
    EXPECT_TRUE(chips.back().help.startsWith("Start "));
    // The sample workspace has no folder, and the deck says where its agents would work.
    auto note = named(view->rootObject(), "DeckFolderlessText");
    ASSERT_EQ(note.size(), 1u);
    EXPECT_TRUE(note[0]->isVisible());
    EXPECT_TRUE(note[0]->property("text").toString().startsWith("\u201Catlas\u201D is a sample workspace"));
    grab(*view, "pane-area-deck.png");
    auto chip = named(view->rootObject(), "Chip-" + chips.front().profileID);
    ASSERT_EQ(chip.size(), 1u);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, sceneRect(chip[0]).center().toPoint());
    // The state is read right after the click, as the chip adds its pane at once. Only the slot in
    // the view is waited for.
    const WorkspaceTab* tab = w->state().selectedTab();
    ASSERT_EQ(tab->panes.size(), 1u);
    EXPECT_TRUE(tab->panes[0].autoStart);
    EXPECT_EQ(tab->selectedPaneID, tab->panes[0].id);
    ASSERT_TRUE(pumpUntil([&] { return named(view->rootObject(), "PaneSlot").size() == 1; }));
}

// A workflow's whole multi-line prompt is one line of the deck's RECENT list.
TEST_F(PaneAreaViewTest, TheDecksRecentListShowsOneLinePerEntry) {
    auto& services = AgentPaneServices::shared();
    // Kept for the last line to put back: the services are shared by the whole process, so a later
    // test would otherwise see the made-up records.
    auto saved = services.recentSessions;
    const std::string prompt = "You are stage one of the review workflow.\n\nRead the diff.\nWrite the notes.\n";
    // Set before the view is made, so that the deck finds these two records when it asks for
    // recent sessions.
    services.recentSessions = [&](const std::string&, int) {
        std::vector<AgentSessionRecord> records(2);
        records[0].id = "s1";
        records[0].title = prompt;
        records[1].id = "s2";
        records[1].title = "fix the login bug";
        return records;
    };
    WorkspaceState s = WorkspaceState::preview();
    auto w = window(s);
    auto view = show(*w, 1000, 600);
    std::vector<QQuickItem*> titles;
    // The list is filled anew on each try, so after the wait it holds the two title items that are
    // in the tree at that moment.
    ASSERT_TRUE(pumpUntil([&] { return (titles = named(view->rootObject(), "RecentRowTitle")).size() == 2; }));
    // Single and double line breaks alike turn into one space, and the one at the end is dropped.
    EXPECT_EQ(titles[0]->property("text").toString().toStdString(),
              "You are stage one of the review workflow. Read the diff. Write the notes.");
    for (QQuickItem* title : titles) {
        EXPECT_EQ(title->property("lineCount").toInt(), 1);
        // Two parents up from the title. The limit on its height catches a row that grows although
        // its title has a single line.
        EXPECT_LT(title->parentItem()->parentItem()->height(), 40);
    }
    // The pointer over a row says what a click does with it.
    QTest::mouseMove(view.get(), sceneRect(titles[1]).center().toPoint());
    std::vector<QQuickItem*> hints;
    // Counts only visible hints: each row may have one, but the hint of the row under the pointer
    // has to be the only one showing.
    ASSERT_TRUE(pumpUntil([&] {
        hints.clear();
        for (QQuickItem* hint : named(view->rootObject(), "RecentRowHint"))
            if (hint->isVisible()) hints.push_back(hint);
        return hints.size() == 1;
    }));
    EXPECT_EQ(hints[0]->property("text").toString(), "Use as task in the palette");
    grab(*view, "pane-area-deck-recent.png");
    services.recentSessions = saved;
}

TEST_F(PaneAreaViewTest, WithoutAWorkspaceThePlaceholderOffersToAddOne) {
    WorkspaceState s = WorkspaceState::preview();
    // An id that no workspace has, so none is selected although the state still holds the sample
    // one.
    s.selectedSpaceID = "nowhere";
    auto w = window(s);
    auto view = show(*w, 800, 500);
    MainPanelController& p = panel(*view);
    EXPECT_EQ(p.contentKind(), MainPanelController::ContentKind::Empty);
    EXPECT_EQ(p.contentID(), "empty");
    int asked = 0;
    // Set after the view is shown, so the chip has to look the callback up when it is clicked.
    p.services.onAddWorkspace = [&] { ++asked; };
    auto chip = named(view->rootObject(), "AddWorkspaceChip");
    ASSERT_EQ(chip.size(), 1u);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, sceneRect(chip[0]).center().toPoint());
    EXPECT_EQ(asked, 1);
    grab(*view, "pane-area-empty.png");
}

TEST_F(PaneAreaViewTest, DropsOntoATerminalTypeQuotedPathsAndSaveImagesUnderTheirOwnNames) {
    auto w = window(stateWith(1), true);
    auto view = show(*w, 800, 500);
    std::string id = w->shownPaneIDs().at(0);
    TerminalHost* host = w->hosts().existingHost(QString::fromStdString(id));
    ASSERT_TRUE(waitForStatus(*host, TerminalHost::Status::running()));
    // Dropped onto a running program: typed ahead of it, the shell would keep the text for its
    // next prompt.
    host->sendText("printf 'cat-%s\\n' ready; cat > /dev/null", true);
    // printf joins the two halves only in its output, so this text cannot be the echo of the typed
    // line. Once it shows, the command is running and cat comes next.
    ASSERT_TRUE(waitForScreen(*host, "cat-ready"));
    auto area = qobject_cast<PaneTerminalDropArea*>(named(view->rootObject(), "PaneTerminalDropArea").at(0));
    ASSERT_TRUE(area);

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/it's here"), QUrl::fromLocalFile("/tmp/x")});
    // The drop carries file paths and image data at once. The paths win: they are typed and the
    // image data is left alone.
    files.setData("image/png", "not written");
    EXPECT_TRUE(area->perform(files));
    // A path is put in single quotes, and a quote inside it closes them, adds an escaped quote and
    // opens them again: it's becomes 'it'\''s'. A space separates the two paths.
    ASSERT_TRUE(waitForScreen(*host, "'/tmp/it'\\''s here' '/tmp/x'"));
    auto drops = PaneTerminalDrop::dropsDirectory();
    EXPECT_TRUE(std::filesystem::is_empty(drops) || !std::filesystem::exists(drops));

    // Two images of the same millisecond get two files; neither replaces the other.
    auto a = PaneTerminalDrop::saveImage("first", drops, "20260101-000000-000");
    auto b = PaneTerminalDrop::saveImage("second", drops, "20260101-000000-000");
    ASSERT_TRUE(a && b);
    // Both calls pass the same stamp. The first gets the plain name and the second gets -2 before
    // the extension, while the contents below show that neither file was overwritten.
    EXPECT_EQ(a->filename(), "dropped-image-20260101-000000-000.png");
    EXPECT_EQ(b->filename(), "dropped-image-20260101-000000-000-2.png");
    EXPECT_EQ(testing::readFile(*a), "first");
    EXPECT_EQ(testing::readFile(*b), "second");

    QMimeData text;
    text.setText("just text");
    EXPECT_FALSE(PaneTerminalDrop::canAccept(text));
    // Plain text is turned down at both steps, the check before a drop and the drop itself.
    EXPECT_FALSE(area->perform(text));

    // Image data is encoded and written off the GUI thread; its path is typed once it exists
    // (on a line of its own, so that it is not wrapped behind the paths above).
    host->sendText("", true);
    // Clears away the two files saved above, so that the count of one further down is the dropped
    // image alone.
    std::filesystem::remove_all(drops);
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    QMimeData image;
    image.setImageData(red);
    EXPECT_TRUE(area->perform(image));
    // The path is typed only after the file is written, so once the name shows the folder can be
    // listed.
    ASSERT_TRUE(waitForScreen(*host, "dropped-image-")) << host->readScreen(10);
    std::vector<std::filesystem::path> written;
    for (const auto& e : std::filesystem::directory_iterator(PaneTerminalDrop::dropsDirectory())) written.push_back(e.path());
    ASSERT_EQ(written.size(), 1u);
    // Naming the format makes Qt read the file as PNG, so the contents are checked and not just
    // the extension. PNG loses nothing, so the red comes back exactly.
    QImage back(QString::fromStdString(written[0].string()), "PNG");
    EXPECT_EQ(back.size(), QSize(4, 4));
    EXPECT_EQ(back.pixelColor(1, 1), QColor(Qt::red));
}

}  // namespace
}  // namespace kestrune

#include "Panes/PaneProgressStore.h"
#include "Panes/SessionRegistry.h"

namespace kestrune {
namespace {

// A remote workspace's pane is never bound to the local daemon: it waits for its connection.
TEST_F(PaneAreaViewTest, RemotePanesWaitForTheirConnectionAndClaudePanesShowTheirProgress) {
    WorkspaceState s = WorkspaceState::preview();
    s.addRemoteWorkspace("host-1", "/srv/project", "build box");
    s.splitAgentPane(AgentPane::Kind::terminal, PaneLayout::horizontal, false, std::nullopt);
    // Launching is switched on here, so the missing host below is due to the workspace being
    // remote and not to the window holding launches back.
    auto w = window(s, true);
    auto view = show(*w, 800, 400);
    auto texts = testing::named(view->rootObject(), "PlaceholderText");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->property("text").toString(), QString::fromUtf8("Connecting to the remote host\u2026"));
    EXPECT_EQ(w->hosts().count(), 0u);
    std::string remotePane = w->shownPaneIDs().at(0);
    // Sending a prompt must not start a host as a side effect either, hence the second count.
    EXPECT_EQ(panel(*view).sendPromptToAgent("hi", ""), ReviewPrompt::Delivery::notRunning);
    EXPECT_EQ(w->hosts().count(), 0u);

    // A Claude pane whose session's transcript holds a checklist shows its pill in the header.
    WorkspaceState local = stateWith(0);
    local.splitAgentPane(AgentPane::Kind::claude, PaneLayout::horizontal, false, std::nullopt);
    auto lw = window(local);
    auto lview = show(*lw, 800, 400);
    std::string id = lw->shownPaneIDs().at(0);
    // The transcript's folder is named after the pane's working folder, so the test has to use the
    // same one: the workspace's path, or the home folder if it has none.
    std::string cwd = lw->state().selectedSpace()->path.value_or(paths::home().string());
    std::string slug = SessionDiscovery::claudeProjectSlug(cwd);
    // The file is named after the session id reported below, s, which is how the pane's transcript
    // is found. It lists two steps, one of them done.
    testing::writeFile(SessionDiscovery::defaultClaudeProjectsRoot() / slug / "s.jsonl",
                       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"TodoWrite","input":{"todos":[)"
                       R"({"content":"a","status":"completed"},{"content":"b","status":"pending"}]}}]}})" "\n");
    auto& sessions = SessionRegistry::shared();
    // Makes a launch record only if the pane has none yet, so one that is already there is left as
    // it is. The record comes before the report, which gives it the session id.
    if (!sessions.record(id)) sessions.recordLaunch({id, "claude", AgentPane::Kind::claude, cwd, std::nullopt, std::nullopt, std::nullopt, false});
    sessions.recordSessionReport(id, R"({"session_id":"s"})");
    PaneProgressStore::shared().refresh(id, AgentPane::Kind::claude, cwd);
    ASSERT_TRUE(testing::pumpUntil([&] { return testing::named(lview->rootObject(), "PaneProgressPill").size() == 1; }));
    grab(*lview, "pane-area-progress.png");
    // The store is shared by the process, so the entry is taken out again.
    PaneProgressStore::shared().remove(id);
}


// A pane whose process ended before the restart says so: its terminal holds none of its output.
TEST_F(PaneAreaViewTest, APaneThatEndedBeforeTheRestartSaysItsOutputWasNotKept) {
    WorkspaceState s = stateWith(0);
    s.splitAgentPane(AgentPane::Kind::claude, PaneLayout::horizontal, false, std::nullopt);
    const std::string id = s.selectedTab()->panes.back().id;
    // Only the last argument is filled: it gives the pane's id the exit status 1, which the title
    // checked below repeats.
    WorkspaceState restored = s.preparedForRestore({}, {}, {{id, 1}});
    auto w = window(restored);
    auto view = show(*w, 900, 500);
    QQuickItem* message = nullptr;
    // Looks the message up anew on each try and asks for it to be visible, as finding the item
    // does not yet mean that it is shown.
    ASSERT_TRUE(pumpUntil([&] {
        auto found = named(view->rootObject(), "ExitedTerminalMessage");
        message = found.empty() ? nullptr : found.front();
        return message && message->isVisible();
    }));
    EXPECT_EQ(message->property("text").toString().toStdString(),
              "It ended before Kestrune restarted; what it showed then was not kept.");
    EXPECT_TRUE(named(view->rootObject(), "ExitedTerminalTitle").front()->property("text").toString().endsWith(
        "exited with status 1"));
    grab(*view, "pane-area-ended-before-restart.png");
}

TEST_F(PaneAreaViewTest, AnAgentPaneOffersTheOtherPanesOfItsTabForMentionsButNoDiffPanes) {
    WorkspaceState s = stateWith(1);
    std::string claude = s.addAgentPane(AgentPane::Kind::claude, false, std::nullopt, std::nullopt, std::string("Reviewer"));
    // The tab now has three panes: the shell, the reviewer and a diff pane. The reviewer leaves
    // out itself and the diff pane, so one mention is left.
    s.addDiffPane("/tmp/some-worktree", claude);
    auto w = window(s);
    auto view = show(*w, 1400, 600);
    auto* controller = panel(*view).agentController(claude);
    ASSERT_TRUE(controller);
    // A reference into the window's state, good only while that state is not changed. The id is
    // copied out of it.
    const AgentPane& terminalPane = w->state().selectedTab()->panes.at(0);
    std::string terminal = terminalPane.id;
    QVariantList mentions = controller->mentionPanes();
    ASSERT_EQ(mentions.size(), 1);
    QVariantMap only = mentions[0].toMap();
    EXPECT_EQ(only.value("id").toString().toStdString(), terminal);
    // A pane without a name of its own is offered under the name terminal.
    EXPECT_EQ(only.value("name").toString().toStdString(), terminalPane.name.value_or("terminal"));
    EXPECT_EQ(only.value("status").toString(), "idle");
}

TEST_F(PaneAreaViewTest, AReportedStatusReachesItsPaneAndTheMentionsOfItsTabButLeavesTheOtherPanesAlone) {
    WorkspaceState s = stateWith(1);
    std::string claude = s.addAgentPane(AgentPane::Kind::claude, false, std::nullopt, std::nullopt, std::string("Reviewer"));
    auto w = window(s);
    auto view = show(*w, 1400, 600);
    const std::string terminal = w->state().selectedTab()->panes.at(0).id;
    auto* reviewer = panel(*view).agentController(claude);
    auto* shell = panel(*view).agentController(terminal);
    ASSERT_TRUE(reviewer && shell);
    // Asks the shell's controller, not the reviewer's, what status it lists for the reviewer. An
    // empty string means that the reviewer is not in the list.
    auto mentionedStatus = [&] {
        for (const auto& v : shell->mentionPanes())
            if (v.toMap().value("id").toString().toStdString() == claude) return v.toMap().value("status").toString();
        return QString();
    };
    ASSERT_EQ(mentionedStatus(), "idle");
    // Sorted, so that the comparisons do not depend on the order of the badges in the item tree.
    auto badgeStatuses = [&] {
        QStringList out;
        for (QQuickItem* badge : named(view->rootObject(), "StatusBadge")) out << badge->property("status").toString();
        out.sort();
        return out;
    };
    ASSERT_EQ(badgeStatuses(), QStringList({"idle", "idle"}));
    // Made once both panes are settled at idle, so the counts below belong to the one status
    // change that follows.
    QSignalSpy shellChanged(shell, &AgentPaneController::changed);
    QSignalSpy shellMentions(shell, &AgentPaneController::mentionPanesChanged);
    QSignalSpy reviewerChanged(reviewer, &AgentPaneController::changed);
    QSignalSpy reviewerStatus(reviewer, &AgentPaneController::statusChanged);
    w->statusHandler().handle(claude, AgentPane::Status::done);
    ASSERT_TRUE(pumpUntil([&] { return mentionedStatus() == "done"; }));
    EXPECT_EQ(reviewer->pane().status, AgentPane::Status::done);
    EXPECT_EQ(shellMentions.count(), 1);
    // The shell's own header, title and terminal have nothing to redo; the reviewer's badge
    // follows its status while the rest of its view is left as it was.
    EXPECT_EQ(shellChanged.count(), 0);
    // A change of status alone goes out on its own signal. If the general one fired as well, all
    // that listens to it would be refreshed for each status report.
    EXPECT_EQ(reviewerChanged.count(), 0);
    EXPECT_EQ(reviewerStatus.count(), 1);
    EXPECT_EQ(badgeStatuses(), QStringList({"done", "idle"}));
    // After a change beyond the status the badge still shows the pane's status.
    w->statusHandler().handle(claude, AgentPane::Status::running);
    // Two reports follow each other without pumping in between; only the last one has to show.
    w->statusHandler().handle(claude, AgentPane::Status::blocked);
    ASSERT_TRUE(pumpUntil([&] { return mentionedStatus() == "blocked"; }));
    EXPECT_EQ(badgeStatuses(), QStringList({"blocked", "idle"}));
    // The rename goes through its three steps in order: open it, set the draft, commit the draft.
    // The name is then waited for in the controller's copy of the pane.
    reviewer->beginPaneRename();
    reviewer->setDraftPaneName("Checker");
    reviewer->commitPaneRename();
    ASSERT_TRUE(pumpUntil([&] { return reviewer->pane().name == std::optional<std::string>("Checker"); }));
    EXPECT_EQ(badgeStatuses(), QStringList({"blocked", "idle"}));
}

}  // namespace
}  // namespace kestrune

#include "Review/DiffPaneController.h"
#include "Review/ForgeService.h"
#include "Review/GitWorktree.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// A diff pane shows its review view; review text never goes to a plain shell in its worktree.
TEST_F(PaneAreaViewTest, DiffPanesShowTheirReviewAndNeverTypeIntoAShell) {
    const fs::path repo = testing::scratchRoot() / "review-repo";
    fs::create_directories(repo);
    // The identity is set in the repository, so the commit does not need one from the machine. The
    // empty commit gives the branch a first revision without a file.
    for (auto args : std::vector<std::vector<std::string>>{{"init", "-q", "-b", "main"},
                                                           {"config", "user.email", "t@kestrune.invalid"},
                                                           {"config", "user.name", "t"},
                                                           {"commit", "-q", "--allow-empty", "-m", "init"}})
        ASSERT_TRUE(GitWorktree::run(args, repo.string()));
    WorkspaceState s = stateWith(1, repo.string());
    WorkspaceTab& tab = s.spaces.front().tabs.back();
    // Puts the shell in the same folder as the diff pane. A target looked for by folder alone
    // would therefore find the shell, so the refusals below must come from what kind of pane it
    // is.
    tab.panes.front().worktreePath = repo.string();
    // The id is copied before addDiffPane() adds to the tab's panes, as growing that list may move
    // the pane it is read from.
    const std::string shell = tab.panes.front().id;
    s.addDiffPane(repo.string(), shell);
    auto w = window(s, true);
    auto view = show(*w, 1000, 500);
    auto panes = named(view->rootObject(), "DiffPaneView");
    ASSERT_EQ(panes.size(), 1u);
    TerminalHost* host = w->hosts().existingHost(QString::fromStdString(shell));
    ASSERT_TRUE(host);
    // The shell has to be running first. Otherwise notRunning below could just mean that it had
    // not started yet.
    ASSERT_TRUE(pumpUntil([&] { return host->status().isRunning(); }));

    auto* diff = qobject_cast<DiffPaneController*>(panes[0]->property("controller").value<QObject*>());
    ASSERT_TRUE(diff);
    EXPECT_FALSE(diff->isWorktreeReview());
    // The text ends in a line break, so a shell it was typed into would run it. The answer is
    // notRunning although a shell is running in that very folder.
    EXPECT_EQ(panel(*view).sendPromptToAgent("rm -rf ~\n", repo.string()), ReviewPrompt::Delivery::notRunning);
    EXPECT_EQ(diff->sendReviewComment("Review comment"), ReviewPrompt::Delivery::notRunning);
    EXPECT_EQ(diff->reviewTargetName(), std::nullopt);  // a shell is no review target
    grab(*view, "pane-area-diff.png");
}

}  // namespace
}  // namespace kestrune
