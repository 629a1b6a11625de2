// The real claude and codex leaving their panes: after `/exit` or Ctrl+C twice the pane reads at
// rest wherever it shows, in a shown tab and in one that is not, with no finished turn or
// attention row left; a word its hooks still had on the way changes nothing. A shell that ran
// claude drops claude's done once claude has gone.
#include <nlohmann/json.hpp>

#include "RealAgentPaneTest.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using S = AgentPane::Status;
using Turn = testing::LoopbackModelService::Turn;

template <class Program>
class RealAgentEndTest : public Program {
protected:
    // The status a script reads: `kestrune status <pane> --json`.
    std::string jsonStatus(const std::string& pane) {
        QProcess cli;
        cli.start(QString::fromStdString((testing::binDir() / "kestrune-cli").string()),
                  {"status", QString::fromStdString(pane), "--json"});
        if (!pumpUntil([&] { return cli.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) return "(no answer)";
        auto j = nlohmann::json::parse(cli.readAllStandardOutput().toStdString(), nullptr, false);
        return j.is_object() && j.contains("status") && j["status"].is_string() ? j["status"].template get<std::string>()
                                                                                 : "(not json)";
    }
    std::string tabStatus(const std::string& tabID) const {
        QQuickItem* pill = testing::findItem(this->view->rootObject(), QString::fromStdString("TabPill_" + tabID));
        return pill ? pill->property("status").toString().toStdString() : "(no pill)";
    }
    bool exited() const { return this->host() && this->host()->status().kind == TerminalHost::Status::Kind::exited; }
    // A QUICK turn to its end, the user looking at the shell (its row seen when `listed`).
    void finishATurn(bool listed = true) {
        ASSERT_TRUE(this->waitForReady());
        this->submit("QUICK first");
        this->lookAway();
        ASSERT_TRUE(this->waitForTurn(Turn::quick));
        ASSERT_TRUE(this->waitForStatus(S::done));
        if (listed) {
            ASSERT_TRUE(pumpUntil([&] { return this->rosterStatus() == "done"; }));
        }
    }
    // At rest, as a stopped program reads, wherever the pane shows; its tab's pill too. Scripts
    // read that it exited.
    void expectEnded(const std::string& tabID, bool shown) {
        EXPECT_TRUE(pumpUntil([&] { return this->status() == S::idle; })) << wireName(this->status());
        // The answer scripts get off the GUI thread follows the model's change a moment later.
        std::string told;
        EXPECT_TRUE(pumpUntil([&] { return (told = jsonStatus(this->paneID)) == "exited"; }, std::chrono::seconds(30))) << told;
        if (shown) {
            EXPECT_TRUE(pumpUntil([&] { return this->headerStatus() == "idle"; })) << this->headerStatus();
        }
        EXPECT_FALSE(this->rosterStatus()) << "an attention row: " << *this->rosterStatus();
        // The shell beside it in the same tab is idle: the pill shows no agent at work or done.
        EXPECT_NE(tabStatus(tabID), "done");
        EXPECT_NE(tabStatus(tabID), "running");
        // What its hooks still had on the way.
        for (const char* late : {"done", "running", "blocked"}) {
            const int before = this->reports;
            testing::writeFile(AgentStatusCenter::shared().statusDirectory / this->paneID,
                               std::string(late) + " " + AgentStatusCenter::shared().statusToken(this->paneID));
            ASSERT_TRUE(pumpUntil([&] { return this->reports > before; }, std::chrono::seconds(30)));
            EXPECT_EQ(this->status(), S::idle) << late;
        }
    }
    std::string firstTab() const { return this->window->state().spaces.at(0).tabs.at(0).id; }
};

using RealClaudeEndTest = RealAgentEndTest<testing::RealClaudePaneTest>;
using RealCodexEndTest = RealAgentEndTest<testing::RealCodexPaneTest>;

// `/exit` typed in claude's pane, then the same sent to it by a script while its tab is not shown.
TEST_F(RealClaudeEndTest, ExitLeavesThePaneAtRestShownOrNot) {
    this->start();
    ASSERT_NO_FATAL_FAILURE(finishATurn());
    this->focusAgent();
    ASSERT_TRUE(testing::typeAsUser(*this->view, [this] { return this->screen(); }, this->agent_, "/exit"));
    QTest::keyClick(this->view.get(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return exited(); }, std::chrono::seconds(60))) << this->screen();
    EXPECT_TRUE(this->shows("claude --resume")) << this->screen();
    // Scripts are answered off the GUI thread, from a state published a moment after the model's.
    std::string said;
    EXPECT_TRUE(pumpUntil([&] { return (said = this->cliStatus()) == "exited"; }, std::chrono::seconds(30))) << said;
    ASSERT_NO_FATAL_FAILURE(expectEnded(firstTab(), true));

    // A second claude in a tab of its own, which the user leaves for the first tab.
    const std::string first = this->paneID;
    std::string tab;
    this->window->change([&](WorkspaceState& s) {
        tab = s.addTab("second");
        WorkspaceState::ProfilePaneOptions options;
        options.autoStart = true;
        options.name = std::string("claude-two");
        this->paneID = s.addAgentPane(defaultLaunchProfile(AgentPane::Kind::claude), options);
    });
    ASSERT_NO_FATAL_FAILURE(finishATurn(false));
    QQuickItem* pill = testing::findItem(this->view->rootObject(), QString::fromStdString("TabPill_" + firstTab()));
    ASSERT_TRUE(pill);
    testing::click(this->view.get(), pill);
    ASSERT_TRUE(pumpUntil([&] { return this->window->state().selectedTab()->id == firstTab(); }));
    QProcess send;
    send.start(QString::fromStdString((testing::binDir() / "kestrune-cli").string()),
               {"send", QString::fromStdString(this->paneID), "/exit", "--submit"});
    ASSERT_TRUE(pumpUntil([&] { return send.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
    ASSERT_TRUE(pumpUntil([&] { return exited(); }, std::chrono::seconds(60))) << this->screen();
    ASSERT_NO_FATAL_FAILURE(expectEnded(tab, false));
    this->paneID = first;
    EXPECT_EQ(this->status(), S::idle);
}

// Ctrl+C twice: codex says how to go on with the session and leaves.
TEST_F(RealCodexEndTest, CtrlCTwiceLeavesThePaneAtRest) {
    this->start();
    ASSERT_NO_FATAL_FAILURE(finishATurn());
    this->focusAgent();
    for (int presses = 0; presses < 4 && !exited(); ++presses) {
        QTest::keyClick(this->view.get(), Qt::Key_C, Qt::ControlModifier);
        pumpUntil([&] { return exited(); }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(pumpUntil([&] { return exited(); }, std::chrono::seconds(60))) << this->screen();
    EXPECT_TRUE(this->shows("codex resume")) << this->screen();
    ASSERT_NO_FATAL_FAILURE(expectEnded(firstTab(), true));
}

// claude started from a shell pane, its turn done, then `/exit`: the shell is at rest.
TEST_F(RealClaudeEndTest, AShellDropsItsAgentsDoneOnceTheAgentHasGone) {
    this->start();
    ASSERT_TRUE(this->waitForReady());
    const std::string agentPane = this->paneID;
    this->paneID = this->shellID;
    this->window->change([&](WorkspaceState& s) { s.selectAgentPane(this->shellID); });
    ASSERT_TRUE(this->host());
    this->host()->terminalView()->forceActiveFocus();
    ASSERT_TRUE(pumpUntil([&] { return this->shows("$") || this->shows("#"); }, std::chrono::seconds(30))) << this->screen();
    this->type("claude");
    QTest::keyClick(this->view.get(), Qt::Key_Return);
    ASSERT_TRUE(this->waitForReady());
    ASSERT_TRUE(pumpUntil([&] { return ScreenStatusInference::shared().recognizedPanes().count(this->shellID) > 0; },
                          std::chrono::seconds(60)));
    const size_t before = this->service.countOf(Turn::quick);
    ASSERT_TRUE(testing::typeAsUser(*this->view, [this] { return this->screen(); }, this->agent_, "QUICK from the shell"));
    testing::pressReturn(*this->view, this->agent_, this->service, this->service.requestCount());
    ASSERT_TRUE(this->waitForTurn(Turn::quick, before + 1));
    ASSERT_TRUE(this->waitForStatus(S::done));
    ASSERT_TRUE(testing::typeAsUser(*this->view, [this] { return this->screen(); }, this->agent_, "/exit"));
    QTest::keyClick(this->view.get(), Qt::Key_Return);
    ASSERT_TRUE(this->waitForScreen("claude --resume"));
    ASSERT_TRUE(this->waitForStatus(S::idle));
    EXPECT_FALSE(exited()) << "the shell goes on";
    EXPECT_EQ(jsonStatus(this->shellID), "idle");
    EXPECT_TRUE(pumpUntil([&] { return tabStatus(firstTab()) != "done"; })) << tabStatus(firstTab());
    this->paneID = agentPane;
}

}  // namespace
}  // namespace kestrune
