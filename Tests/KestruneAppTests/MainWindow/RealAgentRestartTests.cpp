// Quit and a new start over the live daemon, with the real claude and codex: each pane reads what
// it was when the app stopped, from the new start's first poll on. One pane was interrupted, one
// ended a turn in a model error, one waits at its approval menu with its attention row and the
// last reply on it. The new start is a process of its own, as the app's is: nothing it knows of
// the panes comes from the run before but what that run saved and the daemon still holds.
#include <QProcess>
#include <sstream>

#include "Panes/PaneDigestStore.h"
#include "Panes/SessionRegistry.h"
#include "Panes/UsageTracker.h"
#include "MainWindow/WorkspaceStore.h"
#include "RealAgentPaneTest.h"
#include "Review/MergeGate.h"
#include "Support/JSON.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;
using S = AgentPane::Status;
using Turn = testing::LoopbackModelService::Turn;

// The folders a test program makes its own at its start; the new start takes its parent's.
const char* const sharedFolders[] = {"HOME",           "KESTRUNE_ROOT",   "XDG_DATA_HOME",   "XDG_CONFIG_HOME",
                                     "XDG_CACHE_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR", "TMPDIR"};
const char* childRole() { return std::getenv("KESTRUNE_RESTART_CHILD"); }
std::string parentKey(const char* name) { return std::string("KESTRUNE_RESTART_PARENT_") + name; }

// What the run before left of a pane, one a line.
struct Expected {
    std::string paneID, name;
    S status = S::idle;
    bool listed = false;  // it had an attention row
    std::string usage;    // its tokens and cost, as its chip shows them
    std::string digest;   // the last reply its row showed
};
// A pane's tokens and cost as the window's tracker gives them to its chip.
std::string usageShown(const UsageTracker& tracker, const std::string& paneID) {
    const QString id = QString::fromStdString(paneID);
    return (tracker.tokensText(id) + " | " + tracker.costText(id)).toStdString();
}
std::string encode(const std::vector<Expected>& panes) {
    std::string out;
    for (const auto& p : panes) out += p.paneID + "\t" + p.name + "\t" + std::string(wireName(p.status)) + "\t" + (p.listed ? "1" : "0") + "\t" +
               p.usage + "\t" + p.digest + "\n";
    return out;
}
std::vector<Expected> decode(const std::string& text) {
    std::vector<Expected> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Expected e;
        std::string status, listed;
        std::getline(fields, e.paneID, '\t');
        std::getline(fields, e.name, '\t');
        std::getline(fields, status, '\t');
        std::getline(fields, listed, '\t');
        std::getline(fields, e.usage, '\t');
        std::getline(fields, e.digest);
        e.listed = listed == "1";
        EXPECT_TRUE(fromJSON(Json(status), e.status, JsonPath())) << status;
        out.push_back(e);
    }
    return out;
}

template <class Program>
class RealAgentRestartTest : public Program {
protected:
    using K = AgentPane::Kind;
    bool codex() const { return this->agent_ == testing::RealAgent::codex; }
    K kind() const { return codex() ? K::codex : K::claude; }

    void SetUp() override {
        if (childRole()) GTEST_SKIP();
        Program::SetUp();
    }

    // The window as the app opens it: its state kept in the user defaults.
    void startPanes() {
        testing::realAgents::seedHome(paths::home(), this->service, {this->folder}, {}, this->hookLog);
        testing::realAgents::useOffline(this->service);
        const char* path = std::getenv("PATH");
        this->savedPath = path ? path : "";
        testing::LocalDaemonTest::SetUp();
        testing::writeFile(paths::home() / ".bashrc", "");
        testing::realAgents::putOnPath();
        ::setenv("SHELL", "/bin/bash", 1);
        WorkspaceState s;
        s.addWorkspace(this->folder.string());
        this->shellID = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Shell"));
        for (const char* name : {"interrupted", "failed", "asking"}) {
            WorkspaceState::ProfilePaneOptions options;
            options.autoStart = true;
            options.name = std::string(name);
            panes.push_back(s.addAgentPane(defaultLaunchProfile(kind()), options));
        }
        ASSERT_TRUE(AgentStatusArtifacts::provision(AppPaths::instanceRoot(), AgentVerbosity::quiet()));
        this->window = std::make_unique<WindowModel>(this->theme, s, true, true);
        this->view = testing::showContent(*this->window, {1900, 900}, true);
        this->window->content()->configureOnAppear();
        AppActions::shared().bind(*this->window);
        AutomationServer::shared().start();
        this->started_ = true;
    }
    void use(size_t i) { this->paneID = panes.at(i); }
    // A turn submitted in pane i, the user turned to the shell beside it.
    void submitIn(size_t i, const QString& text) {
        use(i);
        ASSERT_NO_FATAL_FAILURE(this->submit(text));
        this->lookAway();
    }

    void bringEachPaneToItsState() {
        for (size_t i = 0; i < panes.size(); ++i) {
            use(i);
            ASSERT_TRUE(this->waitForReady());
        }
        // Interrupted: no hook tells it; the prompt back on screen ends the turn.
        ASSERT_NO_FATAL_FAILURE(submitIn(0, "a LONG answer"));
        ASSERT_TRUE(this->waitForTurn(Turn::longAnswer));
        // Some polls' worth of work on screen, which a new start replays.
        ASSERT_TRUE(this->waitForScreen("esc to interrupt"));
        ASSERT_TRUE(this->waitForReadings(3));
        this->focusAgent();
        QTest::keyClick(this->view.get(), Qt::Key_Escape);
        ASSERT_TRUE(this->waitForScreen(codex() ? "Conversation interrupted" : "Interrupted"));
        this->lookAway();
        ASSERT_TRUE(this->waitForStatus(S::idle));

        // Failed: every model call answered with a 500 until the program gives up.
        ASSERT_NO_FATAL_FAILURE(submitIn(1, "this will FAIL"));
        ASSERT_TRUE(this->waitForTurn(Turn::fail));
        // Given up: no more retries to come, which other panes' turns would meet.
        ASSERT_TRUE(this->waitForScreen(codex() ? "■" : "API Error", std::chrono::seconds(120)));
        ASSERT_TRUE(pumpUntil([&] { return this->status() != S::running; }, std::chrono::seconds(60))) << this->screen();

        // Asking: a finished turn first, whose reply the attention row shows, then a question.
        ASSERT_NO_FATAL_FAILURE(submitIn(2, "QUICK first"));
        ASSERT_TRUE(this->waitForTurn(Turn::quick));
        ASSERT_TRUE(this->waitForStatus(S::done));
        // claude's reply is on its row before the next turn starts (codex's waits on its rollout,
        // which may come later): the new turn voids a read of the transcript still to come.
        if (!codex()) {
            ASSERT_TRUE(pumpUntil([&] { return PaneDigestStore::shared().byPane().count(panes[2]) > 0; }, std::chrono::seconds(60)))
                << "no reply on its row after its turn";
        }
        ASSERT_NO_FATAL_FAILURE(submitIn(2, "please APPROVE"));
        ASSERT_TRUE(this->waitForScreen(codex() ? "Press enter to confirm" : "Do you want to proceed?"));
        ASSERT_TRUE(this->waitForStatus(S::blocked));
        ASSERT_TRUE(pumpUntil([&] { return this->rosterStatus() == "blocked"; })) << "no attention row before the quit";
        // Its row shows that reply, which the new start must show again.
        if (!codex()) {
            ASSERT_TRUE(pumpUntil([&] {
                const std::string shown = this->rosterDigest();
                return !shown.empty() && shown != "(no row)";
            })) << this->rosterDigest();
        }
    }

    // Quit: the window goes, the daemon and its agents stay.
    std::vector<Expected> quit() {
        std::vector<Expected> out;
        const char* names[] = {"interrupted", "failed", "asking"};
        for (size_t i = 0; i < panes.size(); ++i) {
            use(i);
            auto digest = PaneDigestStore::shared().byPane().find(panes[i]);
            // What its session holds now: the chip reads the same once a tick has come.
            UsageTracker& tracker = *this->window->usageTracker();
            tracker.refreshPaneNow(panes[i]);
            out.push_back({panes[i], names[i], this->status(), this->rosterStatus().has_value(), usageShown(tracker, panes[i]),
                           digest == PaneDigestStore::shared().byPane().end() ? "" : digest->second.text});
        }
        SessionRegistry::shared().waitForWrites();
        AutomationServer::shared().stop();
        this->view.reset();
        this->window.reset();
        UserDefaults::standard().flush();
        // What this process still watches is no longer the app's.
        AgentStatusCenter::shared().stop();
        return out;
    }

    // The new start, in a process of its own; true when every pane read as expected.
    void startAgain(const std::vector<Expected>& expected, const char* childTest) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRUNE_RESTART_CHILD", "1");
        env.insert("KESTRUNE_RESTART_PANES", QString::fromStdString(encode(expected)));
        for (const char* name : sharedFolders)
            if (const char* value = std::getenv(name)) env.insert(QString::fromStdString(parentKey(name)), value);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString("--gtest_filter=RealAgentRestartChild.") + childTest});
        // The loopback service answers the agents on threads of its own meanwhile.
        ASSERT_TRUE(child.waitForFinished(240000));
        const std::string out = QString::fromUtf8(child.readAll()).toStdString();
        EXPECT_EQ(child.exitCode(), 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    }

    void quitAndStartAgain(const char* childTest) {
        ASSERT_NO_FATAL_FAILURE(startPanes());
        ASSERT_NO_FATAL_FAILURE(bringEachPaneToItsState());
        const auto expected = quit();
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](const Expected& e) { return e.usage != " | "; }))
            << "no pane has a figure to keep";
        ASSERT_NO_FATAL_FAILURE(startAgain(expected, childTest));
    }

    std::vector<std::string> panes;
};

using RealClaudeRestartTest = RealAgentRestartTest<testing::RealClaudePaneTest>;
using RealCodexRestartTest = RealAgentRestartTest<testing::RealCodexPaneTest>;

TEST_F(RealClaudeRestartTest, EachPaneReadsWhatItWasAfterQuitAndANewStart) { quitAndStartAgain("ClaudeNewStart"); }
TEST_F(RealCodexRestartTest, EachPaneReadsWhatItWasAfterQuitAndANewStart) { quitAndStartAgain("CodexNewStart"); }

// The parent's folders, taken before anything of the fixture looks at them.
struct ParentFolders {
    ParentFolders() {
        if (!childRole()) return;
        for (const char* name : sharedFolders)
            if (const char* value = std::getenv(parentKey(name).c_str())) ::setenv(name, value, 1);
    }
};

// The new start: the app's window over the saved state and the live daemon.
class RealAgentRestartChild : private ParentFolders, public testing::RealAgentPaneTest {
protected:
    RealAgentRestartChild() : RealAgentPaneTest(testing::RealAgent::claude) {}
    void SetUp() override {
        if (!childRole()) GTEST_SKIP();
        testing::LocalDaemonTest::SetUp();
        expected = decode(std::getenv("KESTRUNE_RESTART_PANES"));
        window = std::make_unique<WindowModel>(theme, WorkspaceStore::load(UserDefaults::standard(), 10), true, true);
        QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                         [this](const QString& pane, const QString& from, const QString& to) {
                             changes.push_back(pane.toStdString() + ": " + from.toStdString() + " -> " + to.toStdString());
                         });
        view = testing::showContent(*window, {1900, 900}, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
        started_ = true;
    }
    void TearDown() override {
        if (!started_) return;
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        // The daemon and its agents are the parent's to end.
    }

    void expectEachPaneAsItWas() {
        const auto check = [&](const char* when) {
            const auto& space = window->state().spaces.at(0);
            for (const auto& e : expected) {
                paneID = e.paneID;
                EXPECT_EQ(wireName(status()), wireName(e.status)) << e.name << " " << when;
            }
            EXPECT_TRUE(MergeGate::requireIdleCheckout(space)) << "no agent works in the checkout " << when;
        };
        check("as the window opens");
        // The recognised programs' screens are read at every poll from the first on.
        ASSERT_TRUE(pumpUntil([&] { return ScreenStatusInference::shared().recognizedPanes().size() == expected.size(); },
                              std::chrono::seconds(60)));
        ASSERT_TRUE(waitForReadings(1));
        check("at the first poll");
        ASSERT_TRUE(waitForReadings(8));
        check("eight polls later");
        EXPECT_TRUE(changes.empty()) << [&] {
            std::string all;
            for (const auto& c : changes) all += c + "\n";
            return all;
        }();
        for (const auto& e : expected) {
            paneID = e.paneID;
            SCOPED_TRACE(e.name);
            expectShown(e.status, e.listed);
            // Its chip: the same tokens and cost as before the quit, not what a part of its
            // session holds.
            std::string usage;
            EXPECT_TRUE(pumpUntil([&] { return (usage = usageShown(*window->usageTracker(), paneID)) == e.usage; },
                                  std::chrono::seconds(60)))
                << usage << ", wanted " << e.usage;
            if (!e.listed || e.digest.empty()) continue;
            QQuickItem* row = testing::findItem(view->rootObject(), QString::fromStdString("AttentionRosterRow:" + paneID));
            QQuickItem* digest = row ? testing::findItem(row, "AttentionRosterDigest") : nullptr;
            EXPECT_TRUE(pumpUntil([&] { return digest && digest->property("text").toString().toStdString() == e.digest; }))
                << (digest ? digest->property("text").toString().toStdString() : "(no row)") << ", wanted " << e.digest;
        }
    }

    std::vector<Expected> expected;
    std::vector<std::string> changes;
};

TEST_F(RealAgentRestartChild, ClaudeNewStart) { expectEachPaneAsItWas(); }
TEST_F(RealAgentRestartChild, CodexNewStart) { expectEachPaneAsItWas(); }

}  // namespace
}  // namespace kestrune
