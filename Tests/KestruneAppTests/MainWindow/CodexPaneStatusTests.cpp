// The real codex program in a pane: its status comes from its own hooks, its thread-title side
// request ends no turn, a submit sent by the command line starts a turn, and its first-run
// screens wait for the user.
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <optional>

#include "Git/GitProcess.h"
#include "RealAgentPaneTest.h"

namespace kestrune::testing {
namespace {

class CodexPaneStatusTest : public RealCodexPaneTest {
protected:
    // Every status word the pane's status files brought (hooks and notify, never the screen).
    std::vector<std::string> reported;
    void watchReports() {
        QObject::connect(&AgentStatusCenter::shared(), &AgentStatusCenter::statusReported, window.get(),
                         [this](const QString& pane, const QString& word) {
                             if (pane.toStdString() == paneID) reported.push_back(word.toStdString());
                         });
    }
    bool prompted(const std::string& prompt) const {
        for (const auto& r : service.requests())
            if (r.prompt == prompt) return true;
        return false;
    }
};

// The first prompt of a thread: codex asks for a title on another thread and calls notify for it
// at once; the pane reads running until its own turn ends, which is no sooner than the slow
// answer takes to stream.
TEST_F(CodexPaneStatusTest, TheTitleRequestEndsNoTurnOfThePanes) {
    start();
    ASSERT_TRUE(waitForScreen(readyText));
    QElapsedTimer sinceSubmit;
    std::optional<qint64> doneAfter;
    QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                     [&](const QString& pane, const QString&, const QString& to) {
                         if (pane.toStdString() == paneID && to == "done" && !doneAfter) doneAfter = sinceSubmit.elapsed();
                     });
    sinceSubmit.start();
    submit("SLOW first prompt");
    ASSERT_TRUE(waitForTurn(Turn::side));
    ASSERT_TRUE(waitForStatus(S::done));
    ASSERT_TRUE(doneAfter);
    EXPECT_GE(*doneAfter, service.slowAnswer().count()) << "done came while the answer still streamed";
    EXPECT_TRUE(waitForScreen("Worked for"));
}

// codex's own hooks report the turn and its approval, trusted for this launch without a review
// screen; answering the menu runs the turn to its end.
TEST_F(CodexPaneStatusTest, ItsHooksReportTheTurnTheApprovalAndTheEnd) {
    start();
    watchReports();
    ASSERT_TRUE(waitForScreen(readyText));
    EXPECT_FALSE(shows("Hooks need review"));
    submit("APPROVE make the file");
    ASSERT_TRUE(waitForStatus(S::blocked));
    ASSERT_TRUE(waitForScreen("Press enter to confirm"));
    // The hook's word may follow the menu on the screen; codex may say running more than once.
    ASSERT_TRUE(pumpUntil([&] { return !reported.empty() && reported.back() == "blocked"; }, std::chrono::seconds(60)));
    // The status file keeps the last word only: on a busy machine the turn's running may be
    // written over by the approval's blocked before it is read, so no word but these two came.
    for (const auto& word : reported) EXPECT_TRUE(word == "running" || word == "blocked") << word;
    EXPECT_EQ(cliStatus(), "blocked");
    EXPECT_TRUE(pumpUntil([&] { return headerStatus() == "blocked"; })) << headerStatus();
    focusAgent();
    type("y");
    ASSERT_TRUE(waitForStatus(S::done));
    EXPECT_TRUE(std::filesystem::exists(folder / "approved-1"));
    EXPECT_EQ(reported.back(), "done");
}

// The keyboard going to the shell beside it and coming back, by clicks into the panes, is no
// answer to codex's approval menu: the pane stays blocked through it, and the menu still takes
// the answer. Seen asking and left unanswered, it is in the attention list while the user looks
// elsewhere, as the bell counts it.
TEST_F(CodexPaneStatusTest, FocusGoingElsewhereLeavesItsApprovalWaiting) {
    start();
    ASSERT_TRUE(waitForScreen(readyText));
    submit("APPROVE make the file");
    ASSERT_TRUE(waitForScreen("Press enter to confirm"));
    ASSERT_TRUE(waitForStatus(S::blocked));
    ASSERT_TRUE(waitForReadings(2));
    applied.clear();
    TerminalHost* shell = window->hosts().existingHost(QString::fromStdString(shellID));
    ASSERT_TRUE(shell && shell->terminalView() && host()->terminalView());
    for (int round = 0; round < 3; ++round) {
        click(*view, shell->terminalView());
        ASSERT_TRUE(pumpUntil([&] { return shell->terminalView()->hasActiveFocus(); }));
        ASSERT_TRUE(waitForReadings(1));
        EXPECT_TRUE(pumpUntil([&] { return rosterStatus() == "blocked"; })) << "no attention row, round " << round;
        QQuickItem* bell = findItem(view->rootObject(), "BlockedBellCount");
        EXPECT_TRUE(bell && bell->property("text").toString() == "1");
        click(*view, host()->terminalView());
        ASSERT_TRUE(pumpUntil([&] { return host()->terminalView()->hasActiveFocus(); }));
        ASSERT_TRUE(waitForReadings(1));
        EXPECT_FALSE(rosterStatus()) << "the pane looked at has no row";
    }
    ASSERT_TRUE(waitForReadings(2));
    EXPECT_EQ(status(), S::blocked) << screen();
    EXPECT_EQ(applied, std::vector<std::string>{}) << "the focus reports are no answer";
    EXPECT_TRUE(shows("Press enter to confirm")) << screen();
    type("y");
    ASSERT_TRUE(waitForStatus(S::done));
    EXPECT_TRUE(std::filesystem::exists(folder / "approved-1"));
}

// `kestrune send <pane> TEXT --submit`, as an orchestrating agent hands over its next task: the
// text is submitted, not left in codex's input box, also as the second task in a row.
TEST_F(CodexPaneStatusTest, SendWithSubmitStartsItsTurn) {
    start();
    ASSERT_TRUE(waitForScreen(readyText));
    for (const std::string text : {"QUICK first task from the command line", "QUICK second task\nwith two lines"}) {
        QProcess cli;
        cli.start(QString::fromStdString((binDir() / "kestrune-cli").string()),
                  {"send", QString::fromStdString(paneID), QString::fromStdString(text), "--submit"});
        ASSERT_TRUE(pumpUntil([&] { return cli.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
        EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        ASSERT_TRUE(pumpUntil([&] { return prompted(text); }, std::chrono::seconds(60)))
            << "never submitted: " << text << "\n" << screen();
        ASSERT_TRUE(waitForStatus(S::done));
    }
}

// A user who has not been through codex's first run: each of its screens waits for them.
TEST_F(CodexPaneStatusTest, FirstRunScreensReadBlocked) {
    start(realAgents::notFinished());
    ASSERT_TRUE(waitForScreen("Sign in with ChatGPT"));
    ASSERT_TRUE(waitForStatus(S::blocked));
    focusAgent();
    type("3");
    ASSERT_TRUE(waitForScreen("Use an OpenAI API key"));
    ASSERT_TRUE(waitForReadings(2));
    EXPECT_EQ(status(), S::blocked) << screen();
}

// A signed-in user's first codex in a git repository it was never told to trust: its folder
// access question waits for them, and once answered codex is at its prompt and at rest.
TEST_F(CodexPaneStatusTest, FolderAccessReadsBlocked) {
    ASSERT_TRUE(GitProcess::run({"init", "-q"}, folder.string()));
    realAgents::FirstRun firstRun;
    firstRun.foldersTrusted = false;
    start(firstRun);
    lookAway();
    ASSERT_TRUE(waitForScreen("Trust this folder?"));
    ASSERT_TRUE(waitForScreen("1. Trust and continue"));
    ASSERT_TRUE(waitForStatus(S::blocked));
    ASSERT_TRUE(waitForReadings(2));
    EXPECT_EQ(status(), S::blocked) << screen();
    expectShown(S::blocked, true);
    focusAgent();
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(waitForScreen(readyText));
    ASSERT_TRUE(waitForStatus(S::idle));
    EXPECT_EQ(service.requestCount(), 0u) << "answering the question is no turn";
}

}  // namespace
}  // namespace kestrune::testing
