// The mouse on the terminal item: selection and what it copies, and wheel reports.
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QShortcut>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "Platform/TerminalView.h"
#include "Shell/AppMenu.h"
#include "TerminalViewTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

TEST(TerminalView, AWheelNotchIsOneMouseReport) {
    app();
    RecordingView v;
    v.setSize(QSizeF(v.sizeForGrid(40, 10)));
    TerminalWindow shown(v);
    pump();
    v.feed("\x1b[?1000h\x1b[?1006h");  // button reports, SGR form
    QPointF at = v.mapToScene(QPointF(v.cellSize().width() * 2.5, v.cellSize().height() * 1.5));
    auto wheel = [&](int delta) {
        QWheelEvent e(at, shown.window.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&shown.window, &e);
    };
    wheel(120);
    EXPECT_EQ(v.typed, "\x1b[<64;3;2M");
    v.typed.clear();
    wheel(-60);  // a touchpad's half notches add up to one
    EXPECT_EQ(v.typed, "");
    wheel(-60);
    EXPECT_EQ(v.typed, "\x1b[<65;3;2M");
}

TEST(TerminalView, MouseSelectsCharactersWordsAndLines) {
    app();
    RecordingView v;
    v.setSize(QSizeF(800, 400));
    v.setPosition(QPointF(7, 5));  // item coordinates, not window coordinates
    TerminalWindow shown(v);
    shown.window.resize(820, 420);
    pump();
    v.feed("alpha beta-gamma delta\r\nnext line");
    QSizeF cell = v.cellSize();
    auto at = [&](int row, int col) {
        return shown.at(v, QPointF((col + 0.5) * cell.width(), (row + 0.5) * cell.height()).toPoint());
    };
    QQuickWindow* w = &shown.window;
    QTest::mousePress(w, Qt::LeftButton, {}, at(0, 0));
    QTest::mouseMove(w, at(0, 3));
    QTest::mouseRelease(w, Qt::LeftButton, {}, at(0, 3));
    EXPECT_EQ(v.selectedText().toStdString(), "alph");
    TimedMouse(*w).clicks(at(0, 8), 2);
    EXPECT_EQ(v.selectedText().toStdString(), "beta-gamma");
    TimedMouse(*w).clicks(at(1, 2), 3);
    EXPECT_EQ(v.selectedText().toStdString(), "next line");
}

// Clicks are counted by the times their events carry, not by when the GUI thread got to them:
// every case here was queued behind a thread busy for a minute, its events stamped with the
// window system's clock as they came and all handled at once now. A quick triple click is still
// a triple click, and two clicks farther apart than the interval, or than the double-click
// distance, are two single clicks however close together they are handled.
TEST(TerminalView, ClicksCountByTheTimesTheirEventsCarry) {
    app();
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    struct Click {
        int after;  // ms of event time after the click before
        int col;
    };
    struct Case {
        const char* how;
        std::vector<Click> clicks;
        std::string selected;
    } cases[] = {
        {"a triple click", {{0, 8}, {60, 8}, {60, 8}}, "alpha beta-gamma delta"},
        {"a triple click, each press just within the interval", {{0, 8}, {interval - 2, 8}, {interval - 2, 8}}, "alpha beta-gamma delta"},
        {"a double click", {{0, 8}, {60, 8}}, "beta-gamma"},
        {"two clicks farther apart than the interval", {{0, 8}, {interval + 1, 8}}, ""},
        {"two clicks farther apart than the distance", {{0, 8}, {60, 14}}, ""},
        {"a double click, then a click after the interval", {{0, 8}, {60, 8}, {interval + 1, 8}}, ""},
        {"a fourth click starts again", {{0, 8}, {60, 8}, {60, 8}, {60, 8}}, ""},
    };
    const int minute = 60000;
    int from = TimedMouse::clock() - minute;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // A view of its own: no click of the case before goes on into this one.
        RecordingView v;
        v.setSize(QSizeF(v.sizeForGrid(40, 6)));
        TerminalWindow shown(v);
        pump();
        v.feed("alpha beta-gamma delta\r\nnext line");
        QSizeF cell = v.cellSize();
        auto at = [&](int col) { return shown.at(v, QPointF((col + 0.5) * cell.width(), 0.5 * cell.height()).toPoint()); };
        ASSERT_GT(at(14).x() - at(8).x(), QGuiApplication::styleHints()->mouseDoubleClickDistance());
        TimedMouse mouse(shown.window, from + interval);
        for (const Click& click : c.clicks) mouse.click(at(click.col), click.after);
        from = mouse.at();
        // Handled long after they came: older than the clock by more than the interval.
        ASSERT_LT(from, TimedMouse::clock() - interval);
        EXPECT_EQ(v.selectedText().toStdString(), c.selected);
    }
}

// A line the screen wrapped is one line: a drag across the wrap copies no line break there (the
// blank at the margin was printed and stays), a double click takes a word cut by the margin, a
// triple click the whole line; rows a program ended itself keep their breaks.
TEST(TerminalView, AWrappedLineIsOneLineToSelectAndCopy) {
    app();
    RecordingView v;
    v.setSize(QSizeF(v.sizeForGrid(20, 6)));
    TerminalWindow shown(v);
    pump();
    ASSERT_EQ(v.columns(), 20);
    QSizeF cell = v.cellSize();
    QQuickWindow* w = &shown.window;
    auto at = [&](int row, int col) { return shown.at(v, QPointF((col + 0.5) * cell.width(), (row + 0.5) * cell.height()).toPoint()); };
    auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        QTest::mouseMove(w, to);
        QTest::mouseRelease(w, Qt::LeftButton, {}, to);
    };
    auto clicks = [&](QPoint p, int n) { TimedMouse(*w).clicks(p, n); };
    // Row 0 ends with the blank after "W004" in the last column; "xlongword" is cut by the
    // margin after row 1.
    const std::string line = "W001 W002 W003 W004 W005 W006 W007 xlongword end";
    struct Case {
        const char* how;
        std::string output;
        bool direct;     // the text path without libvterm
        bool bytewise;   // the output in writes of one byte
        int scrolledBy;  // lines the line has moved into scroll-back, the view scrolled back to it
    } cases[] = {
        {"through the direct path", line + "\r\nnext\r\n", true, false, 0},
        {"through libvterm alone", line + "\r\nnext\r\n", false, false, 0},
        {"in writes of one byte", line + "\r\nnext\r\n", true, true, 0},
        {"in colours, word by word", "\x1b[38;5;1mW001 \x1b[38;5;2mW002 W003 W004 \x1b[38;5;3mW005 W006 W007 xlo\x1b[1mngword end\x1b[0m\r\nnext\r\n", true, false, 0},
        {"scrolled into scroll-back", line + "\r\nnext\r\n1\r\n2\r\n3\r\n4\r\n", true, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        v.emulator().reset();
        v.emulator().setDirectText(c.direct);
        if (c.bytewise)
            for (char ch : c.output) v.feed(std::string_view(&ch, 1));
        else
            v.feed(c.output);
        if (c.scrolledBy) {
            QWheelEvent back(at(2, 2), shown.window.mapToGlobal(at(2, 2)), QPoint(), QPoint(0, 40 * c.scrolledBy), Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(w, &back);
        }
        pump();
        ASSERT_EQ(v.emulator().lineText(-c.scrolledBy), "W001 W002 W003 W004");
        drag(at(0, 0), at(2, 3));
        EXPECT_EQ(v.selectedText().toStdString(), "W001 W002 W003 W004 W005 W006 W007 xlongword");
        drag(at(1, 15), at(3, 3));
        EXPECT_EQ(v.selectedText().toStdString(), "xlongword end\nnext");
        clicks(at(2, 1), 2);
        EXPECT_EQ(v.selectedText().toStdString(), "xlongword");
        clicks(at(1, 4), 3);
        EXPECT_EQ(v.selectedText().toStdString(), line);
        clicks(at(3, 1), 3);
        EXPECT_EQ(v.selectedText().toStdString(), "next");
        // Dragged up from the line's last row, the whole line still.
        {
            TimedMouse mouse(*w);
            mouse.clicks(at(2, 1), 2);
            mouse.press(at(2, 1));
            mouse.move(at(0, 1));
            mouse.release(at(0, 1));
        }
        EXPECT_EQ(v.selectedText().toStdString(), line);
        v.clearSelection();
    }
    v.emulator().setDirectText(true);
}

// What a user does with it: a command the shell wrapped as it was typed is copied and pasted
// back whole, and the shell runs it as one command.
TEST(TerminalView, AWrappedCommandCopiedAndPastedRunsWhole) {
    app();
    auto home = testing::makeTempDir("selection-shell");
    ForwardingView v;
    v.setSize(QSizeF(v.sizeForGrid(36, 8)));
    TerminalWindow shown(v);
    pump();
    PTYProgram shell(v, {"env", "HOME=" + home.string(), "PS1=$ ", "bash", "--norc", "--noprofile", "-i"});
    v.program = &shell;
    ASSERT_TRUE(shell.waitFor("$"));
    const std::string command = "echo W001 W002 W003 W004 W015 W016 W017", printed = "W001 W002 W003 W004 W015 W016 W017";
    QQuickWindow* w = &shown.window;
    for (char ch : command) QTest::keyClick(w, ch);
    ASSERT_TRUE(shell.waitFor("W017"));
    const auto [first, last] = v.emulator().lineRows(v.emulator().cursorRow());
    ASSERT_LT(first, last) << "the command did not wrap";
    QSizeF cell = v.cellSize();
    auto at = [&](int row, int col) { return shown.at(v, QPointF((col + 0.5) * cell.width(), (row + 0.5) * cell.height()).toPoint()); };
    QTest::mousePress(w, Qt::LeftButton, {}, at(first, 2));
    QTest::mouseMove(w, at(last, 35));
    QTest::mouseRelease(w, Qt::LeftButton, {}, at(last, 35));
    EXPECT_EQ(v.selectedText().toStdString(), command);
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // A fresh prompt, the copy pasted at it and run.
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(shell.waitFor("^C"));
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_TRUE(shell.waitFor("$ ", 10000));
    bool ranWhole = false;
    testing::waitUntil([&] {
        shell.waitFor("never", 50);
        for (const auto& l : v.emulator().lastLines(20)) ranWhole |= l == printed;
        return ranWhole;
    });
    EXPECT_TRUE(ranWhole);
    v.program = nullptr;
}

}  // namespace
}  // namespace kestrune
