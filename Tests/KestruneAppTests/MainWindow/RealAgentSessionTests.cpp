// Which session is whose, with the real claude, codex and opencode: panes of one program in one
// folder, started together and prompted in any order, each record the session their own program
// names; after a reboot (the daemon and every agent killed) each resumes its own conversation.
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>

#include "../Shell/ShellTestApp.h"
#include "Agents/ClaudeUsageReader.h"
#include "Agents/CodexUsageReader.h"
#include "Agents/SessionDiscovery.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/AgentPaneServices.h"
#include "Panes/EndedScreenStore.h"
#include "Panes/SessionRegistry.h"
#include "Panes/UsageTracker.h"
#include "RealAgentPaneTest.h"
#include "Shell/AppDelegate.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

template <class Program>
class RealAgentSessionTest : public Program {
protected:
    using K = AgentPane::Kind;
    using S = AgentPane::Status;
    using Turn = testing::LoopbackModelService::Turn;
    static constexpr const char* names[] = {"alpha", "bravo", "charlie"};

    K kind() const {
        switch (this->agent_) {
            case testing::RealAgent::claude: return K::claude;
            case testing::RealAgent::codex: return K::codex;
            default: return K::opencode;
        }
    }

    // Panes of the program in the one folder (three unless said), all started at once; with a
    // task, the first pane starts on it.
    void startThree(size_t count = 3, std::optional<std::string> task = std::nullopt) {
        // The daemons are adopted by this process, not by an init that may never reap them: see
        // reboot().
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        testing::realAgents::seedHome(paths::home(), this->service, {this->folder});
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
        for (size_t i = 0; i < count; ++i) {
            WorkspaceState::ProfilePaneOptions options;
            options.autoStart = true;
            options.name = std::string(names[i]);
            if (i == 0) options.taskSummary = task;
            panes.push_back(s.addAgentPane(defaultLaunchProfile(kind()), options));
        }
        saved = s;
        ASSERT_TRUE(AgentStatusArtifacts::provision(AppPaths::instanceRoot(), AgentVerbosity::quiet()));
        open(s);
        this->started_ = true;
    }
    void open(const WorkspaceState& s) {
        this->window = std::make_unique<WindowModel>(this->theme, s, true, false);
        this->view = testing::showContent(*this->window, {1900, 900}, true);
        this->window->content()->configureOnAppear();
    }
    void use(size_t i) { this->paneID = panes.at(i); }
    std::optional<std::string> sessionOf(size_t i) const {
        auto record = SessionRegistry::shared().record(panes.at(i));
        return record ? record->sessionID : std::nullopt;
    }
    void waitReady(size_t i) {
        use(i);
        ASSERT_TRUE(this->waitForReady());
    }
    // Prompts pane i and waits for its turn to end.
    void prompt(size_t i, const std::string& text) {
        use(i);
        const size_t before = this->service.countOf(Turn::quick);
        ASSERT_NO_FATAL_FAILURE(this->submit(QString::fromStdString(text)));
        ASSERT_TRUE(this->waitForTurn(Turn::quick, before + 1));
        ASSERT_TRUE(this->waitForStatus(S::done));
    }
    // The program's own log of the session.
    std::string logOf(const std::string& session) const {
        if (kind() == K::claude)
            return testing::readFile(ClaudeUsageReader::claudeTranscriptURL(this->folder.string(), session,
                                                                             SessionDiscovery::defaultClaudeProjectsRoot()));
        auto url = CodexUsageReader::codexRolloutURL(session, SessionDiscovery::defaultCodexSessionsRoot());
        return url ? testing::readFile(*url) : std::string();
    }
    // Each pane's session is its own: its log holds its prompt and no other pane's.
    void expectOwnSessions() {
        std::set<std::string> ids;
        for (size_t i = 0; i < panes.size(); ++i) {
            auto id = sessionOf(i);
            ASSERT_TRUE(id) << names[i];
            ids.insert(*id);
            // The program writes its log as it goes, not before its turn's end is reported.
            const std::string own = std::string("from ") + names[i];
            std::string log;
            EXPECT_TRUE(pumpUntil([&] { return (log = logOf(*id)).find(own) != std::string::npos; }, std::chrono::seconds(30)))
                << names[i] << "'s session " << *id;
            for (size_t j = 0; j < panes.size(); ++j)
                EXPECT_EQ(log.find(std::string("from ") + names[j]) != std::string::npos, i == j)
                    << names[i] << "'s session " << *id << " and " << names[j] << "'s prompt";
        }
        EXPECT_EQ(ids.size(), panes.size());
    }
    // Every process is gone, the daemon too, as after a reboot; the window goes without a word.
    void reboot() {
        SessionRegistry::shared().waitForWrites();
        auto hello = PTYDaemonSupervisor::shared().client()->hello();
        ASSERT_TRUE(hello);
        this->view.reset();
        this->window.reset();
        std::vector<pid_t> killed{pid_t(hello->daemonPID)};
        for (const auto& pane : hello->panes)
            if (pane.pid > 0) {
                ::kill(-pane.pid, SIGKILL);
                killed.push_back(pid_t(pane.pid));
            }
        ::kill(hello->daemonPID, SIGKILL);
        // Nothing is left after a reboot, not even a zombie: claude takes a zombie of the claude
        // that had a conversation open for a live one and tells its resume that another terminal
        // holds it. The daemon first, so that its panes are this process's to reap.
        for (pid_t pid : killed)
            ASSERT_TRUE(pumpUntil([&] {
                ::waitpid(pid, nullptr, WNOHANG);
                return !fs::exists("/proc/" + std::to_string(pid));
            }, std::chrono::seconds(30))) << "process " << pid << " is left";
        testing::realAgents::stopLeftovers(paths::home());
        ASSERT_TRUE(pumpUntil([&] { return !PTYDaemonSupervisor::shared().client()->hello(); }, std::chrono::seconds(30)));
        // What the next start reads of the sessions: the file alone.
        SessionRegistry reloaded(AgentSessionStore(AgentSessionStore::defaultFileURL()), false);
        for (size_t i = 0; i < panes.size(); ++i) {
            auto record = reloaded.record(panes[i]);
            ASSERT_TRUE(record) << names[i];
            EXPECT_EQ(record->sessionID, sessionOf(i)) << names[i];
        }
        reopen();
    }
    // The next start, with what the daemon (if any) says of its panes.
    void reopen() {
        auto daemon = WorkspaceStore::daemonPanes(10);
        open(saved.preparedForRestore(daemon.live, {}, daemon.exitCodes));
    }
    QQuickItem* paneItem(size_t i, const char* name) const {
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == "AgentPaneView") {
                QObject* controller = item->property("controller").value<QObject*>();
                if (!controller || controller->property("paneID").toString().toStdString() != panes[i]) return nullptr;
                QQuickItem* found = testing::findItem(item, name);
                return found && found->isVisible() ? found : nullptr;
            }
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* found = find(child)) return found;
            return nullptr;
        };
        return find(this->view->rootObject());
    }
    // The requests of turns whose latest prompt is `text`.
    size_t turnsOn(const std::string& text) const {
        size_t n = 0;
        for (const auto& r : this->service.requests())
            if (r.turn == Turn::quick && r.prompt.find(text) != std::string::npos) ++n;
        return n;
    }
    // The resumed pane's next turn carries pane i's earlier prompt and no other pane's.
    void expectContinues(size_t i) {
        const std::string again = std::string("QUICK again ") + names[i];
        ASSERT_NO_FATAL_FAILURE(prompt(i, again));
        std::optional<testing::LoopbackModelService::Request> asked;
        for (const auto& r : this->service.requests())
            if (r.turn == Turn::quick && r.prompt.find(again) != std::string::npos) asked = r;
        ASSERT_TRUE(asked) << names[i];
        const std::string body = asked->body.dump();
        for (size_t j = 0; j < panes.size(); ++j)
            EXPECT_EQ(body.find(std::string("from ") + names[j]) != std::string::npos, i == j)
                << names[i] << "'s resumed turn and " << names[j] << "'s first prompt";
    }
    // The user presses the pane's "Resume"; its next turn goes on with its own conversation.
    void resumeAndContinue(size_t i) {
        use(i);
        QQuickItem* button = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (button = paneItem(i, "ResumeButton")) != nullptr; }, std::chrono::seconds(60)))
            << names[i] << " offers no resume, screen:\n" << this->screen();
        testing::click(this->view.get(), button);
        this->resumed = true;
        ASSERT_TRUE(this->waitForReady());
        ASSERT_NO_FATAL_FAILURE(expectContinues(i));
    }

    // Each pane's tokens as its session holds them now.
    std::vector<int64_t> tokensNow() {
        std::vector<int64_t> out;
        UsageTracker& tracker = *this->window->usageTracker();
        for (const auto& id : panes) {
            tracker.refreshPaneNow(id);
            auto entry = tracker.usage(id);
            out.push_back(entry ? entry->usage.grandTotalTokens() : 0);
        }
        return out;
    }
    // Each pane's tokens once its turn is in its session log, which the program writes after the
    // turn is told done.
    std::vector<int64_t> tokensOfTheTurns() {
        std::vector<int64_t> now;
        EXPECT_TRUE(pumpUntil([&] {
            now = tokensNow();
            return std::all_of(now.begin(), now.end(), [](int64_t n) { return n > 0; });
        }, std::chrono::seconds(30)));
        return now;
    }
    // The new start's chips, from its own reads: each pane's figure of before.
    void expectTokensAfterTheStart(const std::vector<int64_t>& before) {
        UsageTracker& tracker = *this->window->usageTracker();
        for (size_t i = 0; i < panes.size(); ++i) {
            EXPECT_GT(before[i], 0) << names[i];
            int64_t shown = -1;
            EXPECT_TRUE(pumpUntil([&] {
                auto entry = tracker.usage(panes[i]);
                return (shown = entry ? entry->usage.grandTotalTokens() : 0) == before[i];
            }, std::chrono::seconds(60))) << names[i] << " shows " << shown << " tokens, " << before[i] << " before";
        }
    }
    // Resumed and prompted again: each figure grew from where it was.
    // The program writes the turn to its session log after the turn is told done: read until it has.
    void expectTokensGrewFrom(const std::vector<int64_t>& before) {
        std::vector<int64_t> after;
        EXPECT_TRUE(pumpUntil([&] {
            after = tokensNow();
            for (size_t i = 0; i < panes.size(); ++i)
                if (after[i] <= before[i]) return false;
            return true;
        }, std::chrono::seconds(30)));
        for (size_t i = 0; i < panes.size(); ++i) EXPECT_GT(after[i], before[i]) << names[i];
    }

    void promptInAnyOrderRebootAndResume() {
        ASSERT_NO_FATAL_FAILURE(startThree());
        for (size_t i = 0; i < panes.size(); ++i) ASSERT_NO_FATAL_FAILURE(waitReady(i));
        // charlie first, then alpha; bravo only once the others are done.
        ASSERT_NO_FATAL_FAILURE(prompt(2, "QUICK from charlie"));
        ASSERT_NO_FATAL_FAILURE(prompt(0, "QUICK from alpha"));
        ASSERT_NO_FATAL_FAILURE(prompt(1, "QUICK from bravo"));
        ASSERT_TRUE(pumpUntil([&] { return sessionOf(0) && sessionOf(1) && sessionOf(2); }, std::chrono::seconds(30)));
        ASSERT_NO_FATAL_FAILURE(expectOwnSessions());
        const auto tokens = tokensOfTheTurns();

        ASSERT_NO_FATAL_FAILURE(reboot());
        ASSERT_NO_FATAL_FAILURE(expectTokensAfterTheStart(tokens));
        for (size_t i : {1u, 2u, 0u}) ASSERT_NO_FATAL_FAILURE(resumeAndContinue(i));
        ASSERT_NO_FATAL_FAILURE(expectOwnSessions());
        ASSERT_NO_FATAL_FAILURE(expectTokensGrewFrom(tokens));
    }

    std::vector<std::string> panes;
    WorkspaceState saved;
};

using RealClaudeSessionTest = RealAgentSessionTest<testing::RealClaudePaneTest>;
using RealCodexSessionTest = RealAgentSessionTest<testing::RealCodexPaneTest>;
using RealOpencodeSessionTest = RealAgentSessionTest<testing::RealOpencodePaneTest>;

// claude names its session at its start: each pane has its id before its first prompt.
TEST_F(RealClaudeSessionTest, EachPaneKnowsItsSessionFromItsStartThroughARebootAndResume) {
    ASSERT_NO_FATAL_FAILURE(startThree());
    for (size_t i = 0; i < panes.size(); ++i) ASSERT_NO_FATAL_FAILURE(waitReady(i));
    EXPECT_TRUE(pumpUntil([&] { return sessionOf(0) && sessionOf(1) && sessionOf(2); }, std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(prompt(2, "QUICK from charlie"));
    ASSERT_NO_FATAL_FAILURE(prompt(0, "QUICK from alpha"));
    ASSERT_NO_FATAL_FAILURE(prompt(1, "QUICK from bravo"));
    ASSERT_NO_FATAL_FAILURE(expectOwnSessions());
    // Each pane's chip after the reboot and after its resume.
    const auto tokens = tokensOfTheTurns();

    ASSERT_NO_FATAL_FAILURE(reboot());
    ASSERT_NO_FATAL_FAILURE(expectTokensAfterTheStart(tokens));
    for (size_t i : {1u, 2u, 0u}) ASSERT_NO_FATAL_FAILURE(resumeAndContinue(i));
    ASSERT_NO_FATAL_FAILURE(expectOwnSessions());
    ASSERT_NO_FATAL_FAILURE(expectTokensGrewFrom(tokens));
}

// Another pane cannot name this one's session: what the shell beside claude moves into claude's
// session file, with the shell's own token or with none, is dropped and said in the log; the
// session claude named stays the pane's through its next turn.
TEST_F(RealClaudeSessionTest, AReportAnotherPaneForgesNamesNoSessionOfThePanes) {
    ASSERT_NO_FATAL_FAILURE(startThree(1));
    ASSERT_NO_FATAL_FAILURE(waitReady(0));
    ASSERT_TRUE(pumpUntil([&] { return sessionOf(0).has_value(); }, std::chrono::seconds(30)));
    const auto own = sessionOf(0);
    testing::LogCapture logs;
    TerminalHost* shell = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        shell = this->window->hosts().existingHost(QString::fromStdString(this->shellID));
        return shell && shell->status().kind == TerminalHost::Status::Kind::running;
    }, std::chrono::seconds(60)));
    const std::string target = "\"$KESTRUNE_SESSION_DIR/" + panes[0] + "\"";
    auto forge = [&](const std::string& print) {
        return "f=$(mktemp -p \"$KESTRUNE_SESSION_DIR\" .forged.XXXXXX) && " + print + " > \"$f\" && mv \"$f\" " + target;
    };
    const std::string dropped = "AgentStatusCenter: dropped a session report for pane " + panes[0];
    const std::string otherToken = dropped + ": it carries another pane's token", noToken = dropped + ": it carries no pane token";
    // One forgery at a time: the centre reads the file as it is when it hears of a move, so a
    // second move onto it right behind the first may be all it reads.
    shell->sendText(forge(R"(printf '%s\n%s' "$KESTRUNE_STATUS_TOKEN" '{"session_id":"forged-with-its-token"}')"), true);
    ASSERT_TRUE(pumpUntil([&] { return logs.matching(otherToken).size() == 1; }, std::chrono::seconds(30)))
        << shell->readScreen(20);
    shell->sendText(forge(R"(printf '%s' '{"session_id":"forged-without-one"}')"), true);
    ASSERT_TRUE(pumpUntil([&] { return logs.matching(noToken).size() == 1; }, std::chrono::seconds(30)))
        << shell->readScreen(20);
    EXPECT_EQ(logs.matching(otherToken).size(), 1u);
    EXPECT_EQ(sessionOf(0), own);
    ASSERT_NO_FATAL_FAILURE(prompt(0, "QUICK from alpha"));
    EXPECT_EQ(sessionOf(0), own);
    // claude writes its log as it goes, not before its turn's end is reported.
    EXPECT_TRUE(pumpUntil([&] { return logOf(*own).find("from alpha") != std::string::npos; }, std::chrono::seconds(30)));
}

// codex names its thread as its first turn starts and at each turn's end, its title side request
// on another thread aside.
TEST_F(RealCodexSessionTest, EachPaneKnowsItsThreadFromItsTurnsThroughARebootAndResume) {
    promptInAnyOrderRebootAndResume();
}

// codex starts its thread as its first prompt is sent and names it through its SessionStart hook:
// the pane knows its session while that first turn still runs (a LONG answer streams until it is
// interrupted), and keeps it through the interrupt and the next turn.
TEST_F(RealCodexSessionTest, APaneKnowsItsThreadWhileItsFirstTurnStillRuns) {
    ASSERT_NO_FATAL_FAILURE(startThree(1));
    ASSERT_NO_FATAL_FAILURE(waitReady(0));
    ASSERT_NO_FATAL_FAILURE(this->submit("LONG from alpha"));
    ASSERT_TRUE(this->waitForTurn(Turn::longAnswer));
    ASSERT_TRUE(pumpUntil([&] { return sessionOf(0).has_value(); }, std::chrono::seconds(60))) << this->screen();
    EXPECT_EQ(this->status(), S::running);
    const auto own = sessionOf(0);
    std::string log;
    EXPECT_TRUE(pumpUntil([&] { return (log = logOf(*own)).find("from alpha") != std::string::npos; }, std::chrono::seconds(30)))
        << *own;
    this->focusAgent();
    QTest::keyClick(this->view.get(), Qt::Key_Escape);
    ASSERT_TRUE(this->waitForScreen("Conversation interrupted"));
    ASSERT_NO_FATAL_FAILURE(prompt(0, "QUICK from alpha again"));
    EXPECT_EQ(sessionOf(0), own);
}

// After "Quit and Stop All Agents" and a start the stopped pane offers its session, and its card's
// button goes on with it rather than starting claude fresh on its launch task.
TEST_F(RealClaudeSessionTest, AfterQuitAndStopAllTheStoppedCardResumesItsOwnSession) {
    ASSERT_NO_FATAL_FAILURE(startThree(1));
    ASSERT_NO_FATAL_FAILURE(waitReady(0));
    ASSERT_NO_FATAL_FAILURE(prompt(0, "QUICK from alpha"));
    const auto session = sessionOf(0);
    ASSERT_TRUE(session);
    AppDelegate delegate;
    delegate.stopAllAgentsAndDaemon = [] { PTYDaemonSupervisor::shared().stopAllAndShutdown(); };
    delegate.quitAndStopAllAgents();
    ASSERT_TRUE(pumpUntil([&] { return !PTYDaemonSupervisor::shared().client()->hello(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(pumpUntil([&] { return this->host()->status().kind == TerminalHost::Status::Kind::exited; },
                          std::chrono::seconds(30)));
    this->view.reset();
    this->window.reset();

    ASSERT_NO_FATAL_FAILURE(reopen());
    use(0);
    QQuickItem* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (card = paneItem(0, "RestartExitedTerminal")) != nullptr; }, std::chrono::seconds(60)))
        << this->screen();
    EXPECT_TRUE(pumpUntil([&] { return paneItem(0, "ResumeButton") != nullptr; })) << "no resume offered";
    EXPECT_EQ(card->property("text").toString(), QString("Resume claude"));
    testing::click(this->view.get(), card);
    this->resumed = true;
    ASSERT_TRUE(this->waitForReady());
    ASSERT_NO_FATAL_FAILURE(expectContinues(0));
    EXPECT_EQ(sessionOf(0), session);
}

// opencode names its session from its plugin as its turn starts: two panes in one folder,
// started in one order and prompted in the other, each have their own and, after a reboot, each
// resume theirs with it.
TEST_F(RealOpencodeSessionTest, TwoPanesInOneFolderEachResumeTheirOwnSessionAfterAReboot) {
    // Both start in the one instant, as a start brings them up, on opencode's very first run: the
    // two make its database at once, and the one that finds it in use ("database is locked", or
    // "Failed query: CREATE TABLE" of tables the other made) is started again. Each comes up.
    ASSERT_NO_FATAL_FAILURE(startThree(2));
    for (size_t i = 0; i < panes.size(); ++i) ASSERT_NO_FATAL_FAILURE(waitReady(i));
    ASSERT_NO_FATAL_FAILURE(prompt(1, "QUICK from bravo"));
    ASSERT_NO_FATAL_FAILURE(prompt(0, "QUICK from alpha"));
    ASSERT_TRUE(pumpUntil([&] { return sessionOf(0) && sessionOf(1); }, std::chrono::seconds(30)));
    EXPECT_NE(*sessionOf(0), *sessionOf(1));
    EXPECT_EQ(sessionOf(0)->rfind("ses_", 0), 0u) << *sessionOf(0);
    const auto alpha = sessionOf(0), bravo = sessionOf(1);

    ASSERT_NO_FATAL_FAILURE(reboot());
    for (size_t i : {1u, 0u}) ASSERT_NO_FATAL_FAILURE(resumeAndContinue(i));
    EXPECT_EQ(sessionOf(0), alpha);
    EXPECT_EQ(sessionOf(1), bravo);
}

// opencode's own database held by another program as opencode opens it: as when another opencode
// opens it in the same instant, the opencode starting ends at once with "database is locked".
class HeldOpencodeDatabase {
public:
    HeldOpencodeDatabase() {
        const char* data = std::getenv("XDG_DATA_HOME");
        const fs::path file = (data && *data ? fs::path(data) : paths::home() / ".local" / "share") / "opencode" / "opencode.db";
        fs::create_directories(file.parent_path());
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) return;
        for (const char* sql : {"PRAGMA locking_mode = EXCLUSIVE", "BEGIN EXCLUSIVE", "CREATE TABLE held (x)"})
            if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
    }
    ~HeldOpencodeDatabase() { release(); }
    HeldOpencodeDatabase(const HeldOpencodeDatabase&) = delete;
    HeldOpencodeDatabase& operator=(const HeldOpencodeDatabase&) = delete;
    void release() {
        if (!db_) return;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

class RealOpencodeLockedStartTest : public RealOpencodeSessionTest {
protected:
    // Both panes start at once on a database held as they open it; returns once each has been
    // started again.
    void startBothOnAHeldDatabase() {
        ASSERT_NO_FATAL_FAILURE(startThree(2));
        ASSERT_TRUE(pumpUntil([&] { return startedAgain(0) >= 1 && startedAgain(1) >= 1; }, std::chrono::seconds(90)))
            << "alpha:\n" << (use(0), this->screen()) << "\nbravo:\n" << (use(1), this->screen());
    }
    size_t startedAgain(size_t i) const {
        return logs.matching("AgentPaneView: pane " + panes.at(i) + ": its program found its store in use").size();
    }
    // What the application logged of a pane but its output.
    std::string paneLog(size_t i) const {
        std::string out;
        for (const auto& line : logs.lines())
            if (line.find(panes.at(i)) != std::string::npos && line.find(": feed pane") == std::string::npos) out += line + "\n";
        return out;
    }
    testing::LogCapture logs;
    HeldOpencodeDatabase database;
};

// opencode's database half made by another opencode's first run, as both start: a table it is to
// make is there already. Each pane is started again twice, and (the table still there) reads ended.
class RealOpencodeHalfMadeStartTest : public RealOpencodeLockedStartTest {
protected:
    void SetUp() override {
        RealOpencodeLockedStartTest::SetUp();
        database.release();
        const char* data = std::getenv("XDG_DATA_HOME");
        const fs::path file = (data && *data ? fs::path(data) : paths::home() / ".local" / "share") / "opencode" / "opencode.db";
        fs::remove(file);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE session (id text)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
};

TEST_F(RealOpencodeHalfMadeStartTest, EachIsStartedAgainTwiceOnItsOwnWords) {
    ASSERT_NO_FATAL_FAILURE(startBothOnAHeldDatabase());
    // Each start's own end said (the table made, or the store held by the other making it).
    auto saidThrice = [&] {
        const std::string screen = this->screen();
        size_t at = 0, count = 0;
        while ((at = screen.find("Error: ", at)) != std::string::npos) ++count, ++at;
        return count >= 3 && screen.find("already exists") != std::string::npos;
    };
    for (size_t i = 0; i < panes.size(); ++i) {
        use(i);
        ASSERT_TRUE(pumpUntil([&] {
            return startedAgain(i) == 2 && saidThrice() && this->host()->status().kind == TerminalHost::Status::Kind::exited;
        }, std::chrono::seconds(90))) << names[i] << ", started again " << startedAgain(i) << " times, "
                                       << this->host()->status().describe() << ":\n" << this->screen() << "\n"
                                       << paneLog(i);
    }
    for (size_t i = 0; i < panes.size(); ++i) EXPECT_EQ(startedAgain(i), 2u) << names[i];
}

// Freed by the time they start again, each comes up and has its own session.
TEST_F(RealOpencodeLockedStartTest, EachPaneStartedAgainComesUpOnItsOwnSession) {
    ASSERT_NO_FATAL_FAILURE(startBothOnAHeldDatabase());
    database.release();
    for (size_t i = 0; i < panes.size(); ++i) ASSERT_NO_FATAL_FAILURE(waitReady(i));
    ASSERT_NO_FATAL_FAILURE(prompt(1, "QUICK from bravo"));
    ASSERT_NO_FATAL_FAILURE(prompt(0, "QUICK from alpha"));
    ASSERT_TRUE(pumpUntil([&] { return sessionOf(0) && sessionOf(1); }, std::chrono::seconds(30)));
    EXPECT_NE(*sessionOf(0), *sessionOf(1));
    // Again once, or twice when the two starting again at once met making the new database.
    for (size_t i = 0; i < panes.size(); ++i) {
        EXPECT_GE(startedAgain(i), 1u) << names[i];
        EXPECT_LE(startedAgain(i), 2u) << names[i];
    }
}

// Still held, each is started again twice only: it reads ended, with opencode's own words.
TEST_F(RealOpencodeLockedStartTest, StillHeldEachIsStartedAgainTwiceAndShowsWhy) {
    ASSERT_NO_FATAL_FAILURE(startBothOnAHeldDatabase());
    for (size_t i = 0; i < panes.size(); ++i) {
        use(i);
        // Its third start ended as its first did, below the others' words.
        auto said = [&] {
            const std::string screen = this->screen();
            size_t at = 0, count = 0;
            while ((at = screen.find("database is locked", at)) != std::string::npos) ++count, ++at;
            return count >= 3;
        };
        ASSERT_TRUE(pumpUntil([&] { return said() && this->host()->status().kind == TerminalHost::Status::Kind::exited; },
                              std::chrono::seconds(60))) << names[i] << ":\n" << this->screen();
    }
    // An end is decided as it arrives: none is started a fourth time.
    for (size_t i = 0; i < panes.size(); ++i) {
        use(i);
        EXPECT_EQ(startedAgain(i), 2u) << names[i];
        EXPECT_EQ(this->host()->status().kind, TerminalHost::Status::Kind::exited) << names[i];
    }
}

// A pane started on a task, stopped by "Quit and Stop All Agents": its card resumes its own
// session, and the resumed opencode is not handed the task again: the next request holds it once.
TEST_F(RealOpencodeSessionTest, AfterQuitAndStopAllTheCardResumesWithoutTheTaskAgain) {
    ASSERT_NO_FATAL_FAILURE(startThree(1, "QUICK from alpha"));
    use(0);
    ASSERT_TRUE(this->waitForTurn(Turn::quick, 1));
    ASSERT_TRUE(this->waitForStatus(S::done));
    ASSERT_TRUE(pumpUntil([&] { return sessionOf(0).has_value(); }, std::chrono::seconds(30)));
    const auto session = sessionOf(0);
    AppDelegate delegate;
    delegate.stopAllAgentsAndDaemon = [] { PTYDaemonSupervisor::shared().stopAllAndShutdown(); };
    delegate.quitAndStopAllAgents();
    ASSERT_TRUE(pumpUntil([&] { return !PTYDaemonSupervisor::shared().client()->hello(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(pumpUntil([&] { return this->host()->status().kind == TerminalHost::Status::Kind::exited; },
                          std::chrono::seconds(30)));
    this->view.reset();
    this->window.reset();

    ASSERT_NO_FATAL_FAILURE(reopen());
    use(0);
    QQuickItem* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (card = paneItem(0, "RestartExitedTerminal")) != nullptr; }, std::chrono::seconds(60)))
        << this->screen();
    EXPECT_EQ(card->property("text").toString(), QString("Resume opencode"));
    testing::click(this->view.get(), card);
    this->resumed = true;
    ASSERT_TRUE(this->waitForReady());
    ASSERT_NO_FATAL_FAILURE(expectContinues(0));
    EXPECT_EQ(turnsOn("QUICK from alpha"), 1u) << "the task went again";
    const std::string again = "QUICK again alpha";
    for (const auto& r : this->service.requests())
        if (r.turn == Turn::quick && r.prompt.find(again) != std::string::npos) {
            const std::string body = r.body.dump();
            const size_t first = body.find("QUICK from alpha");
            ASSERT_NE(first, std::string::npos);
            EXPECT_EQ(body.find("QUICK from alpha", first + 1), std::string::npos) << "the task is in the conversation twice";
        }
    EXPECT_EQ(sessionOf(0), session);
}

// A session opencode no longer has: the resume ends at once ("Session not found"); the pane
// starts a new opencode in its place, without its task, and says so.
TEST_F(RealOpencodeSessionTest, ASessionOpencodeNoLongerHasStartsFreshAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(startThree(1, "QUICK from alpha"));
    use(0);
    ASSERT_TRUE(this->waitForTurn(Turn::quick, 1));
    ASSERT_TRUE(this->waitForStatus(S::done));
    ASSERT_TRUE(pumpUntil([&] { return sessionOf(0).has_value(); }, std::chrono::seconds(30)));
    // The conversation is gone from opencode's storage: the pane's record names one it never had.
    SessionRegistry::shared().recordSessionReport(panes[0], R"({"sessionID":"ses_gone0000000000000000000000"})");
    ASSERT_EQ(sessionOf(0), std::optional<std::string>("ses_gone0000000000000000000000"));
    // What the pane showed as the reboot came is read only after Resume is clicked, as on a busy
    // machine: that end told again is not the resumed opencode's.
    std::mutex mutex;
    std::condition_variable wake;
    bool held = false, released = false;
    EndedScreenStore::loadWatcher() = [&, pane = panes[0]](const std::string& id) {
        std::unique_lock lock(mutex);
        if (id != pane || released) return;
        held = true;
        wake.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    };
    auto release = [&] {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
    };
    struct Unwatch {
        std::function<void()> release;
        ~Unwatch() {
            release();
            EndedScreenStore::loadWatcher() = nullptr;
        }
    } unwatch{release};
    ASSERT_NO_FATAL_FAILURE(reboot());
    use(0);
    QQuickItem* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(mutex);
        return held && (card = paneItem(0, "RestartExitedTerminal")) != nullptr;
    }, std::chrono::seconds(60))) << this->screen();
    EXPECT_EQ(card->property("text").toString(), QString("Resume opencode"));
    // The daemon held until that read has been answered, so the new opencode starts after it.
    ASSERT_TRUE(PTYDaemonSupervisor::shared().ensureRunning());
    auto hello = PTYDaemonSupervisor::shared().client()->hello();
    ASSERT_TRUE(hello);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid_t(hello->daemonPID)};
    ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
    testing::click(this->view.get(), card);
    release();
    ASSERT_TRUE(pumpUntil([&] { return !this->host()->keptScreenPending(); }));
    ::kill(resume.pid, SIGCONT);
    // However long opencode takes to give up, as on a busy machine: its clock says a minute later.
    struct Later {
        std::function<Date()> was = AgentPaneServices::shared().now;
        Later() { AgentPaneServices::shared().now = [] { return dates::now() + std::chrono::minutes(1); }; }
        ~Later() { AgentPaneServices::shared().now = was; }
    };
    QQuickItem* banner = nullptr;
    {
        Later later;
        ASSERT_TRUE(pumpUntil([&] { return (banner = paneItem(0, "ResumeBanner")) != nullptr; }, std::chrono::seconds(60)))
            << this->screen();
    }
    QObject* controller = nullptr;
    for (QQuickItem* item = banner; item && !controller; item = item->parentItem())
        if (item->objectName() == "AgentPaneView") controller = item->property("controller").value<QObject*>();
    ASSERT_TRUE(controller);
    EXPECT_TRUE(pumpUntil([&] {
        return controller->property("resumeBannerText").toString() ==
               QString("opencode no longer had the previous session: a new one started");
    })) << controller->property("resumeBannerText").toString().toStdString();
    EXPECT_EQ(paneItem(0, "StartFreshButton"), nullptr);
    this->resumed = true;
    ASSERT_TRUE(this->waitForReady());
    EXPECT_EQ(this->host()->status().kind, TerminalHost::Status::Kind::running);
    EXPECT_EQ(turnsOn("QUICK from alpha"), 1u) << "the task went again";
    // The new session is the pane's from its first turn on.
    ASSERT_NO_FATAL_FAILURE(prompt(0, "QUICK anew alpha"));
    EXPECT_TRUE(pumpUntil([&] { return sessionOf(0) && *sessionOf(0) != "ses_gone0000000000000000000000"; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace kestrune
