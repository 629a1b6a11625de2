// Panes whose views were never shown since the start (a saved tab not opened again) live on in
// the daemon: the command line reads, types into and asks about them, their hooks reach the
// status and the attention roster, and an assistant mention reads their screen. The agent is the
// real claude, first on a bash user's PATH, talking to the tests' model service.
#include <gtest/gtest.h>

#include <QJSValue>
#include <QProcess>
#include <QQuickView>
#include <cstdlib>

#include "../Panes/PanesTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "Agents/AgentStatusArtifacts.h"
#include "Automation/AppActions.h"
#include "Automation/AutomationServer.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "LoopbackModelService.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/PaneHostStore.h"
#include "Panes/TerminalHost.h"
#include "Shell/SidebarBinding.h"
#include "ShowContent.h"
#include "RealAgentPaneTest.h"
#include "RealAgents.h"
#include "Sidebar/SidebarWindow.h"
#include "Support/AppPaths.h"
#include "Support/Paths.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using K = AgentPane::Kind;
using S = AgentPane::Status;

class UnshownPaneTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_AGENT(testing::RealAgent::claude);
        testing::realAgents::seedHome(paths::home(), service, {folder});
        testing::realAgents::useOffline(service);
        LocalDaemonTest::SetUp();
        testing::writeFile(paths::home() / ".bashrc", "");
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        testing::realAgents::putOnPath();
        ::setenv("SHELL", "/bin/bash", 1);
        started = true;
    }
    void TearDown() override {
        if (!started) return;
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        LocalDaemonTest::TearDown();
        testing::realAgents::stopLeftovers(paths::home());
        testing::setLoginPATH(savedPath);
    }

    void open(const WorkspaceState& s) {
        window = std::make_unique<WindowModel>(theme, s, true, false);
        // As the app does before its window's panes start: claude is given the hook settings.
        ASSERT_TRUE(AgentStatusArtifacts::provision(AppPaths::instanceRoot(), AgentVerbosity::quiet()));
        view = testing::showContent(*window, {1400, 800});
        window->content()->configureOnAppear();
    }
    std::string screenOf(const std::string& id) const {
        TerminalHost* h = window->hosts().existingHost(QString::fromStdString(id));
        return h ? h->readScreen(30) : "(no host)";
    }
    // `kestrune ARGS…` over the automation socket: its output, trailing newlines cut.
    std::string cli(const QStringList& args) {
        QProcess p;
        p.start(QString::fromStdString((testing::binDir() / "kestrune-cli").string()), args);
        if (!pumpUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) return "(no answer)";
        std::string out = p.readAllStandardOutput().toStdString() + p.readAllStandardError().toStdString();
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::optional<std::string> rosterStatus(const std::string& id) const {
        QQuickItem* row = testing::findItem(view->rootObject(), QString::fromStdString("AttentionRosterRow:" + id));
        if (!row) return std::nullopt;
        QVariant value = row->property("row");
        if (value.metaType() == QMetaType::fromType<QJSValue>()) value = value.value<QJSValue>().toVariant();
        return value.toMap().value("status").toString().toStdString();
    }

    testing::LoopbackModelService service;
    std::filesystem::path folder = testing::makeTempDir("unshown");
    bool started = false;
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
    std::string savedPath;
};

TEST_F(UnshownPaneTest, ASavedTabNotOpenedSinceTheStartIsReachedAsIfShown) {
    WorkspaceState s;
    s.addWorkspace(folder.string());
    s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Shell"));
    const std::string firstTab = s.selectedSpace()->selectedTabID;
    s.addTab("Later");
    WorkspaceState::ProfilePaneOptions options;
    options.autoStart = true;
    options.name = "claude";
    const std::string agent = s.addAgentPane(defaultLaunchProfile(K::claude), options);
    const std::string shell = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Hidden"));

    // An earlier run showed the tab and started both; quitting leaves them to the daemon.
    open(s);
    ASSERT_TRUE(pumpUntil([&] { return screenOf(agent).find("? for shortcuts") != std::string::npos; },
                          std::chrono::seconds(40)))
        << screenOf(agent);
    // The shell's prompt, whatever it reads.
    ASSERT_TRUE(pumpUntil([&] {
        TerminalHost* h = window->hosts().existingHost(QString::fromStdString(shell));
        return h && h->readScreen(30).find_first_not_of(" \n") != std::string::npos;
    }, std::chrono::seconds(40)));
    WorkspaceState saved = window->state();
    view.reset();
    window.reset();
    for (const auto& id : {agent, shell}) ASSERT_TRUE(daemonPane(id) && daemonPane(id)->running) << id;

    // This run opens on the first tab.
    saved.selectTab(firstTab);
    open(saved.preparedForRestore({agent, shell}, {{agent, S::idle}}));
    bindSidebarWindow();
    AppActions::shared().bind(*window);
    AutomationServer::shared().start();
    ASSERT_EQ(window->hosts().existingHost(QString::fromStdString(agent)), nullptr);
    ASSERT_EQ(window->hosts().existingHost(QString::fromStdString(shell)), nullptr);

    // An assistant mention reads the agent's screen.
    auto access = SidebarWindowAccess::of(window.get());
    ASSERT_TRUE(access && access->readScreen);
    EXPECT_TRUE(pumpUntil([&] {
        auto screen = access->readScreen(agent, 40);
        return screen && screen->find("? for shortcuts") != std::string::npos;
    }));

    // The command line reads the shell, types into it and asks how it is.
    EXPECT_NE(cli({"read-screen", "Hidden"}).find_first_not_of(" \n"), std::string::npos);
    EXPECT_EQ(cli({"send", "Hidden", "echo out-$((6*7))", "--submit"}), "sent");
    EXPECT_TRUE(pumpUntil([&] { return cli({"read-screen", "Hidden"}).find("out-42") != std::string::npos; }))
        << screenOf(shell);
    EXPECT_EQ(cli({"status", "Hidden"}), "idle");

    // A turn typed into the agent: its hooks make it blocked, in the roster too.
    EXPECT_EQ(cli({"send", "claude", "please APPROVE", "--submit"}), "sent");
    ASSERT_TRUE(pumpUntil([&] { return window->state().findPane(agent)->status == S::blocked; }, std::chrono::seconds(60)))
        << screenOf(agent);
    EXPECT_EQ(cli({"status", "claude"}), "blocked");
    EXPECT_TRUE(pumpUntil([&] { return rosterStatus(agent) == "blocked"; })) << rosterStatus(agent).value_or("(no row)");

    // Answered from the command line once its question shows (the hook runs before it is
    // drawn): the turn ends.
    EXPECT_TRUE(pumpUntil([&] { return cli({"read-screen", "claude"}).find("Do you want to proceed?") != std::string::npos; },
                          std::chrono::seconds(60)))
        << screenOf(agent);
    EXPECT_TRUE(testing::answerClaudeMenu([&] { EXPECT_EQ(cli({"send", "claude", "1"}), "sent"); },
                                          [&] { return cli({"read-screen", "claude"}); }));
    EXPECT_TRUE(pumpUntil([&] { return window->state().findPane(agent)->status == S::done; }, std::chrono::seconds(60)))
        << screenOf(agent);
    EXPECT_TRUE(pumpUntil([&] { return rosterStatus(agent) == "done"; })) << rosterStatus(agent).value_or("(no row)");
    // None of it brought their tab to the front.
    EXPECT_EQ(window->state().selectedTab()->id, firstTab);
}

}  // namespace
}  // namespace kestrune
