// Statuses of the real claude and codex programs, driven by keys into their pane: hooks run only
// where the programs run them, questions are shown only on screen, interrupts report nothing.
// What the command line, the pane's header and the attention roster show is asserted.
#include <QElapsedTimer>
#include <optional>

#include "RealAgentPaneTest.h"
#include "Panes/BlockedNotifier.h"
#include "Panes/SkillNoticeCenter.h"
#include "Review/MergeGate.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using S = AgentPane::Status;
using Turn = testing::LoopbackModelService::Turn;

class ClaudeStatusTest : public testing::RealClaudePaneTest {
protected:
    // The desktop notices posted while the application is in the background.
    void recordNotices() {
        saved = BlockedNotifier::hooks();
        recording = true;
        BlockedNotifier::hooks().isApplicationActive = [] { return false; };
        BlockedNotifier::hooks().speakAgentDone = [] { return true; };
        BlockedNotifier::hooks().post = [this](const std::string& title, const std::string& body, const QVariantMap&,
                                               std::function<void(uint32_t)>) { notices.push_back({title, body}); };
    }
    void TearDown() override {
        if (recording) BlockedNotifier::hooks() = saved;
        RealClaudePaneTest::TearDown();
    }
    BlockedNotifier::Hooks saved;
    bool recording = false;
    std::vector<std::pair<std::string, std::string>> notices;  // title, body
};
class CodexStatusTest : public testing::RealCodexPaneTest {};

// Claude's question blocks it and holds until answered; its idle reminder a minute after the
// turn leaves it done, never waiting for an answer.
TEST_F(ClaudeStatusTest, ApprovalHoldsAndTheIdleReminderLeavesItDone) {
    start();
    ASSERT_TRUE(waitForScreen(readyText));
    // The answer after the approval is slow: a quick one could end the turn while the pane is
    // still focused, and a done seen in its pane is no news for the attention list.
    submit("please APPROVE SLOW");
    EXPECT_EQ(status(), S::running);
    lookAway();
    ASSERT_TRUE(waitForScreen("Do you want to proceed?"));
    ASSERT_TRUE(waitForStatus(S::blocked));
    expectShown(S::blocked, true);
    EXPECT_EQ(window->state().blockedPaneCount(), 1);

    // Answered in the pane: working again, then done.
    focusAgent();
    ASSERT_TRUE(testing::answerClaudeMenu([&] { type("1"); }, [&] { return screen(); }));
    lookAway();
    ASSERT_TRUE(waitForStatus(S::done));
    EXPECT_TRUE(std::filesystem::exists(folder / "approved-1"));
    // The "1" answered the menu: it is nothing typed on claude's input line.
    EXPECT_TRUE(host()->inputLineEmpty());
    const int before = reports;
    ASSERT_TRUE(pumpUntil([&] { return hooksRun("Notification") > 0; }, std::chrono::seconds(150)))
        << "no idle reminder, screen:\n" << screen();
    EXPECT_EQ(reports, before) << "the reminder reports nothing";
    ASSERT_TRUE(waitForReadings(2));
    EXPECT_EQ(status(), S::done);
    expectShown(S::done, true);
    EXPECT_EQ(window->state().blockedPaneCount(), 0);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "blocked", "running", "done"}));

    // A notice waiting for an empty input line goes in, and is a turn of its own.
    SkillNoticeCenter::shared().enqueue(paneID, "tidy", "Tidy", false, std::nullopt);
    const auto noticed = [&] {
        for (const auto& request : service.requests())
            if (request.prompt.find("Skill 'Tidy' was just disabled") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil(noticed, std::chrono::seconds(60))) << "the notice waits, screen:\n" << screen();
    ASSERT_TRUE(waitForStatus(S::done));
}

// An interrupted claude turn runs no hook: its screen ends the turn once the prompt is back, and a
// working spinner never reads as anything but running. A turn whose model calls all fail runs
// StopFailure, not Stop: failed, with claude's error, never a finished turn.
TEST_F(ClaudeStatusTest, InterruptedOrFailedIsNoLongerRunning) {
    recordNotices();
    start();
    ASSERT_TRUE(waitForScreen(readyText));
    submit("a LONG answer");
    ASSERT_TRUE(waitForTurn(Turn::longAnswer));
    ASSERT_TRUE(waitForScreen("esc to interrupt"));
    ASSERT_TRUE(waitForReadings(4));
    EXPECT_EQ(applied, (std::vector<std::string>{"running"})) << "the spinner's redraws are one stretch of work";
    EXPECT_FALSE(MergeGate::requireIdleCheckout(window->state().spaces[0])) << "a working agent is busy";
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitForScreen("Interrupted"));
    lookAway();
    ASSERT_TRUE(waitForStatus(S::idle));
    expectShown(S::idle, false);
    EXPECT_TRUE(MergeGate::requireIdleCheckout(window->state().spaces[0])) << "an interrupted agent is at rest";
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().first, "claude was interrupted");

    applied.clear();
    const bool failureSeenThere = submitThenLookAway("this will FAIL", S::failed);
    ASSERT_TRUE(waitForStatus(S::failed));
    EXPECT_TRUE(waitForScreen("API Error"));
    const std::string error = "API Error: 500";
    expectFailedShown(error, !failureSeenThere);
    EXPECT_EQ(hooksRun("StopFailure"), 1);
    EXPECT_EQ(hooksRun("Stop"), 0);
    EXPECT_GE(service.countOf(Turn::fail), 3u) << "the error outlived the retries";
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "failed"}));
    // Said as a failure with claude's own words, never as the interrupted turn's end or a reply.
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().first, "claude failed");
    EXPECT_EQ(notices.back().second.rfind(error, 0), 0u) << notices.back().second;
    EXPECT_NE(notices.back().second.find("127.0.0.1:" + std::to_string(service.port())), std::string::npos)
        << notices.back().second;

    // The next turn that ends well reads done again, its failure forgotten.
    applied.clear();
    const bool doneSeenThere = submitThenLookAway("QUICK again", S::done);
    ASSERT_TRUE(waitForStatus(S::done));
    expectShown(S::done, !doneSeenThere);
    EXPECT_EQ(cliStatusJSON().count("reason"), 0u);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "done"}));
}

// Input that reaches no program answers nothing: an empty send from the command line or the MCP
// tool leaves claude's question waiting (blocked, its attention row kept, wait_idle answering
// at once). Left with Esc or "No", the question ends the turn as soon as the prompt is back, on
// the decline's own line: with the inference's clock stopped a standing prompt never would.
TEST_F(ClaudeStatusTest, NoAnswerLeavesItsQuestionWaitingAndADeclineEndsTheTurn) {
    ASSERT_NO_FATAL_FAILURE(atItsMenu());
    applied.clear();
    EXPECT_EQ(cliSend(""), "sent");
    const auto replies = mcpTools({{"kestrune_send", {{"paneID", paneID}, {"text", ""}}},
                                   {"kestrune_wait_idle", {{"paneID", paneID}, {"timeoutSeconds", 170}}}});
    EXPECT_NE(replies[0].find("\"isError\":false"), std::string::npos) << replies[0];
    EXPECT_NE(replies[1].find("blocked"), std::string::npos) << replies[1];
    ASSERT_TRUE(waitForReadings(3));
    EXPECT_TRUE(applied.empty()) << applied.front();
    expectShown(S::blocked, true);
    EXPECT_TRUE(shows("Do you want to proceed?"));
    EXPECT_FALSE(std::filesystem::exists(folder / "approved-1"));

    struct Decline {
        const char* name;
        std::function<void()> press;
    };
    for (const Decline& decline : {Decline{"Esc", [&] { QTest::keyClick(view.get(), Qt::Key_Escape); }},
                                   Decline{"No", [&] { type("4"); }}}) {
        SCOPED_TRACE(decline.name);
        if (status() != S::blocked) {
            // A fresh conversation, so the service asks again.
            focusAgent();
            ASSERT_TRUE(testing::typeAsUser(*view, [this] { return screen(); }, testing::RealAgent::claude, "/clear"));
            QTest::keyClick(view.get(), Qt::Key_Return);
            ASSERT_TRUE(pumpUntil([&] { return !shows("Interrupted"); }, std::chrono::seconds(30))) << screen();
            ASSERT_TRUE(waitForScreen(readyText));
            ASSERT_NO_FATAL_FAILURE(askForApproval());
        }
        applied.clear();
        stopTheClock();
        focusAgent();
        ASSERT_TRUE(testing::answerClaudeMenu(decline.press, [&] { return screen(); }));
        lookAway();
        ASSERT_TRUE(waitForScreen("Interrupted · What should Claude do instead?"));
        ASSERT_TRUE(waitForStatus(S::idle));
        expectShown(S::idle, false);
        // A key claude let pass while its menu came up reads running, then the menu again.
        ASSERT_GE(applied.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(applied.end() - 2, applied.end()), (std::vector<std::string>{"running", "idle"}));
        EXPECT_FALSE(std::filesystem::exists(folder / "approved-1"));
        ScreenStatusInference::shared().clock = [] { return std::chrono::steady_clock::now(); };
    }
}

// claude's hook writes its question's word as the menu shows; on a busy machine the word may
// be written only after the user has declined the menu. That late word is no new question: the
// pane goes on to rest, not blocked with nothing asked. The screen is held as it was at the
// answer until the word is in, as when no reading has come between.
TEST_F(ClaudeStatusTest, AQuestionsWordWrittenAfterItsAnswerAsksNothing) {
    ASSERT_NO_FATAL_FAILURE(atItsMenu());
    ScreenStatusInference& inference = ScreenStatusInference::shared();
    const auto reader = inference.screenTail;
    std::optional<std::string> held = reader(paneID);
    inference.screenTail = [&](const std::string& id) { return id == paneID && held ? held : reader(id); };
    struct Restore {
        ScreenStatusInference& inference;
        std::function<std::optional<std::string>(const std::string&)> reader;
        ~Restore() { inference.screenTail = reader; }
    } restore{inference, reader};

    focusAgent();
    ASSERT_TRUE(testing::answerClaudeMenu([&] { QTest::keyClick(view.get(), Qt::Key_Escape); },
                                          [&] { return reader(paneID).value_or(""); }));
    lookAway();
    int told = 0;
    auto counted = QObject::connect(&AgentStatusCenter::shared(), &AgentStatusCenter::statusReported, window.get(),
                                    [&](const QString& pane, const QString&) { told += pane.toStdString() == paneID; });
    testing::writeFile(AgentStatusCenter::shared().statusDirectory / paneID, "blocked " + AgentStatusCenter::shared().statusToken(paneID));
    ASSERT_TRUE(pumpUntil([&] { return told > 0; }, std::chrono::seconds(30)));
    QObject::disconnect(counted);
    EXPECT_NE(status(), S::blocked) << "the declined question's word blocked it again";
    held.reset();
    EXPECT_TRUE(waitForScreen("Interrupted · What should Claude do instead?"));
    EXPECT_TRUE(waitForStatus(S::idle));
    expectShown(S::idle, false);
}

// Codex tells only a finished turn: its approval menu blocks it until answered, later turns run
// until done (the merge gate sees it busy meanwhile), and an interrupted turn ends when its
// prompt is back. (A thread's first turn comes first: its title side turn reports a turn's end.)
TEST_F(CodexStatusTest, ApprovalsLaterTurnsAndInterruptsReadFromItsScreen) {
    start();
    ASSERT_TRUE(waitForScreen(readyText));
    submit("QUICK first");
    ASSERT_TRUE(waitForStatus(S::done));
    ASSERT_TRUE(waitForTurn(Turn::side));
    ASSERT_TRUE(waitForScreen(readyText));
    applied.clear();
    service.setSlowAnswer(std::chrono::seconds(6));
    submit("please APPROVE SLOW");
    EXPECT_EQ(status(), S::running);
    lookAway();
    ASSERT_TRUE(waitForScreen("Would you like to run the following command?"));
    ASSERT_TRUE(waitForStatus(S::blocked));
    expectShown(S::blocked, true);

    // Answered: done once the answer has streamed.
    focusAgent();
    type("y");
    ASSERT_TRUE(waitForStatus(S::done));
    EXPECT_TRUE(waitForScreen("Working through it slowly"));
    EXPECT_TRUE(std::filesystem::exists(folder / "approved-1"));

    // A second turn: running while it works, then done.
    applied.clear();
    submit("a SLOW answer");
    ASSERT_TRUE(waitForTurn(Turn::slow));
    ASSERT_TRUE(waitForStatus(S::running));
    EXPECT_FALSE(MergeGate::requireIdleCheckout(window->state().spaces[0]));
    lookAway();
    ASSERT_TRUE(waitForStatus(S::done));
    expectShown(S::done, true);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "done"}));

    // Interrupted: nothing is reported, the screen tells.
    applied.clear();
    submit("a LONG answer");
    ASSERT_TRUE(waitForTurn(Turn::longAnswer));
    ASSERT_TRUE(waitForScreen("esc to interrupt"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitForScreen("Conversation interrupted"));
    lookAway();
    ASSERT_TRUE(waitForStatus(S::idle));
    expectShown(S::idle, false);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "idle"}));
}

// Codex reports nothing of a turn that fails (its notify hears only finished turns, its Stop
// hook does not run): its screen's error line makes it failed, with that error as the reason,
// in every place a finished turn reads done; the next good turn reads done again.
TEST_F(CodexStatusTest, AFailedTurnReadsFailedWithItsError) {
    start();
    ASSERT_TRUE(waitForScreen(readyText));
    submit("QUICK first");
    ASSERT_TRUE(waitForStatus(S::done));
    ASSERT_TRUE(waitForTurn(Turn::side));
    ASSERT_TRUE(waitForScreen(readyText));
    applied.clear();
    submit("this will FAIL");
    lookAway();
    ASSERT_TRUE(waitForTurn(Turn::fail, 2)) << "codex tries again before it gives up";
    ASSERT_TRUE(waitForStatus(S::failed, std::chrono::seconds(120)));
    // The error as codex shows it: the text after its last "■ " mark.
    const std::string shown = screen();
    const size_t mark = shown.rfind("■ ");
    ASSERT_NE(mark, std::string::npos) << shown;
    std::string error = shown.substr(mark + std::string("■ ").size());
    error = error.substr(0, std::min<size_t>(error.find('\n'), 20));
    ASSERT_FALSE(error.empty()) << shown;
    expectFailedShown(error);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "failed"}));
    EXPECT_EQ(window->state().blockedPaneCount(), 0) << "a failure is no question";

    applied.clear();
    const bool doneSeenThere = submitThenLookAway("QUICK again", S::done);
    ASSERT_TRUE(waitForStatus(S::done));
    expectShown(S::done, !doneSeenThere);
    EXPECT_EQ(cliStatusJSON().count("reason"), 0u);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "done"}));
}

// In a pane narrower than its message codex wraps the error over two rows: the reason is the
// whole message, wherever it shows.
TEST_F(CodexStatusTest, AFailureWrappedOverRowsIsItsReasonWhole) {
    start({}, {1100, 800});
    ASSERT_TRUE(waitForScreen(readyText));
    const int cols = host()->terminalView()->columns();
    ASSERT_LT(cols, 70) << "the message fits on one row";
    submit("this will FAIL");
    lookAway();
    ASSERT_TRUE(waitForStatus(S::failed, std::chrono::seconds(120)));
    const std::string message = "We\u2019re currently experiencing high demand, which may cause temporary errors.";
    ASSERT_TRUE(waitForScreen("temporary errors."));
    EXPECT_EQ(screen().find(message), std::string::npos) << "not wrapped in " << cols << " columns:\n" << screen();
    expectFailedShown(message);
    EXPECT_EQ(cliStatusJSON().value("reason", ""), message);
    EXPECT_TRUE(pumpUntil([&] { return rosterDigest() == "failed: " + message; })) << rosterDigest();
}

// As claude's: an empty send answers nothing, and codex's menu left with Esc or "No" ends the turn
// as soon as its prompt is back, by the interrupt line codex writes.
TEST_F(CodexStatusTest, NoAnswerLeavesItsQuestionWaitingAndADeclineEndsTheTurn) {
    start();
    ASSERT_TRUE(waitForScreen(readyText));
    submit("QUICK first");
    ASSERT_TRUE(waitForStatus(S::done));
    ASSERT_TRUE(waitForTurn(Turn::side));
    ASSERT_TRUE(waitForScreen(readyText));
    const char* menu = "Would you like to run the following command?";
    submit("please APPROVE");
    lookAway();
    ASSERT_TRUE(waitForScreen(menu));
    ASSERT_TRUE(waitForStatus(S::blocked));
    applied.clear();
    EXPECT_EQ(cliSend(""), "sent");
    const auto replies = mcpTools({{"kestrune_send", {{"paneID", paneID}, {"text", ""}}},
                                   {"kestrune_wait_idle", {{"paneID", paneID}, {"timeoutSeconds", 170}}}});
    EXPECT_NE(replies[1].find("blocked"), std::string::npos) << replies[1];
    ASSERT_TRUE(waitForReadings(3));
    EXPECT_TRUE(applied.empty()) << applied.front();
    expectShown(S::blocked, true);
    EXPECT_TRUE(shows(menu));

    size_t declined = 0;
    for (const auto& [name, key] : {std::pair{"Esc", Qt::Key_Escape}, std::pair{"No", Qt::Key_3}}) {
        SCOPED_TRACE(name);
        if (status() != S::blocked) {
            submit("please APPROVE");
            lookAway();
            ASSERT_TRUE(waitForScreen(menu));
            ASSERT_TRUE(waitForStatus(S::blocked));
        }
        applied.clear();
        stopTheClock();
        focusAgent();
        QTest::keyClick(view.get(), key);
        lookAway();
        ++declined;
        const auto cancelled = [&] {
            size_t n = 0;
            const std::string s = screen();
            for (size_t at = s.find("You canceled the request"); at != std::string::npos; at = s.find("You canceled the request", at + 1))
                ++n;
            return n >= declined && !shows(menu);
        };
        ASSERT_TRUE(pumpUntil(cancelled, std::chrono::seconds(60))) << screen();
        ASSERT_TRUE(waitForStatus(S::idle));
        expectShown(S::idle, false);
        EXPECT_EQ(applied, (std::vector<std::string>{"running", "idle"}));
        ScreenStatusInference::shared().clock = [] { return std::chrono::steady_clock::now(); };
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "approved-1"));
}

// An answered approval works on until the answer has streamed: running, then done, and done no
// sooner than the slow answer after the approval takes to stream.
TEST_F(CodexStatusTest, AnAnsweredApprovalRunsUntilTheTurnEnds) {
    start();
    ASSERT_TRUE(waitForScreen(readyText));
    submit("QUICK first");
    ASSERT_TRUE(waitForStatus(S::done));
    ASSERT_TRUE(waitForTurn(Turn::side));
    service.setSlowAnswer(std::chrono::seconds(6));
    submit("please APPROVE SLOW");
    ASSERT_TRUE(waitForScreen("Would you like to run the following command?"));
    ASSERT_TRUE(waitForStatus(S::blocked));
    applied.clear();
    QElapsedTimer sinceAnswer;
    std::optional<qint64> doneAfter;
    QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                     [&](const QString& pane, const QString&, const QString& to) {
                         if (pane.toStdString() == paneID && to == "done" && !doneAfter) doneAfter = sinceAnswer.elapsed();
                     });
    focusAgent();
    sinceAnswer.start();
    type("y");
    ASSERT_TRUE(waitForStatus(S::done));
    ASSERT_TRUE(doneAfter);
    EXPECT_GE(*doneAfter, service.slowAnswer().count()) << "done came while the answer still streamed";
    EXPECT_TRUE(waitForScreen("Working through it slowly"));
    EXPECT_TRUE(std::filesystem::exists(folder / "approved-1"));
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "done"}));
}

}  // namespace
}  // namespace kestrune
