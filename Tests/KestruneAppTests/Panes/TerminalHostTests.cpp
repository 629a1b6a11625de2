#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <atomic>
#include <nlohmann/json.hpp>

#include "FakeDaemon.h"
#include "Panes/PaneTerminalView.h"
#include "PanesTestSupport.h"
#include "DaemonWire/PTYSizeMark.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Support/Base64.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using Status = TerminalHost::Status;

class TerminalHostTest : public testing::LocalDaemonTest {};

TEST_F(TerminalHostTest, RunsAShellThroughTheDaemon) {
    testing::LogCapture logs;
    QQuickWindow window;
    TerminalHost host("shell-1");
    host.terminalView()->setParentItem(window.contentItem());
    host.start(shell("echo hi; read x; echo got $x"), {}, std::nullopt);
    EXPECT_TRUE(host.launchInFlight());
    ASSERT_TRUE(waitForStatus(host, Status::running()));
    EXPECT_FALSE(host.launchInFlight());
    ASSERT_TRUE(waitForScreen(host, "hi"));

    host.terminalView()->setSize(QSizeF(900, 500));
    int cols = host.terminalView()->columns();
    EXPECT_TRUE(pumpUntil([&] {
        auto pane = daemonPane("shell-1");
        return pane && pane->cols == cols && pane->rows == host.terminalView()->rows();
    }));

    host.sendText("there", true);
    ASSERT_TRUE(waitForScreen(host, "got there"));
    EXPECT_TRUE(waitForStatus(host, Status::exited(0)));
    EXPECT_TRUE(host.readScreen(1).find("got there") != std::string::npos);
    EXPECT_EQ(logs.matching("TerminalHost: attached pane shell-1 replay=true").size(), 1u);
    auto feeds = logs.matching("TerminalHost: feed pane shell-1 bytes=");
    ASSERT_GE(feeds.size(), 1u);
    EXPECT_LE(feeds.size(), 3u);
    EXPECT_NE(feeds[0].find(" window=yes"), std::string::npos);
    // A finished pane starts again.
    host.start(shell("echo again; read x"), {}, std::nullopt);
    EXPECT_TRUE(waitForScreen(host, "again"));
    EXPECT_TRUE(waitForStatus(host, Status::running()));
}

// A pane whose daemon cannot start shows the daemon's reason, not a bare ended pane.
TEST_F(TerminalHostTest, APaneShowsWhyItsDaemonDidNotStart) {
    std::string kept = PTYDaemonSupervisor::shared().socketPath();
    auto root = testing::makeTempDir("long") / std::string(120, 'r');
    std::filesystem::create_directories(root);
    PTYDaemonSupervisor::replaceShared((root / "rezu.sock").string());
    PTYDaemonSupervisor::shared().setCandidateFolders({testing::binDir()});
    QQuickWindow window;
    TerminalHost host("shell-no-daemon");
    host.terminalView()->setParentItem(window.contentItem());
    host.terminalView()->setSize(QSizeF(2000, 400));
    host.start(shell("echo hi"), {}, std::nullopt);
    // Resized while it was being started: with nothing started, the screen takes the view's size.
    host.terminalView()->setSize(QSizeF(1000, 400));
    bool shown = waitForScreen(host, "kestrune-ptyd did not start: the socket path");
    std::string screen = host.readScreen(100);
    PTYDaemonSupervisor::replaceShared(kept);
    PTYDaemonSupervisor::shared().setCandidateFolders({testing::binDir()});
    EXPECT_TRUE(shown) << screen;
    EXPECT_NE(screen.find("bytes long"), std::string::npos) << screen;
    EXPECT_TRUE(waitForStatus(host, Status::exited(std::nullopt)));
    EXPECT_EQ(host.terminalView()->columns(), host.terminalView()->itemGrid().width());
}

// Keys typed one after another, some going out at once and some behind requests still queued
// (typed text, size changes), reach the program in the order they were typed.
TEST_F(TerminalHostTest, TypedKeysReachTheProgramInOrderAmongQueuedRequests) {
    QQuickWindow window;
    TerminalHost host("keys");
    host.terminalView()->setParentItem(window.contentItem());
    host.terminalView()->setSize(QSizeF(1800, 300));
    host.start(shell("stty raw -echo; echo ready; exec cat"), {}, std::nullopt);
    ASSERT_TRUE(waitForStatus(host, Status::running()));
    ASSERT_TRUE(waitForScreen(host, "ready"));
    const int cols = host.terminalView()->columns(), rows = host.terminalView()->rows();
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        const std::string key(1, char('0' + i % 10));
        host.write(key);
        expected += key;
        if (i % 10 == 9) {
            const std::string text(1, char('A' + i / 10));
            host.sendText(text, false);
            expected += text;
        }
        if (i % 25 == 0) host.viewResized(cols, rows);
        // Now and then the queue runs dry, and the next key goes out at once.
        if (i % 30 == 0) host.drainRequestsForTest();
    }
    EXPECT_TRUE(waitForScreen(host, expected)) << host.readScreen(5);
}

// Input the daemon refuses (its queue for a program that never reads is full) is never lost
// unsaid: typed keys show a notice on the pane, and a caller of sendText hears the refusal.
TEST_F(TerminalHostTest, InputTheDaemonRefusesIsToldNeverDroppedSilently) {
    QQuickWindow window;
    TerminalHost host("deaf-1");
    host.terminalView()->setParentItem(window.contentItem());
    // Raw mode: in canonical mode the terminal takes and drops what a full line has no room
    // for, which drains the daemon's queue at its own pace.
    host.start(shell("stty raw -echo; echo ready; exec sleep 600"), {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(host, "ready"));
    EXPECT_TRUE(host.inputNotice().isEmpty());
    const std::string chunk(size_t(1) << 20, 'k');
    for (int i = 0; i < 12 && host.inputNotice().isEmpty(); ++i) {
        host.write(chunk);
        host.drainRequestsForTest();
        pumpUntil([&] { return !host.inputNotice().isEmpty(); }, std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(pumpUntil([&] { return !host.inputNotice().isEmpty(); }));
    EXPECT_EQ(host.inputNotice().toStdString(), "Input was not delivered: input queue full: deaf-1");

    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto heard = answer->get_future();
    host.sendText("more", false, [answer](std::optional<std::string> refusal) { answer->set_value(std::move(refusal)); });
    ASSERT_TRUE(pumpUntil([&] { return heard.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(heard.get(), std::optional<std::string>("input queue full: deaf-1"));
    host.stop();
}

// Every pane's output is read by one shared thread: twenty more running panes add no thread
// (the Qt pools' own threads, capped by the cores, left out of the count).
TEST_F(TerminalHostTest, PanesKeepNoThreadOfTheirOwn) {
    QQuickWindow window;
    auto threads = [] {
        int n = 0;
        for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(t.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name != "Thread (pooled)") ++n;
        }
        return n;
    };
    std::vector<std::unique_ptr<TerminalHost>> hosts;
    auto run = [&](int i) {
        auto host = std::make_unique<TerminalHost>(QString("threads-%1").arg(i));
        host->terminalView()->setParentItem(window.contentItem());
        host->start(shell("echo up-" + std::to_string(i) + "-; exec sleep 600"), {}, std::nullopt);
        hosts.push_back(std::move(host));
    };
    run(0);
    ASSERT_TRUE(waitForScreen(*hosts[0], "up-0-"));
    const int before = threads();
    for (int i = 1; i <= 20; ++i) run(i);
    for (int i = 1; i <= 20; ++i) ASSERT_TRUE(waitForScreen(*hosts[size_t(i)], "up-" + std::to_string(i) + "-")) << i;
    EXPECT_LE(threads() - before, 1);
    for (auto& h : hosts) h->stop();
}

TEST_F(TerminalHostTest, StartTwiceSpawnsOnceAndAStartOfARunningPaneAdoptsIt) {
    testing::LogCapture logs;
    TerminalHost first("twice");
    first.start(shell("echo first; read x; echo second; read y"), {}, std::nullopt);
    first.start(shell("echo other; read x"), {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(first, "first"));
    QTest::qWait(100);
    EXPECT_FALSE(screenShows(first, "other"));
    std::string log = testing::readFile(std::filesystem::path(PTYDaemonSupervisor::shared().socketPath()).parent_path() / "rezu.log");
    EXPECT_EQ(log.find("spawned pane twice"), log.rfind("spawned pane twice"));

    // The application restarted: a new host for the same pane finds it running.
    first.detachIntentionallyForTest();
    TerminalHost second("twice");
    second.start(shell("echo other; read x"), {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(second, "first"));  // the replay
    EXPECT_EQ(second.status(), Status::running());
    EXPECT_EQ(logs.matching("TerminalHost: pane twice already running in daemon; reattaching").size(), 1u);
    second.sendText("go", true);
    EXPECT_TRUE(waitForScreen(second, "second"));
    EXPECT_FALSE(screenShows(first, "second"));
    EXPECT_EQ(first.status(), Status::running());
}

TEST_F(TerminalHostTest, LostStreamsReopenWithReplayAndIntentionalDetachesDoNot) {
    TerminalHost a("drop");
    a.start(shell("echo one; read x; echo two; read y; echo three; read z"), {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(a, "one"));
    a.dropAttachForTest();
    a.sendText("1", true);
    ASSERT_TRUE(waitForScreen(a, "two"));
    EXPECT_TRUE(a.hasAttachStream());
    // The replay rebuilt the screen from a clean slate rather than printing it again below.
    std::string screen = a.readScreen(100);
    EXPECT_EQ(screen.find("one"), screen.rfind("one")) << screen;

    a.detachIntentionallyForTest();
    a.sendText("2", true);
    TerminalHost b("drop");
    b.reattach(std::nullopt);
    EXPECT_EQ(b.status(), Status::running());
    ASSERT_TRUE(waitForScreen(b, "three"));
    EXPECT_TRUE(screenShows(b, "one"));
    EXPECT_TRUE(screenShows(b, "two"));
    EXPECT_FALSE(screenShows(a, "three"));
    EXPECT_EQ(a.status(), Status::running());
}

TEST_F(TerminalHostTest, AReplayIsFedAtTheSizeItsOutputWasWrittenFor) {
    TerminalHost wide("wide");
    wide.terminalView()->setSize(QSizeF(wide.terminalView()->sizeForGrid(150, 20)));
    ASSERT_EQ(wide.terminalView()->columns(), 150);
    wide.start(shell("printf 'x%.0s' $(seq 120); echo; echo END; read x"), {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(wide, "END"));
    wide.detachIntentionallyForTest();

    // After a restart the pane's view is narrower than the output.
    TerminalHost narrow("wide");
    narrow.terminalView()->setSize(QSizeF(narrow.terminalView()->sizeForGrid(80, 20)));
    narrow.reattach(std::nullopt);
    ASSERT_TRUE(waitForScreen(narrow, "END"));
    ASSERT_TRUE(pumpUntil([&] { return narrow.terminalView()->columns() == 80; }));
    // The long line was laid out at its own width and then cut, never wrapped onto a second row.
    std::stringstream screen(narrow.readScreen(100));
    int rowsOfX = 0;
    for (std::string line; std::getline(screen, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty() && line.find_first_not_of('x') == std::string::npos) {
            ++rowsOfX;
            EXPECT_EQ(line.size(), 80u);
        }
    }
    EXPECT_EQ(rowsOfX, 1) << narrow.readScreen(100);
    // The program is told the new size.
    EXPECT_TRUE(pumpUntil([] {
        auto pane = daemonPane("wide");
        return pane && pane->cols == 80;
    }));
    narrow.sendText("", true);
}

// A pane resized while its program is being started: what the program prints before it hears the
// new size was written for the size it started at, and is drawn at it live as after a restart.
TEST_F(TerminalHostTest, OutputBeforeTheFirstResizeIsDrawnAtTheStartSizeLiveAndReplayed) {
    TerminalHost first("starting");
    TerminalView& view = *first.terminalView();
    view.setSize(QSizeF(view.sizeForGrid(150, 20)));
    ASSERT_EQ(view.columns(), 150);
    // The new size reaches the daemon only once the program's first output is in.
    std::promise<void> release;
    first.holdRequestsForTest(release.get_future().share());
    first.start(shell("printf 'x%.0s' $(seq 120); echo; echo END; read x"), {}, std::nullopt);
    ASSERT_TRUE(first.launchInFlight());
    view.setSize(QSizeF(view.sizeForGrid(80, 20)));
    ASSERT_TRUE(waitForScreen(first, "END"));
    release.set_value();
    ASSERT_TRUE(pumpUntil([] {
        auto pane = daemonPane("starting");
        return pane && pane->cols == 80;
    }));
    ASSERT_TRUE(pumpUntil([&] { return view.columns() == 80; }));
    auto rowsOfX = [](const TerminalHost& host) {
        std::vector<std::string> rows;
        for (auto line : host.terminalView()->emulator().lastLines(100)) {
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (!line.empty() && line.find_first_not_of('x') == std::string::npos) rows.push_back(line);
        }
        return rows;
    };
    // Laid out on one row at the width it was written for, then cut, as the replay does.
    EXPECT_EQ(rowsOfX(first), std::vector<std::string>{std::string(80, 'x')}) << first.readScreen(30);
    first.detachIntentionallyForTest();

    TerminalHost second("starting");
    second.terminalView()->setSize(QSizeF(second.terminalView()->sizeForGrid(80, 20)));
    second.reattach(std::nullopt);
    ASSERT_TRUE(waitForScreen(second, "END"));
    EXPECT_EQ(second.terminalView()->emulator().lastLines(100), view.emulator().lastLines(100)) << second.readScreen(30);
    // A widened screen shows the rest of the line again, live and replayed alike.
    for (TerminalHost* host : {&first, &second}) host->terminalView()->emulator().resize(20, 150);
    EXPECT_EQ(rowsOfX(first), std::vector<std::string>{std::string(120, 'x')});
    EXPECT_EQ(rowsOfX(second), rowsOfX(first));
    second.sendText("", true);
    second.teardown();
}

// A program caught by each resize in the middle of a sequence or a character: the daemon's size
// mark falls inside it. Neither the live screen nor a replay after a restart prints a piece of it,
// loses it, or draws what follows at the wrong size.
TEST_F(TerminalHostTest, ResizesInsideSequencesLeaveThemWholeLiveAndReplayed) {
    TerminalHost first("inside");
    TerminalView& view = *first.terminalView();
    view.setSize(QSizeF(view.sizeForGrid(80, 20)));
    ASSERT_TRUE(pumpUntil([&] { return view.rows() == 20; }));
    // Each piece written at once, the next only once the size has changed.
    first.start({"/usr/bin/python3",
                 {"-c", "import os, signal, sys, termios, tty\n"
                        "tty.setcbreak(0)\n"
                        // Output as written: the terminal's line-end translation hands a write
                        // over in two reads, and a mark between them would stand outside it.
                        "out = termios.tcgetattr(1)\n"
                        "out[1] &= ~termios.OPOST\n"
                        "termios.tcsetattr(1, termios.TCSANOW, out)\n"
                        "heard = []\n"
                        "signal.signal(signal.SIGWINCH, lambda *a: heard.append(1))\n"
                        "pieces = [b'one\\r\\n\\x1b[1', b'0GX\\r\\ntwo \\xe2\\x82', b'\\xac\\r\\nthree\\r\\n\\x1b]2;ti',\n"
                        "          b'tle\\x07four\\r\\n\\x1bP$q', b'm\\x1b\\\\done\\r\\n']\n"
                        "for i, piece in enumerate(pieces):\n"
                        "    os.write(1, piece)\n"
                        "    while len(heard) <= i and i < len(pieces) - 1:\n"
                        "        signal.pause()\n"
                        "sys.stdin.readline()\n"},
                 "python3"},
                {}, std::nullopt);
    const std::vector<std::string> want = {"one", "         X", "two €", "three", "four", "done"};
    auto lines = [](const TerminalHost& host) {
        std::vector<std::string> shown;
        for (const auto& line : host.terminalView()->emulator().lastLines(100))
            if (!line.empty()) shown.push_back(line);
        return shown;
    };
    const std::pair<int, int> sizes[] = {{100, 24}, {90, 22}, {70, 20}, {80, 24}};
    const char* shownBefore[] = {"one", "two", "three", "four"};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        ASSERT_TRUE(waitForScreen(first, shownBefore[i])) << first.readScreen(30);
        view.setSize(QSizeF(view.sizeForGrid(sizes[i].first, sizes[i].second)));
        ASSERT_TRUE(pumpUntil([&] {
            auto pane = daemonPane("inside");
            return pane && pane->cols == sizes[i].first && pane->rows == sizes[i].second;
        }));
    }
    ASSERT_TRUE(waitForScreen(first, "done"));
    EXPECT_EQ(lines(first), want);
    EXPECT_EQ(view.emulator().title(), "title");
    first.detachIntentionallyForTest();

    // The marks stand inside the pieces, where the daemon read them.
    std::string replay;
    std::atomic<int64_t> length{-1};
    std::mutex mutex;
    auto stream = PTYDaemonSupervisor::shared().client()->attach(
        "inside", true,
        [&](std::string_view b) {
            std::lock_guard lock(mutex);
            replay.append(b);
            return true;
        },
        [] {}, [&](int64_t n) { length = n; });
    ASSERT_TRUE(stream);
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(mutex);
        return length >= 0 && int64_t(replay.size()) >= length;
    }));
    stream->close();
    // Among the marks right after each piece (the app may also repeat the size it has).
    auto markedAfter = [&](const std::string& piece, const std::string& mark) {
        size_t at = replay.find(piece);
        if (at == std::string::npos) return false;
        at += piece.size();
        while (replay.compare(at, 7, "\x1b]7714;") == 0) {
            const size_t end = replay.find("\x1b\\", at);
            if (end == std::string::npos) return false;
            if (replay.compare(at, end + 2 - at, mark) == 0) return true;
            at = end + 2;
        }
        return false;
    };
    for (const auto& [piece, size] : {std::pair{"\x1b[1", sizes[0]}, {"two \xe2\x82", sizes[1]}, {"\x1b]2;ti", sizes[2]},
                                      {"\x1bP$q", sizes[3]}})
        EXPECT_TRUE(markedAfter(piece, ptySizeMark(size.second, size.first)))
            << piece << " in " << QByteArray::fromStdString(replay).toPercentEncoding(" ;$?", "").toStdString();

    TerminalHost second("inside");
    second.terminalView()->setSize(QSizeF(second.terminalView()->sizeForGrid(80, 24)));
    second.reattach(std::nullopt);
    ASSERT_TRUE(waitForScreen(second, "done"));
    EXPECT_EQ(lines(second), want);
    EXPECT_EQ(second.terminalView()->emulator().title(), "title");
    second.sendText("", true);
    second.teardown();
}

// A flood is parsed off the GUI thread, and what it did is told to the view there; a pane closed
// while its output floods in leaves nothing that runs on after it.
TEST_F(TerminalHostTest, AFloodIsParsedOffTheGUIThreadAndClosingItsPaneMidFloodIsSafe) {
    QQuickWindow window;
    window.resize(700, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::thread::id gui = std::this_thread::get_id();
    std::atomic<int> parsedElsewhere{0}, parsedHere{0};
    TerminalHost host("flood-1");
    host.terminalView()->setParentItem(window.contentItem());
    host.terminalView()->setSize(QSizeF(700, 400));
    auto& cb = host.terminalView()->emulator().callbacks();
    cb.queued = [&, was = cb.queued] {
        ++(std::this_thread::get_id() == gui ? parsedHere : parsedElsewhere);
        was();
    };
    host.start(shell("seq 1 200000 | sed 's/.*/\033[33m& of the flood\033[0m/'; echo FLOOD-END; read x"), {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(host, "FLOOD-END"));
    EXPECT_GT(parsedElsewhere.load(), 0);
    EXPECT_EQ(parsedHere.load(), 0);
    EXPECT_NE(host.readScreen(2).find("200000 of the flood"), std::string::npos) << host.readScreen(5);
    // Everything parsed is told to the view, and painted.
    PaneTerminalView& view = *host.terminalView();
    EXPECT_TRUE(pumpUntil([&] { return view.paintSettled() && view.repaintsDone() > 0; }));

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto flood = std::make_unique<TerminalHost>(QString("flood-close-%1").arg(round));
        flood->terminalView()->setParentItem(window.contentItem());
        flood->start(shell("echo FLOOD-START; exec yes 'closing while this floods in, line after line'"), {}, std::nullopt);
        ASSERT_TRUE(waitForScreen(*flood, "closing while this floods"));
        flood->teardown();
        flood.reset();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(pumpUntil([] { return !daemonPane("flood-close-2"); }));
}

TEST_F(TerminalHostTest, StopAndTeardown) {
    TerminalHost trapped("trapped");
    trapped.start(shell("trap 'exit 7' TERM; echo ready; while :; do sleep 0.05; done"), {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(trapped, "ready"));
    trapped.stop();
    EXPECT_EQ(trapped.status(), Status::running());  // the exit arrives with the end of the stream
    ASSERT_TRUE(waitForStatus(trapped, Status::exited(7)));
    trapped.teardown();
    EXPECT_EQ(trapped.status(), Status::exited(7));

    TerminalHost running("forgotten");
    running.start(shell("echo up; read x"), {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(running, "up"));
    running.teardown();
    EXPECT_EQ(running.status(), Status::idle());
    EXPECT_TRUE(pumpUntil([] { return !daemonPane("forgotten"); }));
    QTest::qWait(50);
    EXPECT_EQ(running.status(), Status::idle());

    // Reattaching a pane the daemon does not know ends in exited(nil).
    TerminalHost unknown("never-spawned");
    unknown.reattach(std::nullopt);
    EXPECT_TRUE(waitForStatus(unknown, Status::exited(std::nullopt)));
}

// An app started from inside a claude session passes none of that session's variables on, but
// the user's own claude settings reach the pane.
TEST_F(TerminalHostTest, LocalChildrenGetTheTerminalVariablesAndNoClaudeSession) {
    const std::vector<std::pair<const char*, const char*>> variables{
        {"CLAUDE_CODE_ENTRYPOINT", "cli"},       {"CLAUDECODE", "1"},
        {"CLAUDE_CODE_SESSION_ID", "9bc57392"},  {"CLAUDE_CODE_SSE_PORT", "1234"},
        {"CLAUDE_CODE_MESSAGING_TOKEN", "fa00"}, {"CLAUDE_PROJECT_DIR", "/elsewhere"},
        {"CLAUDE_CODE_MAX_RETRIES", "2"},        {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
    for (const auto& [name, value] : variables) ::setenv(name, value, 1);
    const std::string script = "echo claude=$(env | grep ^CLAUDE | cut -d= -f1 | sort | tr '\\n' ,); "
                               "echo term=$TERM color=$COLORTERM id=$KESTRUNE_PANE_ID; read x";
    TerminalHost plain("env-1"), custom("env-2");
    plain.start(shell(script), {{"KESTRUNE_PANE_ID", "env-1"}}, std::nullopt);
    custom.start(shell(script), {{"TERM", "dumb"}, {"KESTRUNE_PANE_ID", "env-2"}}, std::nullopt);
    for (const auto& [name, value] : variables) ::unsetenv(name);
    const std::string kept = "claude=CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC,CLAUDE_CODE_MAX_RETRIES,\n";
    EXPECT_TRUE(waitForScreen(plain, kept + "term=xterm-256color color=truecolor id=env-1"));
    EXPECT_TRUE(waitForScreen(custom, kept + "term=dumb color=truecolor id=env-2"));
}

TEST_F(TerminalHostTest, ReadScreenTakesTheLastRowsAboveTrailingBlanks) {
    TerminalHost host("screen");
    EXPECT_EQ(host.readScreen(5), "");
    host.terminalView()->feed("alpha\r\nbeta   \r\n");
    EXPECT_EQ(host.readScreen(2), "alpha\nbeta");
    EXPECT_EQ(host.readScreen(1), "beta");
    EXPECT_EQ(host.readScreen(50), "alpha\nbeta");
    EXPECT_EQ(host.readScreen(0), "");
    EXPECT_EQ(host.readScreen(-3), "");
}

TEST(TerminalHostRemote, SubmitSendsTheTextThenALoneCarriageReturn) {
    testing::shellApp();
    testing::FakeDaemon daemon(testing::makeTempDir("r") / "d.sock", 2);
    TerminalHost host("remote-1");
    host.setRemoteClient(std::make_shared<DaemonPTYClient>(daemon.socketPath()));
    int hookCalls = 0;
    PaneTerminalView::inputHook() = [&](const QString&, bool) { ++hookCalls; };

    host.sendText("early", true);
    host.write("x");
    host.stop();
    host.viewResized(80, 24);
    host.drainRequestsForTest();
    EXPECT_EQ(hookCalls, 0);
    EXPECT_TRUE(daemon.requests().empty());

    host.reattach(std::nullopt);
    // The attach follows the daemon's answer about the pane's size, on the GUI loop.
    ASSERT_TRUE(pumpUntil([&] { return daemon.requests("attach").size() == 1; }));
    EXPECT_EQ(daemon.requests("attach")[0].params, (Json{{"paneID", "remote-1"}, {"replay", true}}));
    host.sendText("ls", true);
    EXPECT_EQ(hookCalls, 1);
    // Text and keys sent right after a submit reach the program after its Return, and the
    // Return waits for the program to answer the text on its screen.
    host.sendText("next", false);
    host.write("k");
    ASSERT_TRUE(testing::waitUntil([&] { return daemon.requests("write").size() == 1; }));
    const auto echoed = std::chrono::steady_clock::now();
    host.feedFromDaemon("ls");
    ASSERT_TRUE(testing::waitUntil([&] { return daemon.requests("write").size() == 4; }));
    auto writes = daemon.requests("write");
    std::vector<std::string> written;
    for (const auto& w : writes) written.push_back(w.params["base64"]);
    EXPECT_EQ(written, (std::vector<std::string>{base64::encode(std::string("ls")), base64::encode(std::string("\r")),
                                                 base64::encode(std::string("next")), base64::encode(std::string("k"))}));
    EXPECT_GE(writes[1].at, echoed);
    // A program that brackets pastes gets submitted text as one paste, its own markers taken out.
    host.feedFromDaemon("\x1b[?2004h");
    host.sendText("a\x1b[20\x1b[201~1~b\nc", true);
    ASSERT_TRUE(testing::waitUntil([&] { return daemon.requests("write").size() == 5; }));
    host.feedFromDaemon("abc");
    ASSERT_TRUE(testing::waitUntil([&] { return daemon.requests("write").size() == 6; }));
    writes = daemon.requests("write");
    EXPECT_EQ(writes[4].params["base64"], base64::encode(std::string("\x1b[200~ab\rc\x1b[201~")));
    EXPECT_EQ(writes[5].params["base64"], base64::encode(std::string("\r")));
    // Text that is one whole paste already (a review comment) goes as its sender made it.
    host.sendText("\x1b[200~x\ny\x1b[201~", true);
    ASSERT_TRUE(testing::waitUntil([&] { return daemon.requests("write").size() == 7; }));
    host.feedFromDaemon("xy");
    ASSERT_TRUE(testing::waitUntil([&] { return daemon.requests("write").size() == 8; }));
    EXPECT_EQ(daemon.requests("write")[6].params["base64"], base64::encode(std::string("\x1b[200~x\ny\x1b[201~")));
    host.viewResized(0, 10);
    host.viewResized(100, 30);
    host.stop();
    host.drainRequestsForTest();
    EXPECT_EQ(daemon.requests("resize").back().params, (Json{{"paneID", "remote-1"}, {"cols", 100}, {"rows", 30}}));
    EXPECT_EQ(daemon.requests("kill").at(0).params, (Json{{"paneID", "remote-1"}, {"signal", "term"}}));
    PaneTerminalView::inputHook() = nullptr;
    host.teardown();
    host.drainRequestsForTest();
    EXPECT_EQ(daemon.requests("close").size(), 1u);
}

TEST(TerminalHostRemote, RemoteChildrenGetExactlyTheExtraEnvironment) {
    testing::shellApp();
    testing::FakeDaemon daemon(testing::makeTempDir("r") / "d.sock", 2);
    TerminalHost host("remote-2");
    host.setRemoteClient(std::make_shared<DaemonPTYClient>(daemon.socketPath()));
    host.start({"/usr/bin/hermes", {"--tui"}, "hermes"}, {{"KESTRUNE_PANE_ID", "remote-2"}, {"TERM", "xterm-256color"}},
               std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return host.status() == Status::running(); }));
    auto spawns = daemon.requests("spawn");
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].params["env"], (Json{{"KESTRUNE_PANE_ID", "remote-2"}, {"TERM", "xterm-256color"}}));
    EXPECT_EQ(spawns[0].params["executable"], "/usr/bin/hermes");
    EXPECT_EQ(spawns[0].params["args"], Json::array({"--tui"}));
    EXPECT_EQ(spawns[0].params["initialCols"], host.terminalView()->columns());
    EXPECT_TRUE(testing::waitUntil([&] { return daemon.requests("attach").size() == 1; }));
    EXPECT_EQ(daemon.requests("attach")[0].params["replay"], true);  // output printed before the attach is kept
    host.teardown();
}

TEST(TerminalHostRemote, AFailedSpawnOrAttachIsLoggedAndNotRetried) {
    testing::shellApp();
    testing::LogCapture logs;
    auto missing = std::make_shared<DaemonPTYClient>((testing::makeTempDir("m") / "gone.sock").string());
    TerminalHost spawned("gone-1");
    spawned.setRemoteClient(missing);
    spawned.start({"/bin/true", {}, "true"}, {}, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return spawned.status() == Status::exited(std::nullopt); }));
    EXPECT_EQ(logs.matching("TerminalHost: spawn failed for pane gone-1: socketUnavailable").size(), 1u);
    EXPECT_EQ(logs.matching("TerminalHost: spawn NOT ok for pane gone-1 (status idle)").size(), 1u);
    // A failed start after an earlier exit keeps that exit.
    spawned.start({"/bin/true", {}, "true"}, {}, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return !spawned.launchInFlight(); }));
    EXPECT_EQ(spawned.status(), Status::exited(std::nullopt));

    TerminalHost attached("gone-2");
    attached.setRemoteClient(missing);
    attached.reattach(std::nullopt);
    EXPECT_EQ(attached.status(), Status::running());
    ASSERT_TRUE(pumpUntil([&] { return logs.matching("TerminalHost: attach FAILED for pane gone-2").size() == 1u; }));
    EXPECT_FALSE(attached.hasAttachStream());
}

// Everything written to the pane, decoded, in order.
std::vector<std::string> decodedWrites(const testing::FakeDaemon& daemon) {
    std::vector<std::string> out;
    for (const auto& w : daemon.requests("write")) out.push_back(base64::decode(w.params["base64"].get<std::string>()).value_or("?"));
    return out;
}

TEST(TerminalHostRemote, ReplayedQueriesAreNotAnsweredAgainButLiveOnesAre) {
    testing::shellApp();
    testing::FakeDaemon daemon(testing::makeTempDir("r") / "d.sock", 2);
    // A recorded stream: a program asked for the cursor position, device attributes and a mode
    // (all answered back then), then the live part asks once more.
    daemon.setAttachOutput("old\x1b[6n\x1b[c\x1b[?2026$p\x1b[>c\r\n", "new\x1b[6n");
    TerminalHost host("replay-1");
    host.setRemoteClient(std::make_shared<DaemonPTYClient>(daemon.socketPath()));
    host.reattach(std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return host.readScreen(5).find("new") != std::string::npos; }));
    QTest::qWait(50);
    host.drainRequestsForTest();
    EXPECT_EQ(decodedWrites(daemon), std::vector<std::string>{"\x1b[2;4R"});
    EXPECT_EQ(host.readScreen(5), "old\nnew");
    host.teardown();
}

TEST(TerminalHostRemote, OnlyOneViewOfAPaneAnswersQueries) {
    testing::shellApp();
    testing::FakeDaemon daemon(testing::makeTempDir("r") / "d.sock", 2);
    daemon.setAttachOutput("", "ask\x1b[6n");
    TerminalHost host("two-views");
    host.setRemoteClient(std::make_shared<DaemonPTYClient>(daemon.socketPath()));
    PaneTerminalView second;
    second.setSize(QSizeF(640, 400));
    host.addView(&second);
    EXPECT_EQ(host.answeringView(), &second);  // the most recent, while none has the focus
    host.reattach(std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return second.emulator().lineText(0) == "ask"; }));
    EXPECT_EQ(host.terminalView()->emulator().lineText(0), "ask");
    QTest::qWait(50);
    host.drainRequestsForTest();
    EXPECT_EQ(decodedWrites(daemon), std::vector<std::string>{"\x1b[1;4R"});

    // The view with the keyboard focus answers, whichever came first.
    QQuickWindow window;
    host.terminalView()->setParentItem(window.contentItem());
    window.resize(640, 400);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    host.terminalView()->forceActiveFocus();
    ASSERT_TRUE(pumpUntil([&] { return host.terminalView()->hasActiveFocus(); }));
    EXPECT_EQ(host.answeringView(), host.terminalView());
    host.feedFromDaemon("\x1b[6n");
    QTest::qWait(50);
    host.drainRequestsForTest();
    EXPECT_EQ(decodedWrites(daemon), (std::vector<std::string>{"\x1b[1;4R", "\x1b[1;4R"}));
    host.removeView(&second);
    host.teardown();
}

TEST_F(TerminalHostTest, AdoptionAtAnotherSizeGivesEmulatorAndProcessTheViewsSize) {
    TerminalHost first("adopt");
    first.terminalView()->setSize(QSizeF(first.terminalView()->sizeForGrid(80, 20)));
    ASSERT_TRUE(pumpUntil([&] { return first.terminalView()->rows() == 20; }));
    // Like a full-screen program, it sets scrolling margins for the size it was started at.
    first.start(shell("printf 'ready\\033[1;20r\\n'; read x; stty size; seq 1 40; read y"), {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(first, "ready"));
    first.detachIntentionallyForTest();

    TerminalHost second("adopt");
    second.terminalView()->setSize(QSizeF(second.terminalView()->sizeForGrid(80, 26)));
    ASSERT_TRUE(pumpUntil([&] { return second.terminalView()->rows() == 26; }));
    second.reattach(std::nullopt);
    ASSERT_TRUE(waitForScreen(second, "ready"));
    ASSERT_TRUE(pumpUntil([&] {
        auto pane = daemonPane("adopt");
        return pane && pane->rows == 26;
    }));
    second.sendText("go", true);
    const TerminalEmulator& screen = second.terminalView()->emulator();
    // The last number sits above the cursor's row, at the bottom of the whole screen.
    ASSERT_TRUE(pumpUntil([&] { return screen.lineText(24) == "40"; })) << second.readScreen(26);
    EXPECT_EQ(screen.lineText(0), "16");
    std::vector<std::string> all = screen.lastLines(200);
    std::string shown;
    for (const auto& line : all) shown += line + "\n";
    EXPECT_NE(std::find(all.begin(), all.end(), "26 80"), all.end()) << shown;
    second.teardown();
}

TEST_F(TerminalHostTest, AWindowResizeReachesTheProgramOnceAtItsFinalSize) {
    TerminalHost host("winch");
    TerminalView& view = *host.terminalView();
    view.setSize(QSizeF(view.sizeForGrid(80, 30)));
    ASSERT_TRUE(pumpUntil([&] { return view.rows() == 30; }));
    // A program that says each size change as it comes, even while it waits for a line.
    host.start({"/usr/bin/python3",
                {"-c", "import os, signal, sys\n"
                       "signal.signal(signal.SIGWINCH, lambda *a: print('WINCH', *reversed(os.get_terminal_size()), flush=True))\n"
                       "print('ready', flush=True)\nsys.stdin.readline()\nprint('done', flush=True)"},
                "python3"},
               {}, std::nullopt);
    ASSERT_TRUE(waitForScreen(host, "ready"));
    // A window's resize: the width in one pass, the height in the next, before the program hears.
    QSize target = view.sizeForGrid(100, 24);
    view.setWidth(target.width());
    view.setHeight(target.height());
    ASSERT_TRUE(pumpUntil([&] { return host.readScreen(30).find("WINCH 24 100") != std::string::npos; })) << host.readScreen(30);
    host.sendText("go", true);
    ASSERT_TRUE(waitForScreen(host, "done"));
    // The program never heard a size between the old and the new one.
    std::string screen = host.readScreen(30);
    size_t count = 0;
    for (size_t at = 0; (at = screen.find("WINCH", at)) != std::string::npos; ++at) {
        EXPECT_EQ(screen.substr(at, 12), "WINCH 24 100") << screen;
        ++count;
    }
    EXPECT_EQ(count, 1u) << screen;
    host.teardown();
}

// A program that turned key reports on and died leaves them on; Ctrl+C typed at the pane still
// stops the program in front of a cooked terminal, while one that reads raw gets the report.
TEST_F(TerminalHostTest, CtrlCInterruptsAfterAProgramThatAskedForKeyReportsDied) {
    struct Case {
        const char* mode;
        const char* report;  // as od -c shows it
    } cases[] = {
        {"\\033[>1u", "033 [ 9 9 ; 5 u"},
        {"\\033[>4;2m", "033 [ 2 7 ; 5 ; 9 9 ~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        QQuickWindow window;
        TerminalHost host("ctrl-c");
        PaneTerminalView& view = *host.terminalView();
        view.setParentItem(window.contentItem());
        window.resize(700, 450);
        view.setSize(QSizeF(700, 450));
        window.show();
        view.forceActiveFocus();
        ASSERT_TRUE(pumpUntil([&] { return view.hasActiveFocus(); }));
        host.start(shell(std::string("trap 'echo interrupted' INT; sh -c 'printf \"") + c.mode + "\"'; "
                         "sh -c 'echo armed; exec sleep 20'; echo \"sleep ended $?\"; "
                         "sh -c 'stty raw -echo; echo raw >&2; exec dd bs=32 count=1 2>/dev/null' | od -An -c | tr -s ' '; "
                         "stty sane; echo; echo fin-$((6*7)); read x"),
                   {}, std::nullopt);
        ASSERT_TRUE(waitForScreen(host, "armed")) << host.readScreen(20);
        ASSERT_TRUE(pumpUntil([&] { return view.emulator().keyboardFlags() || view.emulator().modifyOtherKeys(); }));
        QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
        ASSERT_TRUE(waitForScreen(host, "sleep ended")) << host.readScreen(20);
        EXPECT_TRUE(screenShows(host, "sleep ended 130")) << host.readScreen(20);
        ASSERT_TRUE(waitForScreen(host, "raw")) << host.readScreen(20);
        QTest::keyClick(&window, Qt::Key_C, Qt::ControlModifier);
        ASSERT_TRUE(waitForScreen(host, "fin-42")) << host.readScreen(20);
        EXPECT_TRUE(screenShows(host, c.report)) << host.readScreen(20);
        host.teardown();
        // The close reaches the daemon in its own time: the next case's pane, under the same id,
        // would otherwise be this one, still running.
        ASSERT_TRUE(pumpUntil([] { return !daemonPane("ctrl-c"); }));
    }
}

}  // namespace
}  // namespace kestrune
