// An orchestrator started from the window's Orchestrate sheet gets the servers its prompt names:
// kestrune-mcp always, the memory server when one answers; the sheet says what is missing.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTest>

#include "../AgentPanes/AgentPanesTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "MainWindow/WindowModel.h"
#include "MainWindow/WindowSheetsController.h"
#include "Memory/MemoryServerConfig.h"
#include "Panes/SessionRegistry.h"
#include "Platform/AppCommands.h"
#include "Shell/KestruneApp.h"
#include "Support/JSON.h"
#include "Support/UserDefaults.h"
#include "TopBar/LaunchPaletteController.h"
#include "TopBar/LaunchPaletteOverlayController.h"
#include "WorkflowEngine/OrchestrateSheet.h"
#include "Workspace/AutomationMCP.h"

namespace kestrune {
namespace {

using testing::findVisibleItem;
using testing::pumpUntil;

// Each test drives a real main window. SetUp() fixes the surroundings, open() makes the window,
// openSheet() types a goal, and startedOrchestratorArguments() clicks Start and returns what the
// agent was launched with. The helpers use view and window without a null check, so open() has to
// come first.
class OrchestratorToolsTest : public testing::AgentPaneTest {
protected:
    void SetUp() override {
        AgentPaneTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        UserDefaults::standard().remove("workspace-state");
        project = testing::makeTempDir("orch-project");
        AutomationMCP::setSearchFolders({testing::binDir()});
        // Reachability is cached for the whole process. Without the reset, an answer from an
        // earlier test would decide whether this one sees a memory server.
        MemoryServerConfig::resetReachabilityCache();
    }
    void TearDown() override {
        // view is still null when a test ends before open() got a window.
        if (view) view->close();
        AutomationMCP::setSearchFolders({});
        // One test writes this file at the default place; left there, it would make later tests
        // look for a server that is gone. Removing a file that does not exist is no error.
        std::filesystem::remove(MemoryServerConfig::defaultURL());
        MemoryServerConfig::resetReachabilityCache();
        AgentPaneTest::TearDown();
    }

    // ASSERT macros only compile in a function returning void, so this helper returns nothing,
    // while the helpers that return a value use EXPECT and leave early.
    void open() {
        WorkspaceState state;
        state.addWorkspace(project.string());
        KestruneApp::installMenu();
        KestruneApp::openMainWindow(std::move(state), true);
        view = KestruneApp::window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        window = view->findChild<WindowModel*>();
        ASSERT_NE(window, nullptr);
    }

    // What the palette's Orchestrate row does; then the goal typed into the sheet by hand.
    QQuickItem* openSheet(const std::string& goal) {
        window->setProperty("showOrchestrateSheet", true);
        QQuickItem* editor = nullptr;
        // The predicate also stores what it finds, so editor holds the item of the last poll and
        // stays null after a timeout.
        EXPECT_TRUE(pumpUntil([&] { return (editor = findVisibleItem(view->contentItem(), "OrchestrateGoalEditor")); }));
        if (!editor) return nullptr;
        QTest::qWait(300);  // the sheet's opening transition
        // The keys below are sent to the window, not to the editor, so the editor needs the focus
        // first.
        testing::click(*view, editor);
        for (char c : goal) QTest::keyClick(view, c);
        auto* sheets = view->findChild<WindowSheetsController*>();
        EXPECT_TRUE(sheets && sheets->orchestrateSheet());
        if (sheets && sheets->orchestrateSheet()) {
            // The typed text reaches the sheet's goal through the event loop. Going on before it
            // matches could start an orchestrator with only part of the goal.
            EXPECT_TRUE(pumpUntil([&] { return sheets->orchestrateSheet()->goal == goal; })) << sheets->orchestrateSheet()->goal;
        }
        return findVisibleItem(view->contentItem(), "OrchestrateSheet");
    }

    // A missing notice gives a null QString, which compares equal to "", so a test for "" accepts
    // both no notice and an empty one.
    QString missingText() {
        auto* notice = findVisibleItem(view->contentItem(), "OrchestrateMissingTools");
        return notice ? notice->property("text").toString() : QString();
    }

    // The orchestrator pane the Start click placed, once its agent has logged its arguments.
    std::vector<std::string> startedOrchestratorArguments() {
        auto* start = findVisibleItem(view->contentItem(), "OrchestrateStartButton");
        EXPECT_TRUE(start && start->isEnabled());
        if (!start) return {};
        testing::click(*view, start);
        // A reference to the member, so the ID found here is still there for a test that looks up
        // the session afterwards.
        std::string& paneID = orchestratorID;
        EXPECT_TRUE(pumpUntil([&] {
            for (const auto& t : window->state().selectedSpace()->tabs)
                for (const auto& p : t.panes)
                    if (p.isOrchestrator) paneID = p.id;
            // The pane can be in the state before its process has run, so its ID alone is not
            // enough; the file named after the ID shows that the agent was really launched.
            return !paneID.empty() && std::filesystem::exists(agentLog / ("args-" + paneID));
        }, std::chrono::seconds(30)));
        std::vector<std::string> args;
        std::ifstream in(agentLog / ("args-" + paneID));
        // The log is split at line breaks, so an argument of several lines, such as a prompt,
        // becomes several entries here.
        for (std::string line; std::getline(in, line);) args.push_back(line);
        return args;
    }

    // Returns the text of the file the argument names, not its path. The 13 is the length of
    // "--mcp-config=", so "--mcp-config=/tmp/a.json" reads /tmp/a.json. Without such an argument
    // the result is empty.
    static std::string mcpDocument(const std::vector<std::string>& args) {
        for (const auto& a : args)
            if (a.rfind("--mcp-config=", 0) == 0) return testing::readFile(a.substr(13));
        return "";
    }
    // Looks for the text anywhere inside an entry, so a tool name in the middle of a prompt line
    // counts.
    static bool mentions(const std::vector<std::string>& args, const std::string& text) {
        for (const auto& a : args)
            if (a.find(text) != std::string::npos) return true;
        return false;
    }

    std::filesystem::path project;
    // Empty until startedOrchestratorArguments() has seen the pane.
    std::string orchestratorID;
    WindowModel* window = nullptr;
    QQuickWindow* view = nullptr;
};

TEST_F(OrchestratorToolsTest, TheOrchestratorGetsKestruneMCPAndNoMemoryToolsWithoutAServer) {
    open();
    ASSERT_TRUE(openSheet("ship the parser"));
    EXPECT_TRUE(missingText().contains("No memory server is running")) << missingText().toStdString();
    auto args = startedOrchestratorArguments();
    std::string document = mcpDocument(args);
    auto parsed = parseJSON(document);
    ASSERT_TRUE(parsed && parsed->is_object()) << document;
    const Json& servers = (*parsed)["mcpServers"];
    ASSERT_TRUE(servers.contains("kestrune")) << document;
    EXPECT_EQ(servers["kestrune"]["command"], (testing::binDir() / "kestrune-mcp").string());
    // Server list and prompt have to agree: no memory entry in the document, and below no memory
    // tool in the arguments.
    EXPECT_FALSE(servers.contains("memory"));
    EXPECT_TRUE(mentions(args, "kestrune_launch"));
    EXPECT_FALSE(mentions(args, "memory_store")) << "the prompt names memory tools nobody serves";
    EXPECT_FALSE(mentions(args, "memory_bootstrap"));
}

// The roster names the user's profiles beside the keys to launch; the protocol prompt is the
// orchestrator's task, not the user's, so the palette does not offer it again.
TEST_F(OrchestratorToolsTest, TheRosterNamesProfilesAndThePromptIsNoRecentTask) {
    open();
    ASSERT_TRUE(openSheet("ship the parser"));
    auto args = startedOrchestratorArguments();
    EXPECT_TRUE(mentions(args, "- opencode \u2014 profile `orch-opencode-`"));
    EXPECT_TRUE(mentions(args, "- claude \u2014 profile `orch-claude-`"));
    // A roster line that began with a profile ID would offer the profile as the key to launch. The
    // ID may only follow the key, as in the two lines above.
    EXPECT_FALSE(mentions(args, "- orch-"));

    bool recorded = false;
    for (const auto& record : SessionRegistry::shared().recentSessions(project.string(), 20)) {
        if (record.id == orchestratorID) recorded = true;
        // The title is optional, and the message that dereferences it is only built when the check
        // fails, which is when there is a title.
        EXPECT_FALSE(record.title) << *record.title;
    }
    EXPECT_TRUE(recorded) << "the orchestrator's launch is still recorded, for resuming";

    Q_EMIT AppCommands::shared().newTask();
    LaunchPaletteController* palette = nullptr;
    // Overlay, controller and palette are looked up anew at each poll, because any of them may not
    // exist yet. The visible card is the last condition.
    ASSERT_TRUE(pumpUntil([&] {
        auto* overlay = findVisibleItem(view->contentItem(), "LaunchPaletteOverlay");
        auto* controller = overlay ? overlay->property("controller").value<LaunchPaletteOverlayController*>() : nullptr;
        palette = controller ? controller->palette() : nullptr;
        return palette && findVisibleItem(view->contentItem(), "LaunchPaletteCard");
    }));
    // Joining the titles makes a failed check print the ones that should not be there.
    EXPECT_EQ(palette->recentTitles().join(" | ").toStdString(), "");
}

TEST_F(OrchestratorToolsTest, WithAMemoryServerTheOrchestratorGetsBothServers) {
    // A bare listener on a free port. Nothing here reads or answers a request, so an open port has
    // to be enough for the sheet to count the server as running.
    QTcpServer memory;
    ASSERT_TRUE(memory.listen(QHostAddress::LocalHost));
    // The port is known only after listen(), and the file has to be in place before the sheet
    // looks for a server.
    testing::writeFile(MemoryServerConfig::defaultURL(),
                       encodeJSON(Json{{"port", memory.serverPort()}, {"token", "token-0123456789abcdef"}, {"dbPath", "/tmp/m.db"}}));
    open();
    ASSERT_TRUE(openSheet("ship the cache"));
    EXPECT_EQ(missingText(), "");
    auto args = startedOrchestratorArguments();
    std::string document = mcpDocument(args);
    EXPECT_NE(document.find("\"kestrune\""), std::string::npos) << document;
    // The memory server is reached through the local bridge, which reads its configuration.
    auto servers = parseJSON(document);
    ASSERT_TRUE(servers && servers->contains("mcpServers")) << document;
    EXPECT_EQ((*servers)["mcpServers"]["memory"].value("args", Json::array()),
              Json::array({"--memory", MemoryServerConfig::defaultURL().string()})) << document;
    // The launch document may name the configuration file but not repeat its token; the bridge
    // gets the token by reading that file.
    EXPECT_EQ(document.find("token-0123456789abcdef"), std::string::npos) << document;
    EXPECT_TRUE(mentions(args, "memory_store"));
    EXPECT_FALSE(mentions(args, "token-0123456789abcdef")) << "the token stays off the command line";
}

TEST_F(OrchestratorToolsTest, WithoutKestruneMCPTheSheetSaysSoAndDoesNotStart) {
    // Replaces the folder set in SetUp() with an empty one, before the window exists. TearDown()
    // clears it again.
    AutomationMCP::setSearchFolders({testing::makeTempDir("no-mcp-here")});
    open();
    ASSERT_TRUE(openSheet("ship the parser"));
    EXPECT_TRUE(missingText().contains("kestrune-mcp was not found")) << missingText().toStdString();
    auto* start = findVisibleItem(view->contentItem(), "OrchestrateStartButton");
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->isEnabled());
    // Mouse and keyboard are both tried, since a disabled button alone does not show that Return
    // is ignored too.
    testing::click(*view, start);
    QTest::keyClick(view, Qt::Key_Return);
    // There is no event to wait for when nothing should happen, so a wrongly accepted start gets a
    // fixed time to place its pane.
    QTest::qWait(200);
    for (const auto& t : window->state().selectedSpace()->tabs)
        for (const auto& p : t.panes) EXPECT_FALSE(p.isOrchestrator);
}

}  // namespace
}  // namespace kestrune
