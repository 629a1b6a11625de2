// Which session is whose, with the real claude and codex: three panes of one program in one
// folder, started together and prompted in any order, each record the session their own program
// names; after a reboot (the daemon and every agent killed) each resumes its own conversation.
#include <csignal>
#include <set>

#include "Agents/ClaudeUsageReader.h"
#include "Agents/CodexUsageReader.h"
#include "Agents/SessionDiscovery.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/SessionRegistry.h"
#include "RealAgentPaneTest.h"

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

    K kind() const { return this->agent_ == testing::RealAgent::claude ? K::claude : K::codex; }

    // Three panes of the program in the one folder, all started at once.
    void startThree() {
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
        for (const char* name : names) {
            WorkspaceState::ProfilePaneOptions options;
            options.autoStart = true;
            options.name = std::string(name);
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
        ASSERT_TRUE(this->waitForScreen(this->readyText, std::chrono::seconds(120)));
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
        for (const auto& pane : hello->panes)
            if (pane.pid > 0) ::kill(-pane.pid, SIGKILL);
        ::kill(hello->daemonPID, SIGKILL);
        testing::realAgents::stopLeftovers(paths::home());
        ASSERT_TRUE(pumpUntil([&] { return !PTYDaemonSupervisor::shared().client()->hello(); }, std::chrono::seconds(30)));
        // What the next start reads of the sessions: the file alone.
        SessionRegistry reloaded(AgentSessionStore(AgentSessionStore::defaultFileURL()), false);
        for (size_t i = 0; i < panes.size(); ++i) {
            auto record = reloaded.record(panes[i]);
            ASSERT_TRUE(record) << names[i];
            EXPECT_EQ(record->sessionID, sessionOf(i)) << names[i];
        }
        auto daemon = WorkspaceStore::daemonPanes(10);
        open(saved.preparedForRestore(daemon.live, {}, daemon.exitCodes));
    }
    // The user presses the pane's "Resume"; its next turn goes on with its own conversation.
    void resumeAndContinue(size_t i) {
        use(i);
        QQuickItem* paneView = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (paneView = resumeButton(i)) != nullptr; }, std::chrono::seconds(60)))
            << names[i] << " offers no resume, screen:\n" << this->screen();
        testing::click(this->view.get(), paneView);
        ASSERT_TRUE(this->waitForScreen(this->readyText, std::chrono::seconds(120)));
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
    QQuickItem* resumeButton(size_t i) const {
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == "AgentPaneView") {
                QObject* controller = item->property("controller").value<QObject*>();
                if (!controller || controller->property("paneID").toString().toStdString() != panes[i]) return nullptr;
                QQuickItem* button = testing::findItem(item, "ResumeButton");
                return button && button->isVisible() ? button : nullptr;
            }
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* found = find(child)) return found;
            return nullptr;
        };
        return find(this->view->rootObject());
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

        ASSERT_NO_FATAL_FAILURE(reboot());
        for (size_t i : {1u, 2u, 0u}) ASSERT_NO_FATAL_FAILURE(resumeAndContinue(i));
        ASSERT_NO_FATAL_FAILURE(expectOwnSessions());
    }

    std::vector<std::string> panes;
    WorkspaceState saved;
};

using RealClaudeSessionTest = RealAgentSessionTest<testing::RealClaudePaneTest>;
using RealCodexSessionTest = RealAgentSessionTest<testing::RealCodexPaneTest>;

// claude names its session at its start: each pane has its id before its first prompt.
TEST_F(RealClaudeSessionTest, EachPaneKnowsItsSessionFromItsStartThroughARebootAndResume) {
    ASSERT_NO_FATAL_FAILURE(startThree());
    for (size_t i = 0; i < panes.size(); ++i) ASSERT_NO_FATAL_FAILURE(waitReady(i));
    EXPECT_TRUE(pumpUntil([&] { return sessionOf(0) && sessionOf(1) && sessionOf(2); }, std::chrono::seconds(30)));
    ASSERT_NO_FATAL_FAILURE(prompt(2, "QUICK from charlie"));
    ASSERT_NO_FATAL_FAILURE(prompt(0, "QUICK from alpha"));
    ASSERT_NO_FATAL_FAILURE(prompt(1, "QUICK from bravo"));
    ASSERT_NO_FATAL_FAILURE(expectOwnSessions());

    ASSERT_NO_FATAL_FAILURE(reboot());
    for (size_t i : {1u, 2u, 0u}) ASSERT_NO_FATAL_FAILURE(resumeAndContinue(i));
    ASSERT_NO_FATAL_FAILURE(expectOwnSessions());
}

// codex names its thread at a turn's end, its title side request on another thread aside.
TEST_F(RealCodexSessionTest, EachPaneKnowsItsThreadFromItsTurnsThroughARebootAndResume) {
    promptInAnyOrderRebootAndResume();
}

}  // namespace
}  // namespace kestrune
