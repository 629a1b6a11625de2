// A pane's token chip with the real claude and codex, whose answers think, speak and call tools in
// several blocks as the real services' do: after each turn it reads what the service billed for
// the pane's turns, and after each end a user meets (a plain quit and start, Quit and Stop All
// then Resume, the program's own exit then its card's button) it reads what it read before.
#include <cstdio>

#include "MainWindow/WorkspaceStore.h"
#include "Panes/SessionRegistry.h"
#include "Panes/UsageTracker.h"
#include "RealAgentPaneTest.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using testing::RealAgent;
using S = AgentPane::Status;
using Turn = testing::LoopbackModelService::Turn;

enum class End { plainQuit, quitAndStopAll, programExit };

struct Row {
    RealAgent agent;
    End end;
    bool toolLast;  // the turn before the end called a tool; else the one before it did
    const char* name;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class RealAgentUsageTest : public testing::RealAgentPaneTest, public ::testing::WithParamInterface<Row> {
protected:
    RealAgentUsageTest() : RealAgentPaneTest(GetParam().agent) {}

    bool codex() const { return agent_ == RealAgent::codex; }

    // What the service billed for the pane's turns: the side requests (titles, topic checks)
    // never reach the program's log.
    int64_t billed() const {
        int64_t sum = 0;
        for (const auto& r : service.requests())
            if (r.turn != Turn::side) sum += r.tokens;
        return sum;
    }
    // The tokens the window's tracker holds for the pane; -1 without an entry.
    int64_t tracked() const {
        auto entry = window->usageTracker()->usage(paneID);
        return entry ? entry->usage.grandTotalTokens() : -1;
    }
    // The agent's pane in the window (the shell beside it has a card of its own).
    QQuickItem* agentPane() const {
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == "AgentPaneView") {
                QObject* controller = item->property("controller").value<QObject*>();
                if (controller && controller->property("paneID").toString().toStdString() == paneID) return item;
            }
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* found = find(child)) return found;
            return nullptr;
        };
        return find(view->rootObject());
    }
    // The chip in the pane's header, as the user reads it.
    std::string chip() const {
        QQuickItem* pane = agentPane();
        QObject* controller = pane ? pane->property("controller").value<QObject*>() : nullptr;
        if (!controller) return "(no pane)";
        for (const QVariant& badge : controller->property("badges").toList()) {
            const QString text = badge.toMap().value("text").toString();
            if (text.contains(QChar(0x00B7)) || (!text.isEmpty() && text[0].isDigit())) return text.toStdString();
        }
        return "(no chip)";
    }
    // The chip reads `wanted` tokens, its text as compactTotal gives it.
    ::testing::AssertionResult chipReads(int64_t wanted, const char* when) {
        const std::string text = TokenUsage{{{"m", ModelTokens{wanted, 0, 0, 0}}}}.compactTotal();
        const auto shown = [&] {
            const std::string c = chip();
            return c == text || c.rfind(text + " ", 0) == 0;
        };
        if (pumpUntil([&] { return tracked() == wanted && shown(); }, std::chrono::seconds(60)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << when << ": the tracker holds " << tracked() << " and the chip reads \"" << chip()
                                             << "\", wanted " << wanted << " (" << text << ")";
    }
    // The program writes a turn to its log a moment after it is told done: read until it has.
    ::testing::AssertionResult chipReadsWhatWasBilled(const char* when) {
        const int64_t wanted = billed();
        pumpUntil([&] {
            window->usageTracker()->refreshPaneNow(paneID);
            return tracked() >= wanted;
        }, std::chrono::seconds(30));
        return chipReads(wanted, when);
    }

    void quickTurn(const char* text) {
        const size_t before = service.countOf(Turn::quick);
        ASSERT_NO_FATAL_FAILURE(submit(text));
        ASSERT_TRUE(waitForTurn(Turn::quick, before + 1));
        ASSERT_TRUE(waitForStatus(S::done));
    }
    void toolTurn() {
        const size_t before = service.countOf(Turn::approve);
        ASSERT_NO_FATAL_FAILURE(submit("please APPROVE"));
        ASSERT_TRUE(waitForTurn(Turn::approve, before + 1));
        ASSERT_TRUE(waitForScreen(codex() ? "Press enter to confirm" : "Do you want to proceed?"));
        focusAgent();
        // The program takes no key for a moment after its menu appears: pressed again while it stays.
        const char* asking = codex() ? "Press enter to confirm" : "Do you want to proceed?";
        for (int attempt = 0; attempt < 10 && shows(asking); ++attempt) {
            QTest::keyClick(view.get(), Qt::Key_Return);
            pumpUntil([&] { return !shows(asking); }, std::chrono::seconds(2));
        }
        ASSERT_FALSE(shows(asking)) << screen();
        // The call's result goes back for the answer: the turn's second request.
        ASSERT_TRUE(waitForTurn(Turn::approve, before + 2));
        ASSERT_TRUE(waitForStatus(S::done));
    }

    // The window goes, the daemon and the program stay; the next start adopts it.
    void plainQuitAndStart() {
        SessionRegistry::shared().waitForWrites();
        WorkspaceState saved = window->state();
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        auto panes = WorkspaceStore::daemonPanes(10);
        window = std::make_unique<WindowModel>(theme, saved.preparedForRestore(panes.live, {}, panes.exitCodes), true, false);
        view = testing::showContent(*window, windowSize, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
    }
    // The pane's card after its program ended: "Resume <agent>" goes on with its session.
    void pressTheCardsButton() {
        QQuickItem* card = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            QQuickItem* pane = agentPane();
            card = pane ? testing::findVisibleItem(pane, "RestartExitedTerminal") : nullptr;
            return card != nullptr;
        }, std::chrono::seconds(60))) << screen();
        EXPECT_EQ(card->property("text").toString().toStdString(), std::string("Resume ") + (codex() ? "codex" : "claude"));
        testing::click(view.get(), card);
        resumed = true;
    }
};

TEST_P(RealAgentUsageTest, TheChipReadsWhatWasBilledThroughEveryEnd) {
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForReady());
    if (row.toolLast) {
        ASSERT_NO_FATAL_FAILURE(quickTurn("QUICK first"));
        ASSERT_TRUE(chipReadsWhatWasBilled("after a turn without a call"));
        ASSERT_NO_FATAL_FAILURE(toolTurn());
        ASSERT_TRUE(chipReadsWhatWasBilled("after a turn with a call"));
    } else {
        ASSERT_NO_FATAL_FAILURE(toolTurn());
        ASSERT_TRUE(chipReadsWhatWasBilled("after a turn with a call"));
        ASSERT_NO_FATAL_FAILURE(quickTurn("QUICK first"));
        ASSERT_TRUE(chipReadsWhatWasBilled("after a turn without a call"));
    }
    const int64_t before = tracked();
    const std::string chipBefore = chip();
    const auto session = SessionRegistry::shared().record(paneID)->sessionID;

    switch (row.end) {
        case End::plainQuit:
            ASSERT_NO_FATAL_FAILURE(plainQuitAndStart());
            EXPECT_TRUE(chipReads(before, "after the new start"));
            break;
        case End::quitAndStopAll:
            ASSERT_NO_FATAL_FAILURE(quitAndStopAllAndStartAgain());
            EXPECT_TRUE(chipReads(before, "after the new start, stopped"));
            ASSERT_NO_FATAL_FAILURE(pressTheCardsButton());
            break;
        case End::programExit:
            ASSERT_NO_FATAL_FAILURE(submit("/exit"));
            ASSERT_TRUE(pumpUntil([&] { return host()->status().kind == TerminalHost::Status::Kind::exited; },
                                  std::chrono::seconds(60))) << screen();
            EXPECT_TRUE(chipReads(before, "after the program ended"));
            ASSERT_NO_FATAL_FAILURE(pressTheCardsButton());
            break;
    }
    ASSERT_TRUE(waitForReady());
    EXPECT_TRUE(chipReads(before, "once the program is back"));
    const std::string chipAfter = chip();
    EXPECT_EQ(SessionRegistry::shared().record(paneID)->sessionID, session);

    // The next turn adds to it, as the service billed it.
    ASSERT_NO_FATAL_FAILURE(quickTurn("QUICK again"));
    EXPECT_TRUE(chipReadsWhatWasBilled("after the next turn"));
    // The figures of a run, for the record.
    std::printf("[ chip ] %s: before %s (%lld), after the end %s, after the next turn %s (%lld), billed %lld\n", row.name,
                chipBefore.c_str(), (long long)before, chipAfter.c_str(), chip().c_str(), (long long)tracked(), (long long)billed());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RealAgentUsageTest,
    ::testing::Values(Row{RealAgent::claude, End::plainQuit, true, "claude_plainQuit_toolLast"},
                      Row{RealAgent::claude, End::plainQuit, false, "claude_plainQuit_quickLast"},
                      Row{RealAgent::claude, End::quitAndStopAll, true, "claude_quitAndStopAll_toolLast"},
                      Row{RealAgent::claude, End::quitAndStopAll, false, "claude_quitAndStopAll_quickLast"},
                      Row{RealAgent::claude, End::programExit, true, "claude_programExit_toolLast"},
                      Row{RealAgent::claude, End::programExit, false, "claude_programExit_quickLast"},
                      Row{RealAgent::codex, End::plainQuit, true, "codex_plainQuit_toolLast"},
                      Row{RealAgent::codex, End::plainQuit, false, "codex_plainQuit_quickLast"},
                      Row{RealAgent::codex, End::quitAndStopAll, true, "codex_quitAndStopAll_toolLast"},
                      Row{RealAgent::codex, End::quitAndStopAll, false, "codex_quitAndStopAll_quickLast"},
                      Row{RealAgent::codex, End::programExit, true, "codex_programExit_toolLast"},
                      Row{RealAgent::codex, End::programExit, false, "codex_programExit_quickLast"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune
