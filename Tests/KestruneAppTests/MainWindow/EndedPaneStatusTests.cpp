// A pane whose program has ended is at rest: a late report that it works or asks (a hook's word
// still on its way, a screen read before the end) changes nothing, and the command line says how
// the program ended. Through the real daemon, a shell that exits with a code.
#include <gtest/gtest.h>

#include <QProcess>
#include <QQuickView>
#include <cstdlib>

#include "../Panes/PanesTestSupport.h"
#include "Automation/AppActions.h"
#include "Automation/AutomationServer.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/PaneHostStore.h"
#include "Panes/TerminalHost.h"
#include "ShowContent.h"
#include "Support/JSON.h"
#include "Support/Paths.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using S = AgentPane::Status;

class EndedPaneStatusTest : public testing::LocalDaemonTest {
protected:
    void SetUp() override {
        LocalDaemonTest::SetUp();
        testing::writeFile(paths::home() / ".bashrc", "PS1='$ '\n");
        ::setenv("SHELL", "/bin/bash", 1);
    }
    void TearDown() override {
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        LocalDaemonTest::TearDown();
    }
    TerminalHost* host() const { return window->hosts().existingHost(QString::fromStdString(paneID)); }
    S status() const { return window->state().findPane(paneID)->status; }
    std::string cli(const QStringList& args) {
        QProcess p;
        p.start(QString::fromStdString((testing::binDir() / "kestrune-cli").string()), args);
        if (!pumpUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) return "(no answer)";
        std::string out = p.readAllStandardOutput().toStdString();
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Writes `word` as the pane's status file and waits until the centre has handed it on.
    bool report(const std::string& word) {
        const int before = reports;
        testing::writeFile(AgentStatusCenter::shared().statusDirectory / paneID,
                           word + " " + AgentStatusCenter::shared().statusToken(paneID));
        return pumpUntil([&] { return reports > before; }, std::chrono::seconds(30));
    }

    std::filesystem::path folder = testing::makeTempDir("ended");
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
    std::string paneID;
    int reports = 0;
};

TEST_F(EndedPaneStatusTest, AnEndedProgramNeverReadsRunningOrBlocked) {
    WorkspaceState s;
    s.addWorkspace(folder.string());
    paneID = s.addAgentPane(AgentPane::Kind::terminal, false, std::nullopt, std::nullopt, std::string("Shell"));
    window = std::make_unique<WindowModel>(theme, s, true, false);
    QObject::connect(&AgentStatusCenter::shared(), &AgentStatusCenter::statusReported, window.get(), [this](const QString& pane, const QString&) {
        if (pane.toStdString() == paneID) ++reports;
    });
    view = testing::showContent(*window, {1400, 800});
    window->content()->configureOnAppear();
    AppActions::shared().bind(*window);
    AutomationServer::shared().start();
    ASSERT_TRUE(pumpUntil([&] { return host() && host()->status().isRunning(); }, std::chrono::seconds(30)));

    // At work when its program dies.
    ASSERT_TRUE(report("running"));
    EXPECT_EQ(status(), S::running);
    host()->sendText("exit 3", true);
    ASSERT_TRUE(pumpUntil([&] { return host()->status() == TerminalHost::Status::exited(3); }, std::chrono::seconds(30)))
        << host()->readScreen(10);
    ASSERT_TRUE(pumpUntil([&] { return status() == S::idle; }));

    for (const char* late : {"running", "blocked"}) {
        ASSERT_TRUE(report(late)) << late;
        EXPECT_EQ(status(), S::idle) << late;
    }
    EXPECT_EQ(window->state().blockedPaneCount(), 0);
    // The command line says the program ended, with its status, as its process list does.
    EXPECT_EQ(cli({"status", QString::fromStdString(paneID)}), "exited");
    EXPECT_EQ(cli({"status", "Shell"}), "exited");
    auto json = parseJSON(cli({"status", "Shell", "--json"}));
    ASSERT_TRUE(json);
    EXPECT_EQ(json->value("exitCode", -1), 3) << json->dump();
    EXPECT_NE(cli({"ps"}).find("exited(3)"), std::string::npos) << cli({"ps"});
}

}  // namespace
}  // namespace kestrune
