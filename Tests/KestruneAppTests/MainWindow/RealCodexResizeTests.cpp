// The window narrowed and widened again and again, with the real codex in one pane and a shell in
// the other running a full-screen program of ours that logs every size change it hears: no pane
// shows a piece of an escape sequence or text that `clear` wiped, each resize reaches the program
// once, and every screen is what the daemon's replay of the same bytes draws. Then the same after
// the app starts again and rebuilds its panes from the daemon's replay.
#include <map>
#include <regex>

#include "MainWindow/WorkspaceStore.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Platform/TerminalEmulator.h"
#include "RealAgentPaneTest.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

// Draws a box the size of the terminal with its size in the middle, in the alternate screen, and
// again at each SIGWINCH, which it logs with the size it then reads. Ends at "q".
constexpr const char* fullScreenProgram = R"(import os, signal, sys, tty
log = open(sys.argv[1], 'a', buffering=1)
def draw():
    cols, rows = os.get_terminal_size()
    out = ['\x1b[H\x1b[2J']
    for r in range(1, rows + 1):
        edge = '+' if r in (1, rows) else '|'
        fill = '-' if r in (1, rows) else ' '
        out.append('\x1b[%d;1H%s%s%s' % (r, edge, fill * (cols - 2), edge))
    text = 'size %dx%d' % (rows, cols)
    out.append('\x1b[%d;%dH%s' % (rows // 2, max(2, (cols - len(text)) // 2), text))
    sys.stdout.write(''.join(out))
    sys.stdout.flush()
def winch(*_):
    cols, rows = os.get_terminal_size()
    log.write('%d %d\n' % (rows, cols))
    draw()
signal.signal(signal.SIGWINCH, winch)
tty.setcbreak(0)
sys.stdout.write('\x1b[?1049h\x1b[?25l')
draw()
while sys.stdin.read(1) != 'q':
    pass
sys.stdout.write('\x1b[?25h\x1b[?1049l')
sys.stdout.flush()
)";

class RealCodexResizeTest : public testing::RealCodexPaneTest {
protected:
    void startPanes() {
        testing::realAgents::seedHome(paths::home(), service, {folder});
        testing::realAgents::useOffline(service);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        testing::LocalDaemonTest::SetUp();
        testing::writeFile(paths::home() / ".bashrc", "");
        testing::realAgents::putOnPath();
        ::setenv("SHELL", "/bin/bash", 1);
        WorkspaceState s;
        s.addWorkspace(folder.string());
        shellID = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Shell"));
        WorkspaceState::ProfilePaneOptions options;
        options.autoStart = true;
        options.name = "codex";
        paneID = s.addAgentPane(defaultLaunchProfile(K::codex), options);
        saved = s;
        ASSERT_TRUE(AgentStatusArtifacts::provision(AppPaths::instanceRoot(), AgentVerbosity::quiet()));
        started_ = true;
        ASSERT_NO_FATAL_FAILURE(open(s));
    }
    void open(const WorkspaceState& s) {
        window = std::make_unique<WindowModel>(theme, s, true, false);
        view = testing::showContent(*window, {wide, height}, true);
        window->content()->configureOnAppear();
        ASSERT_TRUE(pumpUntil([&] { return hostOf(paneID) && hostOf(shellID); }));
        countDraws();
    }
    // Counts what each pane's screen draws of its program's output after its last resize.
    void countDraws() {
        for (const std::string& pane : {paneID, shellID}) {
            auto& cb = hostOf(pane)->terminalView()->emulator().callbacks();
            cb.resized = [this, pane, was = cb.resized](int rows, int cols) {
                resizing[pane] = true;
                drawsAtResize[pane] = draws[pane];
                if (was) was(rows, cols);
            };
            cb.damage = [this, pane, was = cb.damage](int first, int end) {
                if (!std::exchange(resizing[pane], false)) ++draws[pane];
                if (was) was(first, end);
            };
        }
    }

    TerminalHost* hostOf(const std::string& pane) const { return window->hosts().existingHost(QString::fromStdString(pane)); }
    TerminalHost* shell() const { return hostOf(shellID); }
    const TerminalEmulator& emulatorOf(const std::string& pane) const { return hostOf(pane)->terminalView()->emulator(); }
    std::string shellScreen() const { return shell() ? shell()->readScreen(60) : "(no host)"; }

    std::vector<std::string> sizesHeard() const {
        std::vector<std::string> sizes;
        std::istringstream lines(testing::readFile(winchLog));
        for (std::string line; std::getline(lines, line);) sizes.push_back(line);
        return sizes;
    }
    std::string sizeText(const TerminalEmulator& t) const { return std::to_string(t.rows()) + " " + std::to_string(t.cols()); }

    // The user drags the window to `width`; both panes take their new size, the program of ours
    // hears it once and draws at it, and codex is ready at it again.
    void resizeWindow(int width) {
        SCOPED_TRACE("window " + std::to_string(width) + " px wide");
        const size_t heardBefore = sizesHeard().size();
        const int codexCols = emulatorOf(paneID).cols(), shellCols = emulatorOf(shellID).cols();
        view->resize(width, height);
        ASSERT_TRUE(pumpUntil([&] { return emulatorOf(paneID).cols() != codexCols && emulatorOf(shellID).cols() != shellCols; }))
            << "codex " << codexCols << ", shell " << shellCols << " columns";
        const TerminalEmulator& t = emulatorOf(shellID);
        const std::string drawn = "size " + std::to_string(t.rows()) + "x" + std::to_string(t.cols());
        ASSERT_TRUE(pumpUntil([&] { return sizesHeard().size() > heardBefore && shellScreen().find(drawn) != std::string::npos; }))
            << shellScreen();
        // codex draws again at its new size (it writes nothing else while it waits).
        ASSERT_TRUE(pumpUntil([&] { return draws[paneID] > drawsAtResize[paneID]; })) << screen();
        if (width == wide) {
            ASSERT_TRUE(waitForReady());
        }
        heard.push_back(sizeText(t));
        EXPECT_EQ(sizesHeard(), heard);
        ASSERT_NO_FATAL_FAILURE(expectClean());
    }

    // Nothing on either screen, its scroll-back or what read-screen gives is a piece of an escape
    // sequence, and nothing `clear` wiped is back.
    void expectClean() const {
        static const std::regex fragment(R"(\x1b|\[\??[0-9]+(;[0-9]+)*[A-Za-z@`]|;[0-9]+[Hfmr]\b|\][0-9]+;)");
        for (const std::string& pane : {paneID, shellID}) {
            std::string all;
            for (const auto& line : emulatorOf(pane).lastLines(100000)) all += line + "\n";
            for (const std::string& text : {all, hostOf(pane)->readScreen(200)}) {
                std::smatch m;
                EXPECT_FALSE(std::regex_search(text, m, fragment)) << "\"" << m.str() << "\" in " << pane << ":\n" << text;
                EXPECT_EQ(text.find("gone-"), std::string::npos) << pane << ":\n" << text;
            }
        }
    }

    // The pane's screen as it stands is what its replay, fed to a fresh screen of its final
    // size, draws. Taken once the window is gone, so that nothing else reads the pane.
    struct Shown {
        std::string pane;
        int rows, cols;
        std::vector<std::string> lines;
    };
    std::vector<Shown> shownScreens() const {
        std::vector<Shown> shown;
        for (const std::string& pane : {paneID, shellID}) {
            const TerminalEmulator& t = emulatorOf(pane);
            Shown s{pane, t.rows(), t.cols(), {}};
            for (int row = 0; row < t.rows(); ++row) s.lines.push_back(t.lineText(row));
            shown.push_back(std::move(s));
        }
        return shown;
    }
    void expectReplayDraws(const std::vector<Shown>& shown) const {
        for (const Shown& s : shown) {
            std::mutex mutex;
            std::string bytes;
            std::atomic<int64_t> replayBytes{-1};
            auto stream = PTYDaemonSupervisor::shared().client()->attach(
                s.pane, true,
                [&](std::string_view b) {
                    std::lock_guard lock(mutex);
                    bytes.append(b);
                    return true;
                },
                [] {}, [&](int64_t n) { replayBytes = n; });
            ASSERT_TRUE(stream);
            ASSERT_TRUE(pumpUntil([&] {
                std::lock_guard lock(mutex);
                return replayBytes >= 0 && int64_t(bytes.size()) >= replayBytes;
            }));
            stream->close();
            TerminalEmulator fresh(s.rows, s.cols);
            fresh.feedWithoutReplies(std::string_view(bytes).substr(0, size_t(replayBytes.load())));
            fresh.resize(s.rows, s.cols);
            std::string want, got;
            for (int row = 0; row < s.rows; ++row) want += fresh.lineText(row) + "\n";
            for (const auto& line : s.lines) got += line + "\n";
            EXPECT_EQ(got, want) << s.pane << " at " << s.rows << "x" << s.cols;
        }
    }

    // The shell shows a few lines, clears them, and runs the program of ours.
    void startShellProgram() {
        ASSERT_TRUE(pumpUntil([&] { return shell() && shell()->status().isRunning(); }));
        const fs::path program = folder / "sizes.py";
        testing::writeFile(program, fullScreenProgram);
        shell()->sendText("for i in $(seq 1 40); do printf 'go%sne-%d\\n' '' $i; done; clear; echo kept-$((6*7))", true);
        ASSERT_TRUE(pumpUntil([&] { return shellScreen().find("kept-42") != std::string::npos; })) << shellScreen();
        shell()->sendText("python3 " + program.string() + " " + winchLog.string(), true);
        ASSERT_TRUE(pumpUntil([&] { return shellScreen().find("size ") != std::string::npos; })) << shellScreen();
    }

    static constexpr int wide = 1900, height = 800;
    WorkspaceState saved;
    fs::path winchLog = testing::makeTempDir("winch") / "sizes.log";
    std::vector<std::string> heard;  // what the program should have heard so far
    std::map<std::string, int> draws, drawsAtResize;
    std::map<std::string, bool> resizing;
};

TEST_F(RealCodexResizeTest, NarrowAndWideAgainLeavesEveryPaneAsAFullRepaintThroughARestart) {
    ASSERT_NO_FATAL_FAILURE(startPanes());
    ASSERT_TRUE(waitForReady());
    ASSERT_NO_FATAL_FAILURE(submit("QUICK hello"));
    ASSERT_TRUE(waitForTurn(Turn::quick));
    ASSERT_TRUE(waitForStatus(S::done));
    ASSERT_TRUE(waitForReady());
    ASSERT_NO_FATAL_FAILURE(startShellProgram());
    for (int width : {960, wide, 640, wide, 960, wide}) ASSERT_NO_FATAL_FAILURE(resizeWindow(width));

    std::vector<Shown> shown = shownScreens();
    view.reset();
    window.reset();
    ASSERT_NO_FATAL_FAILURE(expectReplayDraws(shown));

    // The app starts again: the panes come back from the replay, at the size they had, and the
    // program hears nothing of it.
    auto daemon = WorkspaceStore::daemonPanes(10);
    ASSERT_NO_FATAL_FAILURE(open(saved.preparedForRestore(daemon.live, {}, daemon.exitCodes)));
    ASSERT_TRUE(pumpUntil([&] { return shell() && hostOf(paneID) && shellScreen().find("size ") != std::string::npos; }))
        << shellScreen();
    ASSERT_TRUE(waitForReady());
    ASSERT_NO_FATAL_FAILURE(expectClean());
    for (const Shown& before : shown)
        EXPECT_EQ(sizeText(emulatorOf(before.pane)), std::to_string(before.rows) + " " + std::to_string(before.cols));
    for (int width : {640, wide, 960, wide}) ASSERT_NO_FATAL_FAILURE(resizeWindow(width));
    EXPECT_EQ(sizesHeard(), heard);

    // The program ends: the shell's own screen comes back, without what it cleared.
    shell()->sendText("q", false);
    // Its prompt is the last line.
    ASSERT_TRUE(pumpUntil([&] {
        const std::string s = shellScreen();
        const size_t end = s.find_last_not_of("\n ");
        return s.find("size ") == std::string::npos && end != std::string::npos && s[end] == '#';
    })) << shellScreen();
    EXPECT_NE(shellScreen().find("kept-42"), std::string::npos) << shellScreen();
    ASSERT_NO_FATAL_FAILURE(expectClean());
    shown = shownScreens();
    view.reset();
    window.reset();
    ASSERT_NO_FATAL_FAILURE(expectReplayDraws(shown));
}

}  // namespace
}  // namespace kestrune
