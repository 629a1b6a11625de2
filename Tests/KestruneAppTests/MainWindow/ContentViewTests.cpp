#include <gtest/gtest.h>

#include <cstdlib>

#include "../Panes/PanesTestSupport.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentView.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/PaneHostStore.h"
#include "Shell/AppDelegate.h"
#include "Shell/KestruneApp.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

class ContentViewTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        ::setenv("SHELL", "/bin/sh", 1);
        UserDefaults::standard().remove("workspace-state");
    }
    ThemeModel model{ThemeModel::Values{}, false};
};

TEST_F(ContentViewTest, AnEmptyTabGetsAShellThatSurvivesTheWindow) {
    std::string paneID;
    {
        ContentView view(model, WorkspaceState::preview(), true, true);
        ASSERT_EQ(view.shownPaneIDs().size(), 1u);
        paneID = view.shownPaneIDs()[0];
        auto* host = view.hosts().existingHost(QString::fromStdString(paneID));
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(waitForStatus(*host, TerminalHost::Status::running()));
        host->sendText("echo ready-$((40+2))", true);
        ASSERT_TRUE(waitForScreen(*host, "ready-42")) << host->readScreen(20);
        ASSERT_TRUE(WorkspaceStore::hasSavedState(UserDefaults::standard()));
    }
    // The daemon kept the shell; the next window adopts it with its screen.
    ASSERT_TRUE(testing::pumpUntil([&] { return daemonPane(paneID) && daemonPane(paneID)->running; }));
    WorkspaceState saved = WorkspaceStore::load(UserDefaults::standard());
    ContentView again(model, saved, true, true);
    ASSERT_EQ(again.shownPaneIDs(), std::vector<std::string>{paneID});
    auto* host = again.hosts().existingHost(QString::fromStdString(paneID));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(waitForScreen(*host, "ready-42")) << host->readScreen(20);
    EXPECT_TRUE(host->status().isRunning());

    // "Quit and Stop All Agents" takes the daemon and its panes down.
    KestruneApp::delegate().stopAllAgentsAndDaemon();
    EXPECT_FALSE(PTYDaemonSupervisor::shared().client()->hello());
}

TEST_F(ContentViewTest, AWindowThatLaunchesNothingStartsNoProcess) {
    ContentView view(model, WorkspaceState::preview(), false, false);
    EXPECT_TRUE(view.shownPaneIDs().empty());
    EXPECT_EQ(view.hosts().count(), 0u);
    EXPECT_FALSE(WorkspaceStore::hasSavedState(UserDefaults::standard()));
}

}  // namespace
}  // namespace kestrune
