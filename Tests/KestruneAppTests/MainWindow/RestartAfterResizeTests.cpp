// Panes taken through narrow and wide windows, then the app quit with its daemon kept and started
// again, its layout settling while the panes are rebuilt from the daemon's replay: every pane
// (vim, htop, a shell that cleared, claude at a picker, codex) shows what it showed before the
// quit, claude's status still says its picker waits, and a shell's long lines cut by the narrow
// window are whole again on screen, in what read-screen gives and in the kept screen.
#include "MainWindow/WorkspaceStore.h"
#include "Panes/EndedScreenStore.h"
#include "Panes/PTYDaemonSupervisor.h"
#include "Platform/TerminalEmulator.h"
#include "RealAgentPaneTest.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

class RestartAfterResizeTest : public testing::RealClaudePaneTest {
protected:
    // The daemon and the agents' homes; no window yet.
    void prepare(testing::realAgents::FirstRun firstRun = {}) {
        testing::realAgents::seedHome(paths::home(), service, {folder}, firstRun, hookLog);
        testing::realAgents::useOffline(service);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        testing::LocalDaemonTest::SetUp();
        testing::realAgents::putOnPath();
        // The shells' prompt, login shells or not.
        testing::writeFile(paths::home() / ".bashrc", "PS1='ready$ '\n");
        testing::writeFile(paths::home() / ".profile", testing::readFile(paths::home() / ".profile") + "PS1='ready$ '\n");
        ::setenv("SHELL", "/bin/bash", 1);
        ASSERT_TRUE(AgentStatusArtifacts::provision(AppPaths::instanceRoot(), AgentVerbosity::quiet()));
        started_ = true;
    }
    std::string addShell(WorkspaceState& s, const std::string& name) {
        return s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, name);
    }
    std::string addAgent(WorkspaceState& s, K kind) {
        WorkspaceState::ProfilePaneOptions options;
        options.autoStart = true;
        options.name = std::string(wireName(kind));
        return s.addAgentPane(defaultLaunchProfile(kind), options);
    }
    // `persists`: the window saves its state and statuses as the app's does, and a restart
    // reads them back as the app's does.
    void open(const WorkspaceState& s, int width, bool persists = false) {
        persists_ = persists;
        window = std::make_unique<WindowModel>(theme, s, true, persists);
        view = testing::showContent(*window, {width, height}, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
        ASSERT_TRUE(pumpUntil([&] {
            for (const auto& pane : panes)
                if (!hostOf(pane) || !hostOf(pane)->status().isRunning()) return false;
            return true;
        }));
    }
    // The app quits, its daemon and panes kept, and starts again with the state it saved.
    void quit() {
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        UserDefaults::standard().flush();
        // What this process still watches is no longer the app's.
        AgentStatusCenter::shared().stop();
    }
    void restart(int width) {
        if (window) quit();
        auto daemon = WorkspaceStore::daemonPanes(10);
        for (const auto& pane : panes) ASSERT_TRUE(daemon.live.count(pane)) << pane;
        if (persists_) {
            ASSERT_NO_FATAL_FAILURE(open(WorkspaceStore::load(UserDefaults::standard(), 10), width, true));
            return;
        }
        ASSERT_NO_FATAL_FAILURE(open(saved.preparedForRestore(daemon.live, {}, daemon.exitCodes), width));
    }

    // What the pane's replay draws on a fresh screen of the given size, read from the daemon
    // while no window is attached to it.
    static std::vector<std::string> replayed(const std::string& pane, int rows, int cols) {
        std::mutex mutex;
        std::string bytes;
        std::atomic<int64_t> replayBytes{-1};
        auto stream = PTYDaemonSupervisor::shared().client()->attach(
            pane, true,
            [&](std::string_view b) {
                std::lock_guard lock(mutex);
                bytes.append(b);
                return true;
            },
            [] {}, [&](int64_t n) { replayBytes = n; });
        if (!stream) return {"(no stream)"};
        const bool whole = pumpUntil([&] {
            std::lock_guard lock(mutex);
            return replayBytes >= 0 && int64_t(bytes.size()) >= replayBytes;
        });
        stream->close();
        if (!whole) return {"(no replay)"};
        TerminalEmulator fresh(rows, cols);
        fresh.feedWithoutReplies(std::string_view(bytes).substr(0, size_t(replayBytes.load())));
        std::vector<std::string> lines;
        for (int row = 0; row < rows; ++row) lines.push_back(fresh.lineText(row));
        return lines;
    }
    TerminalHost* hostOf(const std::string& pane) const {
        return window ? window->hosts().existingHost(QString::fromStdString(pane)) : nullptr;
    }
    const TerminalEmulator& emulatorOf(const std::string& pane) const { return hostOf(pane)->terminalView()->emulator(); }
    std::string screenOf(const std::string& pane) const { return hostOf(pane) ? hostOf(pane)->readScreen(200) : "(no host)"; }
    // Every row as the pane shows it, at its size.
    struct Shown {
        int rows = 0, cols = 0;
        std::vector<std::string> lines;
        bool operator==(const Shown&) const = default;
    };
    Shown shownOf(const std::string& pane) const {
        const TerminalEmulator& t = emulatorOf(pane);
        Shown s{t.rows(), t.cols(), {}};
        for (int row = 0; row < t.rows(); ++row) s.lines.push_back(t.lineText(row));
        return s;
    }
    static std::string text(const Shown& s) {
        std::string out = std::to_string(s.rows) + "x" + std::to_string(s.cols) + "\n";
        for (const auto& line : s.lines) out += line + "\n";
        return out;
    }
    // Each pane's screen has its view's size, its program has heard of it, and nothing waits to
    // be drawn or told.
    bool settled(const std::string& pane) const {
        TerminalHost* host = hostOf(pane);
        if (!host || host->isReplaying()) return false;
        PaneTerminalView* v = host->terminalView();
        const QSize grid = v->itemGrid();
        if (v->sizePending() || grid.width() != v->columns() || grid.height() != v->rows()) return false;
        auto info = daemonPane(pane);
        return info && info->rows == v->rows() && info->cols == v->columns();
    }
    // The user drags the window to `width`: each pane takes its new size and its program hears it.
    void resizeWindow(int width) {
        SCOPED_TRACE("window " + std::to_string(width) + " px wide");
        std::map<std::string, QSize> grids;
        for (const auto& pane : panes) grids[pane] = hostOf(pane)->terminalView()->itemGrid();
        view->resize(width, height);
        for (const auto& pane : panes)
            ASSERT_TRUE(pumpUntil([&] { return hostOf(pane)->terminalView()->itemGrid() != grids[pane] && settled(pane); }))
                << pane << "\n" << screenOf(pane);
    }
    // The shell's prompt is its last line.
    static bool endsWithPrompt(const std::string& screen) {
        const size_t end = screen.find_last_not_of("\n ");
        return end != std::string::npos && end >= 5 && screen.compare(end - 5, 6, "ready$") == 0;
    }

    static constexpr int wide = 1900, narrow = 640, height = 800;
    WorkspaceState saved;
    std::vector<std::string> panes;
    bool persists_ = false;
};

// Each row of htop's screen that does not change by itself: the meters' and the columns' rows
// keep their places, the footer stays the last row.
std::vector<std::string> htopFrame(const std::vector<std::string>& lines) {
    std::vector<std::string> frame;
    for (const auto& line : lines) {
        std::string shape;
        for (const char* word : {"Mem[", "Swp[", "PID USER", "F1Help"})
            if (line.find(word) != std::string::npos) shape = word;
        frame.push_back(shape);
    }
    return frame;
}

TEST_F(RestartAfterResizeTest, EveryPaneComesBackAsItWasAfterNarrowAndWideWindows) {
    KESTRUNE_REQUIRE_AGENT(testing::RealAgent::codex);
    ASSERT_TRUE(fs::exists("/usr/bin/htop") && fs::exists("/usr/bin/vim")) << "scripts/setup installs htop and vim";
    // claude starts at its offer of auto mode, a picker that waits for the user.
    testing::realAgents::FirstRun firstRun;
    firstRun.offersSeen = false;
    ASSERT_NO_FATAL_FAILURE(prepare(firstRun));
    WorkspaceState s;
    s.addWorkspace(folder.string());
    const std::string vimID = addShell(s, "vim"), htopID = addShell(s, "htop");
    shellID = addShell(s, "Shell");
    paneID = addAgent(s, K::claude);
    const std::string codexID = addAgent(s, K::codex);
    panes = {vimID, htopID, shellID, paneID, codexID};
    ASSERT_NO_FATAL_FAILURE(open(s, wide, true));

    std::string file;
    for (int i = 1; i <= 300; ++i) file += "row " + std::to_string(i) + " of a file long enough to wrap in a narrow pane\n";
    testing::writeFile(folder / "rows.txt", file);
    for (const auto& pane : {vimID, htopID, shellID}) ASSERT_TRUE(pumpUntil([&] { return endsWithPrompt(screenOf(pane)); }));
    hostOf(vimID)->sendText("vim -u NONE -N -n -i NONE -c 'set laststatus=2 ruler' " + (folder / "rows.txt").string(), true);
    hostOf(htopID)->sendText("htop -d 100", true);
    hostOf(shellID)->sendText("for i in $(seq 1 40); do printf 'go%sne-%d\\n' '' $i; done; clear; echo kept-$((6*7))", true);
    // What each program shows once it has drawn at the window's size: the agents' whole frame on
    // screen, from its top to its last row (a frame drawn at a narrow size shows only its end).
    const auto shows = [&](const std::string& pane, std::initializer_list<const char*> parts) {
        std::string rows;
        for (const auto& line : shownOf(pane).lines) rows += line + "\n";
        return std::all_of(parts.begin(), parts.end(), [&](const char* part) { return rows.find(part) != std::string::npos; });
    };
    const auto drawn = [&](const std::string& pane) {
        const std::string screen = screenOf(pane);
        if (pane == vimID) return emulatorOf(pane).lineText(emulatorOf(pane).rows() - 2).find("rows.txt") != std::string::npos;
        if (pane == htopID) return emulatorOf(pane).lineText(emulatorOf(pane).rows() - 1).rfind("F1Help", 0) == 0;
        if (pane == shellID) return screen.find("kept-42") != std::string::npos && endsWithPrompt(screen);
        // claude's mascot moves for a moment after each redraw: its frame is whole once it stands.
        if (pane == paneID) return shows(pane, {"Claude Code", "▝▜██████▀", "Make auto mode your default", "enter to confirm", "decline"});
        return shows(pane, {"OpenAI Codex", "Ask Codex to do anything", "for agents"});
    };
    for (const auto& pane : panes) ASSERT_TRUE(pumpUntil([&] { return drawn(pane); }, std::chrono::seconds(120))) << screenOf(pane);
    ASSERT_TRUE(waitForStatus(S::blocked));

    for (int round = 0; round < 3; ++round) {
        ASSERT_NO_FATAL_FAILURE(resizeWindow(narrow));
        ASSERT_NO_FATAL_FAILURE(resizeWindow(wide));
    }
    for (const auto& pane : panes) ASSERT_TRUE(pumpUntil([&] { return drawn(pane); }, std::chrono::seconds(60))) << screenOf(pane);
    // claude's picker still waits for the user, wherever its status is shown.
    ASSERT_NO_FATAL_FAILURE(expectShown(S::blocked, true));
    std::map<std::string, Shown> before;
    for (const auto& pane : panes) before[pane] = shownOf(pane);
    ASSERT_NO_FATAL_FAILURE(quit());
    // What the daemon's replay of each pane draws on a screen of its own: what the pane showed.
    for (const auto& pane : {vimID, shellID, paneID, codexID})
        EXPECT_EQ(replayed(pane, before[pane].rows, before[pane].cols), before[pane].lines) << text(before[pane]);

    // Started again at the same size. Once the panes are rebuilt, the window's layout settles
    // through a pass their programs never hear of (a sidebar taking its room and giving it back):
    // each pane is laid out at half its width and back at once.
    ASSERT_NO_FATAL_FAILURE(restart(wide));
    // claude reads blocked as the window opens, at the first poll that reads its screen and after.
    EXPECT_EQ(wireName(status()), "blocked") << "as the window opens";
    ASSERT_TRUE(pumpUntil([&] { return ScreenStatusInference::shared().recognizedPanes().count(paneID) > 0; }));
    ASSERT_TRUE(waitForReadings(1));
    EXPECT_EQ(wireName(status()), "blocked") << "at the first poll\n" << screenOf(paneID);
    for (const auto& pane : panes) ASSERT_TRUE(pumpUntil([&] { return settled(pane); })) << pane << "\n" << screenOf(pane);
    for (const auto& pane : panes) {
        PaneTerminalView* v = hostOf(pane)->terminalView();
        const qreal width = v->width();
        v->setWidth(width / 2);
        v->setWidth(width);
    }
    for (const auto& pane : panes) ASSERT_TRUE(pumpUntil([&] { return settled(pane); })) << pane << "\n" << screenOf(pane);
    for (const auto& pane : panes) {
        SCOPED_TRACE(pane == vimID ? "vim" : pane == htopID ? "htop" : pane == shellID ? "shell" : pane == paneID ? "claude" : "codex");
        const Shown after = shownOf(pane);
        if (pane == htopID) {
            EXPECT_EQ(htopFrame(after.lines), htopFrame(before[pane].lines)) << text(before[pane]) << "after:\n" << text(after);
            continue;
        }
        EXPECT_EQ(text(after), text(before[pane]));
    }
    EXPECT_EQ(screenOf(shellID).find("gone-"), std::string::npos) << screenOf(shellID);
    ASSERT_TRUE(waitForReadings(8));
    expectShown(S::blocked, true);
}

// Six lines longer than the narrow window's pane is wide: narrowed and widened, then after a
// restart, they are whole on screen, in what read-screen gives and in the screen kept for the pane.
TEST_F(RestartAfterResizeTest, AShellsLongLinesAreWholeAgainAfterANarrowWindow) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    WorkspaceState s;
    s.addWorkspace(folder.string());
    shellID = addShell(s, "Shell");
    paneID = shellID;
    panes = {shellID};
    saved = s;
    ASSERT_NO_FATAL_FAILURE(open(s, wide));
    ASSERT_TRUE(pumpUntil([&] { return endsWithPrompt(screenOf(shellID)); }));
    std::string lines;
    for (int i = 1; i <= 6; ++i) lines += "line-" + std::to_string(i) + "-" + std::string(48, 'x') + "\n";
    hostOf(shellID)->sendText("clear; for i in 1 2 3 4 5 6; do printf 'line-%d-%s\\n' $i $(printf 'x%.0s' $(seq 1 48)); done", true);
    const auto whole = [&] { return screenOf(shellID).find(lines) != std::string::npos && endsWithPrompt(screenOf(shellID)); };
    ASSERT_TRUE(pumpUntil(whole)) << screenOf(shellID);

    ASSERT_NO_FATAL_FAILURE(resizeWindow(narrow));
    ASSERT_LT(emulatorOf(shellID).cols(), 55);
    EXPECT_EQ(screenOf(shellID).find(lines), std::string::npos) << screenOf(shellID);
    ASSERT_NO_FATAL_FAILURE(resizeWindow(wide));
    EXPECT_TRUE(whole()) << screenOf(shellID);

    // Output after it keeps the pane's screen while it runs: with the lines whole.
    hostOf(shellID)->sendText("echo after", true);
    const auto keptWhole = [&] {
        auto kept = EndedScreenStore::load(EndedScreenStore::defaultFolder(), shellID);
        if (!kept) return false;
        std::string all;
        for (const auto& line : kept->lines) all += line + "\n";
        return all.find(lines) != std::string::npos && all.find("after\n") != std::string::npos;
    };
    ASSERT_TRUE(pumpUntil(keptWhole)) << screenOf(shellID);

    ASSERT_NO_FATAL_FAILURE(restart(wide));
    ASSERT_TRUE(pumpUntil([&] { return settled(shellID) && whole(); })) << screenOf(shellID);
}

}  // namespace
}  // namespace kestrune
