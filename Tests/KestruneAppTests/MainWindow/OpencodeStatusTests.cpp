// Statuses of the real opencode program, driven by keys into its pane: its status plugin, loaded
// by opencode itself, reports turns and questions; an interrupt is read from its screen. What the
// command line, the pane's header and the attention roster show is asserted.
#include <QElapsedTimer>
#include <optional>

#include "RealAgentPaneTest.h"
#include "Agents/OpencodePlugin.h"
#include "Panes/AgentStatusCenter.h"
#include "Review/MergeGate.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using S = AgentPane::Status;
using Turn = testing::LoopbackModelService::Turn;

class OpencodeStatusTest : public testing::RealOpencodePaneTest {
protected:
    void startReady() {
        start();
        ASSERT_TRUE(waitForReady());
    }
    // The plugin opencode loaded is the one the pane's launch wrote.
    void expectOurPlugin() {
        EXPECT_EQ(testing::readFile(AgentStatusCenter::shared().opencodePluginURL), OpencodePlugin::body);
        EXPECT_TRUE(AgentStatusCenter::shared().hookCoveredPanes().count(paneID)) << "no report came from the plugin";
    }
    // The digest line of the pane's attention row.
    std::string rosterDigest() const {
        QQuickItem* row = testing::findItem(view->rootObject(), QString::fromStdString("AttentionRosterRow:" + paneID));
        QQuickItem* digest = row ? testing::findItem(row, "AttentionRosterDigest") : nullptr;
        return digest ? digest->property("text").toString().toStdString() : "(no row)";
    }
    // opencode asks for a second Esc before it interrupts, and forgets the first after a while:
    // under load the two go again until the turn reads interrupted.
    void interrupt() {
        focusAgent();
        for (int attempt = 0; attempt < 10; ++attempt) {
            QTest::keyClick(view.get(), Qt::Key_Escape);
            pumpUntil([&] { return shows("esc again to interrupt"); }, std::chrono::seconds(3));
            QTest::keyClick(view.get(), Qt::Key_Escape);
            if (pumpUntil([&] { return shows("· interrupted"); }, std::chrono::seconds(5))) return;
        }
        ADD_FAILURE() << "not interrupted, screen:\n" << screen();
    }
};

// A slow answer reads running while it streams and done once it has; a quick one after it reads
// done and stays done while opencode sits at its prompt.
TEST_F(OpencodeStatusTest, ATurnRunsUntilItEndsAndItsEndStays) {
    startReady();
    service.setSlowAnswer(std::chrono::seconds(6));
    std::optional<qint64> doneAfter;
    QElapsedTimer sinceSubmit;
    QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                     [&](const QString& pane, const QString&, const QString& to) {
                         if (pane.toStdString() == paneID && to == "done" && !doneAfter) doneAfter = sinceSubmit.elapsed();
                     });
    sinceSubmit.start();
    submit("a SLOW answer");
    ASSERT_TRUE(waitForTurn(Turn::slow));
    ASSERT_TRUE(waitForStatus(S::running));
    EXPECT_FALSE(MergeGate::requireIdleCheckout(window->state().spaces[0])) << "a working agent is busy";
    lookAway();
    expectShown(S::running, false);
    ASSERT_TRUE(waitForStatus(S::done));
    ASSERT_TRUE(doneAfter);
    EXPECT_GE(*doneAfter, service.slowAnswer().count()) << "done came while the answer still streamed";
    EXPECT_TRUE(waitForScreen("a while to arrive."));
    expectShown(S::done, true);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "done"}));
    expectOurPlugin();

    applied.clear();
    submit("QUICK then rest");
    ASSERT_TRUE(waitForTurn(Turn::quick));
    lookAway();
    ASSERT_TRUE(waitForStatus(S::done));
    // opencode's own events while it sits at its prompt (its catalog, its title) change nothing.
    ASSERT_TRUE(waitForReadings(6));
    EXPECT_EQ(status(), S::done);
    expectShown(S::done, true);
    ASSERT_FALSE(applied.empty());
    EXPECT_EQ(applied.back(), "done");
    EXPECT_EQ(std::count(applied.begin(), applied.end(), "done"), 1);
}

// The shell call waits at "Permission required": blocked, with its attention row, until it is
// answered in the pane. Refused, the command never runs and the pane is at rest, no turn done;
// allowed, running, the command has run, and done at the turn's end.
TEST_F(OpencodeStatusTest, APermissionBlocksUntilAnswered) {
    startReady();
    submit("please APPROVE");
    lookAway();
    ASSERT_TRUE(waitForScreen("Permission required"));
    ASSERT_TRUE(waitForStatus(S::blocked));
    expectShown(S::blocked, true);
    // "Reject" is two to the right of "Allow once".
    focusAgent();
    QTest::keyClick(view.get(), Qt::Key_Right);
    QTest::keyClick(view.get(), Qt::Key_Right);
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !shows("Permission required"); }, std::chrono::seconds(30))) << screen();
    lookAway();
    ASSERT_TRUE(waitForStatus(S::idle));
    expectShown(S::idle, false);
    EXPECT_FALSE(std::filesystem::exists(folder / "approved-1"));
    EXPECT_EQ(std::count(applied.begin(), applied.end(), "done"), 0);

    applied.clear();
    service.setSlowAnswer(std::chrono::seconds(4));
    submit("please APPROVE SLOW now");
    lookAway();
    ASSERT_TRUE(waitForStatus(S::blocked));
    ASSERT_TRUE(waitForScreen("Permission required"));
    expectShown(S::blocked, true);
    EXPECT_EQ(window->state().blockedPaneCount(), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "approved-1"));

    // "Allow once" is chosen; Return confirms it.
    focusAgent();
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !shows("Permission required"); }, std::chrono::seconds(30))) << screen();
    ASSERT_TRUE(waitForStatus(S::running));
    lookAway();
    EXPECT_EQ(window->state().blockedPaneCount(), 0);
    ASSERT_TRUE(waitForStatus(S::done));
    EXPECT_TRUE(std::filesystem::exists(folder / "approved-1"));
    EXPECT_TRUE(waitForScreen("a while to arrive."));
    expectShown(S::done, true);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "blocked", "running", "done"})) << [&] {
        // Whether opencode asked the service again, and what came of it.
        std::string asked;
        for (const auto& r : service.requests())
            if (r.turn == Turn::approve)
                asked += std::string(" step ") + std::to_string(r.step) + (r.prompt.find("SLOW") != std::string::npos ? " (slow)" : "");
        return "requests:" + asked + (std::filesystem::exists(folder / "approved-2") ? ", approved-2 made" : "") +
               "\nscreen:\n" + screen();
    }();
    expectOurPlugin();
}

// A 500 on every attempt: opencode retries it, each time after the wait the answer asks for (its own
// waits grow to half a minute and more). While it retries the turn is at work (not done, not idle,
// no question for the user), and the header and the attention row say it retries and why; when it
// gives up the turn has failed, with opencode's own words.
TEST_F(OpencodeStatusTest, RetryingIsWorkGivingUpIsAFailedTurn) {
    startReady();
    service.setRetryAfter(std::chrono::seconds(5));
    submit("this will FAIL");
    lookAway();
    ASSERT_TRUE(pumpUntil([&] { return service.countOf(Turn::fail) >= 2; }, std::chrono::seconds(90)))
        << service.countOf(Turn::fail) << " attempts, screen:\n" << screen();
    ASSERT_TRUE(waitForScreen("retrying"));
    ASSERT_TRUE(waitForReadings(2));
    EXPECT_EQ(status(), S::running);
    expectShown(S::running, true);
    EXPECT_TRUE(pumpUntil([&] { return rosterDigest().rfind("retrying (attempt ", 0) == 0; })) << rosterDigest();
    EXPECT_NE(rosterDigest().find(": Internal server error"), std::string::npos) << rosterDigest();
    EXPECT_NE(headerHelp().find("Running \u2014 retrying (attempt "), std::string::npos) << headerHelp();
    // Its row leads to the pane, as any attention row does.
    QQuickItem* row = testing::findItem(view->rootObject(), QString::fromStdString("AttentionRosterRow:" + paneID));
    ASSERT_TRUE(row);
    testing::click(*view, row);
    EXPECT_TRUE(pumpUntil([&] {
        const WorkspaceTab* tab = window->state().selectedTab();
        return tab && tab->selectedPaneID == paneID;
    }));
    lookAway();
    EXPECT_FALSE(MergeGate::requireIdleCheckout(window->state().spaces[0]));
    EXPECT_EQ(applied, (std::vector<std::string>{"running"}));

    ASSERT_TRUE(waitForStatus(S::failed, std::chrono::seconds(120)));
    EXPECT_GE(service.countOf(Turn::fail), 4u);
    expectShown(S::failed, true);
    EXPECT_TRUE(pumpUntil([&] { return rosterDigest() == "failed: Internal server error (HTTP 500)"; })) << rosterDigest();
    EXPECT_EQ(headerHelp().find("retrying"), std::string::npos) << headerHelp();
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "failed"}));
}

// Esc twice while opencode waits out a retry stops the turn (it tells no error then): the pane
// reads idle, as any interrupt, never done, and says no more that it retries.
TEST_F(OpencodeStatusTest, AnInterruptWhileItRetriesReadsIdle) {
    startReady();
    service.setRetryAfter(std::chrono::seconds(20));
    submit("this will FAIL");
    lookAway();
    ASSERT_TRUE(pumpUntil([&] { return service.countOf(Turn::fail) >= 1; }, std::chrono::seconds(90))) << screen();
    ASSERT_TRUE(waitForScreen("retrying"));
    ASSERT_TRUE(pumpUntil([&] { return rosterStatus() == "running"; })) << rosterStatus().value_or("(no row)");
    focusAgent();
    for (int attempt = 0; attempt < 10 && (shows("retrying") || shows("esc interrupt")); ++attempt) {
        QTest::keyClick(view.get(), Qt::Key_Escape);
        pumpUntil([&] { return shows("esc again to interrupt"); }, std::chrono::seconds(3));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        pumpUntil([&] { return !shows("retrying") && !shows("esc interrupt"); }, std::chrono::seconds(5));
    }
    ASSERT_FALSE(shows("retrying")) << screen();
    lookAway();
    ASSERT_TRUE(waitForStatus(S::idle));
    expectShown(S::idle, false);
    ASSERT_TRUE(waitForReadings(4));
    EXPECT_EQ(status(), S::idle);
    EXPECT_EQ(std::count(applied.begin(), applied.end(), "done"), 0);
    EXPECT_EQ(std::count(applied.begin(), applied.end(), "failed"), 0);
    EXPECT_TRUE(MergeGate::requireIdleCheckout(window->state().spaces[0])) << "an interrupted agent is at rest";
}

// Esc twice interrupts a turn: the plugin hears no finished turn, and the pane reads idle once the
// prompt is back, never running on, never done.
TEST_F(OpencodeStatusTest, AnInterruptedTurnReadsIdle) {
    startReady();
    submit("a LONG answer");
    ASSERT_TRUE(waitForTurn(Turn::longAnswer));
    ASSERT_TRUE(waitForStatus(S::running));
    ASSERT_TRUE(waitForScreen("esc interrupt"));
    interrupt();
    ASSERT_TRUE(waitForScreen("interrupted"));
    lookAway();
    ASSERT_TRUE(waitForStatus(S::idle));
    expectShown(S::idle, false);
    EXPECT_TRUE(MergeGate::requireIdleCheckout(window->state().spaces[0])) << "an interrupted agent is at rest";
    ASSERT_TRUE(waitForReadings(4));
    EXPECT_EQ(status(), S::idle);
    EXPECT_EQ(applied, (std::vector<std::string>{"running", "idle"}));

    // The next turn is reported again.
    applied.clear();
    submit("QUICK after the interrupt");
    lookAway();
    ASSERT_TRUE(waitForStatus(S::done));
    EXPECT_EQ(applied.back(), "done");
}

}  // namespace
}  // namespace kestrune
