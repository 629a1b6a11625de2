// A remote workspace added through the window's sheet, with the real codex and a shell already
// running on that host in another workspace: adding it asks the host which panes run, and that
// changes nothing they read.
#include "RemotePaneViewTest.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using testing::RemotePaneViewTest;
using S = AgentPane::Status;

class RemoteWorkspaceAddedTest : public RemotePaneViewTest {
protected:
    // The sheet as the user fills it in: the path typed into its field, then Return.
    void addThroughTheSheet(const std::string& path) {
        const int answers = reattachAnswers;
        window->setProperty("showRemoteWorkspaceSheet", true);
        QQuickItem* field = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            field = testing::findVisibleItem(view->contentItem(), "AddRemotePath");
            return field && field->hasActiveFocus();
        }));
        for (char c : path) QTest::keyClick(view.get(), c);
        QTest::keyClick(view.get(), Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] { return !window->property("showRemoteWorkspaceSheet").toBool(); }));
        EXPECT_EQ(window->state().selectedSpaceID, "remote:" + host.id + ":" + path);
        // The host told which of its panes run.
        ASSERT_TRUE(pumpUntil([&] { return reattachAnswers > answers; }, std::chrono::seconds(60)));
    }
    bool heardRunning(const std::string& id) const {
        auto it = applied.find(id);
        return it != applied.end() && std::find(it->second.begin(), it->second.end(), "running") != it->second.end();
    }

    int reattachAnswers = 0;
    std::map<std::string, std::vector<std::string>> applied;
};

// Idle at its first prompt (no word told yet), then blocked at its approval menu: the codex reads
// that after each workspace is added, everywhere a user looks; the shell beside it stays at rest.
// A pane launched since the host last answered is not taken for one whose process has gone.
TEST_F(RemoteWorkspaceAddedTest, TheHostsAgentsKeepWhatTheyReadWhenAWorkspaceIsAdded) {
    KESTRUNE_REQUIRE_AGENT(testing::RealAgent::codex);
    testing::LoopbackModelService service;
    host = server->host("radded");
    ASSERT_NO_FATAL_FAILURE(install());
    const std::string folder = "/root/project";
    seedRemoteCodex(service, folder);
    WorkspaceState state = saved(AgentPane::Kind::codex, folder);
    const std::string codexID = paneID;
    const std::string shellID = state.addAgentPane(AgentPane::Kind::terminal, true, std::nullopt, std::nullopt, std::string("Shell"));
    QObject::connect(&RemoteWorkspaces::shared(), &RemoteWorkspaces::reattachAnswered, [&](const QString& id) {
        if (id.toStdString() == host.id) ++reattachAnswers;
    });
    ASSERT_NO_FATAL_FAILURE(openState(state));
    QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                     [&](const QString& pane, const QString&, const QString& to) { applied[pane.toStdString()].push_back(to.toStdString()); });
    AppActions::shared().bind(*window);
    AutomationServer::shared().start();
    ASSERT_TRUE(pumpUntil([&] { return reattachAnswers > 0; }, std::chrono::seconds(60))) << "the window's own reattach";
    ASSERT_TRUE(pumpUntil([&] { return shows("? for shortcuts"); }, std::chrono::seconds(120))) << screen();
    TerminalHost* shell = window->hosts().existingHost(QString::fromStdString(shellID));
    ASSERT_TRUE(shell && pumpUntil([&] { return shell->status().isRunning(); }, std::chrono::seconds(60)));
    // Taken to be at work while the host said only that it runs, then idle by its screen.
    ASSERT_TRUE(pumpUntil([&] { return statusOf(codexID) == S::idle; }, std::chrono::seconds(60))) << wireName(statusOf(codexID));
    ASSERT_EQ(statusOf(shellID), S::idle);
    applied.clear();

    ASSERT_NO_FATAL_FAILURE(addThroughTheSheet("/root/other"));
    // The host was asked again; what its panes read is the window's own.
    EXPECT_EQ(statusOf(codexID), S::idle) << wireName(statusOf(codexID));
    EXPECT_EQ(statusOf(shellID), S::idle) << wireName(statusOf(shellID));
    EXPECT_FALSE(heardRunning(codexID));
    EXPECT_FALSE(heardRunning(shellID));
    EXPECT_EQ(testing::commandLine({"status", "Remote codex"}), "idle");
    EXPECT_EQ(testing::commandLine({"status", "Shell"}), "idle");

    // At its approval menu, told by its hook: blocked, listed, and so after the next one is added.
    const std::string codexSpace = state.selectedSpaceID;
    window->change([&](WorkspaceState& s) {
        s.selectedSpaceID = codexSpace;
        s.selectAgentPane(codexID);
    });
    ASSERT_TRUE(pumpUntil([&] { return paneHost() && testing::findVisibleItem(view->contentItem(), "PaneHeaderRow"); }));
    ASSERT_NO_FATAL_FAILURE(submitToCodex(service, "please APPROVE"));
    ASSERT_TRUE(pumpUntil([&] { return shows("Would you like to run the following command?"); }, std::chrono::seconds(60)))
        << screen();
    ASSERT_TRUE(pumpUntil([&] { return statusOf(codexID) == S::blocked; }, std::chrono::seconds(30))) << wireName(statusOf(codexID));
    applied.clear();
    ASSERT_NO_FATAL_FAILURE(addThroughTheSheet("/root/third"));
    EXPECT_EQ(statusOf(codexID), S::blocked) << wireName(statusOf(codexID));
    EXPECT_TRUE(applied[codexID].empty()) << applied[codexID].front();
    EXPECT_EQ(testing::commandLine({"status", "Remote codex"}), "blocked");
    EXPECT_TRUE(pumpUntil([&] { return rosterStatus(codexID) == "blocked"; })) << "the waiting codex is listed";
    EXPECT_EQ(statusOf(shellID), S::idle) << wireName(statusOf(shellID));
    EXPECT_FALSE(std::filesystem::exists(server->home() / "project" / "approved-1")) << "nothing answered it";

    // Launched into the workspace while its process is not on the host yet (here in a tab not
    // shown, so it never starts): the next add finds it not running there and leaves it at work.
    // Once the host has answered with it absent, the one after that finds it gone.
    std::string launchingID;
    window->change([&](WorkspaceState& s) {
        WorkspaceSpace* space = s.space(codexSpace);
        const std::string shownTab = space->selectedTabID;
        const std::string later = s.addTab("Later", codexSpace);
        WorkspaceState::ProfilePaneOptions options;
        options.spaceID = codexSpace;
        options.tabID = later;
        options.name = std::string("Launching codex");
        launchingID = s.addAgentPane(defaultLaunchProfile(AgentPane::Kind::codex), options);
        s.updateAgentPaneStatus(launchingID, S::running);
        s.space(codexSpace)->selectedTabID = shownTab;
    });
    ASSERT_FALSE(launchingID.empty());
    ASSERT_FALSE(window->hosts().existingHost(QString::fromStdString(launchingID))) << "it was started";
    ASSERT_NO_FATAL_FAILURE(addThroughTheSheet("/root/fourth"));
    EXPECT_EQ(statusOf(launchingID), S::running) << wireName(statusOf(launchingID));
    ASSERT_NO_FATAL_FAILURE(addThroughTheSheet("/root/fifth"));
    EXPECT_EQ(statusOf(launchingID), S::idle) << wireName(statusOf(launchingID));
    EXPECT_EQ(statusOf(codexID), S::blocked) << wireName(statusOf(codexID));
}

}  // namespace
}  // namespace kestrune
