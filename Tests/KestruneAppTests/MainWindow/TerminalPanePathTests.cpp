// A bash user's terminal pane, through the real daemon, reaches this build's programs and the
// agent shims although the user's login files assign PATH anew, and keeps the user's own entries;
// an agent pane reaches this build's programs and the user's own agent, never a shim.
#include <gtest/gtest.h>

#include <QQuickView>
#include <QTest>
#include <cstdlib>

#include "../Panes/PanesTestSupport.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/PaneHostStore.h"
#include "Panes/PaneTerminalView.h"
#include "Panes/TerminalHost.h"
#include "Agents/AgentStatusArtifacts.h"
#include "Shell/MCPBootstrap.h"
#include "ShowContent.h"
#include "Support/LoginShell.h"
#include "Support/Paths.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
namespace fs = std::filesystem;

class TerminalPanePathTest : public testing::LocalDaemonTest {
protected:
    // The view goes before the window whose content it shows, and both before the daemon's own
    // teardown. The profile is removed so that a later bash login in this home does not read it.
    void TearDown() override {
        view.reset();
        window.reset();
        LocalDaemonTest::TearDown();
        fs::remove(paths::home() / ".bash_profile");
    }
    fs::path home = paths::home();
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
};

TEST_F(TerminalPanePathTest, ABashPaneFindsThisBuildsProgramsBehindAProfileThatSetsPATH) {
    // Only bash reads .bash_profile, so under another login shell the test would prove nothing.
    // Checked before any file is written.
    if (fs::path(loginshell::userShell()).filename() != "bash") GTEST_SKIP() << "this user's shell is not bash";
    // As Debian's /etc/profile does, the profile assigns PATH anew; the user's own folder is in it.
    testing::writeFile(home / ".bash_profile", "PATH=\"$HOME/mine:/usr/bin:/bin\"\nexport PATH\nPS1='$ '\n");
    // Made executable, since command -v passes over a file on PATH that cannot be run.
    testing::writeFile(home / "mine/mine-tool", "#!/bin/sh\n", true);
    const fs::path folder = AgentStatusCenter::shared().commandShimDirectory;
    // The programs are linked into the folder where the claude shim is expected, so this one PATH
    // entry has to answer for three of the four names typed below.
    MCPBootstrap::linkInto(testing::binDir(), folder);

    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("pane-path").string());
    const std::string paneID = s.addAgentPane(AgentPane::Kind::terminal, true, std::nullopt, std::nullopt, std::string("Shell"));
    window = std::make_unique<WindowModel>(theme, s, true, false);
    // Wide, so that a long path fits on one row: the checks below look for it unbroken.
    view = testing::showContent(*window, {1600, 700}, true);
    window->content()->configureOnAppear();
    // Looked up anew at each call, as there is no host until the pane has started.
    auto host = [&] { return window->hosts().existingHost(QString::fromStdString(paneID)); };
    // The profile sets its prompt after PATH, so the "$" tells that PATH has been assigned anew
    // and the shell is ready for typing.
    ASSERT_TRUE(pumpUntil([&] { return host() && screenShows(*host(), "$"); }, std::chrono::seconds(60)))
        << (host() ? host()->readScreen(30) : "(no host)");
    // The keys are sent to the view, which hands them to the item that has focus.
    host()->terminalView()->forceActiveFocus();
    for (QChar c : QString("command -v kestrune kestrune-mcp claude mine-tool")) QTest::keyClick(view.get(), c.toLatin1());
    QTest::keyClick(view.get(), Qt::Key_Return);

    // A path must fill a whole line. Without the closing newline, "kestrune" would also be found
    // in the line for "kestrune-mcp".
    for (const fs::path& program : {folder / "kestrune", folder / "kestrune-mcp", folder / "claude", home / "mine/mine-tool"})
        EXPECT_TRUE(pumpUntil([&] { return screenShows(*host(), "\n" + program.string() + "\n"); }, std::chrono::seconds(40)))
            << program << ":\n" << host()->readScreen(30);
}

// Nothing is typed here: the user's own claude, started by the pane, prints what it finds on the
// PATH it was given.
TEST_F(TerminalPanePathTest, AnAgentPaneFindsThisBuildsProgramsAndTheUsersOwnAgent) {
    if (fs::path(loginshell::userShell()).filename() != "bash") GTEST_SKIP() << "this user's shell is not bash";
    testing::writeFile(home / ".bash_profile", "PATH=\"$HOME/mine:/usr/bin:/bin\"\nexport PATH\nPS1='$ '\n");
    // The user's claude: says where the programs are, then waits as an agent at its prompt.
    testing::writeFile(home / "mine/claude", "#!/bin/sh\nfor p in kestrune kestrune-mcp claude; do command -v \"$p\"; done\necho agent-ready\nexec cat\n", true);
    const fs::path programs = AgentStatusArtifacts::programDirectory(AgentStatusCenter::shared().rootDirectory());
    MCPBootstrap::linkInto(testing::binDir(), programs);
    // The same programs are linked into the shim folder too, so the printed path tells which
    // folder was found first. A shim folder ahead on PATH would show here.
    MCPBootstrap::linkInto(testing::binDir(), AgentStatusCenter::shared().commandShimDirectory);

    WorkspaceState s;
    s.addWorkspace(testing::makeTempDir("agent-path").string());
    const std::string paneID = s.addAgentPane(AgentPane::Kind::claude, true, std::nullopt, std::nullopt, std::string("Agent"));
    window = std::make_unique<WindowModel>(theme, s, true, false);
    view = testing::showContent(*window, {1600, 700}, true);
    window->content()->configureOnAppear();
    auto host = [&] { return window->hosts().existingHost(QString::fromStdString(paneID)); };
    // The script prints this line after the three paths, so they are on the screen by then and the
    // checks below need not wait.
    ASSERT_TRUE(pumpUntil([&] { return host() && screenShows(*host(), "agent-ready"); }, std::chrono::seconds(60)))
        << (host() ? host()->readScreen(30) : "(no host)");
    // The claude expected is the one in the user's folder. A path in the shim folder would mean
    // the agent had been given the shim.
    for (const fs::path& program : {programs / "kestrune", programs / "kestrune-mcp", home / "mine/claude"})
        EXPECT_TRUE(screenShows(*host(), program.string() + "\n")) << program << ":\n" << host()->readScreen(30);
}

}  // namespace
}  // namespace kestrune
