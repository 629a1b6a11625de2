/*
 * Tests a single RunRow and the CallStrip from QML text loaded into an engine, with no panel or
 * controller behind them. The QML in RowWindow plays the row's owner: handlers for the row's
 * signals write open, disp and log in the window, and the row's properties are bound to the first
 * two. A click thus travels from the row to the window and back, so the tests wait for its effect
 * before they go on. The log keeps the signals in order, which lets a test check a whole session
 * with one comparison.
 */
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include "../Shell/QuickTestItems.h"
#include "SidebarTestSupport.h"
#include "Voice/RealtimeVoiceCall.h"

namespace kestrune {
namespace {

using testing::findVisibleItem;

// Clicks once the item has stopped moving: a row laid out again or a menu still opening would
// take the click somewhere else.
void clickSettled(QWindow& window, QQuickItem* item) {
    // A fatal assertion returns from this helper only, so after a null item the failure is
    // recorded and the calling test goes on.
    ASSERT_NE(item, nullptr);
    // A place no item can have, so the first pass never counts as settled.
    QPointF last(-1e9, -1e9);
    // At most 100 polls of 30 ms, about three seconds; after that the click is made wherever the
    // item is.
    for (int i = 0; i < 100; ++i) {
        // The size is added to the position, so an item still growing in place counts as moving
        // too.
        const QPointF at = item->mapToScene(QPointF(0, 0)) + QPointF(item->width(), item->height());
        if (at == last) break;
        last = at;
        QTest::qWait(30);
    }
    testing::click(window, item);
}

// A run row over a plain map, its disposition kept by the window the way the panel keeps it.
struct RowWindow : testing::AppFirst {
    // The base AppFirst is constructed before this member, so whatever it sets up is there when
    // the engine is made.
    QQmlApplicationEngine engine;
    // Stays null when the QML does not load. Tests assert it first, because the methods below
    // dereference it.
    QQuickWindow* window = nullptr;
    explicit RowWindow(const QByteArray& run) {
        // The run text is pasted in as a JavaScript expression, so a caller may use map() in it;
        // the parentheses make its leading brace an object and not a block. The handlers write to
        // win and never to the row, which keeps the row's bindings to win.open and win.disp alive.
        const QByteArray qml = "import QtQuick\nimport QtQuick.Controls\nimport Kestrune\n"
                               "ApplicationWindow { id: win; width: 320; height: 420; visible: true\n"
                               "  property string disp: ''\n  property bool open: false\n  property var log: []\n"
                               "  RunRow { objectName: 'row'; x: 10; y: 10; width: 300\n"
                               "    run: (" + run + ")\n"
                               "    expanded: win.open\n"
                               "    disposition: win.disp\n"
                               "    onToggle: win.open = !win.open\n"
                               "    onJump: (p) => win.log = win.log.concat(['jump:' + p])\n"
                               "    onDispose: (d) => { win.disp = d; win.log = win.log.concat(['dispose:' + d]) }\n"
                               "    onCancel: win.log = win.log.concat(['cancel'])\n"
                               "    onOpenURL: (u) => win.log = win.log.concat(['open:' + u]) }\n}\n";
        engine.loadData(qml);
        if (engine.rootObjects().isEmpty()) return;
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    }
    QQuickItem* item(const QString& name) const { return findVisibleItem(window->contentItem(), name); }
    QStringList log() const { return window->property("log").toStringList(); }
    QString disposition() const { return window->property("disp").toString(); }
    // Returns before the menu is up: callers wait for one of its entries before they read
    // menuEntries().
    void rightClickHeader() const {
        QQuickItem* header = item("RunRowHeader");
        ASSERT_NE(header, nullptr);
        testing::click(*window, header, Qt::RightButton);
    }
    // The menu entries shown now, in order.
    QStringList menuEntries() const {
        // The order is that of the names below, not of the places on screen. An entry that is not
        // shown is left out, and one with a new object name has to be added here to be seen at
        // all.
        QStringList shown;
        for (const char* name : {"RunMenuSeen", "RunMenuSeenUndo", "RunMenuSettle", "RunMenuSettledUndo", "RunMenuCancel"})
            if (QQuickItem* entry = item(name)) shown << entry->property("text").toString();
        return shown;
    }
};

// Nine members are more than the header's six dots, so the cap shows. The map gives pane IDs p0 to
// p8, running for odd indexes and done for even ones. Of the two outcomes only the second is a PR
// with a URL, the one the test clicks.
const QByteArray nineMembers =
    "{id: 'r1', name: 'Fix the login flow', state: 'needsYou', elapsed: '12m', subtitle: '9 agents · asks you',"
    " canCancel: true, disposition: '',"
    " members: [0,1,2,3,4,5,6,7,8].map(i => ({paneID: 'p' + i, name: 'worker ' + i, status: i % 2 ? 'running' : 'done'})),"
    " outcomes: [{text: 'merged kestrune/fix \u2192 main', isPR: false, url: ''},"
    "            {text: 'PR #7 opened', isPR: true, url: 'https://forge.example/pr/7'}]}";

TEST(RunRowView, AClickExpandsTheMembersAndWhatTheRunProduced) {
    RowWindow w(nineMembers);
    ASSERT_TRUE(w.window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window));
    // Six dots at most in the header; nothing of the detail before the click.
    QQuickItem* dots = findVisibleItem(w.window->contentItem(), "RunMemberDots");
    ASSERT_NE(dots, nullptr);
    EXPECT_EQ(dots->property("count").toInt(), 6);
    EXPECT_EQ(w.item("RunMember_p0"), nullptr);
    EXPECT_EQ(w.item("RunElapsed")->property("text").toString(), "12m");

    clickSettled(*w.window, w.item("RunRowHeader"));
    // The last of the nine is awaited, so the cap on the dots must not apply to the expanded list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.item("RunMember_p8") != nullptr; }, 20000));
    EXPECT_NE(w.item("RunProduced"), nullptr);
    clickSettled(*w.window, w.item("RunMember_p8"));
    QQuickItem* pr = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (pr = w.item("RunOutcomePR")) != nullptr; }, 20000));
    EXPECT_EQ(pr->property("text").toString(), "PR #7 opened");
    clickSettled(*w.window, pr);
    // Expanding the row leaves no entry, as the toggle handler only flips win.open.
    EXPECT_EQ(w.log(), (QStringList{"jump:p8", "open:https://forge.example/pr/7"}));

    clickSettled(*w.window, w.item("RunRowHeader"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.item("RunMember_p0") == nullptr; }, 20000));
}

TEST(RunRowView, TheControlAndTheMenuMoveTheDisposition) {
    RowWindow w(nineMembers);
    ASSERT_TRUE(w.window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window));
    QQuickItem* control = w.item("RunDisposeControl");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->property("name").toString(), "xmark.circle");

    // No disposition: seen, settle and (a held workflow run) cancel.
    w.rightClickHeader();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.item("RunMenuSeen") != nullptr; }, 20000));
    EXPECT_EQ(w.menuEntries(),
              (QStringList{"Mark as seen", "Settle \u2014 this run is over", "Cancel Run \u2014 release the board"}));
    clickSettled(*w.window, w.item("RunMenuSeen"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.disposition() == "seen"; }, 20000));
    // With the disposition now seen, a menu still closing could show the undo entry. Waiting until
    // it is gone keeps the next wait for that entry from being met by the old menu.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.item("RunMenuSeenUndo") == nullptr; }, 20000));

    // Seen: the eye control undoes it; the held run still offers its cancel.
    EXPECT_EQ(w.item("RunDisposeControl")->property("name").toString(), "eye.slash");
    w.rightClickHeader();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.item("RunMenuSeenUndo") != nullptr; }, 20000));
    EXPECT_EQ(w.menuEntries(), (QStringList{"Seen \u2014 undo", "Settle \u2014 this run is over",
                                            "Cancel Run \u2014 release the board"}));
    // Escape closes the menu without a choice, so nothing is added to the log and the control
    // below can take the click.
    QTest::keyClick(w.window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.item("RunMenuSeenUndo") == nullptr; }, 20000));
    clickSettled(*w.window, w.item("RunDisposeControl"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.disposition().isEmpty(); }, 20000));

    // The cross settles; a settled run has no control, and its menu undoes the settle or, for a
    // held run, still cancels it: settling never cancels, so the cancel has to stay reachable.
    clickSettled(*w.window, w.item("RunDisposeControl"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.disposition() == "settled"; }, 20000));
    EXPECT_EQ(w.item("RunDisposeControl"), nullptr);
    w.rightClickHeader();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.item("RunMenuSettledUndo") != nullptr; }, 20000));
    EXPECT_EQ(w.menuEntries(), (QStringList{"Settled \u2014 undo", "Cancel Run \u2014 release the board"}));
    QQuickItem* cancel = w.item("RunMenuCancel");
    EXPECT_GE(cancel->width(), cancel->implicitWidth()) << "the entry's text is cut";
    clickSettled(*w.window, w.item("RunMenuCancel"));
    // The window's cancel handler only logs and leaves disp alone, so the row is still settled
    // when the menu opens again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.log().contains("cancel"); }, 20000));
    w.rightClickHeader();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.item("RunMenuSettledUndo") != nullptr; }, 20000));
    clickSettled(*w.window, w.item("RunMenuSettledUndo"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.disposition().isEmpty(); }, 20000));
    // One entry for each action: seen from the menu, undone by the eye, settled by the cross,
    // cancelled, undone from the menu. An undo is a dispose with an empty string.
    EXPECT_EQ(w.log(), (QStringList{"dispose:seen", "dispose:", "dispose:settled", "cancel", "dispose:"}));
}

TEST(RunRowView, ARunWithoutMembersOrOutcomesShowsNoDotsAndNoProducedHeading) {
    RowWindow w("{id: 'r2', name: 'Empty', state: 'idle', elapsed: '', subtitle: '0 agents', canCancel: false,"
                " disposition: '', members: [], outcomes: []}");
    ASSERT_TRUE(w.window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window));
    // The dots item is still found without members and reports 0, while the elapsed label is not
    // found when its text is empty.
    EXPECT_EQ(findVisibleItem(w.window->contentItem(), "RunMemberDots")->property("count").toInt(), 0);
    EXPECT_EQ(w.item("RunElapsed"), nullptr);
    clickSettled(*w.window, w.item("RunRowHeader"));
    // Without members no new item marks the expansion, so the row's own property is awaited; only
    // then does a missing heading mean anything.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.window->findChild<QObject*>("row")->property("expanded").toBool(); }, 20000));
    EXPECT_EQ(w.item("RunProduced"), nullptr);
    // Not a held workflow run: no cancel entry even without a disposition.
    w.rightClickHeader();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.item("RunMenuSeen") != nullptr; }, 20000));
    EXPECT_EQ(w.menuEntries(), (QStringList{"Mark as seen", "Settle \u2014 this run is over"}));
}

// The call strip's light sweeps faster while the assistant speaks and fastest while it works.
TEST(CallStrip, SweepsByWhatTheCallIsDoing) {
    // Declared before the engine, so it is made first and destroyed last.
    testing::AppFirst app;
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nimport Kestrune\n"
                    "Window { width: 200; height: 20; visible: true\n  CallStrip { objectName: 'strip'; width: 200 } }\n");
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    QQuickItem* strip = findVisibleItem(window->contentItem(), "strip");
    ASSERT_NE(strip, nullptr);
    using State = RealtimeVoiceCall::CallState;
    EXPECT_DOUBLE_EQ(strip->property("period").toDouble(), 1.8);
    // A shorter period is a faster sweep. Listening comes after Working, so the period also has to
    // rise again, from 0.8 back to 1.8.
    for (auto [state, period] : std::vector<std::pair<State, double>>{
             {State::Connecting, 1.8}, {State::Speaking, 1.1}, {State::Working, 0.8}, {State::Listening, 1.8}}) {
        strip->setProperty("callState", int(state));
        EXPECT_DOUBLE_EQ(strip->property("period").toDouble(), period) << int(state);
    }
}

}  // namespace
}  // namespace kestrune
