// The real claude where its hooks tell nothing: its first-run pickers in a short pane, a slash
// command, its offer after a turn with an approval; and its chat pane's approval card.
#include "RealAgentPaneTest.h"

#include "ChatPanes/ChatConversation.h"
#include "CommandLineRun.h"
#include "ChatPanes/ChatPaneStore.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/AttentionAcks.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

using testing::pumpUntil;

class RealClaudeStatusTest : public testing::RealClaudePaneTest {
protected:
    // Moves the picker's selection to `choice` and confirms it as a user does, each key once the
    // last one shows: a Return that comes with the move is lost under load, and one that comes
    // right after it, at times, too (pressed again while the picker stays). The user looks away
    // as the Return goes: a pane that turns blocked while the user looks at it is seen, and the
    // next picker may come before the test sees this one go.
    ::testing::AssertionResult choose(const std::string& picker, Qt::Key move, const std::string& choice) {
        focusAgent();
        for (int attempt = 0; !shows(choice); ++attempt) {
            if (attempt == 4) return ::testing::AssertionFailure() << "no " << choice << ", screen:\n" << screen();
            QTest::keyClick(view.get(), move);
            pumpUntil([&] { return shows(choice); }, std::chrono::seconds(10));
        }
        bool answered = false;
        for (int attempt = 0; attempt < 4 && !answered; ++attempt) {
            if (attempt > 0) focusAgent();
            QTest::keyClick(view.get(), Qt::Key_Return);
            lookAway();
            answered = pumpUntil([&] { return !shows(picker); }, std::chrono::seconds(15));
        }
        if (answered) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the picker stays, screen:\n" << screen();
    }
    int rows() const { return host() ? host()->terminalView()->rows() : 0; }
    // What the workspace row counts.
    std::string countLabel() const {
        QQuickItem* row = testing::findItem(view->rootObject(), "SpaceRow");
        QQuickItem* count = row ? testing::findItem(row, "SpaceRowCount") : nullptr;
        return count && count->isVisible() ? count->property("text").toString().toStdString() : "(no count)";
    }
};

// A user who has not finished claude's first run, in a pane of ten rows: only the top of
// each picker fits and no footer. Each picker blocks the pane until it is answered.
TEST_F(RealClaudeStatusTest, FirstRunPickersBlockAShortPane) {
    // Manual mode chosen, the offer of auto mode not yet seen.
    start(testing::realAgents::notFinished(), {1900, 300});
    lookAway();
    // The program may start, and draw its first picker, before the window's layout gives the
    // pane its height: the pickers are read once the program has been told the short size. How
    // many rows 300 px hold depends on the font's line height: once laid out, the window is made
    // as high as ten and a half rows and what is around the pane.
    const auto told = [&] {
        const auto pane = daemonPane(paneID);
        return rows() > 0 && pane && pane->rows == rows();
    };
    ASSERT_TRUE(pumpUntil([&] { return host() && host()->terminalView()->height() > 0; }, std::chrono::seconds(60)));
    const int cell = int(host()->terminalView()->cellSize().height());
    const int around = view->height() - int(host()->terminalView()->height());
    view->resize(view->width(), around + 10 * cell + cell / 2);
    ASSERT_TRUE(pumpUntil([&] { return told() && rows() <= 10; }, std::chrono::seconds(60)))
        << rows() << " rows in a window " << view->height() << " px high, the pane's view "
        << host()->terminalView()->height() << " px, cells " << cell << " px";
    struct Picker {
        const char* text;
        Qt::Key move;
        const char* choice;
    };
    for (const Picker& picker : {Picker{"Trust this folder?", Qt::Key_Down, "❯ Yes, I trust this folder"},
                                 Picker{"use this API key?", Qt::Key_Up, "❯ Yes"},
                                 Picker{"auto mode your default", Qt::Key_Down, "❯ No, keep manual mode"}}) {
        SCOPED_TRACE(picker.text);
        ASSERT_TRUE(waitForScreen(picker.text));
        EXPECT_LE(rows(), 10);
        ASSERT_TRUE(waitForStatus(S::blocked));
        expectShown(S::blocked, true);
        ASSERT_TRUE(choose(picker.text, picker.move, picker.choice));
    }
    // At its prompt, asking nothing: at rest within a few readings of the last answer, with no
    // wait for a turn, which an answer never started.
    int readings = 0;
    auto counted = QObject::connect(&ScreenStatusInference::shared(), &ScreenStatusInference::pollFinished, [&] { ++readings; });
    ASSERT_TRUE(waitForStatus(S::idle));
    QObject::disconnect(counted);
    EXPECT_LE(readings, 6);
    EXPECT_EQ(window->state().blockedPaneCount(), 0);
}

// /clear is a command to claude, no turn: the pane never reads running, so no turn ends.
TEST_F(RealClaudeStatusTest, ASlashCommandIsNoTurn) {
    start();
    ASSERT_TRUE(waitForScreen(readyText));
    submit("QUICK hello");
    lookAway();
    ASSERT_TRUE(waitForStatus(S::done));
    applied.clear();
    focusAgent();
    ASSERT_TRUE(testing::typeAsUser(*view, [this] { return screen(); }, testing::RealAgent::claude, "/clear"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    lookAway();
    ASSERT_TRUE(waitForReadings(3));
    EXPECT_TRUE(applied.empty()) << applied.front();
    EXPECT_EQ(status(), S::done);
}

// A chat pane's approval card waits: the pane is blocked, with its attention row, until the card
// is answered; then the turn runs on to its end.
TEST_F(RealClaudeStatusTest, AChatPanesWaitingApprovalCardBlocksIt) {
    start();
    ASSERT_TRUE(waitForScreen(readyText));
    // The program its terminal ran has ended: a chat runs one of its own per turn.
    focusAgent();
    ASSERT_TRUE(testing::typeAsUser(*view, [this] { return screen(); }, testing::RealAgent::claude, "/exit"));
    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return host()->status().kind == TerminalHost::Status::Kind::exited; }, std::chrono::seconds(60)))
        << screen();
    lookAway();
    ChatPaneStore::shared().installIntoAgentPanes();
    ChatConversation* chat = ChatPaneStore::shared().conversation(
        paneID, K::claude, folder.string(), testing::realAgents::program(testing::RealAgent::claude)->string());
    ASSERT_TRUE(chat);
    // The approval hook asks through the application's own client, which stands beside an
    // installed application and, for this test program, on its PATH.
    testing::setLoginPATH(testing::binDir().string() + ":" + std::getenv("PATH"));
    chat->setPermissions(ChatPermissionMode::ask);
    chat->send("please APPROVE this");
    ASSERT_TRUE(pumpUntil([&] { return !AppActions::shared().approvals().pending().empty(); }, std::chrono::seconds(90)))
        << "no approval asked";
    ASSERT_TRUE(waitForStatus(S::blocked));
    expectShown(S::blocked, true);
    EXPECT_EQ(window->state().blockedPaneCount(), 1);
    // Its workspace row counts it blocked, as a terminal pane at its question.
    EXPECT_TRUE(pumpUntil([&] { return countLabel() == "1 agent, 1 blocked"; })) << countLabel();
    EXPECT_TRUE(pumpUntil([&] { return sidebarSummary() == "1 blocked"; })) << sidebarSummary();

    const auto pending = AppActions::shared().approvals().pending();
    AppActions::shared().approvals().resolve(pending.front().id, AgentApprovalDecision::allowOnce);
    ASSERT_TRUE(waitForStatus(S::done, std::chrono::seconds(90)));
    EXPECT_EQ(window->state().blockedPaneCount(), 0);
}

// The application restarts while claude, kept running by the daemon, waits at its approval
// menu: the attention list shows its row, as its count says.
TEST_F(RealClaudeStatusTest, AfterARestartTheAttentionListShowsTheWaitingAgent) {
    ASSERT_NO_FATAL_FAILURE(atItsMenu());
    ASSERT_TRUE(pumpUntil([&] { return rosterStatus() == "blocked"; }));

    // Saved as on quit; the window goes, and the next one opens on what was saved.
    const auto covered = AgentStatusCenter::shared().hookCoveredPanes();
    WorkspaceStore::save(window->state(), UserDefaults::standard(), &covered);
    AutomationServer::shared().stop();
    view.reset();
    window.reset();
    window = std::make_unique<WindowModel>(theme, WorkspaceStore::load(UserDefaults::standard(), 2), true, false);
    view = testing::showContent(*window, {1900, 800}, true);
    window->content()->configureOnAppear();
    AppActions::shared().bind(*window);
    AutomationServer::shared().start();
    ASSERT_TRUE(pumpUntil([&] { return host() && host()->status().isRunning(); }));
    ASSERT_TRUE(waitForReadings(3));
    EXPECT_EQ(status(), S::blocked);
    QQuickItem* root = view->rootObject();
    QQuickItem* count = testing::findItem(root, "AttentionRosterCount");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->property("text").toString(), "1");
    QQuickItem* scroll = testing::findItem(root, "AttentionRosterScroll");
    ASSERT_TRUE(scroll);
    const auto shown = [&] {
        QQuickItem* row = testing::findItem(root, QString::fromStdString("AttentionRosterRow:" + paneID));
        if (!row || !row->isVisible() || row->opacity() < 0.99 || row->height() < 10) return false;
        const QRectF area = scroll->mapRectToScene(QRectF(0, 0, scroll->width(), scroll->height()));
        return area.contains(row->mapRectToScene(QRectF(0, 0, row->width(), row->height())));
    };
    EXPECT_TRUE(pumpUntil(shown)) << "the list counts " << count->property("text").toString().toStdString()
                                  << " and shows no row";
}

// The user sees claude's turn end in its pane, turns away and restarts the application: the
// done stays seen, with no row in the attention list.
TEST_F(RealClaudeStatusTest, ADoneSeenBeforeARestartStaysSeenAfterIt) {
    start();
    ASSERT_TRUE(waitForScreen(readyText));
    submit("QUICK hello");
    ASSERT_TRUE(waitForStatus(S::done));
    const QString id = QString::fromStdString(paneID);
    ASSERT_TRUE(pumpUntil([&] { return AttentionAcks::shared().contains(id); })) << "the focused done was not seen";
    lookAway();
    EXPECT_TRUE(AttentionAcks(&UserDefaults::standard()).contains(id)) << "the seen done is not kept";

    const auto covered = AgentStatusCenter::shared().hookCoveredPanes();
    WorkspaceStore::save(window->state(), UserDefaults::standard(), &covered);
    AutomationServer::shared().stop();
    view.reset();
    window.reset();
    window = std::make_unique<WindowModel>(theme, WorkspaceStore::load(UserDefaults::standard(), 2), true, false);
    view = testing::showContent(*window, {1900, 800}, true);
    window->content()->configureOnAppear();
    AppActions::shared().bind(*window);
    AutomationServer::shared().start();
    ASSERT_TRUE(pumpUntil([&] { return host() && host()->status().isRunning(); }));
    ASSERT_TRUE(waitForReadings(3));
    EXPECT_EQ(status(), S::done);
    EXPECT_TRUE(AttentionAcks::shared().contains(id));
    EXPECT_FALSE(rosterStatus()) << "a seen done came back as " << *rosterStatus();
}

// The offer of auto mode ("Make auto mode your default permission mode?"): blocked while it
// waits; answered any way, the pane reads what it read before it. Claude makes it, once per user,
// the first time it rests at its prompt: at its start, or right after its first turn when it
// started on one. A key typed while it is about to be drawn, or stands, takes it away unanswered
// and unseen, so a row types nothing until it came.
struct OfferAnswer {
    const char* name;
    std::vector<Qt::Key> keys;
    bool afterTheTurn;  // the pane starts on the approval turn: the offer follows its end
};

class RealClaudeOfferTest : public testing::RealClaudePaneTest, public ::testing::WithParamInterface<OfferAnswer> {
protected:
    // `kestrune list --json`: the pane's status.
    std::string listed() {
        const auto json = nlohmann::json::parse(testing::commandLine({"list", "--json"}), nullptr, false);
        if (!json.is_object()) return "(no list)";
        for (const auto& s : json.value("workspaces", nlohmann::json::array()))
            for (const auto& t : s.value("tabs", nlohmann::json::array()))
                for (const auto& p : t.value("panes", nlohmann::json::array()))
                    if (p.value("id", "") == paneID) return p.value("status", "");
        return "(not listed)";
    }
    // Everything that tells the pane's status agrees on `wanted`, and a wait for the pane's
    // turn ends at once with it.
    void expectAgreed(S wanted, bool inRoster = true) {
        const std::string word(wireName(wanted));
        expectShown(wanted, inRoster);
        EXPECT_TRUE(pumpUntil([&] { return tabStatus() == word; })) << tabStatus();
        EXPECT_TRUE(pumpUntil([&] { return sidebarSummary() == "1 " + word; })) << sidebarSummary();
        EXPECT_EQ(listed(), word);
        const auto waited = mcpTools({{"kestrune_wait_idle", {{"paneID", paneID}, {"timeoutSeconds", 5}}}});
        EXPECT_NE(waited.front().find("\\\"status\\\": \\\"" + word + "\\\""), std::string::npos) << waited.front();
    }
};

// Each answer, at the start (the pane then at rest) and after the approval turn (the turn's done).
TEST_P(RealClaudeOfferTest, AnsweredThePaneReadsWhatItReadBefore) {
    const OfferAnswer& answer = GetParam();
    testing::realAgents::FirstRun firstRun;
    firstRun.offersSeen = false;
    if (answer.afterTheTurn) task = "please APPROVE";
    start(firstRun);
    const auto answered = [&](S before) {
        ASSERT_TRUE(waitForStatus(S::blocked));
        expectShown(S::blocked, true);
        applied.clear();
        ASSERT_TRUE(answerOffer(answer.keys));
        ASSERT_TRUE(pumpUntil([&] { return !offered(); }, std::chrono::seconds(30))) << screen();
        ASSERT_TRUE(waitForReadings(4));
        EXPECT_EQ(status(), before) << wireName(status());
        EXPECT_EQ(std::count(applied.begin(), applied.end(), "running"), 0) << applied.front();
    };
    if (!answer.afterTheTurn) {
        SCOPED_TRACE("offered at the start");
        ASSERT_TRUE(pumpUntil([&] { return offered(); }, std::chrono::seconds(60))) << "no offer at the start:\n" << screen();
        lookAway();
        ASSERT_NO_FATAL_FAILURE(answered(S::idle));
        expectShown(S::idle, false);
        submit("please APPROVE");
    }
    lookAway();
    // In auto mode (the offer taken at the start) claude runs the call unasked.
    const auto asking = [&] { return shows("Do you want to proceed?"); };
    ASSERT_TRUE(pumpUntil([&] { return asking() || std::filesystem::exists(folder / "approved-1"); }, std::chrono::seconds(90)))
        << screen();
    bool seenDone = false;
    if (asking()) {
        ASSERT_TRUE(waitForStatus(S::blocked));
        focusAgent();
        ASSERT_TRUE(testing::answerClaudeMenu([&] { QTest::keyClick(view.get(), Qt::Key_Return); }, [&] { return screen(); }));
        // A turn that ends while its pane is still the one looked at is seen: it has no attention row.
        // Seen is what the window marked, which may follow the done it read a moment later.
        seenDone = status() == S::done && AttentionAcks::shared().contains(QString::fromStdString(paneID));
        lookAway();
    } else {
        ASSERT_FALSE(answer.afterTheTurn) << "in manual mode the call ran unasked";
    }
    if (answer.afterTheTurn) {
        SCOPED_TRACE("offered after the turn");
        ASSERT_TRUE(pumpUntil([&] { return offered(); }, std::chrono::seconds(90))) << "no offer after the turn:\n" << screen();
        EXPECT_TRUE(std::filesystem::exists(folder / "approved-1")) << "the allowed call did not run";
        // The answer brings the turn's end back, apart from how it was seen.
        seenDone = false;
        ASSERT_NO_FATAL_FAILURE(answered(S::done));
    }
    // The turn's end stands, everywhere, and the offer was made once.
    ASSERT_TRUE(waitForStatus(S::done));
    EXPECT_TRUE(std::filesystem::exists(folder / "approved-1")) << "the allowed call did not run";
    expectAgreed(S::done, !seenDone);
    EXPECT_FALSE(offered()) << "offered again:\n" << screen();

    // The next turn is told again.
    applied.clear();
    submit("QUICK after the offer");
    lookAway();
    ASSERT_TRUE(waitForTurn(Turn::quick));
    ASSERT_TRUE(waitForStatus(S::done));
    EXPECT_NE(std::count(applied.begin(), applied.end(), "running"), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, RealClaudeOfferTest,
                         ::testing::Values(OfferAnswer{"No", {Qt::Key_Down, Qt::Key_Return}, false},
                                           OfferAnswer{"Esc", {Qt::Key_Escape}, false},
                                           OfferAnswer{"Yes", {Qt::Key_Return}, false},
                                           OfferAnswer{"NoAfterTheTurn", {Qt::Key_Down, Qt::Key_Return}, true},
                                           OfferAnswer{"EscAfterTheTurn", {Qt::Key_Escape}, true},
                                           OfferAnswer{"YesAfterTheTurn", {Qt::Key_Return}, true}),
                         [](const ::testing::TestParamInfo<OfferAnswer>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune
