// A pane and its process in the daemon stay one thing after a restart: what the command line
// or the MCP server closes ends in the daemon, also a pane whose view was never shown since the
// start (it has no host in the window).
#include <gtest/gtest.h>

#include <QProcess>
#include <QQuickView>
#include <csignal>
#include <sstream>

#include "../Panes/PanesTestSupport.h"
#include "CommandLineRun.h"
#include "Automation/AppActions.h"
#include "Automation/AutomationServer.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "Panes/PaneHostStore.h"
#include "ShowContent.h"
#include "Support/JSON.h"
#include "Support/UserDefaults.h"
#include "Workspace/WorkspaceStateStorage.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using K = AgentPane::Kind;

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

}  // namespace
}  // namespace kestrune
