// A pane and its process in the daemon stay one thing after a restart: what the command line
// or the MCP server closes ends in the daemon, also a pane whose view was never shown since the
// start (it has no host in the window).
#include <gtest/gtest.h>

#include <QProcess>
#include <QQuickView>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <set>
#include <mutex>
#include <sstream>

#include "../Panes/PanesTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "CommandLineRun.h"
#include "Automation/AppActions.h"
#include "Automation/AutomationServer.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/DaemonWatch.h"
#include "Panes/EndedScreenStore.h"
#include "Panes/HostRequestQueue.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Shell/AppDelegate.h"
#include "ShowContent.h"
#include "Support/AtomicFile.h"
#include "Support/JSON.h"
#include "Support/UserDefaults.h"
#include "Workspace/WorkspaceStateStorage.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using K = AgentPane::Kind;
using S = AgentPane::Status;

// Ended, or a zombie that only waits for whoever adopted it to reap it.
bool processGone(int32_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class PaneProcessBondTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        UserDefaults::standard().remove(WorkspaceStateStorage::defaultsKey);
        ::setenv("SHELL", "/bin/sh", 1);
        ASSERT_TRUE(PTYDaemonSupervisor::shared().ensureRunning());
    }
    void TearDown() override {
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        LocalDaemonTest::TearDown();
    }
    static void spawn(const std::string& paneID, const std::string& script = "echo ready; exec sleep 300") {
        PTYSpawnParams params;
        params.paneID = paneID;
        params.executable = "/bin/sh";
        params.args = {"-c", script};
        params.env = {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
        params.initialRows = 24;
        params.initialCols = 80;
        ASSERT_TRUE(PTYDaemonSupervisor::shared().client()->call<PTYDaemonMethod::spawn>(params));
    }
    // The pane's process as the daemon and the system know it: its pid while it runs.
    static std::optional<int32_t> livePID(const std::string& paneID) {
        auto pane = daemonPane(paneID);
        if (!pane || !pane->running || pane->pid <= 0) return std::nullopt;
        return pane->pid;
    }
    void open(const WorkspaceState& restored) {
        window = std::make_unique<WindowModel>(theme, restored, true, false);
        view = testing::showContent(*window, {1100, 640});
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
    }
    static std::string cli(const QStringList& args) { return testing::commandLine(args); }
    // One tool call through the MCP server over stdio: the reply's text.
    static std::string mcpTool(const std::string& tool, const Json& arguments) {
        QProcess p;
        p.start(QString::fromStdString((testing::binDir() / "kestrune-mcp").string()), {});
        if (!p.waitForStarted(10000)) return "(not started)";
        std::string session =
            encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                            {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()},
                                        {"clientInfo", {{"name", "bond"}, {"version", "1"}}}}}}) + "\n" +
            encodeJSON(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}) + "\n" +
            encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                            {"params", {{"name", tool}, {"arguments", arguments}}}}) + "\n";
        p.write(session.data(), qint64(session.size()));
        p.closeWriteChannel();
        if (!pumpUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) return "(no answer)";
        std::stringstream lines(p.readAllStandardOutput().toStdString());
        for (std::string line; std::getline(lines, line);)
            if (auto j = parseJSON(line); j && j->value("id", Json()) == 2) return j->dump();
        return "(no reply)";
    }

    void close() {
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
    }
    std::string screenOf(const std::string& id) const {
        TerminalHost* h = window->hosts().existingHost(QString::fromStdString(id));
        return h ? h->readScreen(40) : "(no host)";
    }
    // The title and message of the ended-process card in one pane's view, once it shows one.
    std::pair<std::string, std::string> cardOf(const std::string& id) const {
        std::function<QQuickItem*(QQuickItem*)> paneView = [&](QQuickItem* at) -> QQuickItem* {
            if (!at || !at->isVisible()) return nullptr;
            if (at->objectName() == "AgentPaneView") {
                auto* c = at->property("controller").value<QObject*>();
                if (c && c->property("paneID").toString().toStdString() == id) return at;
            }
            for (QQuickItem* child : at->childItems())
                if (QQuickItem* hit = paneView(child)) return hit;
            return nullptr;
        };
        QQuickItem* pane = paneView(view->contentItem());
        if (!pane) return {};
        auto text = [&](const char* name) {
            QQuickItem* item = testing::findVisibleItem(pane, name);
            return item ? item->property("text").toString().toStdString() : std::string();
        };
        return {text("ExitedTerminalTitle"), text("ExitedTerminalMessage")};
    }
    // The status the pane's header badge shows.
    std::string headerOf(const std::string& id) const {
        std::function<QQuickItem*(QQuickItem*)> paneView = [&](QQuickItem* at) -> QQuickItem* {
            if (!at || !at->isVisible()) return nullptr;
            if (at->objectName() == "AgentPaneView") {
                auto* c = at->property("controller").value<QObject*>();
                if (c && c->property("paneID").toString().toStdString() == id) return at;
            }
            for (QQuickItem* child : at->childItems())
                if (QQuickItem* hit = paneView(child)) return hit;
            return nullptr;
        };
        QQuickItem* badge = testing::findItem(paneView(view->contentItem()), "StatusBadge");
        return badge ? badge->property("status").toString().toStdString() : "(not shown)";
    }
    QString shown(const char* name) const {
        QQuickItem* item = testing::findVisibleItem(view->contentItem(), name);
        return item ? item->property("text").toString() : QString();
    }
    // The statuses `kestrune list --json` gives, by pane id.
    static std::map<std::string, std::string> listed() {
        std::map<std::string, std::string> out;
        auto json = parseJSON(cli({"list", "--json"}));
        if (!json) return out;
        for (const auto& s : (*json)["workspaces"])
            for (const auto& t : s["tabs"])
                for (const auto& p : t["panes"]) out[p["id"]] = p.value("status", "");
        return out;
    }
    // What the workspace row counts.
    QString countLabel() const {
        QQuickItem* row = testing::findVisibleItem(view->contentItem(), "SpaceRow");
        QQuickItem* count = row ? testing::findItem(row, "SpaceRowCount") : nullptr;
        return count && count->isVisible() ? count->property("text").toString() : QString();
    }

    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
};

// After a restart the panes of tabs and workspaces not opened since have no host; closing them
// by the command line or the MCP tools ends their processes, and leaves the others running.
TEST_F(PaneProcessBondTest, ClosingAPaneOrTabNotShownSinceTheStartEndsItsProcess) {
    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("bond").string());
    const std::string shownSpace = s.selectedSpaceID;
    const std::string shown = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Shown"));
    const std::string firstTab = s.selectedSpace()->selectedTabID;
    s.addTab("Later");
    const std::string laterAgent = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("LaterAgent"));
    const std::string laterShell = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("LaterShell"));
    s.addTab("Gone");
    const std::string goneA = s.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::string("GoneA"));
    const std::string goneB = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("GoneB"));
    s.selectTab(firstTab);
    s.addWorkspace(testing::makeTempDir("bond-hidden").string());
    const std::string hidden = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Hidden"));
    s.addTab("Spare");
    const std::string spare = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Spare"));
    s.selectedSpaceID = shownSpace;
    const std::vector<std::string> all{shown, laterAgent, laterShell, goneA, goneB, hidden, spare};
    for (const auto& id : all) spawn(id);
    std::map<std::string, int32_t> pids;
    for (const auto& id : all) {
        ASSERT_TRUE(livePID(id)) << id;
        pids[id] = *livePID(id);
    }
    // Restored from the daemon, as the store prepares a saved state at launch.
    open(s.preparedForRestore(std::set<std::string>(all.begin(), all.end()), {}));
    for (const auto& id : all) {
        if (id == shown) continue;
        ASSERT_EQ(window->hosts().existingHost(QString::fromStdString(id)), nullptr) << id;
    }

    struct Case {
        const char* how;
        std::function<std::string()> close;
        std::string answer;
        std::vector<std::string> ended;
    } cases[] = {
        {"cli close-pane", [] { return cli({"close-pane", "LaterAgent"}); }, "closed", {laterAgent}},
        {"mcp close pane", [&] { return mcpTool("kestrune_close_pane", {{"paneID", hidden}}); }, "\"isError\":false", {hidden}},
        {"cli close-tab", [] { return cli({"close-tab", "Gone"}); }, "closed", {goneA, goneB}},
        {"mcp close tab", [] { return mcpTool("kestrune_close_tab", {{"tab", "Later"}}); }, "\"isError\":false", {laterShell}},
    };
    std::set<std::string> ended;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string answer = c.close();
        EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
        for (const auto& id : c.ended) {
            ended.insert(id);
            EXPECT_EQ(window->state().findPane(id), nullptr) << id;
            // Gone from the daemon, and its process from the system.
            EXPECT_TRUE(pumpUntil([&] { return !daemonPane(id); }, std::chrono::seconds(20))) << id;
            EXPECT_TRUE(pumpUntil([&] { return ::kill(pids[id], 0) != 0 && errno == ESRCH; }, std::chrono::seconds(20))) << id;
        }
        // Nothing else ended with it.
        for (const auto& id : all) {
            if (ended.count(id)) continue;
            EXPECT_EQ(livePID(id), pids[id]) << id;
        }
    }
    EXPECT_EQ(window->state().selectedSpaceID, shownSpace);
}

// "Quit and Stop All Agents" returns once the daemon and every process in it have gone, also one
// that holds on past its terminate signal; the start right after shows each pane stopped with its
// kept screen, reads it stopped, and counts no agent.
TEST_F(PaneProcessBondTest, QuitAndStopAllEndsEverythingAndTheNextStartShowsEachPaneStopped) {
    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("bond-quit").string());
    const std::string stubborn = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Stubborn"));
    const std::string plain = s.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::string("Plain"));
    const std::string laterTab = s.addTab("Later");
    const std::string later = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Later"));
    s.selectTab(s.selectedSpace()->tabs.front().id);
    const std::string shownSpace = s.selectedSpaceID;
    // And one in a workspace not shown at all.
    s.addWorkspace(testing::makeTempDir("bond-away").string());
    const std::string awaySpace = s.selectedSpaceID;
    const std::string away = s.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::string("Away"));
    s.selectedSpaceID = shownSpace;
    // It ignores the terminate signal: the daemon kills it when its wait is over.
    spawn(stubborn, "trap '' TERM HUP; echo stubborn-$((6*7)); exec sleep 300");
    spawn(plain, "echo plain-$((5*5)); exec sleep 300");
    spawn(later);
    spawn(away);
    std::map<std::string, int32_t> pids;
    for (const auto& id : {stubborn, plain, later, away}) pids[id] = livePID(id).value_or(0);
    open(s.preparedForRestore({stubborn, plain, later, away},
                              {{stubborn, S::done}, {plain, S::running}, {later, S::done}, {away, S::done}}));
    ASSERT_TRUE(pumpUntil([&] {
        return screenOf(stubborn).find("stubborn-42") != std::string::npos && screenOf(plain).find("plain-25") != std::string::npos;
    }, std::chrono::seconds(30))) << screenOf(stubborn) << "\n" << screenOf(plain);
    WorkspaceState saved = window->state();

    AppDelegate delegate;
    delegate.windowModel = [this] { return window.get(); };
    bool stopped = false;
    delegate.stopAllAgentsAndDaemon = [&stopped] {
        PTYDaemonSupervisor::shared().stopAllAndShutdown();
        // Right as it returns: nothing of the daemon is left for a start to find.
        EXPECT_FALSE(PTYDaemonSupervisor::shared().client()->hello());
        stopped = true;
    };
    delegate.quitAndStopAllAgents();
    ASSERT_TRUE(pumpUntil([&] { return stopped; }, std::chrono::seconds(30)));
    for (const auto& [id, pid] : pids) EXPECT_TRUE(processGone(pid)) << id;
    close();

    // What their hooks wrote as they went, read by the next start: words of programs no longer
    // there, which change nothing.
    AgentStatusCenter::shared().stop();
    for (const auto& [id, word] : {std::pair{stubborn, "running"}, std::pair{later, "done"}, std::pair{away, "blocked"}})
        testing::writeFile(AgentStatusCenter::shared().statusDirectory / id,
                           std::string(word) + " " + AgentStatusCenter::shared().statusToken(id));

    // The next start, at once.
    auto panes = WorkspaceStore::daemonPanes(10);
    EXPECT_TRUE(panes.live.empty());
    saved.selectTab(saved.selectedSpace()->tabs.front().id);
    open(saved.preparedForRestore(panes.live, {{stubborn, S::done}, {plain, S::running}, {later, S::done}, {away, S::done}},
                                  panes.exitCodes));
    for (const auto& [id, line] : {std::pair{stubborn, "stubborn-42"}, std::pair{plain, "plain-25"}}) {
        SCOPED_TRACE(id);
        TerminalHost* h = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (h = window->hosts().existingHost(QString::fromStdString(id))) && h->stoppedWithApp(); },
                              std::chrono::seconds(30)));
        EXPECT_EQ(h->status().kind, TerminalHost::Status::Kind::exited);
        EXPECT_NE(screenOf(id).find(line), std::string::npos) << screenOf(id);
    }
    EXPECT_TRUE(pumpUntil([&] { return shown("ExitedTerminalTitle").endsWith("was stopped when Kestrune quit"); }))
        << shown("ExitedTerminalTitle").toStdString();
    // Each pane's card, the tab not shown at the quit too, says the one cause in the same words.
    const std::string why = "Quit and Stop All Agents ended it; above is what it showed last.";
    for (const auto& [id, name] : {std::pair{stubborn, "claude"}, std::pair{plain, "codex"}}) {
        std::pair<std::string, std::string> card;
        EXPECT_TRUE(pumpUntil([&] { return !(card = cardOf(id)).first.empty(); })) << name;
        EXPECT_EQ(card.first, std::string(name) + " was stopped when Kestrune quit");
        EXPECT_EQ(card.second, why) << name;
    }
    // Read as stopped by the command line, the tab not shown too, and counted nowhere; at rest in
    // the window, so no tab, row or roster calls for them.
    ASSERT_TRUE(pumpUntil([&] { return !std::filesystem::exists(AgentStatusCenter::shared().statusDirectory / later); }))
        << "the hooks' words were not read";
    for (const auto& id : {stubborn, plain, later, away}) {
        EXPECT_EQ(cli({"status", QString::fromStdString(id)}), "stopped") << id;
        EXPECT_EQ(window->state().findPane(id)->status, S::idle) << id;
        EXPECT_EQ(window->state().findPane(id)->process.life, AgentPane::Process::Life::stopped) << id;
        EXPECT_FALSE(testing::findItem(view->rootObject(), QString::fromStdString("AttentionRosterRow:" + id))) << id;
    }
    // Shown stopped: the tab not shown's pill, and the header of each pane shown.
    EXPECT_EQ(testing::findItem(view->rootObject(), QString::fromStdString("TabPill_" + laterTab))->property("status").toString(), "stopped");
    for (const auto& id : {stubborn, plain}) EXPECT_EQ(headerOf(id), "stopped") << id;
    auto mcpWait = mcpTool("kestrune_wait_idle", {{"paneIDs", {later, away}}, {"timeoutSeconds", 60}});
    EXPECT_NE(mcpWait.find("stopped"), std::string::npos) << mcpWait;
    auto statuses = listed();
    for (const auto& id : {stubborn, plain, later, away}) EXPECT_EQ(statuses[id], "stopped") << id;
    EXPECT_TRUE(pumpUntil([&] { return countLabel().isEmpty(); })) << countLabel().toStdString();
    testing::click(view.get(), testing::findVisibleItem(view->contentItem(), QString::fromStdString("TabPill_" + laterTab)));
    std::pair<std::string, std::string> card;
    EXPECT_TRUE(pumpUntil([&] { return !(card = cardOf(later)).first.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(card.first, "claude was stopped when Kestrune quit");
    EXPECT_EQ(card.second, "Quit and Stop All Agents ended it; what it showed then was not kept.");
    testing::click(view.get(), testing::findVisibleItem(view->contentItem(), QString::fromStdString("WorkspaceRow:" + awaySpace)));
    card = {};
    EXPECT_TRUE(pumpUntil([&] { return !(card = cardOf(away)).first.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(card.first, "codex was stopped when Kestrune quit");
    EXPECT_EQ(card.second.rfind("Quit and Stop All Agents ended it", 0), 0u) << card.second;
}

// Quit and Stop All Agents keeps the screen of each shown pane that runs, and a pane not shown
// since the start as stopped with the screen its last run kept of it (megabytes of it here), on
// the pools: while the writes are held there the window answers and the daemon is not stopped
// yet; the quit goes on once they are written, and the next start shows each screen whole. A
// write that never ends holds the quit only for its bound, and the log says so.
TEST_F(PaneProcessBondTest, QuitAndStopAllKeepsPanesNotShownOffTheGUIThreadAndWaitsForThem) {
    Json rows = Json::array();
    for (int i = 0; i < 1000; ++i) rows.push_back("row-" + std::to_string(i) + "-" + std::string(1990, 'x'));
    const std::string planted =
        Json{{"version", 1}, {"exitCode", nullptr}, {"rows", 24}, {"cols", 80}, {"lines", rows}, {"running", true}}.dump();
    ASSERT_GT(planted.size(), size_t(2000000));
    // The shown pane's scroll-back: more rows than are kept, numbered so a gap shows.
    const std::string printsRows = "i=1; while [ $i -le 1500 ]; do echo shown-$i-tail; i=$((i+1)); done; echo ready; exec sleep 300";
    const auto keptWhole = [](const EndedScreenStore::Kept& kept) {
        auto last = std::find(kept.lines.begin(), kept.lines.end(), "shown-1500-tail");
        if (last == kept.lines.end() || last - kept.lines.begin() < 900) return false;
        for (int k = 0; k < 900; ++k)
            if (*(last - k) != "shown-" + std::to_string(1500 - k) + "-tail") return false;
        return true;
    };
    for (const bool bounded : {false, true}) {
        SCOPED_TRACE(bounded ? "writes that do not end in time" : "writes that end");
        WorkspaceState s;
        s.addWorkspace(testing::makeTempDir("bond-keep").string());
        const std::string shownPane = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Shown"));
        s.addTab("Later");
        const std::string later = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Later"));
        s.selectTab(s.selectedSpace()->tabs.front().id);
        spawn(shownPane, printsRows);
        spawn(later);
        auto file = *EndedScreenStore::fileOf(EndedScreenStore::defaultFolder(), later);
        files::createDirectories(file.parent_path(), 0700);
        testing::writeFile(file, planted);
        open(s.preparedForRestore({shownPane, later}, {}));
        ASSERT_TRUE(pumpUntil([&] { return screenOf(shownPane).find("shown-1500-tail\nready") != std::string::npos; },
                              std::chrono::seconds(30)))
            << screenOf(shownPane);
        ASSERT_EQ(window->hosts().existingHost(QString::fromStdString(later)), nullptr);

        const QThread* gui = QThread::currentThread();
        std::mutex mutex;
        std::condition_variable wake;
        std::set<std::string> released;
        std::map<std::string, std::vector<bool>> onGUIThread;
        EndedScreenStore::keepWatcher() = [&](const std::string& id) {
            std::unique_lock lock(mutex);
            if (id != later && id != shownPane) return;
            onGUIThread[id].push_back(QThread::currentThread() == gui);
            wake.notify_all();
            // Bounded only so that a write on the GUI thread fails the test instead of hanging it.
            wake.wait_for(lock, std::chrono::seconds(20), [&] { return released.count(id) > 0; });
        };
        struct Unwatch {
            ~Unwatch() { EndedScreenStore::keepWatcher() = nullptr; }
        } unwatch;
        const auto bothHeld = [&] {
            std::lock_guard lock(mutex);
            return onGUIThread.count(later) && onGUIThread.count(shownPane);
        };
        auto release = [&](std::initializer_list<std::string> ids) {
            {
                std::lock_guard lock(mutex);
                released.insert(ids.begin(), ids.end());
            }
            wake.notify_all();
        };
        // Whether the shown pane's screen was written when the daemon was stopped.
        const auto shownKept = [&] {
            auto kept = EndedScreenStore::load(EndedScreenStore::defaultFolder(), shownPane);
            return kept && kept->stoppedWithApp && !kept->whileRunning && keptWhole(*kept);
        };
        std::optional<bool> shownKeptAtStop;
        std::mutex logMutex;
        std::string logged;
        log::setSink([&](const std::string& line) {
            std::lock_guard lock(logMutex);
            logged += line + "\n";
        });
        struct Unsink {
            ~Unsink() { log::setSink(nullptr); }
        } unsink;
        AppDelegate delegate;
        delegate.windowModel = [this] { return window.get(); };
        if (bounded) delegate.keptWait = std::chrono::milliseconds(200);
        std::atomic<bool> stopped = false;
        delegate.stopAllAgentsAndDaemon = [&] {
            // The writes not done by now are given up on; they are let go only once the daemon goes.
            if (bounded) {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, std::chrono::seconds(20), [&] { return onGUIThread.size() == 2; });
                lock.unlock();
                release({later, shownPane});
            } else {
                shownKeptAtStop = shownKept();
            }
            PTYDaemonSupervisor::shared().stopAllAndShutdown();
            stopped = true;
        };
        delegate.quitAndStopAllAgents();
        ASSERT_TRUE(pumpUntil(bothHeld, std::chrono::seconds(30)));
        if (!bounded) {
            // Held on the pools: the GUI loop answers, and the quit waits for the writes.
            bool answered = false;
            QMetaObject::invokeMethod(qApp, [&] { answered = true; }, Qt::QueuedConnection);
            EXPECT_TRUE(pumpUntil([&] { return answered; }));
            EXPECT_FALSE(stopped.load()) << "the daemon was stopped before the panes were kept";
            EXPECT_TRUE(livePID(later)) << "its process was ended before it was kept";
            EXPECT_TRUE(livePID(shownPane)) << "the shown pane's process was ended before its screen was kept";
            // The pane not shown written first: the quit still waits for the shown one's screen.
            release({later});
            EXPECT_TRUE(pumpUntil([&] {
                auto kept = EndedScreenStore::load(EndedScreenStore::defaultFolder(), later);
                return kept && kept->stoppedWithApp;
            }, std::chrono::seconds(30)));
            release({shownPane});
        }
        ASSERT_TRUE(pumpUntil([&] { return bool(stopped); }, std::chrono::seconds(30)));
        if (!bounded) {
            EXPECT_EQ(shownKeptAtStop, true) << "the daemon was stopped before the shown pane's screen was kept";
        }
        {
            std::lock_guard lock(logMutex);
            EXPECT_EQ(logged.find("the screens of the running panes were not all kept within 200 ms") != std::string::npos, bounded)
                << logged;
            EXPECT_EQ(logged.find("were not all kept as stopped within 200 ms") != std::string::npos, bounded) << logged;
        }
        // Written whole once they were let go: stopped, with the screen each showed or last kept.
        ASSERT_TRUE(HostRequestQueue::requestPool().waitForDone(30000));
        auto kept = EndedScreenStore::load(EndedScreenStore::defaultFolder(), later);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->stoppedWithApp);
        EXPECT_FALSE(kept->whileRunning);
        ASSERT_EQ(kept->lines.size(), size_t(1000));
        EXPECT_EQ(kept->lines.back().substr(0, 8), "row-999-");
        std::optional<EndedScreenStore::Kept> keptShown;
        EXPECT_TRUE(pumpUntil([&] {
            keptShown = EndedScreenStore::load(EndedScreenStore::defaultFolder(), shownPane);
            return keptShown && keptShown->stoppedWithApp && !keptShown->whileRunning && keptWhole(*keptShown);
        }, std::chrono::seconds(30))) << (keptShown ? keptShown->lines.size() : 0) << " rows kept";
        // The pane hears its process end as the daemon goes, and keeps its screen again with it.
        TerminalHost* shownHost = window->hosts().existingHost(QString::fromStdString(shownPane));
        ASSERT_TRUE(pumpUntil([&] { return !shownHost->status().isRunning(); }, std::chrono::seconds(30)));
        {
            std::lock_guard lock(mutex);
            // The shown pane's screen is written again as its process ends: off the GUI thread too.
            EXPECT_EQ(onGUIThread[later], std::vector<bool>{false});
            EXPECT_FALSE(onGUIThread[shownPane].empty());
            EXPECT_EQ(std::count(onGUIThread[shownPane].begin(), onGUIThread[shownPane].end(), true), 0);
        }
        close();
        ASSERT_TRUE(PTYDaemonSupervisor::shared().ensureRunning());

        // The next start shows the shown pane as it was, stopped by the quit.
        open(s.preparedForRestore({}, {}));
        std::pair<std::string, std::string> card;
        EXPECT_TRUE(pumpUntil([&] { return !(card = cardOf(shownPane)).first.empty(); }, std::chrono::seconds(30)));
        EXPECT_EQ(card.second, "Quit and Stop All Agents ended it; above is what it showed last.");
        EXPECT_TRUE(pumpUntil([&] { return screenOf(shownPane).find("shown-1499-tail\nshown-1500-tail\nready") != std::string::npos; },
                              std::chrono::seconds(30)))
            << screenOf(shownPane);
        close();
    }
}

// A pane that the daemon still listed at the start but whose process is gone when it is adopted
// (it was ending): it shows what was kept of it and its card, not a blank "done" pane that takes
// keys, reads stopped and is not counted.
TEST_F(PaneProcessBondTest, APaneListedLiveButGoneWhenAdoptedShowsItsKeptScreen) {
    // The daemon answers without the pane, or has gone too (no stream can be opened at all).
    for (bool daemonGone : {false, true}) {
        SCOPED_TRACE(daemonGone ? "daemon gone" : "pane gone");
        if (daemonGone) testing::stopDaemon(PTYDaemonSupervisor::shared());
        WorkspaceState s;
        s.addWorkspace(testing::makeTempDir("bond-gone").string());
        const std::string agent = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Coder"));
        EndedScreenStore::keep(EndedScreenStore::defaultFolder(), agent, {143, true, {"$ claude", "kept-42"}, 24, 80});
        open(s.preparedForRestore({agent}, {{agent, S::done}}));
        TerminalHost* h = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (h = window->hosts().existingHost(QString::fromStdString(agent))) != nullptr; }));
        ASSERT_TRUE(pumpUntil([&] { return h->status().kind == TerminalHost::Status::Kind::exited; }, std::chrono::seconds(20)))
            << h->status().describe();
        EXPECT_TRUE(pumpUntil([&] { return shown("ExitedTerminalTitle").endsWith("was stopped when Kestrune quit"); }))
            << shown("ExitedTerminalTitle").toStdString();
        EXPECT_NE(screenOf(agent).find("kept-42"), std::string::npos) << screenOf(agent);
        EXPECT_NE(window->state().findPane(agent)->status, S::done);
        // Keys typed into it start nothing and make it no busier.
        h->terminalView()->forceActiveFocus();
        for (char c : std::string("hello")) QTest::keyClick(view.get(), c);
        QTest::keyClick(view.get(), Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_NE(window->state().findPane(agent)->status, S::running);
        EXPECT_FALSE(h->status().isRunning());
        EXPECT_EQ(cli({"status", "Coder"}), "stopped");
        EXPECT_TRUE(countLabel().isEmpty()) << countLabel().toStdString();
        // The kept screen is still the one to show at the next start.
        auto kept = EndedScreenStore::load(EndedScreenStore::defaultFolder(), agent);
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->stoppedWithApp);
        EXPECT_NE(std::find(kept->lines.begin(), kept->lines.end(), "kept-42"), kept->lines.end());
        close();
    }
}

// The daemon dies under the window: its panes, shown or not, read stopped in the command line's
// status and list, as the window says their terminals stopped, and no agent is counted.
TEST_F(PaneProcessBondTest, PanesLostWithTheirDaemonReadStopped) {
    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("bond-lost").string());
    const std::string shownAgent = s.addAgentPane(K::claude, false, std::nullopt, std::nullopt, std::string("Lost"));
    s.addTab("Later");
    const std::string hidden = s.addAgentPane(K::codex, false, std::nullopt, std::nullopt, std::string("Hidden"));
    s.selectTab(s.selectedSpace()->tabs.front().id);
    spawn(shownAgent);
    spawn(hidden);
    open(s.preparedForRestore({shownAgent, hidden}, {{shownAgent, S::done}, {hidden, S::running}}));
    ASSERT_TRUE(pumpUntil([&] { return screenOf(shownAgent).find("ready") != std::string::npos; }, std::chrono::seconds(30)));
    EXPECT_TRUE(pumpUntil([&] { return countLabel() == "2 agents"; })) << countLabel().toStdString();
    EXPECT_EQ(cli({"status", "Hidden"}), "running");
    auto hello = PTYDaemonSupervisor::shared().client()->hello();
    ASSERT_TRUE(hello);
    ASSERT_TRUE(pumpUntil([&] { return DaemonWatch::shared().watchedPID() == hello->daemonPID; }));

    ASSERT_EQ(::kill(hello->daemonPID, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return shown("ExitedTerminalTitle").endsWith("has stopped"); }, std::chrono::seconds(20)))
        << shown("ExitedTerminalTitle").toStdString();
    for (const auto& id : {shownAgent, hidden}) EXPECT_EQ(cli({"status", QString::fromStdString(id)}), "stopped") << id;
    auto statuses = listed();
    for (const auto& id : {shownAgent, hidden}) EXPECT_EQ(statuses[id], "stopped") << id;
    EXPECT_TRUE(pumpUntil([&] { return countLabel().isEmpty(); })) << countLabel().toStdString();
}

}  // namespace
}  // namespace kestrune
