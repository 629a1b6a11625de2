// Statuses of agent programs that behave on a terminal as the real ones do (Tests/Fixtures/Agents/tui,
// first on a bash user's PATH): hooks that run only where the real programs run them, questions
// shown only on screen, interrupts that report nothing. Driven by keys into the pane; what the
// command line, the pane's header and the attention roster show is asserted.
#include <gtest/gtest.h>

#include <QJSValue>
#include <QProcess>
#include <QQuickView>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "../Panes/PanesTestSupport.h"
#include "../Shell/QuickTestItems.h"
#include "Automation/AppActions.h"
#include "Automation/AutomationServer.h"
#include "DesignSystem/ThemeModel.h"
#include "MainWindow/ContentViewController.h"
#include "MainWindow/WindowModel.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/AgentStatusHandler.h"
#include "Panes/PaneHostStore.h"
#include "Panes/ScreenStatusInference.h"
#include "Panes/TerminalHost.h"
#include "Review/MergeGate.h"
#include "ShowContent.h"
#include "Support/Paths.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using K = AgentPane::Kind;
using S = AgentPane::Status;
namespace fs = std::filesystem;

class AgentProgramStatusTest : public testing::LocalDaemonTest {
protected:
    // `idleReminderSeconds`: how long claude's prompt sits idle after a turn before its reminder.
    void start(K kind, int idleReminderSeconds = 600) {
        ::setenv("FAKE_IDLE_PROMPT_S", std::to_string(idleReminderSeconds).c_str(), 1);
        ::setenv("FAKE_AGENT_LOG", agentLog.c_str(), 1);
        LocalDaemonTest::SetUp();
        testing::writeFile(paths::home() / ".bashrc", "");
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        testing::setLoginPATH((testing::fixturesDir() / "Agents" / "tui").string() + ":" + savedPath);
        ::setenv("SHELL", "/bin/bash", 1);

        WorkspaceState s;
        s.addWorkspace(folder.string());
        shellID = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Shell"));
        WorkspaceState::ProfilePaneOptions options;
        options.autoStart = true;
        options.name = std::string(wireName(kind));
        paneID = s.addAgentPane(defaultLaunchProfile(kind), options);
        window = std::make_unique<WindowModel>(theme, s, true, false);
        QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                         [this](const QString& pane, const QString&, const QString& to) {
                             if (pane.toStdString() == paneID) applied.push_back(to.toStdString());
                         });
        QObject::connect(&AgentStatusCenter::shared(), &AgentStatusCenter::statusReported,
                         [this](const QString& pane, const QString&) {
                             if (pane.toStdString() == paneID) ++reports;
                         });
        view = testing::showContent(*window, {1900, 800}, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
    }
    void TearDown() override {
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        LocalDaemonTest::TearDown();
        testing::setLoginPATH(savedPath);
        ::unsetenv("FAKE_IDLE_PROMPT_S");
    }

    S status() const { return window->state().findPane(paneID)->status; }
    TerminalHost* host() const { return window->hosts().existingHost(QString::fromStdString(paneID)); }
    std::string screen() const { return host() ? host()->readScreen(30) : "(no host)"; }
    bool shows(const std::string& text) const { return screen().find(text) != std::string::npos; }
    bool waitForScreen(const std::string& text) {
        if (pumpUntil([&] { return shows(text); }, std::chrono::seconds(40))) return true;
        ADD_FAILURE() << "waiting for \"" << text << "\", screen:\n" << screen();
        return false;
    }
    bool waitForStatus(S wanted) {
        if (pumpUntil([&] { return status() == wanted; }, std::chrono::seconds(60))) return true;
        const bool recognised = ScreenStatusInference::shared().recognizedPanes().count(paneID) > 0;
        ADD_FAILURE() << "status " << wireName(status()) << ", wanted " << wireName(wanted)
                      << (recognised ? "" : " (its program not recognised)") << ", screen:\n" << screen();
        return false;
    }

    // The user clicks into the agent's pane and types; or turns to the shell beside it.
    void focusAgent() {
        window->change([&](WorkspaceState& s) { s.selectAgentPane(paneID); });
        ASSERT_TRUE(host());
        host()->terminalView()->forceActiveFocus();
    }
    void lookAway() { window->change([&](WorkspaceState& s) { s.selectAgentPane(shellID); }); }
    void type(const QString& text) {
        for (QChar c : text) QTest::keyClick(view.get(), c.toLatin1());
    }
    void submit(const QString& text) {
        focusAgent();
        type(text);
        QTest::keyClick(view.get(), Qt::Key_Return);
    }

    // `kestrune status <pane>` over the automation socket.
    std::string cliStatus() {
        QProcess cli;
        cli.start(QString::fromStdString((testing::binDir() / "kestrune-cli").string()),
                  {"status", QString::fromStdString(paneID)});
        if (!pumpUntil([&] { return cli.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) return "(no answer)";
        std::string out = cli.readAllStandardOutput().toStdString();
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // The status badge in the agent pane's header.
    std::string headerStatus() const {
        std::vector<QQuickItem*> views;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == "AgentPaneView") views.push_back(item);
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(view->rootObject());
        for (QQuickItem* pane : views) {
            QObject* controller = pane->property("controller").value<QObject*>();
            if (!controller || controller->property("paneID").toString().toStdString() != paneID) continue;
            if (QQuickItem* badge = testing::findItem(pane, "StatusBadge")) return badge->property("status").toString().toStdString();
        }
        return "(no header)";
    }
    // The pane's row in the attention roster; none when it has none.
    std::optional<std::string> rosterStatus() const {
        QQuickItem* row = testing::findItem(view->rootObject(), QString::fromStdString("AttentionRosterRow:" + paneID));
        if (!row) return std::nullopt;
        QVariant value = row->property("row");
        if (value.metaType() == QMetaType::fromType<QJSValue>()) value = value.value<QJSValue>().toVariant();
        return value.toMap().value("status").toString().toStdString();
    }
    // Every place that shows the pane's status agrees on `wanted`.
    void expectShown(S wanted, bool inRoster) {
        const std::string word(wireName(wanted));
        EXPECT_EQ(cliStatus(), word);
        EXPECT_TRUE(pumpUntil([&] { return headerStatus() == word; })) << headerStatus();
        if (inRoster)
            EXPECT_TRUE(pumpUntil([&] { return rosterStatus() == word; })) << rosterStatus().value_or("(no row)");
        else
            EXPECT_FALSE(rosterStatus()) << *rosterStatus();
    }
    // How many hooks of `event` the agent has run.
    int hooksRun(const std::string& event) const {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(agentLog)) {
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line))
                if (line.find("hook " + event + " rc=") != std::string::npos) ++n;
        }
        return n;
    }
    // Waits for `count` screen readings, however long they take.
    bool waitForReadings(int count) {
        int seen = 0;
        auto c = QObject::connect(&ScreenStatusInference::shared(), &ScreenStatusInference::pollFinished, [&] { ++seen; });
        const bool ok = pumpUntil([&] { return seen >= count; }, std::chrono::seconds(120));
        QObject::disconnect(c);
        return ok;
    }

    fs::path folder = testing::makeTempDir("programs");
    fs::path agentLog = testing::makeTempDir("program-log");
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
    std::string paneID, shellID, savedPath;
    std::vector<std::string> applied;
    int reports = 0;
};

// Claude's question blocks it and holds until answered; its idle reminder after a finished turn
// leaves it done, never waiting for an answer.
TEST_F(AgentProgramStatusTest, ClaudesApprovalHoldsAndItsIdleReminderLeavesItDone) {
    start(K::claude, 3);
    ASSERT_TRUE(waitForScreen("? for shortcuts"));
    submit("quick change the notes");
    EXPECT_EQ(status(), S::running);
    lookAway();
    ASSERT_TRUE(waitForStatus(S::blocked));
    ASSERT_TRUE(waitForScreen("Do you want to make this edit"));
    expectShown(S::blocked, true);
    EXPECT_EQ(window->state().blockedPaneCount(), 1);

    // Answered in the pane: working again, then done.
    focusAgent();
    type("1");
    lookAway();
    ASSERT_TRUE(waitForStatus(S::done));
    const int asked = hooksRun("Notification");
    const int before = reports;
    // The reminder runs the Notification hook once more; it writes nothing and changes nothing.
    ASSERT_TRUE(pumpUntil([&] { return hooksRun("Notification") > asked; }, std::chrono::seconds(60)))
        << "reminders " << hooksRun("Notification") - asked;
    EXPECT_EQ(reports, before);
    ASSERT_TRUE(waitForReadings(2));
    EXPECT_EQ(status(), S::done);
    expectShown(S::done, true);
    EXPECT_EQ(window->state().blockedPaneCount(), 0);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "blocked", "running", "done"}));
}

// An interrupted claude turn runs no hook: its screen ends the turn once the prompt is back, and a
// working spinner never reads as anything but running. A turn that ends in an API error runs
// StopFailure: done.
TEST_F(AgentProgramStatusTest, ClaudeInterruptedOrFailedIsNoLongerRunning) {
    start(K::claude);
    ASSERT_TRUE(waitForScreen("? for shortcuts"));
    submit("slow noblock first");
    ASSERT_TRUE(waitForScreen("esc to interrupt"));
    ASSERT_TRUE(waitForReadings(4));
    EXPECT_EQ(applied, (std::vector<std::string>{"running"})) << "the spinner's redraws are one stretch of work";
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitForScreen("Interrupted"));
    lookAway();
    ASSERT_TRUE(waitForStatus(S::idle));
    expectShown(S::idle, false);
    EXPECT_TRUE(MergeGate::requireIdleCheckout(window->state().spaces[0])) << "an interrupted agent is at rest";

    applied.clear();
    submit("quick FAKEFAIL");
    lookAway();
    ASSERT_TRUE(waitForStatus(S::done));
    EXPECT_TRUE(waitForScreen("API Error"));
    expectShown(S::done, true);
    EXPECT_EQ(hooksRun("StopFailure"), 1);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "done"}));
}

// Codex tells only a finished turn: its approval menu blocks it until answered, later turns run
// until done, and an interrupted turn ends when its prompt is back.
TEST_F(AgentProgramStatusTest, CodexApprovalsLaterTurnsAndInterruptsReadFromItsScreen) {
    start(K::codex);
    ASSERT_TRUE(waitForScreen("? for shortcuts"));
    submit("quick change the notes");
    EXPECT_EQ(status(), S::running);
    lookAway();
    ASSERT_TRUE(waitForScreen("Would you like to run the following command?"));
    ASSERT_TRUE(waitForStatus(S::blocked));
    expectShown(S::blocked, true);

    // The answer makes it work again at once; this turn ends as soon as it is answered, so its
    // done may already have followed.
    focusAgent();
    const size_t answered = applied.size();
    type("y");
    ASSERT_GT(applied.size(), answered);
    EXPECT_EQ(applied[answered], "running");
    ASSERT_TRUE(waitForStatus(S::done));
    EXPECT_TRUE(waitForScreen("Done: quick change the notes"));

    // A second turn: running while it works (the merge gate sees it busy), then done.
    applied.clear();
    submit("noblock second");
    EXPECT_EQ(status(), S::running);
    EXPECT_FALSE(MergeGate::requireIdleCheckout(window->state().spaces[0]));
    lookAway();
    ASSERT_TRUE(waitForStatus(S::done));
    expectShown(S::done, true);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "done"}));

    // Interrupted: nothing is reported, the screen tells.
    applied.clear();
    submit("slow noblock third");
    ASSERT_TRUE(waitForScreen("esc to interrupt"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitForScreen("Conversation interrupted"));
    lookAway();
    ASSERT_TRUE(waitForStatus(S::idle));
    expectShown(S::idle, false);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "idle"}));
}

}  // namespace
}  // namespace kestrune
