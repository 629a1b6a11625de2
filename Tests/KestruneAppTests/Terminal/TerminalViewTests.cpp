#include <QGuiApplication>
#include <QStyleHints>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QShortcut>
#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/TerminalView.h"
#include "Shell/AppMenu.h"
#include "TerminalViewTestSupport.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

TEST(TerminalView, SizeFollowsTheWidgetAndCellMetrics) {
    app();
    RecordingView v;
    v.setSize(QSizeF(v.sizeForGrid(100, 30) + QSize(3, 2)));
    TerminalWindow shown(v);
    pump();
    EXPECT_EQ(v.columns(), 100);
    EXPECT_EQ(v.rows(), 30);
    ASSERT_FALSE(v.sizes.empty());
    EXPECT_EQ(v.sizes.back(), std::make_pair(100, 30));
}

TEST(TerminalView, BurstsOfOutputCoalesceIntoFewPaints) {
    app();
    RecordingView v;
    v.setSize(QSizeF(800, 400));
    TerminalWindow shown(v);
    pump(100);
    int before = v.paintCount();
    for (int i = 0; i < 500; ++i) v.feed("line " + std::to_string(i) + "\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return v.paintCount() - before >= 1; }, 10000));
    pump(100);
    EXPECT_LE(v.paintCount() - before, 3);
    EXPECT_EQ(v.emulator().lastLines(1).back(), "line 499");
}

TEST(TerminalView, OutputThatKeepsComingIsPaintedOncePerPresentedFrame) {
    app();
    RecordingView v;
    v.setSize(QSizeF(800, 400));
    TerminalWindow shown(v);
    pump(100);
    int frames = 0;
    QObject::connect(&shown.window, &QQuickWindow::frameSwapped, &shown.window, [&] { ++frames; }, Qt::DirectConnection);
    const int paintsBefore = v.paintCount();
    // Output keeps coming for a dozen presented frames, however long a loaded machine takes.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; frames < 12 && clock.elapsed() < 30000; ++i) {
        v.feed("line " + std::to_string(i) + "\r\n");
        app().processEvents(QEventLoop::AllEvents, 2);
    }
    const int paints = v.paintCount() - paintsBefore;
    // A frame is asked for while the one before is on screen, never more often than frames come.
    EXPECT_GE(frames, 12);
    EXPECT_GE(paints, 6);
    EXPECT_LE(paints, frames + 1);

    // Hidden, the window presents nothing: the view gives up waiting and paints once shown again.
    shown.window.hide();
    v.feed("while hidden\r\n");
    pump(150);
    shown.window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&shown.window));
    const int shownAgain = v.paintCount();
    v.feed("shown again");
    pump(100);
    EXPECT_GT(v.paintCount(), shownAgain);
}

TEST(TerminalView, FullScreenOfColouredTextPaints) {
    app();
    RecordingView v;
    QSizeF cell = v.cellSize();
    v.setSize(QSizeF(v.sizeForGrid(200, 60)));
    std::string screen;
    for (int r = 0; r < 60; ++r) {
        for (int c = 0; c < 200; ++c) screen += "\x1b[3" + std::to_string(c % 8) + "m" + static_cast<char>('a' + c % 26);
        if (r != 59) screen += "\r\n";
    }
    v.feed(screen);
    QImage image(v.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    v.renderTo(&image);
    // Some pixel of the first cell differs from the background: text was drawn.
    bool drawn = false;
    for (int y = 0; y < cell.height() && !drawn; ++y)
        for (int x = 0; x < cell.width() && !drawn; ++x) drawn = image.pixelColor(x, y) != v.backgroundColor();
    EXPECT_TRUE(drawn);
}


// What the window shows of the view, and what the emulator holds painted here on the GUI thread.
struct ShownAndHeld {
    QImage shown, held;
};
ShownAndHeld shownAndHeld(TerminalView& v, QQuickWindow& window) {
    ShownAndHeld out;
    out.shown = window.grabWindow().convertToFormat(QImage::Format_RGB32).copy(QRect(QPoint(0, 0), v.size().toSize()));
    out.held = QImage(v.size().toSize(), QImage::Format_RGB32);
    v.renderTo(&out.held);
    return out;
}

// Waits until the paint thread is idle and its last images are on screen.
void settle(TerminalView& v) {
    // A loaded machine may leave the paint thread's work or its frame pending past any quiet spell.
    EXPECT_TRUE(QTest::qWaitFor([&] { return v.paintSettled(); }, 10000)) << "the view's paint never settled";
    int paints = -1;
    for (int i = 0; i < 100 && paints != v.paintCount(); ++i) {
        paints = v.paintCount();
        pump(60);
    }
}

// Whether the window comes to show `held` in `area`; a loaded machine may present it late.
bool windowShows(QQuickWindow& window, const QRect& area, const QImage& held) {
    return QTest::qWaitFor([&] { return window.grabWindow().convertToFormat(QImage::Format_RGB32).copy(area) == held; },
                           10000);
}

TEST(TerminalView, ThePaintThreadShowsWhatTheEmulatorHoldsAndRepaintsOnlyDamagedRows) {
    app();
    RecordingView v;
    v.setSize(QSizeF(v.sizeForGrid(40, 10)));
    TerminalWindow shown(v);
    settle(v);
    // Coloured text, wide characters, box drawing, a reverse line, and enough lines to scroll.
    for (int i = 0; i < 25; ++i)
        v.feed("\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + " \x1b[7m rev \x1b[0m \u2500\u2502 \u4e2d\r\n");
    v.feed("$ ");
    settle(v);
    ShownAndHeld before = shownAndHeld(v, shown.window);
    EXPECT_TRUE(before.shown == before.held);

    // One row changes: only it is repainted, and the others keep their pixels.
    v.feed("typed");
    settle(v);
    const int cursorRow = v.emulator().cursorRow();
    EXPECT_EQ(v.lastRepaintedRows(), std::make_pair(cursorRow, cursorRow + 1));
    ShownAndHeld after = shownAndHeld(v, shown.window);
    EXPECT_TRUE(after.shown == after.held);
    const int rowHeight = static_cast<int>(v.cellSize().height());
    for (int row = 0; row < v.rows(); ++row) {
        QRect band(0, row * rowHeight, before.shown.width(), rowHeight);
        EXPECT_EQ(after.shown.copy(band) == before.shown.copy(band), row != cursorRow) << "row " << row;
    }

    // The same row repainted again and again takes turns between its images: each time the
    // window shows the newest text, never an image still being painted or an older one.
    for (const char* more : {" again", " and again", "\b\b\b\b\b\x1b[K!", " last"}) {
        v.feed(more);
        settle(v);
        ShownAndHeld now = shownAndHeld(v, shown.window);
        EXPECT_TRUE(now.shown == now.held) << more;
    }

    // A selection and scrolling back repaint everything.
    v.selectAll();
    settle(v);
    EXPECT_EQ(v.lastRepaintedRows(), std::make_pair(0, v.rows()));
    ShownAndHeld selected = shownAndHeld(v, shown.window);
    EXPECT_TRUE(selected.shown == selected.held);
    v.clearSelection();
    QWheelEvent wheel(QPointF(10, 10), shown.window.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&v, &wheel);
    ASSERT_GT(v.scrollOffset(), 0);
    settle(v);
    ShownAndHeld scrolled = shownAndHeld(v, shown.window);
    EXPECT_TRUE(scrolled.shown == scrolled.held);
    EXPECT_FALSE(scrolled.shown == after.shown);
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) scrolled.shown.save(QString(dir) + "/terminal-scrolled-back.png");

    // Resized while shown, to more rows and to fewer: the rows are made anew.
    v.scrollToBottom();
    for (int rows : {14, 6}) {
        v.setSize(QSizeF(v.sizeForGrid(40, rows)));
        shown.window.resize(v.size().toSize());
        settle(v);
        ASSERT_EQ(v.rows(), rows);
        ShownAndHeld resized = shownAndHeld(v, shown.window);
        EXPECT_TRUE(resized.shown == resized.held) << rows << " rows";
    }
}

// A view in a hidden tab hands its images back; shown again it shows its whole screen, with what
// came while it was hidden, as a full repaint draws it.
TEST(TerminalView, AHiddenViewKeepsNoImagesAndShowsItsWholeScreenAgain) {
    app();
    QQuickWindow window;
    QQuickItem tab(window.contentItem());
    RecordingView v;
    v.setSize(QSizeF(v.sizeForGrid(40, 10)));
    v.setParentItem(&tab);
    window.resize(v.size().toSize());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < 12; ++i) v.feed("\x1b[3" + std::to_string(i % 8) + "mbefore " + std::to_string(i) + "\x1b[0m\r\n");
    settle(v);
    ASSERT_EQ(v.paintImagesHeld(), v.rows());

    tab.setVisible(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.paintImagesHeld() == 0; }, 10000));
    for (int i = 0; i < 4; ++i) v.feed("\x1b[7mwhile hidden " + std::to_string(i) + "\x1b[0m\r\n");
    v.feed("$ ");
    pump(100);
    EXPECT_EQ(v.paintImagesHeld(), 0);

    tab.setVisible(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.paintImagesHeld() == v.rows(); }, 10000));
    settle(v);
    ShownAndHeld now = shownAndHeld(v, window);
    EXPECT_TRUE(windowShows(window, QRect(QPoint(0, 0), v.size().toSize()), now.held));
}

// Output that scrolls moves the rows' images and paints only what came in, and the window
// shows exactly what a whole repaint shows: the cursor left behind, a cursor the scroll leaves
// mid-screen, double-width and wide characters, the last row that reaches to the bottom edge.
TEST(TerminalView, ScrollingMovesTheRowsAndPaintsOnlyTheRowsThatCameIn) {
    app();
    RecordingView v;
    v.setSize(QSizeF(v.sizeForGrid(40, 10) + QSize(0, 5)));
    TerminalWindow shown(v);
    settle(v);
    for (int i = 0; i < 12; ++i)
        v.feed("\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\x1b[0m \u4e2d \x1b[7m rev \x1b[0m\r\n");
    v.feed("\x1b#6wide line\r\n$ ");
    settle(v);
    ShownAndHeld start = shownAndHeld(v, shown.window);
    ASSERT_TRUE(start.shown == start.held);
    const int rows = v.rows();
    struct Step {
        const char* what;
        std::string bytes;
        int mostRowsPainted;  // 0: no bound
    };
    const Step steps[] = {
        {"a line at the bottom", "\r\nnext line", 2},
        {"three lines", "\r\n\x1b[32mone\r\ntwo\x1b[0m\r\nthree", 4},
        {"a line feed that leaves the cursor in its column", "\n", 2},
        {"scrolled up with the cursor mid-screen", "\x1b[4;5H\x1b[2S", 0},
        {"typed where the cursor stayed", "here", 0},
        {"scrolled again under a cursor that stays", "\x1b[S", 0},
        {"back at the bottom", "\x1b[10;1H\r\n$ ", 0},
        {"nearly a screen", "\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8", 0},
        {"more than a screen", std::string("\r\n") + [] {
             std::string many;
             for (int i = 0; i < 15; ++i) many += "many " + std::to_string(i) + "\r\n";
             return many;
         }(), 0},
    };
    for (const Step& step : steps) {
        v.feed(step.bytes);
        settle(v);
        ShownAndHeld now = shownAndHeld(v, shown.window);
        EXPECT_TRUE(now.shown == now.held) << step.what;
        if (step.mostRowsPainted) {
            const auto [first, end] = v.lastRepaintedRows();
            EXPECT_LE(end - first, step.mostRowsPainted) << step.what;
            EXPECT_EQ(end, rows) << step.what;
        }
    }
}

// Fails by crashing: the paint thread's report must never reach a view that is gone.
TEST(TerminalView, AViewGoneWhileItsPaintThreadWorksIsNotCalledBack) {
    app();
    QQuickWindow window;
    window.resize(800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int round = 0; round < 5; ++round) {
        auto v = std::make_unique<RecordingView>();
        v->setSize(QSizeF(800, 600));
        v->setParentItem(window.contentItem());
        for (int i = 0; i < 300; ++i) v->feed("\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\r\n");
        pump(round * 3);  // gone before, while or after its first paint
    }
    pump(60);
    EXPECT_TRUE(window.contentItem()->childItems().isEmpty());
}


size_t threadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Views paint on a few shared threads, not one each: a dozen views, each with its own text and
// colours, show what their own emulators hold, and the process gains no thread per view.
TEST(TerminalView, ManyViewsShareTheirPaintThreadsAndEachShowsItsOwnScreen) {
    app();
    QQuickWindow window;
    window.resize(960, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The shared threads exist once any view has painted.
    {
        RecordingView first;
        first.setSize(QSizeF(first.sizeForGrid(10, 2)));
        first.setParentItem(window.contentItem());
        first.feed("warm");
        settle(first);
        first.setParentItem(nullptr);
    }
    const size_t before = threadCount();
    std::vector<std::unique_ptr<RecordingView>> views;
    for (int i = 0; i < 12; ++i) {
        auto v = std::make_unique<RecordingView>();
        v->setSize(QSizeF(v->sizeForGrid(20, 4)));
        v->setPosition(QPointF((i % 4) * 240, (i / 4) * 160));
        v->setParentItem(window.contentItem());
        views.push_back(std::move(v));
    }
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < views.size(); ++i)
            views[i]->feed("\x1b[3" + std::to_string((i + round) % 8) + "mview " + std::to_string(i) + " round " +
                           std::to_string(round) + "\r\n");
    for (auto& v : views) settle(*v);
    EXPECT_LE(threadCount(), before);
    for (auto& v : views) {
        QImage held(v->size().toSize(), QImage::Format_RGB32);
        v->renderTo(&held);
        const QRect area(v->position().toPoint(), v->size().toSize());
        EXPECT_TRUE(windowShows(window, area, held)) << v->emulator().lineText(0);
    }
    // Views that go while their lanes still paint for them and for the others.
    for (size_t i = 0; i < views.size(); ++i) views[i]->feed(std::string(2000, 'x'));
    for (size_t i = 0; i < views.size(); i += 2) views[i].reset();
    pump(60);
    for (size_t i = 1; i < views.size(); i += 2) {
        views[i]->feed("\r\nlast");
        settle(*views[i]);
        QImage held(views[i]->size().toSize(), QImage::Format_RGB32);
        views[i]->renderTo(&held);
        const QRect area(views[i]->position().toPoint(), views[i]->size().toSize());
        EXPECT_TRUE(windowShows(window, area, held));
    }
}

// The first and last pixel columns of a row band holding something other than the background.
std::pair<int, int> inkColumns(const QImage& image, int top, int height, QColor background, int from = 0, int to = -1) {
    if (to < 0) to = image.width();
    int first = -1, last = -1;
    for (int x = from; x < to; ++x)
        for (int y = top; y < top + height; ++y)
            if (image.pixelColor(x, y) != background) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

QFont fractionalFont() {
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(16);  // an advance of about 9.6 pixels
    return font;
}

TEST(TerminalView, EveryGlyphCursorAndBackgroundSitsOnItsOwnColumn) {
    app();
    RecordingView v;
    v.setTerminalFont(fractionalFont());
    QSizeF cell = v.cellSize();
    ASSERT_NE(cell.width(), std::round(cell.width()));  // the case that drifted
    v.setSize(QSizeF(v.sizeForGrid(130, 4)));
    ASSERT_EQ(v.columns(), 130);
    // A reverse-video line of 119 characters, a command as long, then the cursor after it.
    v.feed("\x1b[7m" + std::string(119, 'M') + "\x1b[m\r\n" + std::string(119, 'x'));
    QImage image(v.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    v.renderTo(&image);
    const int h = static_cast<int>(cell.height());
    auto cellX = [&](int col) { return static_cast<int>(std::lround(col * cell.width())); };
    // The reverse line's background ends exactly at column 119's edge...
    auto [revFirst, revLast] = inkColumns(image, 0, h, v.backgroundColor());
    EXPECT_EQ(revFirst, 0);
    EXPECT_EQ(revLast, cellX(119) - 1);
    // Each letter, reversed or plain, is drawn at the same offset into its own cell, whatever
    // its column.
    for (int row : {0, 1}) {
        QColor around = row == 0 ? v.foregroundColor() : v.backgroundColor();
        auto [x0, end0] = inkColumns(image, row * h, h, around, cellX(0), cellX(1));
        ASSERT_GE(x0, 0);
        for (int col : {1, 57, 118}) {
            auto [xk, endK] = inkColumns(image, row * h, h, around, cellX(col), cellX(col + 1));
            EXPECT_NEAR(xk - cellX(col), x0 - cellX(0), 1) << "row " << row << " col " << col;
            EXPECT_NEAR(endK - cellX(col), end0 - cellX(0), 1) << "row " << row << " col " << col;
        }
    }
    // The cursor block (drawn unfocused as an outline) starts at column 119.
    EXPECT_EQ(v.emulator().cursorCol(), 119);
    auto [cursorFirst, cursorLast] = inkColumns(image, h, h, v.backgroundColor(), cellX(119));
    EXPECT_EQ(cursorFirst, cellX(119));
    EXPECT_EQ(cursorLast, cellX(120) - 1);
}

TEST(TerminalView, SymbolsEmojiAndPrivateUseCharactersDrawInTheirOwnCells) {
    app();
    RecordingView v;
    v.setTerminalFont(fractionalFont());
    v.setSize(QSizeF(v.sizeForGrid(12, 6)));
    // Row 0: a symbol the monospaced faces lack, and an unassigned character (the missing-glyph
    // box). Row 1: a colour emoji. Row 2: powerline's private-use arrow. Row 3: a wide character
    // after an invalid byte, then "y". Row 4: "y" where row 3 has it, alone. Row 5: a narrow
    // glyph over a wide one's tail.
    v.feed("\xe2\x8f\xba \xcd\xb8\r\n"
           "\xf0\x9f\x98\x80\r\n"
           "\xee\x82\xb0\r\n"
           "x\xff\xe4\xb8\xady\r\n"
           "    y\r\n"
           "\xe4\xb8\xad\x1b[2Gz\x1b[?25l");
    QImage image(v.size().toSize(), QImage::Format_RGB32);
    v.renderTo(&image);
    const QSizeF cell = v.cellSize();
    const int h = static_cast<int>(cell.height());
    auto cellX = [&](int col) { return static_cast<int>(std::lround(col * cell.width())); };
    auto cells = [&](int row, int col, int span = 1) {
        return image.copy(QRect(cellX(col), row * h, cellX(col + span) - cellX(col), h));
    };
    auto inked = [&](const QImage& part) {
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x)
                if (part.pixelColor(x, y) != v.backgroundColor()) return true;
        return false;
    };
    // The symbol is drawn, and not as the missing-glyph box.
    EXPECT_TRUE(inked(cells(0, 0)));
    EXPECT_NE(cells(0, 0), cells(0, 2));
    // The emoji is drawn in colour.
    bool coloured = false;
    const QImage emoji = cells(1, 0, 2);
    for (int y = 0; y < emoji.height() && !coloured; ++y)
        for (int x = 0; x < emoji.width() && !coloured; ++x) {
            QColor p = emoji.pixelColor(x, y);
            coloured = std::max({p.red(), p.green(), p.blue()}) - std::min({p.red(), p.green(), p.blue()}) > 60;
        }
    EXPECT_TRUE(coloured);
    EXPECT_FALSE(inked(cells(1, 2, 4)));
    // No face here has the arrow: it stays blank rather than become the icon font's symbol.
    EXPECT_FALSE(inked(cells(2, 0, 4)));
    // The wide character leaves its neighbours as they would be without it.
    EXPECT_EQ(cells(3, 4), cells(4, 4));
    EXPECT_TRUE(inked(cells(3, 2, 2)));
    // Half a wide character is blank; the glyph over its tail is whole.
    EXPECT_FALSE(inked(cells(5, 0)));
    EXPECT_TRUE(inked(cells(5, 1)));
}

TEST(TerminalView, DoubleWidthAndDoubleHeightLinesAreDrawnAtTheirSize) {
    app();
    RecordingView v;
    v.setTerminalFont(fractionalFont());
    v.setSize(QSizeF(v.sizeForGrid(12, 5)));
    // A full block on a double-width line; an upper half block on both halves of a double-height
    // line (programs print the text twice); a full block on a plain line.
    v.feed("\x1b#6\xe2\x96\x88\r\n\x1b#3\xe2\x96\x80\r\n\x1b#4\xe2\x96\x80\r\n\xe2\x96\x88");
    EXPECT_EQ(v.emulator().lineSize(0), 1);
    EXPECT_EQ(v.emulator().lineSize(1), 2);
    EXPECT_EQ(v.emulator().lineSize(2), 3);
    EXPECT_EQ(v.emulator().lineSize(3), 0);
    QImage image(v.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    v.renderTo(&image);
    const QSizeF cell = v.cellSize();
    const int h = static_cast<int>(cell.height());
    const int w = static_cast<int>(std::lround(cell.width()));
    const QColor fg = v.foregroundColor(), bg = v.backgroundColor();
    auto at = [&](int x, int y) { return image.pixelColor(x, y); };
    // Two cells wide, one row tall.
    EXPECT_EQ(at(w / 2, h / 2), fg);
    EXPECT_EQ(at(w + w / 2, h / 2), fg);
    EXPECT_EQ(at(2 * w + w / 2, h / 2), bg);
    // The top half shows the doubled glyph's upper half (all ink), the bottom half its lower (none).
    EXPECT_EQ(at(w + w / 2, h + 1), fg);
    EXPECT_EQ(at(w + w / 2, 2 * h - 2), fg);
    EXPECT_EQ(at(w + w / 2, 2 * h + 1), bg);
    EXPECT_EQ(at(w + w / 2, 3 * h - 2), bg);
    // A plain line keeps one cell.
    EXPECT_EQ(at(w / 2, 3 * h + h / 2), fg);
    EXPECT_EQ(at(w + w / 2, 3 * h + h / 2), bg);
}

TEST(TerminalView, ConcealedTextDrawsOnlyItsBackground) {
    app();
    RecordingView v;
    v.setTerminalFont(fractionalFont());
    v.setSize(QSizeF(v.sizeForGrid(12, 3)));
    // Full blocks: plain, then concealed underlined on red, then revealed, with the cursor away.
    v.feed("\xe2\x96\x88\x1b[8;4;41m\xe2\x96\x88\xe2\x96\x88\x1b[28m\xe2\x96\x88\x1b[m\x1b[3;1H");
    QImage image(v.size().toSize(), QImage::Format_RGB32);
    v.renderTo(&image);
    const QSizeF cell = v.cellSize();
    const int h = static_cast<int>(cell.height());
    auto cellX = [&](int col) { return static_cast<int>(std::lround(col * cell.width())); };
    const QColor red = QColor(v.emulator().paletteColor(1).red, v.emulator().paletteColor(1).green,
                              v.emulator().paletteColor(1).blue);
    auto everyPixel = [&](int col, QColor colour) {
        for (int y = 0; y < h; ++y)
            for (int x = cellX(col) + 1; x < cellX(col + 1) - 1; ++x)
                if (image.pixelColor(x, y) != colour) return false;
        return true;
    };
    EXPECT_TRUE(everyPixel(0, v.foregroundColor()));
    EXPECT_TRUE(everyPixel(1, red));
    EXPECT_TRUE(everyPixel(2, red));
    EXPECT_TRUE(everyPixel(3, v.foregroundColor()));
}

// Neighbouring cells of one background are filled together; a box character, an underline and
// a letter on them are still drawn over their own background, and spaces show only theirs.
TEST(TerminalView, BackgroundRunsKeepWhatIsDrawnOverThemAndTheirEdges) {
    app();
    RecordingView v;
    v.setTerminalFont(fractionalFont());
    v.setSize(QSizeF(v.sizeForGrid(16, 2)));
    // Columns 0-2 red "a  ", 3 a full block on red, 4-5 red spaces underlined, 6-8 blue spaces,
    // 9 "b" on blue, 10 a default space, 11-12 red spaces again; the cursor on row 2.
    v.feed("\x1b[48;2;200;0;0ma  \xe2\x96\x88\x1b[4m  \x1b[24;48;2;0;0;200m   b\x1b[m \x1b[48;2;200;0;0m  \x1b[m\x1b[2;1H");
    QImage image(v.size().toSize(), QImage::Format_RGB32);
    v.renderTo(&image);
    const QSizeF cell = v.cellSize();
    const int h = static_cast<int>(cell.height());
    auto cellX = [&](int col) { return static_cast<int>(std::lround(col * cell.width())); };
    const QColor red(200, 0, 0), blue(0, 0, 200);
    // Every pixel of the cells [from, to) is `colour`, up to their exact edges.
    auto only = [&](int from, int to, QColor colour) {
        for (int y = 0; y < h; ++y)
            for (int x = cellX(from); x < cellX(to); ++x)
                if (image.pixelColor(x, y) != colour) return false;
        return true;
    };
    auto has = [&](int col, QColor colour) {
        for (int y = 0; y < h; ++y)
            for (int x = cellX(col); x < cellX(col + 1); ++x)
                if (image.pixelColor(x, y) == colour) return true;
        return false;
    };
    EXPECT_TRUE(has(0, red));
    EXPECT_GE(inkColumns(image, 0, h, red, cellX(0), cellX(1)).first, 0);  // the letter
    EXPECT_TRUE(only(1, 3, red));
    EXPECT_TRUE(only(3, 4, v.foregroundColor()));  // the block covers its cell
    EXPECT_TRUE(has(4, red));
    EXPECT_TRUE(has(4, v.foregroundColor()));  // the underline over the red
    EXPECT_TRUE(has(5, v.foregroundColor()));
    EXPECT_TRUE(only(6, 9, blue));
    EXPECT_TRUE(has(9, blue));
    EXPECT_GE(inkColumns(image, 0, h, blue, cellX(9), cellX(10)).first, cellX(9));  // the letter
    EXPECT_TRUE(only(10, 11, v.backgroundColor()));
    EXPECT_TRUE(only(11, 13, red));
    EXPECT_TRUE(only(13, 16, v.backgroundColor()));
}

TEST(TerminalView, UnderlinesAreDrawnInTheirStyleAndColour) {
    app();
    RecordingView v;
    v.setTerminalFont(fractionalFont());
    v.setSize(QSizeF(v.sizeForGrid(12, 5)));
    // Blanks only, so that nothing but the lines is drawn: single, double, curly, and a single
    // line in red under text of the default colour.
    v.feed("\x1b[?25l\x1b[4m   \r\n\x1b[21m   \r\n\x1b[4:3m   \r\n\x1b[4;58;2;255;0;0m   \x1b[m");
    QImage image(v.size().toSize(), QImage::Format_RGB32);
    v.renderTo(&image);
    const int h = static_cast<int>(v.cellSize().height());
    const int w = static_cast<int>(std::floor(3 * v.cellSize().width()));
    // Per row of the cell band: how many pixels differ from the background, and whether any is red.
    auto band = [&](int row) {
        std::vector<int> lit(static_cast<size_t>(h), 0);
        bool red = false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QColor c = image.pixelColor(x, row * h + y);
                if (c == v.backgroundColor()) continue;
                ++lit[static_cast<size_t>(y)];
                red = red || (c.red() > 200 && c.green() < 60 && c.blue() < 60);
            }
        return std::pair{lit, red};
    };
    auto fullLines = [&](const std::vector<int>& lit) { return std::count_if(lit.begin(), lit.end(), [&](int n) { return n >= w - 1; }); };
    auto litRows = [&](const std::vector<int>& lit) { return std::count_if(lit.begin(), lit.end(), [](int n) { return n > 0; }); };
    auto [single, singleRed] = band(0);
    auto [twice, twiceRed] = band(1);
    auto [curly, curlyRed] = band(2);
    auto [coloured, colouredRed] = band(3);
    EXPECT_EQ(fullLines(single), 1);
    EXPECT_EQ(litRows(single), 1);
    EXPECT_EQ(fullLines(twice), 2);
    EXPECT_EQ(litRows(twice), 2);
    // A wave: no row is lit across the cells, yet more than one row is lit.
    EXPECT_EQ(fullLines(curly), 0);
    EXPECT_GE(litRows(curly), 3);
    EXPECT_FALSE(singleRed || twiceRed || curlyRed);
    EXPECT_EQ(fullLines(coloured), 1);
    EXPECT_TRUE(colouredRed);
}

TEST(TerminalView, BoxDrawingAndBlocksFillTheirCellsSoBordersJoin) {
    app();
    RecordingView v;
    v.setTerminalFont(fractionalFont());
    v.setSize(QSizeF(v.sizeForGrid(12, 5)));
    v.feed("\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x90\r\n"   // ┌───┐
           "\xe2\x94\x82   \xe2\x94\x82\r\n"                                        // │   │
           "\xe2\x94\x94\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x98\r\n"   // └───┘
           "\xe2\x96\x88\xe2\x96\x88\xe2\x96\x80\xe2\x95\x90\xe2\x95\x90");      // ██▀══
    QImage image(v.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    v.renderTo(&image);
    QSizeF cell = v.cellSize();
    const int h = static_cast<int>(cell.height());
    auto cellX = [&](int col) { return static_cast<int>(std::lround(col * cell.width())); };
    QColor fg = v.foregroundColor();
    // Find the top border's row of pixels in the middle of the second cell.
    int lineY = -1;
    for (int y = 0; y < h && lineY < 0; ++y)
        if (image.pixelColor(cellX(1) + 2, y) == fg) lineY = y;
    ASSERT_GE(lineY, 0);
    // It runs without a gap from the left corner's centre to the right corner's centre...
    int leftLineX = -1;
    for (int x = 0; x < cellX(1) && leftLineX < 0; ++x)
        if (image.pixelColor(x, h) == fg) leftLineX = x;  // the left side, one row down
    ASSERT_GE(leftLineX, 0);
    int rightLineX = -1;
    for (int x = cellX(5) - 1; x >= cellX(4) && rightLineX < 0; --x)
        if (image.pixelColor(x, h) == fg) rightLineX = x;
    ASSERT_GE(rightLineX, 0);
    for (int x = leftLineX; x <= rightLineX; ++x) EXPECT_EQ(image.pixelColor(x, lineY), fg) << "x " << x;
    // ...and the left side runs down through three rows, corner to corner, without a gap.
    for (int y = lineY; y < 2 * h + lineY; ++y) EXPECT_EQ(image.pixelColor(leftLineX, y), fg) << "y " << y;
    // Full blocks fill their two cells exactly; the upper half block its upper half.
    for (int x = 0; x < cellX(2); ++x) {
        EXPECT_EQ(image.pixelColor(x, 3 * h), fg);
        EXPECT_EQ(image.pixelColor(x, 4 * h - 1), fg);
    }
    EXPECT_EQ(image.pixelColor(cellX(2), 3 * h), fg);
    EXPECT_EQ(image.pixelColor(cellX(3) - 1, 4 * h - 1), v.backgroundColor());
    // A double line is two lines reaching both edges of its cells.
    int doubles = 0;
    for (int y = 3 * h; y < 4 * h; ++y) {
        bool across = true;
        for (int x = cellX(3); x < cellX(5); ++x) across &= image.pixelColor(x, y) == fg;
        if (across && image.pixelColor(cellX(3), y - 1) != fg) ++doubles;
    }
    EXPECT_EQ(doubles, 2);
}

TEST(TerminalView, RealVimLessAndTopDrawTheirScreens) {
    app();
    auto dir = testing::makeTempDir("programs");
    std::string file = (dir / "notes.txt").string();
    std::string body;
    for (int i = 1; i <= 200; ++i) body += "row number " + std::to_string(i) + "\n";
    testing::writeFile(file, body);

    ForwardingView v;
    v.setSize(QSizeF(v.sizeForGrid(80, 24)));
    TerminalWindow shown(v);
    pump();
    ASSERT_EQ(v.rows(), 24);
    {
        PTYProgram vim(v, {"vim", "-u", "NONE", "-N", "-n", "-i", "NONE", file});
        v.program = &vim;
        ASSERT_TRUE(vim.waitFor("row number 23"));
        EXPECT_EQ(v.emulator().lineText(0), "row number 1");
        EXPECT_TRUE(v.emulator().altScreen());
        vim.write(":42\r");
        vim.write("dd");
        ASSERT_TRUE(vim.waitFor("row number 43"));
        vim.write(":q!\r");
        v.program = nullptr;
    }
    v.feed("\x1b[?1049l\x1b[H\x1b[2J");
    {
        PTYProgram less(v, {"less", file});
        v.program = &less;
        ASSERT_TRUE(less.waitFor("row number 23"));
        EXPECT_EQ(v.emulator().lineText(0), "row number 1");
        less.write(" ");  // next page
        ASSERT_TRUE(less.waitFor("row number 46"));
        EXPECT_EQ(v.emulator().lineText(0), "row number 24");
        less.write("q");
        v.program = nullptr;
    }
    v.feed("\x1b[?1049l\x1b[H\x1b[2J");
    {
        PTYProgram top(v, {"top", "-b", "-n", "1", "-w", "80"});
        testing::waitUntil([&] { top.waitFor("never", 50); return v.emulator().lastLines(500).size() > 30; });
        bool sawTasks = false;
        for (auto& l : v.emulator().lastLines(1000)) sawTasks |= l.rfind("Tasks:", 0) == 0;
        EXPECT_TRUE(sawTasks);
    }
    {
        PTYProgram top(v, {"top", "-d", "0.2"});
        v.program = &top;
        ASSERT_TRUE(top.waitFor("PID"));
        EXPECT_NE(v.emulator().lineText(0).find("top - "), std::string::npos);
        top.write("q");
        v.program = nullptr;
    }
}

TEST(TerminalView, ATypedKeysEchoIsPaintedAtOnceAndOtherOutputOnThePaintThread) {
    app();
    RecordingView v;
    v.setSize(QSizeF(v.sizeForGrid(80, 24)));
    TerminalWindow shown(v);
    v.feed("$ ");
    settle(v);
    struct Case {
        const char* name;
        bool typed;
        std::string output;
        bool paintedAtOnce;
    };
    std::string screen;
    for (int i = 0; i < 30; ++i) screen += "line " + std::to_string(i) + "\r\n";
    // Nothing has been typed before the first.
    const Case cases[] = {
        {"output nobody typed for", false, "b", false},
        {"the echo of a key", true, "a", true},
        {"a screenful after a key", true, screen, false},
    };
    for (const auto& c : cases) {
        settle(v);
        if (c.typed) QTest::keyClick(&shown.window, Qt::Key_A);
        const int done = v.repaintsDone();
        v.feed(c.output);
        EXPECT_EQ(v.repaintsDone() > done, c.paintedAtOnce) << c.name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.repaintsDone() > done; }, 30000)) << c.name;
    }
    // What was painted here is what the view shows.
    settle(v);
    QImage held(v.size().toSize(), QImage::Format_RGB32);
    v.renderTo(&held);
    EXPECT_TRUE(windowShows(shown.window, QRect(QPoint(0, 0), v.size().toSize()), held));
}

TEST(TerminalView, TheFrameThatShowsAnEchoLeavesAFloodingViewsNewRowsForTheNextFrame) {
    app();
    QQuickWindow window;
    RecordingView flood, echo;
    flood.setSize(QSizeF(flood.sizeForGrid(100, 30)));
    echo.setSize(QSizeF(echo.sizeForGrid(40, 6)));
    echo.setPosition(QPointF(flood.width(), 0));
    flood.setParentItem(window.contentItem());
    echo.setParentItem(window.contentItem());
    window.resize(int(flood.width() + echo.width()), int(flood.height()));
    window.show();
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    echo.forceActiveFocus();
    flood.feed("start");
    echo.feed("$ ");
    settle(flood);
    settle(echo);

    // The paint count of both views at each frame's synchronisation.
    std::vector<std::pair<int, int>> syncs;
    QObject::connect(&window, &QQuickWindow::afterSynchronizing, &window,
                     [&] { syncs.emplace_back(flood.paintCount(), echo.paintCount()); }, Qt::DirectConnection);
    const int floodShown = flood.paintCount(), echoShown = echo.paintCount();
    QTest::keyClick(&window, Qt::Key_A);
    ASSERT_EQ(echo.typed, "a");
    // The program echoes the key while the pane beside it floods.
    const int floodDone = flood.repaintsDone(), echoDone = echo.repaintsDone();
    echo.feed("a");
    std::string screen;
    for (int i = 0; i < 60; ++i) screen += "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i) + std::string(80, 'x') + "\r\n";
    flood.feed(screen + "last");
    // Both repaints are back before a frame is drawn: one frame could show both.
    QElapsedTimer clock;
    clock.start();
    while ((flood.repaintsDone() == floodDone || echo.repaintsDone() == echoDone) && clock.elapsed() < 30000) {
        QCoreApplication::sendPostedEvents(&flood);
        QCoreApplication::sendPostedEvents(&echo);
        QThread::yieldCurrentThread();
    }
    ASSERT_GT(flood.repaintsDone(), floodDone);
    ASSERT_GT(echo.repaintsDone(), echoDone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return flood.paintCount() > floodShown && echo.paintCount() > echoShown; }, 30000));
    // The echo's frame shows the flooding view as it was; the frame after it shows its new rows.
    auto echoFrame = std::find_if(syncs.begin(), syncs.end(), [&](const auto& s) { return s.second > echoShown; });
    ASSERT_NE(echoFrame, syncs.end());
    EXPECT_EQ(echoFrame->first, floodShown);
    settle(flood);
    QImage held(flood.size().toSize(), QImage::Format_RGB32);
    flood.renderTo(&held);
    EXPECT_TRUE(windowShows(window, QRect(QPoint(0, 0), flood.size().toSize()), held));
}

}  // namespace
}  // namespace kestrune
