#include <QGuiApplication>
#include <QClipboard>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include "DaemonWire/DaemonPTYClient.h"
#include "FakeDaemon.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalFeedPump.h"
#include "Panes/TerminalHost.h"
#include "Panes/TerminalSurfaceView.h"
#include "Platform/QtScheduler.h"
#include "Support/Base64.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* a = new QGuiApplication(argc, argv);
    return *a;
}

// A window of Qt Quick items stacked top to bottom, with a real text field first.
class StackWindow {
public:
    QQuickWindow window;
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> field;
    explicit StackWindow(QSize size) {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nTextInput { width: 200; height: 24; text: \"field\" }", QUrl());
        field.reset(qobject_cast<QQuickItem*>(component.create()));
        EXPECT_NE(field, nullptr) << component.errorString().toStdString();
        field->setParentItem(window.contentItem());
        next_ = field->height();
        window.resize(size);
    }
    void add(QQuickItem& item, qreal height) {
        item.setParentItem(window.contentItem());
        item.setPosition(QPointF(0, next_));
        item.setSize(QSizeF(window.width(), height));
        next_ += height;
    }
    void show() {
        window.show();
        window.requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QPoint center(const QQuickItem& item) const { return item.mapToScene(QPointF(10, 10)).toPoint(); }

private:
    qreal next_ = 0;
};

TEST(TerminalFeedPump, ManyChunksBeforeADrainBecomeOneFeed) {
    ManualScheduler main;
    std::vector<std::string> feeds;
    TerminalFeedPump pump(main, [&](std::string b) { feeds.push_back(std::move(b)); });
    for (int i = 0; i < 100; ++i) pump.push(std::to_string(i % 10));
    EXPECT_EQ(main.pendingCount(), 1u);
    main.runPending();
    ASSERT_EQ(feeds.size(), 1u);
    EXPECT_EQ(feeds[0].size(), 100u);
    EXPECT_EQ(feeds[0].substr(0, 12), "012345678901");
}

TEST(TerminalFeedPump, ReaderWaitsAtTheHighWaterMarkAndEverythingArrivesInOrder) {
    StrandScheduler main;
    std::string received;
    std::mutex m;
    TerminalFeedPump pump(main, [&](std::string b) {
        std::lock_guard g(m);
        received += b;
    });
    std::string chunk(16384, 'x');
    std::atomic<size_t> maxBuffered{0};
    std::thread reader([&] {
        for (int i = 0; i < 122; ++i) {  // 2,000,000 bytes, then a final line
            pump.push(chunk);
            maxBuffered = std::max(maxBuffered.load(), pump.bufferedBytes());
        }
        pump.push("final line\n");
    });
    reader.join();
    main.drain();
    EXPECT_TRUE(testing::waitUntil([&] {
        std::lock_guard g(m);
        return received.size() == 122 * chunk.size() + 11;
    }));
    std::lock_guard g(m);
    EXPECT_EQ(received.substr(received.size() - 11), "final line\n");
    EXPECT_LE(maxBuffered.load(), TerminalFeedPump::kHighWater + chunk.size());
}

// A reader that must not wait is told when the buffer is full, and called back once, on the GUI
// thread, when a drain has made room.
TEST(TerminalFeedPump, AnOfferAtTheMarkIsRefusedRoomUntilADrainMakesSome) {
    ManualScheduler main;
    std::string received;
    int rooms = 0;
    TerminalFeedPump pump(main, [&](std::string b) { received += b; });
    pump.setOnRoom([&] { ++rooms; });
    EXPECT_TRUE(pump.offer(std::string(TerminalFeedPump::kHighWater - 1, 'a')));
    EXPECT_FALSE(pump.offer("bc"));
    EXPECT_FALSE(pump.offer("d"));  // still taken: nothing is dropped
    EXPECT_EQ(rooms, 0);
    main.runPending();
    EXPECT_EQ(rooms, 1);
    EXPECT_TRUE(pump.offer("e"));
    while (main.pendingCount() > 0) main.runPending();
    EXPECT_EQ(rooms, 1);
    EXPECT_EQ(received, std::string(TerminalFeedPump::kHighWater - 1, 'a') + "bcde");
}

TEST(TerminalFeedPump, ClearDropsUndrawnOutputAndWakesAWaitingReader) {
    ManualScheduler main;
    std::string received;
    TerminalFeedPump pump(main, [&](std::string b) { received += b; });
    pump.push(std::string(TerminalFeedPump::kHighWater, 'a'));
    std::atomic<bool> pushed{false};
    std::thread reader([&] {
        pump.push("new stream");
        pushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(pushed.load());
    pump.clear();
    reader.join();
    EXPECT_TRUE(pushed.load());
    main.runPending();
    EXPECT_EQ(received, "new stream");
}

// The owner of a stream about to wait for its reader closes the stream's flag and wakes the pump:
// a reader waiting for room gives up and drops its bytes; another stream's pushes still wait.
TEST(TerminalFeedPump, AReaderWaitingForRoomGivesUpOnceItsStreamIsClosed) {
    ManualScheduler main;
    std::string received;
    TerminalFeedPump pump(main, [&](std::string b) { received += b; });
    pump.push(std::string(TerminalFeedPump::kHighWater, 'a'));
    std::atomic<bool> open{true}, other{true};
    std::atomic<bool> returned{false}, otherReturned{false};
    std::thread reader([&] {
        pump.push("late", false, &open);
        returned = true;
    });
    std::thread bystander([&] {
        pump.push("kept", false, &other);
        otherReturned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    pump.wake();  // a wake alone changes nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    open = false;
    pump.wake();
    reader.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(otherReturned.load());
    main.runPending();
    bystander.join();
    main.runPending();
    EXPECT_EQ(received.size(), TerminalFeedPump::kHighWater + 4);
    EXPECT_EQ(received.substr(received.size() - 4), "kept");
}

// Runs queued tasks one at a time, in order, on a clock the test moves; a delayed task moves the
// clock on to when it was due.
class StepScheduler final : public Scheduler, public Clock {
public:
    struct Queued {
        TimePoint due;
        Duration delay;
        Task task;
    };
    TaskID post(Task task) override { return postAfter(Duration::zero(), std::move(task)); }
    TaskID postAfter(Duration delay, Task task) override {
        tasks.push_back({time + std::chrono::duration_cast<TimePoint::duration>(delay), delay, std::move(task)});
        return tasks.size();
    }
    void cancel(TaskID) override {}
    const Clock& clock() const override { return *this; }
    TimePoint now() const override { return time; }
    bool runOne() {
        if (tasks.empty()) return false;
        Queued q = std::move(tasks.front());
        tasks.pop_front();
        time = std::max(time, q.due);
        q.task();
        return true;
    }
    std::deque<Queued> tasks;
    TimePoint time;
};

TEST(TerminalFeedPump, ADrainYieldsAfterItsTimeAndAnEchoArrivingMeanwhileGoesFirst) {
    using namespace std::chrono_literals;
    StepScheduler main;
    std::string flood, echo;
    int floodFeeds = 0;
    TerminalFeedPump echoPump(main, [&](std::string b) { echo += b; });
    TerminalFeedPump floodPump(main, [&](std::string b) {
        flood += b;
        ++floodFeeds;
        main.time += 1ms;  // each chunk costs the GUI thread a millisecond
        if (floodFeeds == 1) echoPump.push("a");  // a key's echo arrives while the flood is parsed
    });
    std::string big;
    for (int i = 0; big.size() < TerminalFeedPump::kHighWater - 64; ++i) big += std::to_string(i) + "\n";
    floodPump.push(big);
    ASSERT_EQ(main.tasks.size(), 1u);

    // The drain stops when its time is used, not when the buffer is empty...
    ASSERT_TRUE(main.runOne());
    const int perDrain = floodFeeds;
    EXPECT_EQ(perDrain, TerminalFeedPump::kDrainBudget / 1ms);
    EXPECT_EQ(flood.size(), size_t(perDrain) * TerminalFeedPump::kChunkBytes);
    // ...and its continuation waits behind the echo.
    ASSERT_EQ(main.tasks.size(), 2u);
    ASSERT_TRUE(main.runOne());
    EXPECT_EQ(echo, "a");
    EXPECT_EQ(floodFeeds, perDrain);

    while (main.runOne()) {}
    EXPECT_EQ(flood, big);
    EXPECT_EQ(floodPump.bufferedBytes(), 0u);
    // Drained dry, the pump queues a drain again for the next output.
    floodPump.push("tail");
    EXPECT_EQ(main.tasks.size(), 1u);
    while (main.runOne()) {}
    EXPECT_EQ(flood, big + "tail");
}

// While keys are typed on a loaded machine, a flood's drain is followed by as much idle time
// before the next flood's drain; a drain that waited for it goes next, so two floods both keep
// moving, and the echo of a key is never held. With the processor to itself, or once typing
// stops, the drains follow one another.
TEST(TerminalFeedPump, WhileKeysAreTypedOnALoadedMachineFloodsLeaveTheThreadIdleBetweenDrains) {
    using namespace std::chrono_literals;
    struct Case {
        int floods;
        bool loaded;       // the GUI thread waits for a processor for half of each drain's time
        double busyShare;  // of the GUI thread's time from the first chunk to the idle after the last, at most
    };
    std::chrono::nanoseconds waited{0};
    const auto ownTime = TerminalFeedPump::waitingTime();
    TerminalFeedPump::waitingTime() = [&] { return waited; };
    // Whichever way the test ends: the pumps of later tests must not read this test's locals.
    const auto restore = qScopeGuard([&] { TerminalFeedPump::waitingTime() = ownTime; });
    int round = 0;
    for (Case c : {Case{1, true, 0.5}, Case{2, true, 2.0 / 3}, Case{1, false, 1.0}, Case{2, false, 1.0}}) {
        SCOPED_TRACE(std::to_string(c.floods) + (c.loaded ? " loaded" : " alone"));
        StepScheduler main;
        // Past any key typed, and any idle time asked, before on the system clock.
        main.time = SystemClock::shared().now() + 24h * ++round;
        std::vector<Clock::TimePoint> feeds;
        std::vector<std::string> received(size_t(c.floods));
        std::vector<std::unique_ptr<TerminalFeedPump>> floods;
        for (auto& into : received)
            floods.push_back(std::make_unique<TerminalFeedPump>(main, [&](std::string bytes) {
                into += bytes;
                feeds.push_back(main.time);
                main.time += 1ms;  // a chunk costs the GUI thread the whole drain budget
                if (c.loaded) waited += 500us;
            }));
        std::string echo;
        TerminalFeedPump echoPump(main, [&](std::string bytes) { echo += bytes; });
        const std::string chunks(6 * TerminalFeedPump::kChunkBytes, 'x');
        auto span = [&] { return feeds.back() + 1ms - feeds.front(); };

        TerminalFeedPump::noteTyped(main.time);
        for (auto& f : floods) f->push(chunks);
        ASSERT_TRUE(main.runOne());
        echoPump.push("e");
        EXPECT_EQ(main.tasks.back().delay, Scheduler::Duration::zero());
        while (main.runOne()) {}
        EXPECT_EQ(echo, "e");
        for (const auto& r : received) EXPECT_EQ(r, chunks);
        ASSERT_EQ(feeds.size(), size_t(6 * c.floods));
        const auto busy = 1ms * double(feeds.size());
        if (c.loaded) EXPECT_LE(busy / (span() + 1ms), c.busyShare);
        else EXPECT_EQ(span(), busy);

        // Typing over, floods drain back to back.
        main.time += TerminalFeedPump::kTypingWindow;
        feeds.clear();
        for (auto& f : floods) f->push(chunks);
        while (main.runOne()) {}
        EXPECT_EQ(span(), 1ms * double(feeds.size()));
    }
}

// On the GUI loop itself: output of a quiet pane that one chunk holds is fed before a flooding
// pane's next chunk and before other work queued ahead of it; more than a chunk waits its turn.
TEST(TerminalFeedPump, ASmallOutputOfAQuietPaneIsFedAheadOfAFloodAndQueuedWork) {
    app();
    struct Case {
        size_t bytes;
        bool first;
    };
    for (Case c : {Case{1, true}, Case{TerminalFeedPump::kChunkBytes, true}, Case{TerminalFeedPump::kChunkBytes + 1, false}}) {
        SCOPED_TRACE(c.bytes);
        QtScheduler& main = QtScheduler::shared();
        std::vector<std::string> order;
        size_t echoed = 0;
        TerminalFeedPump flood(main, [&](std::string) { order.push_back("flood"); });
        TerminalFeedPump echo(main, [&](std::string b) {
            if (echoed == 0) order.push_back("echo");
            echoed += b.size();
        });
        flood.push(std::string(TerminalFeedPump::kHighWater - 1, 'f'));
        for (int i = 0; i < 3; ++i) main.post([&] { order.push_back("work"); });
        echo.push(std::string(c.bytes, 'e'));
        ASSERT_TRUE(testing::waitUntil([&] {
            QCoreApplication::processEvents();
            return echoed == c.bytes;
        }));
        ASSERT_FALSE(order.empty());
        EXPECT_EQ(order.front(), c.first ? "echo" : "flood");
        if (c.first) {
            EXPECT_GT(flood.bufferedBytes(), TerminalFeedPump::kHighWater / 2);
        }
        // The rest of the flood and the queued work still come.
        ASSERT_TRUE(testing::waitUntil([&] {
            QCoreApplication::processEvents();
            return flood.bufferedBytes() == 0 && std::count(order.begin(), order.end(), "work") == 3;
        }));
    }
}

// While it lives, no drain counts as having waited for a processor. A parser's drain is spaced
// out on a loaded machine while keys are typed, which an earlier test in this program may have
// done a moment ago, and a test draining the parser would not run such a drain.
struct NoProcessorWait {
    const std::function<std::chrono::nanoseconds()> own = TerminalFeedPump::waitingTime();
    NoProcessorWait() { TerminalFeedPump::waitingTime() = [] { return std::chrono::nanoseconds::zero(); }; }
    ~NoProcessorWait() { TerminalFeedPump::waitingTime() = own; }
};

// Live output of more than a chunk goes to the parser; a replay, and output one chunk holds (an
// echo), to the GUI thread; in the order it arrived. The GUI thread hears once per drain of the
// parser. Stopped, everything is applied on the GUI thread again.
TEST(TerminalFeedPump, AFloodIsParsedOnTheParserAndAReplayOrAnEchoOnTheGUIThread) {
    NoProcessorWait unloaded;
    ManualScheduler main, parser;
    std::vector<std::string> got;
    int parsed = 0;
    auto pump = std::make_shared<TerminalFeedPump>(main, [&](TerminalFeedPump::Batch b) {
        got.push_back("gui " + b.bytes.substr(0, 8) + (b.replayEnded ? " (end)" : ""));
    });
    pump->parseOn(parser, [&](std::string_view b) { got.push_back("parser " + std::string(b.substr(0, 8))); }, [&] { ++parsed; });
    const std::string chunk(TerminalFeedPump::kChunkBytes, 'a');

    pump->push("replayed" + chunk, true);
    pump->endReplay();
    EXPECT_EQ(parser.runPending(), 0u);
    main.runPending();
    pump->push("echo");
    EXPECT_EQ(parser.runPending(), 0u);
    main.runPending();
    EXPECT_EQ(parsed, 0);

    // Several chunks: one drain of the parser, the last chunk too, and one word to the GUI thread.
    pump->push(chunk + std::string(TerminalFeedPump::kChunkBytes, 'b') + "c");
    main.runPending();
    parser.runPending();
    EXPECT_EQ(parsed, 0);
    main.runPending();
    EXPECT_EQ(parsed, 1);

    pump->stopParsing();
    EXPECT_FALSE(pump->parsing());
    pump->push(chunk + chunk);
    EXPECT_EQ(parser.runPending(), 0u);
    main.runPending();
    EXPECT_EQ(got, (std::vector<std::string>{"gui replayed", "gui aaaaaaaa (end)", "gui echo", "parser aaaaaaaa",
                                             "parser bbbbbbbb", "parser c", "gui aaaaaaaa", "gui aaaaaaaa"}));
}

// Once stopParsing() returns the parse function is not running and runs no more: what comes
// after goes to the GUI thread, nothing lost on the way.
TEST(TerminalFeedPump, StoppingTheParserWaitsForItsChunkAndTheRestGoesToTheGUIThread) {
    ManualScheduler main;
    StrandScheduler parser;
    std::atomic<bool> parsing{false};
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::string parsedBytes, applied;
    NoProcessorWait unloaded;
    auto pump = std::make_shared<TerminalFeedPump>(main, [&](std::string b) { applied += b; });
    pump->parseOn(parser, [&](std::string_view b) {
        parsing = true;
        if (parsedBytes.empty()) {
            entered.set_value();
            released.wait();
        }
        parsedBytes += b;
        parsing = false;
    }, [] {});
    pump->push(std::string(TerminalFeedPump::kChunkBytes + 1, 'p'));
    entered.get_future().wait();
    pump->push("rest");
    std::atomic<bool> stopping{false};
    bool parsingAtReturn = true;
    std::thread stopper([&] {
        stopping = true;
        pump->stopParsing();
        parsingAtReturn = parsing.load();
    });
    while (!stopping.load()) std::this_thread::yield();
    release.set_value();
    stopper.join();
    EXPECT_FALSE(parsingAtReturn);
    parser.drain();
    main.runPending();
    // The rest was parsed before the stop took hold, or applied after it.
    EXPECT_EQ(parsedBytes + applied, std::string(TerminalFeedPump::kChunkBytes + 1, 'p') + "rest");
    pump->push("after");
    parser.drain();
    main.runPending();
    EXPECT_EQ(applied.substr(applied.size() - 5), "after");
}

// An ended stream's last words are on the screen before its end is read: drainNow applies all
// that was pushed, in order, wherever it was queued, and the drains queued before find nothing.
TEST(TerminalFeedPump, DrainNowAppliesEverythingPushedBeforeItReturns) {
    NoProcessorWait unloaded;
    for (bool parser : {false, true}) {
        SCOPED_TRACE(parser ? "parsing on its own thread" : "on the GUI thread");
        ManualScheduler main, parserThread;
        std::string applied, parsed;
        auto pump = std::make_shared<TerminalFeedPump>(main, [&](std::string b) { applied += b; });
        if (parser) pump->parseOn(parserThread, [&](std::string_view b) { parsed += b; }, [] {});
        const std::string flood(3 * TerminalFeedPump::kChunkBytes, 'f');
        pump->push("replayed ", true);
        pump->endReplay();
        main.runPending();
        pump->push(flood);
        main.runPending();  // with a parser, handed to it (not run yet)
        pump->push("Session not found");
        pump->drainNow();
        EXPECT_EQ(parsed + applied, "replayed " + flood + "Session not found");
        main.runPending();
        parserThread.runPending();
        main.runPending();
        EXPECT_EQ(parsed + applied, "replayed " + flood + "Session not found");
    }
}

// The decoded bytes of every "write" the daemon received, in order.
std::string writtenBytes(const testing::FakeDaemon& daemon) {
    std::string out;
    for (const auto& r : daemon.requests("write")) out += base64::decode(r.params.value("base64", "")).value_or("");
    return out;
}

TEST(PaneTerminalView, RoutesInputRepliesTitleAndSizeToItsHost) {
    app();
    testing::FakeDaemon daemon(testing::makeTempDir("v") / "d.sock", 2);
    TerminalHost host("pane-1");
    host.setRemoteClient(std::make_shared<DaemonPTYClient>(daemon.socketPath()));
    host.reattach(std::nullopt);
    int hookCalls = 0;
    PaneTerminalView::inputHook() = [&](const QString& id, bool) {
        EXPECT_EQ(id, "pane-1");
        ++hookCalls;
    };
    PaneTerminalView& view = *host.terminalView();
    QQuickWindow window;
    view.setParentItem(window.contentItem());
    window.resize(700, 450);
    window.show();
    view.forceActiveFocus();
    QTest::qWait(20);
    QTest::keyClick(&window, Qt::Key_A);
    EXPECT_EQ(hookCalls, 1);
    // A paste into a program that brackets pastes (an agent's menu among them) answers nothing.
    view.feed("\x1b[?2004h");
    QGuiApplication::clipboard()->setText("2");
    QTest::keyClick(&window, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(hookCalls, 1);
    view.feed("\x1b[?2004l");
    view.feed("\x1b[6n\x1b]0;agent: thinking\x07");
    EXPECT_EQ(hookCalls, 1);  // the cursor report is the emulator's own answer
    // The focus reports a program asked for reach it, and answer none of its questions: the
    // keyboard going to another pane and coming back is no input.
    view.feed("\x1b[?1004h");
    QQuickItem other(window.contentItem());
    other.forceActiveFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.hasActiveFocus(); }));
    view.forceActiveFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasActiveFocus(); }));
    view.feed("\x1b[?1004l");
    EXPECT_EQ(hookCalls, 1);
    // So are the mouse reports of a click into it, also the click that brought the keyboard.
    view.feed("\x1b[?1003h\x1b[?1006h");
    other.forceActiveFocus();
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, view.mapToScene({5, 5}).toPoint());
    ASSERT_TRUE(view.hasActiveFocus());
    view.feed("\x1b[?1003l\x1b[?1006l");
    EXPECT_EQ(hookCalls, 1);
    QTest::keyClick(&window, Qt::Key_B);
    EXPECT_EQ(hookCalls, 2) << "a key after the click is input";
    host.drainRequestsForTest();
    // The paste still went, both focus reports and the click's.
    const std::string written = writtenBytes(daemon);
    EXPECT_TRUE(written.starts_with("a\x1b[200~2\x1b[201~\x1b[1;1R\x1b[O\x1b[I")) << written;
    EXPECT_NE(written.find("\x1b[<0;1;1M"), std::string::npos) << written;
    EXPECT_NE(written.find("\x1b[<0;1;1m"), std::string::npos) << written;
    EXPECT_TRUE(written.ends_with("b")) << written;
    EXPECT_EQ(host.title(), "agent: thinking");
    EXPECT_EQ(host.readScreen(5), "");
    view.feed("\a");  // a bell where there is no X connection rings nothing

    // The size that follows the (empty) replay has reached the daemon.
    for (int i = 0; i < 200 && daemon.requests("resize").empty(); ++i) {
        QTest::qWait(10);
        host.drainRequestsForTest();
    }
    ASSERT_FALSE(daemon.requests("resize").empty());
    QTest::qWait(50);
    host.drainRequestsForTest();
    int cols = view.columns(), rows = view.rows();
    size_t resizes = daemon.requests("resize").size();
    view.setSize(QSizeF(30, 300));
    view.setSize(QSizeF(300, 15));
    QTest::qWait(20);
    EXPECT_EQ(view.columns(), cols);
    EXPECT_EQ(view.rows(), rows);
    host.drainRequestsForTest();
    EXPECT_EQ(daemon.requests("resize").size(), resizes);
    view.setSize(QSizeF(40, 20));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            host.drainRequestsForTest();
            return daemon.requests("resize").size() > resizes;
        },
        60000));
    ASSERT_GT(daemon.requests("resize").size(), resizes);
    EXPECT_EQ(daemon.requests("resize").back().params["cols"], view.itemGrid().width());
    PaneTerminalView::inputHook() = nullptr;
    host.teardown();
}

// A key typed into a pane counts as typing for every flood: on the GUI clock just after it, on a
// loaded machine, a flooding pane's drain is followed by idle time.
TEST(PaneTerminalView, ATypedKeyMakesFloodsLeaveTheGUIThreadIdleBetweenDrains) {
    app();
    testing::FakeDaemon daemon(testing::makeTempDir("v") / "d.sock", 2);
    TerminalHost host("pane-typed");
    host.setRemoteClient(std::make_shared<DaemonPTYClient>(daemon.socketPath()));
    host.reattach(std::nullopt);
    PaneTerminalView& view = *host.terminalView();
    QQuickWindow window;
    view.setParentItem(window.contentItem());
    window.resize(400, 300);
    window.show();
    view.forceActiveFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasActiveFocus(); }));

    StepScheduler main;
    // A drain that waits for a processor all its time: the machine is loaded.
    std::chrono::nanoseconds waited{0};
    const auto ownTime = TerminalFeedPump::waitingTime();
    TerminalFeedPump::waitingTime() = [&] { return waited; };
    const auto restore = qScopeGuard([&] { TerminalFeedPump::waitingTime() = ownTime; });
    TerminalFeedPump flood(main, [&](std::string) {
        main.time += TerminalFeedPump::kDrainBudget;
        waited += TerminalFeedPump::kDrainBudget;
    });
    auto idleAfterDrain = [&] {
        main.time = QtScheduler::shared().clock().now();
        main.tasks.clear();
        flood.clear();
        flood.push(std::string(3 * TerminalFeedPump::kChunkBytes, 'x'));
        EXPECT_TRUE(main.runOne());
        return !main.tasks.empty() && main.tasks.front().delay > Scheduler::Duration::zero();
    };
    QTest::keyClick(&window, Qt::Key_A);
    EXPECT_TRUE(idleAfterDrain());
    TerminalFeedPump::waitingTime() = ownTime;
    host.drainRequestsForTest();
    EXPECT_EQ(writtenBytes(daemon), "a");
    host.teardown();
}

TEST(PaneTerminalView, ProgramsWriteTheClipboardOnlyWhileFocused) {
    app();
    StackWindow window(QSize(600, 450));
    TerminalHost host("p");
    window.add(*host.terminalView(), 400);
    window.show();
    window.field->forceActiveFocus();
    QTest::qWait(20);
    QGuiApplication::clipboard()->setText("before");
    host.terminalView()->feed("\x1b]52;c;" + base64::encode("unfocused") + "\x07");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");
    host.terminalView()->forceActiveFocus();
    QTest::qWait(20);
    host.terminalView()->feed("\x1b]52;c;" + base64::encode("focused") + "\x07");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "focused");
}

TEST(PaneHostStore, OneHostPerPaneAndTeardownOnRemoval) {
    app();
    testing::FakeDaemon daemon(testing::makeTempDir("s") / "d.sock", 2);
    auto remote = std::make_shared<DaemonPTYClient>(daemon.socketPath());
    PaneHostStore store;
    std::vector<QString> forgotten;
    PaneHostStore::paneForgetters().push_back([&](const QString& id) { forgotten.push_back(id); });
    TerminalHost* a = store.host("a", remote);
    EXPECT_EQ(store.host("a", remote), a);
    EXPECT_EQ(a->remoteClient(), remote);
    store.host("b", remote);
    store.host("c", remote);
    store.close("unknown");
    EXPECT_EQ(forgotten, std::vector<QString>{"unknown"});
    store.retainOnly({"b"});
    EXPECT_EQ(store.count(), 1u);
    EXPECT_NE(store.existingHost("b"), nullptr);
    EXPECT_TRUE(testing::waitUntil([&] { return daemon.requests("close").size() == 2; }));
    store.retainOnly({});
    EXPECT_EQ(store.count(), 0u);
    EXPECT_TRUE(testing::waitUntil([&] { return daemon.requests("close").size() == 3; }));
    EXPECT_EQ(forgotten.size(), 4u);
    EXPECT_EQ(store.host("d", remote)->remoteClient(), remote);
    EXPECT_EQ(store.host("d")->remoteClient(), nullptr);  // nothing given: the local daemon from now on
    PaneHostStore::paneForgetters().clear();
}

std::vector<TerminalSurfaceView::RGBA> palette(double g) {
    std::vector<TerminalSurfaceView::RGBA> p;
    for (int i = 0; i < 16; ++i) p.push_back({i / 16.0, g, 0.5, 1});
    return p;
}

TEST(TerminalSurfaceView, ThemeUpdatesCompareBeforeTheySet) {
    app();
    TerminalHost host("s");
    TerminalSurfaceView surface;
    surface.host = &host;
    surface.font = QFont("Monospace", 13);
    surface.foreground = QColor(200, 200, 200);
    surface.background = QColor(10, 20, 30);
    surface.cursor = Qt::white;
    surface.selection = Qt::blue;
    surface.opacity = 0.5;
    surface.ansiColors = palette(0.25);
    auto coordinator = surface.makeCoordinator();
    PaneTerminalView* view = surface.makeView(*coordinator);
    ASSERT_EQ(view, host.terminalView());
    surface.update(*view, *coordinator);
    EXPECT_NEAR(view->backgroundColor().alphaF(), 0.5, 0.01);
    EXPECT_EQ(view->backgroundColor().red(), 10);
    EXPECT_EQ(view->emulator().paletteColor(1), (TerminalColor{0x10, 0x40, 0x80, false}));
    // Unchanged theme: the palette is not installed again, even if the emulator's differs.
    view->emulator().setPalette(std::vector<TerminalColor>(16, TerminalColor{1, 2, 3, false}));
    surface.update(*view, *coordinator);
    EXPECT_EQ(view->emulator().paletteColor(1), (TerminalColor{1, 2, 3, false}));
    surface.ansiColors[1].green += 2.0 / 65535;
    surface.update(*view, *coordinator);
    EXPECT_EQ(view->emulator().paletteColor(1).green, 0x40);
    auto sig = view->kestruneANSIColorSignature;
    surface.ansiColors.resize(8);
    surface.update(*view, *coordinator);
    EXPECT_EQ(view->kestruneANSIColorSignature, sig);
    TerminalSurfaceView::dismantle(*coordinator);
    EXPECT_FALSE(coordinator->monitorInstalled);
}

TEST(TerminalSurfaceView, FocusAndClicks) {
    app();
    StackWindow window(QSize(600, 600));
    TerminalHost a("a"), b("b");
    window.add(*a.terminalView(), 280);
    window.add(*b.terminalView(), 280);
    window.show();
    QQuickWindow* w = &window.window;
    int focusCalls = 0;
    TerminalSurfaceView surface;
    surface.host = &a;
    surface.isActive = true;
    surface.onFocus = [&] { ++focusCalls; };
    auto coordinator = surface.makeCoordinator();
    surface.makeView(*coordinator);
    window.field->forceActiveFocus();
    QTest::qWait(20);
    surface.update(*a.terminalView(), *coordinator);
    QTest::qWait(20);
    EXPECT_TRUE(window.field->hasActiveFocus());  // a text field keeps the focus
    b.terminalView()->forceActiveFocus();
    QTest::qWait(20);
    surface.update(*a.terminalView(), *coordinator);
    QTest::qWait(20);
    EXPECT_TRUE(a.terminalView()->hasActiveFocus());  // another pane's terminal gives it up

    QTest::mouseClick(w, Qt::LeftButton, {}, window.center(*a.terminalView()));
    EXPECT_EQ(focusCalls, 1);
    QTest::mouseClick(w, Qt::LeftButton, {}, window.center(*window.field));
    QTest::mouseClick(w, Qt::LeftButton, {}, window.center(*b.terminalView()));
    EXPECT_EQ(focusCalls, 1);
    QQuickWindow other;
    other.resize(600, 600);
    other.show();
    QTest::mouseClick(&other, Qt::LeftButton, {}, window.center(*a.terminalView()));
    EXPECT_EQ(focusCalls, 1);
}

}  // namespace
}  // namespace kestrune
