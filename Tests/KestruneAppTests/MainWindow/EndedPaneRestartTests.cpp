// An ended pane across a restart, through the real daemon: it shows what it showed last under its
// card, whether its process ended on its own or "Quit and Stop All Agents" ended it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QQuickView>
#include <algorithm>
#include <csignal>
#include <sstream>
#include <QTest>
#include <QThread>
#include <condition_variable>
#include <mutex>

#include "../Panes/PanesTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/EndedScreenStore.h"
#include "Panes/HostRequestQueue.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Shell/AppDelegate.h"
#include "ShowContent.h"
#include "Support/AtomicFile.h"
#include "Support/JSON.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using Status = TerminalHost::Status;

class EndedPaneRestartTest : public testing::LocalDaemonTest {
protected:
    void TearDown() override {
        close();
        LocalDaemonTest::TearDown();
    }
    void open(const WorkspaceState& s) {
        window = std::make_unique<WindowModel>(theme, s, true, false);
        view = testing::showContent(*window, {1200, 700}, true);
        window->content()->configureOnAppear();
        ASSERT_TRUE(pumpUntil([&] { return host() != nullptr; }));
    }
    // The application ends: its windows go, the daemon stays.
    void close() {
        view.reset();
        window.reset();
    }
    // The state the next start restores, with what the daemon says of its panes.
    WorkspaceState restoredState() const {
        auto panes = WorkspaceStore::daemonPanes(10);
        return saved.preparedForRestore(panes.live, {}, panes.exitCodes);
    }
    void startShell() {
        WorkspaceState s;
        s.addWorkspace(testing::makeTempDir("ended").string());
        paneID = s.addAgentPane(AgentPane::Kind::terminal, true, std::nullopt, std::nullopt, std::string("Shell"));
        saved = s;
        ASSERT_NO_FATAL_FAILURE(open(s));
        ASSERT_TRUE(pumpUntil([&] { return host()->status().isRunning() && !screen().empty(); }, std::chrono::seconds(60)));
    }
    TerminalHost* host() const { return window->hosts().existingHost(QString::fromStdString(paneID)); }
    std::string screen() const { return host() ? host()->readScreen(40) : "(no host)"; }
    void type(const QString& text) {
        host()->terminalView()->forceActiveFocus();
        for (QChar c : text) QTest::keyClick(view.get(), c.toLatin1());
        QTest::keyClick(view.get(), Qt::Key_Return);
    }
    QString shown(const char* name) const {
        QQuickItem* item = testing::findVisibleItem(view->contentItem(), name);
        return item ? item->property("text").toString() : QString();
    }

    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
    WorkspaceState saved;
    std::string paneID;
};

// Its screen is written off the GUI thread as it ends: while the write is held the window answers.
TEST_F(EndedPaneRestartTest, APaneThatEndedShowsItsLastScreenAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    const QThread* gui = QThread::currentThread();
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<bool> onGUIThread;
    bool released = false;
    EndedScreenStore::keepWatcher() = [&](const std::string& id) {
        std::unique_lock lock(mutex);
        if (id != paneID) return;
        onGUIThread.push_back(QThread::currentThread() == gui);
        // Bounded only so that a write on the GUI thread fails the test instead of hanging it.
        wake.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    };
    struct Unwatch {
        ~Unwatch() { EndedScreenStore::keepWatcher() = nullptr; }
    } unwatch;
    const auto keptEnd = [&] {
        auto kept = EndedScreenStore::load(EndedScreenStore::defaultFolder(), paneID);
        return kept && kept->exitCode == 3;
    };
    type("echo last-words-$((6*7)); exit 3");
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(mutex);
        return !onGUIThread.empty() && host()->status() == Status::exited(3);
    }, std::chrono::seconds(30))) << screen();
    bool answered = false;
    QMetaObject::invokeMethod(qApp, [&] { answered = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(pumpUntil([&] { return answered; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(std::count(onGUIThread.begin(), onGUIThread.end(), true), 0) << "a screen was written on the GUI thread";
        released = true;
    }
    wake.notify_all();
    ASSERT_TRUE(pumpUntil(keptEnd, std::chrono::seconds(30)));
    close();

    ASSERT_NO_FATAL_FAILURE(open(restoredState()));
    ASSERT_TRUE(pumpUntil([&] { return !shown("ExitedTerminalMessage").isEmpty(); }, std::chrono::seconds(30))) << screen();
    EXPECT_EQ(shown("ExitedTerminalMessage").toStdString(), "It ended before Kestrune restarted; above is what it showed last.");
    EXPECT_TRUE(shown("ExitedTerminalTitle").endsWith("exited with status 3")) << shown("ExitedTerminalTitle").toStdString();
    EXPECT_TRUE(pumpUntil([&] { return screen().find("\nlast-words-42") != std::string::npos; }, std::chrono::seconds(30))) << screen();
    EXPECT_EQ(host()->status(), Status::exited(3));

    // Started again: the old screen is no longer the pane's (the new shell's may be kept).
    ASSERT_TRUE(EndedScreenStore::load(EndedScreenStore::defaultFolder(), paneID));
    testing::click(view.get(), testing::findVisibleItem(view->contentItem(), "RestartExitedTerminal"));
    ASSERT_TRUE(pumpUntil([&] { return host()->status().isRunning(); }, std::chrono::seconds(30)));
    auto kept = EndedScreenStore::load(EndedScreenStore::defaultFolder(), paneID);
    EXPECT_TRUE(!kept || (kept->whileRunning && !kept->exitCode));
}

TEST_F(EndedPaneRestartTest, QuitAndStopAllAgentsLeavesEachPaneItsLastScreen) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    // A line as wide as the pane: shown again, it must not wrap at another width.
    PaneTerminalView* terminal = host()->terminalView();
    ASSERT_TRUE(pumpUntil([&] { return terminal->window() && terminal->columns() == terminal->itemGrid().width(); }));
    const int cols = terminal->columns();
    ASSERT_GT(cols, 64);
    const std::string wide(size_t(cols), '0');
    type("echo still-here-$((2+5))");
    ASSERT_TRUE(pumpUntil([&] { return screen().find("\nstill-here-7") != std::string::npos; }, std::chrono::seconds(30)));
    type("printf %0" + QString::number(cols) + "d 0; echo");
    ASSERT_TRUE(pumpUntil([&] { return screen().find("\n" + wide + "\n") != std::string::npos; }, std::chrono::seconds(30))) << screen();

    AppDelegate delegate;
    delegate.stopAllAgentsAndDaemon = [] { PTYDaemonSupervisor::shared().stopAllAndShutdown(); };
    delegate.quitAndStopAllAgents();
    ASSERT_TRUE(pumpUntil([&] { return !PTYDaemonSupervisor::shared().client()->hello(); }, std::chrono::seconds(30)));
    // The pane hears its process end as the daemon goes; that end is the stop's too.
    ASSERT_TRUE(pumpUntil([&] { return host()->status().kind == Status::Kind::exited; }, std::chrono::seconds(30)));
    close();

    // The next start: no daemon knows the pane; the kept screen says where it was.
    ASSERT_NO_FATAL_FAILURE(open(restoredState()));
    ASSERT_TRUE(pumpUntil([&] { return !shown("ExitedTerminalMessage").isEmpty(); }, std::chrono::seconds(30))) << screen();
    EXPECT_EQ(shown("ExitedTerminalMessage").toStdString(), "Quit and Stop All Agents ended it; above is what it showed last.");
    EXPECT_EQ(shown("ExitedTerminalTitle").toStdString(), "terminal was stopped when Kestrune quit");
    // Once the pane is laid out: at its width again, the wide line whole.
    EXPECT_TRUE(pumpUntil([&] {
        return host()->terminalView()->columns() == cols && screen().find("\nstill-here-7") != std::string::npos &&
               screen().find("\n" + wide + "\n") != std::string::npos;
    }, std::chrono::seconds(30))) << host()->terminalView()->columns() << " columns\n" << screen();
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) {
        // For the picture: the pane has faded in whole and its kept screen is painted.
        EXPECT_TRUE(pumpUntil([&] {
            qreal opacity = 1;
            for (QQuickItem* p = testing::findVisibleItem(view->contentItem(), "ExitedTerminalState"); p; p = p->parentItem())
                opacity *= p->opacity();
            return opacity > 0.99 && host()->terminalView()->repaintsDone() > 0 &&
                   host()->terminalView()->lastRepaintedRows().second > 1;
        }, std::chrono::seconds(30)));
        view->grabWindow().save(QString(dir) + "/ended-stopped-with-app.png");
    }
}

// A reboot ends the daemon, its panes and the application at once, with no time to keep anything:
// the screen kept while the shell ran comes back, and started again it opens where it was.
TEST_F(EndedPaneRestartTest, AfterARebootAShellShowsItsLastScreenAndStartsWhereItWas) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    const auto moved = std::filesystem::canonical(testing::makeTempDir("moved-to"));
    type(QString::fromStdString("cd '" + moved.string() + "' && echo before-the-reboot-$((3*4))"));
    ASSERT_TRUE(pumpUntil([&] { return screen().find("\nbefore-the-reboot-12") != std::string::npos; }, std::chrono::seconds(30)));
    // Kept while it runs, with the folder its shell is in.
    ASSERT_TRUE(pumpUntil([&] {
        auto kept = EndedScreenStore::load(EndedScreenStore::defaultFolder(), paneID);
        if (!kept || kept->folder != moved.string()) return false;
        return std::find(kept->lines.begin(), kept->lines.end(), "before-the-reboot-12") != kept->lines.end();
    }, std::chrono::seconds(30)));

    // The application goes without a word; the shell and the daemon are killed.
    close();
    auto hello = PTYDaemonSupervisor::shared().client()->hello();
    ASSERT_TRUE(hello);
    for (const auto& p : hello->panes) ::kill(p.pid, SIGKILL);
    ::kill(hello->daemonPID, SIGKILL);
    ASSERT_TRUE(pumpUntil([&] { return !PTYDaemonSupervisor::shared().client()->hello(); }, std::chrono::seconds(30)));

    ASSERT_NO_FATAL_FAILURE(open(restoredState()));
    ASSERT_TRUE(pumpUntil([&] { return !shown("ExitedTerminalMessage").isEmpty(); }, std::chrono::seconds(30))) << screen();
    EXPECT_EQ(shown("ExitedTerminalMessage").toStdString(), "It ended before Kestrune restarted; above is what it showed last.");
    EXPECT_TRUE(pumpUntil([&] { return screen().find("\nbefore-the-reboot-12") != std::string::npos; }, std::chrono::seconds(30)))
        << screen();

    // The kept screen's last line: the prompt the shell had printed after the echo.
    auto linesOf = [](const std::string& text) {
        std::vector<std::string> lines;
        std::string line;
        std::istringstream in(text);
        while (std::getline(in, line)) lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        return lines;
    };
    auto echoed = [&](const std::vector<std::string>& lines) {
        return size_t(std::find(lines.begin(), lines.end(), "before-the-reboot-12") - lines.begin());
    };
    std::vector<std::string> kept = linesOf(screen());
    const size_t at = echoed(kept);
    ASSERT_LT(at + 1, kept.size()) << screen();
    const std::string keptPrompt = kept[at + 1];

    testing::click(view.get(), testing::findVisibleItem(view->contentItem(), "RestartExitedTerminal"));
    std::optional<PTYPaneInfo> shell;
    ASSERT_TRUE(pumpUntil([&] { return host()->status().isRunning() && (shell = daemonPane(paneID)) && shell->running; },
                          std::chrono::seconds(30)));
    // The new shell's prompt comes on a line of its own, under the kept screen's last line.
    type("echo after-the-restart-$((6*7))");
    ASSERT_TRUE(pumpUntil([&] { return screen().find("\nafter-the-restart-42") != std::string::npos; }, std::chrono::seconds(30)))
        << screen();
    std::vector<std::string> now = linesOf(screen());
    const size_t still = echoed(now);
    ASSERT_LT(still + 2, now.size()) << screen();
    EXPECT_EQ(now[still + 1], keptPrompt) << screen();
    EXPECT_TRUE(std::any_of(now.begin() + long(still) + 2, now.end(),
                            [](const std::string& l) { return l.find("echo after-the-restart") != std::string::npos; }))
        << screen();
    // Its login shell goes to the folder before it becomes the interactive one.
    std::filesystem::path in;
    EXPECT_TRUE(pumpUntil([&] {
        std::error_code ec;
        in = std::filesystem::read_symlink("/proc/" + std::to_string(shell->pid) + "/cwd", ec);
        return in == moved;
    }, std::chrono::seconds(30))) << in;
}

// A kept screen is read on the request pool. While a large one is held there, the pane reads
// ended with nothing said yet and the window answers; once read it is shown, unless the pane was
// started meanwhile: then the new shell's output stays and the late screen is dropped.
TEST_F(EndedPaneRestartTest, AKeptScreenIsReadOffTheGUIThreadAndNeverDrawnOverALiveStart) {
    const QThread* gui = QThread::currentThread();
    std::mutex mutex;
    std::condition_variable wake;
    std::string holding;
    bool held = false, released = false;
    std::vector<bool> onGUIThread;
    EndedScreenStore::loadWatcher() = [&](const std::string& id) {
        std::unique_lock lock(mutex);
        if (id != holding) return;
        onGUIThread.push_back(QThread::currentThread() == gui);
        held = true;
        // Bounded only so that a read on the GUI thread fails the test instead of hanging it.
        wake.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    };
    struct Unwatch {
        ~Unwatch() { EndedScreenStore::loadWatcher() = nullptr; }
    } unwatch;

    Json rows = Json::array();
    for (int i = 0; i < 1000; ++i) rows.push_back("row-" + std::to_string(i) + "-" + std::string(1990, 'x'));
    const std::string planted = Json{{"version", 1}, {"exitCode", 0}, {"rows", 30}, {"cols", 120}, {"lines", rows}}.dump();
    ASSERT_GT(planted.size(), size_t(2000000));

    for (const bool startedWhileRead : {false, true}) {
        SCOPED_TRACE(startedWhileRead ? "started while it is read" : "read first");
        WorkspaceState s;
        s.addWorkspace(testing::makeTempDir("ended").string());
        paneID = s.addAgentPane(AgentPane::Kind::terminal, true, std::nullopt, std::nullopt, std::string("Shell"));
        saved = s;
        auto file = *EndedScreenStore::fileOf(EndedScreenStore::defaultFolder(), paneID);
        files::createDirectories(file.parent_path(), 0700);
        testing::writeFile(file, planted);
        {
            std::lock_guard lock(mutex);
            holding = paneID;
            held = released = false;
        }
        ASSERT_NO_FATAL_FAILURE(open(restoredState()));
        ASSERT_TRUE(pumpUntil([&] {
            std::lock_guard lock(mutex);
            return held;
        }, std::chrono::seconds(30)));
        // Held on the pool: the GUI loop answers what is posted to it, and the pane waits.
        bool answered = false;
        QMetaObject::invokeMethod(qApp, [&] { answered = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(pumpUntil([&] { return answered; }));
        EXPECT_TRUE(host()->keptScreenPending());
        EXPECT_EQ(host()->status().kind, Status::Kind::exited);
        EXPECT_EQ(shown("ExitedTerminalMessage"), QString());

        if (startedWhileRead) {
            testing::click(view.get(), testing::findVisibleItem(view->contentItem(), "RestartExitedTerminal"));
            ASSERT_TRUE(pumpUntil([&] { return host()->status().isRunning() && !screen().empty(); }, std::chrono::seconds(60)));
            type("echo live-$((6*7))");
            ASSERT_TRUE(pumpUntil([&] { return screen().find("\nlive-42") != std::string::npos; }, std::chrono::seconds(30)))
                << screen();
        }
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
        if (startedWhileRead) {
            // The read done and its answer delivered: the live shell is what the pane shows.
            ASSERT_TRUE(HostRequestQueue::requestPool().waitForDone(30000));
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            EXPECT_TRUE(host()->status().isRunning());
            EXPECT_NE(screen().find("\nlive-42"), std::string::npos) << screen();
            EXPECT_EQ(screen().find("row-"), std::string::npos) << screen();
            EXPECT_EQ(shown("ExitedTerminalMessage"), QString());
        } else {
            ASSERT_TRUE(pumpUntil([&] { return !shown("ExitedTerminalMessage").isEmpty(); }, std::chrono::seconds(30)));
            EXPECT_EQ(shown("ExitedTerminalMessage").toStdString(), "It ended before Kestrune restarted; above is what it showed last.");
            EXPECT_EQ(host()->status(), Status::exited(0));
            EXPECT_TRUE(pumpUntil([&] { return screen().find("row-999-xxx") != std::string::npos; })) << screen();
        }
        close();
    }
    EXPECT_EQ(onGUIThread, (std::vector<bool>{false, false}));
}

// A planted kept screen of 2.2 M characters in five rows, with the size it was kept at: shown cut
// to what a pane can hold, the app still running and the file left as it was.
TEST_F(EndedPaneRestartTest, AKeptScreenLongerThanAnyPaneIsShownCut) {
    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("ended").string());
    paneID = s.addAgentPane(AgentPane::Kind::terminal, true, std::nullopt, std::nullopt, std::string("Shell"));
    saved = s;
    std::string line;
    for (int i = 0; i < 440000; ++i) line += i % 2 ? "\xc3\xa9" : "w";
    Json lines = Json::array();
    for (int i = 0; i < 5; ++i) lines.push_back(std::to_string(i) + line);
    const std::string planted = Json{{"version", 1}, {"exitCode", 0}, {"rows", 30}, {"cols", 200}, {"lines", lines}}.dump();
    auto file = *EndedScreenStore::fileOf(EndedScreenStore::defaultFolder(), paneID);
    files::createDirectories(file.parent_path(), 0700);
    testing::writeFile(file, planted);

    ASSERT_NO_FATAL_FAILURE(open(restoredState()));
    ASSERT_TRUE(pumpUntil([&] { return !shown("ExitedTerminalMessage").isEmpty(); }, std::chrono::seconds(30))) << screen();
    const std::string shownText = host()->terminalView()->emulator().text(
        -int(host()->terminalView()->emulator().scrollbackCount()), 0, host()->terminalView()->emulator().rows() - 1,
        host()->terminalView()->emulator().cols());
    for (int i = 0; i < 5; ++i) EXPECT_NE(shownText.find(std::to_string(i) + "w\xc3\xa9w"), std::string::npos) << i;
    EXPECT_EQ(testing::readFile(file), planted);

    auto kept = EndedScreenStore::parse(planted);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->lines.size(), 5u);
    EXPECT_EQ(kept->cols, 200);
    // Cut at a character, not inside one.
    EXPECT_EQ(kept->lines[0].size(), 1 + 1024 + 1023 * 2);
}

// What is read back is what was kept; a damaged file or a pane id that is no plain name reads
// as nothing.
TEST(EndedScreenStore, KeepsAndReadsBackOnlyItsOwnFiles) {
    const auto folder = testing::makeTempDir("kept-screens");
    const EndedScreenStore::Kept kept{3, false, {"$ make", "error: \x1b[31mred\x1b[0m", "caf\xc3\xa9"}, 40, 132, "/some/where", true};
    EndedScreenStore::keep(folder, "p-1", kept);
    EXPECT_EQ(EndedScreenStore::load(folder, "p-1"), kept);
    for (const std::string& bad : {std::string("{"), std::string("{\"version\":1,\"lines\":[1]}"),
                                   std::string("{\"version\":2,\"lines\":[]}"), std::string("[]"),
                                   std::string("{\"version\":\"1\",\"lines\":[]}")}) {
        testing::writeFile(folder / "p-2.json", bad);
        EXPECT_FALSE(EndedScreenStore::load(folder, "p-2")) << bad;
        EXPECT_FALSE(EndedScreenStore::parse(bad)) << bad;
    }
    // A row no pane holds, and rows past the scroll-back, are left out.
    size_t cut = 0;
    Json rows = Json::array();
    for (size_t i = 0; i < EndedScreenStore::keptLines + 3; ++i) rows.push_back(i == 1 ? std::string(5000, 'x') : "r");
    auto read = EndedScreenStore::parse(Json{{"version", 1}, {"lines", rows}}.dump(), &cut);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->lines.size(), EndedScreenStore::keptLines);
    EXPECT_EQ(read->lines[1], std::string(EndedScreenStore::keptLineLength, 'x'));
    EXPECT_EQ(cut, 4u);
    for (const char* id : {"../p-1", "", "a/b", ".hidden"}) EXPECT_FALSE(EndedScreenStore::fileOf(folder, id)) << id;
    EndedScreenStore::forget(folder, "p-1");
    EXPECT_FALSE(EndedScreenStore::load(folder, "p-1"));
}

// A kept screen at the limit is read; one past it, a FIFO or a file that is no UTF-8 is not,
// and the log says which and why, once however often it is asked for.
TEST(EndedScreenStore, AFilePastTheLimitIsSkippedWithALineSayingWhy) {
    const auto folder = testing::makeTempDir("kept-limits");
    const std::string doc = Json{{"version", 1}, {"exitCode", 0}, {"lines", {"$ make"}}}.dump();
    const size_t limit = EndedScreenStore::maxFileBytes;
    testing::writeFile(folder / "at-limit.json", doc + std::string(limit - doc.size(), ' '));
    testing::writeFile(folder / "past.json", doc + std::string(limit + 1 - doc.size(), ' '));
    testing::writeFile(folder / "latin1.json", R"({"version":1,"lines":["caf)" "\xe9" R"("]})");
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    testing::LogCapture logs;
    auto atLimit = EndedScreenStore::load(folder, "at-limit");
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->lines, std::vector<std::string>{"$ make"});
    const std::pair<const char*, std::string> skipped[] = {
        {"past", "it is 12.4 MB, more than the 12.3 MB a kept screen may hold"},
        {"latin1", "it is not UTF-8 text"},
        {"pipe", "it is not a regular file"},
    };
    for (const auto& [id, why] : skipped) {
        SCOPED_TRACE(id);
        const std::string line = "EndedScreenStore: " + (folder / (std::string(id) + ".json")).string() + " was skipped: " + why + ".";
        EXPECT_FALSE(EndedScreenStore::load(folder, id));
        EXPECT_FALSE(EndedScreenStore::load(folder, id));
        EXPECT_EQ(logs.matching(line).size(), 1u) << ::testing::PrintToString(logs.lines());
        EXPECT_TRUE(std::filesystem::exists(folder / (std::string(id) + ".json")));
    }
}

}  // namespace
}  // namespace kestrune
