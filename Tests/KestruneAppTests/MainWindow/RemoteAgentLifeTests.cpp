// The remote place of the table of what last happened to a pane: the real claude, codex and
// opencode on a host over the real sshd, one pane in the tab shown (its turn done) and one in a
// tab not shown (in the middle of a turn whose answer is held), then Quit and Stop All Agents and
// a start. At the start's opening, with each place shown (its stopped card offering Resume), and
// after the user starts one again, the header, tab dot, sidebar, attention list, `status`, `list`
// and `waitIdle` agree with what runs on the host.
#include <algorithm>
#include <sstream>

#include "AgentLifeReaders.h"
#include "Panes/SessionRegistry.h"
#include "RemotePaneViewTest.h"

namespace kestrune {
namespace {

using testing::pumpUntil;
using testing::life::Place;
using S = AgentPane::Status;
using testing::RealAgent;

struct RemoteProgram {
    const char* name;
    RealAgent agent;
    AgentPane::Kind kind;
};

class RemoteAgentLifeTest : public testing::RemotePaneViewTest,
                            protected testing::life::LifeViews,
                            public ::testing::WithParamInterface<RemoteProgram> {
protected:
    void SetUp() override {
        RemotePaneViewTest::SetUp();
        if (IsSkipped()) return;
        KESTRUNE_REQUIRE_AGENT(GetParam().agent);
    }
    void seed(const std::string& folder) {
        switch (GetParam().agent) {
        case RealAgent::claude: seedRemoteClaude(service, folder); break;
        case RealAgent::codex: seedRemoteCodex(service, folder); break;
        case RealAgent::opencode: seedRemoteOpencode(service, folder); break;
        }
    }
    void submit(const QString& text) { submitTo(GetParam().agent, service, text); }
    bool codexRolloutHolds(const std::string& text) const {
        std::error_code ec;
        const std::filesystem::path sessions = server->home() / ".codex" / "sessions";
        for (auto it = std::filesystem::recursive_directory_iterator(sessions, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec) && testing::readFile(it->path()).find(text) != std::string::npos) return true;
        return false;
    }
    // What a resumed pane that lost its conversation went back to: the session it had, the one
    // it has now, the programs' command lines and which session files hold which prompt.
    std::string resumeDiagnosis(const std::string& paneID, const std::string& before, const std::string& body) const {
        std::ostringstream out;
        const auto record = SessionRegistry::shared().record(paneID);
        out << "session before the quit: " << before << ", now: " << (record ? record->sessionID.value_or("(none)") : "(no record)")
            << "\n";
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string cmdline = testing::readFile(entry.path() / "cmdline");
            if (cmdline.find("codex") == std::string::npos && cmdline.find("claude") == std::string::npos) continue;
            // This test's programs only: those started for its host's folder.
            if (cmdline.find(server->home().string()) == std::string::npos && cmdline.find("resume") == std::string::npos)
                continue;
            std::string shown = cmdline;
            std::replace(shown.begin(), shown.end(), '\0', ' ');
            const size_t resume = shown.find(" resume ");
            out << "process " << entry.path().filename().string() << ": "
                << (resume == std::string::npos ? shown.substr(0, 200) + " (no resume)" : shown.substr(0, 80) + " … " + shown.substr(resume, 120))
                << "\n";
        }
        std::error_code ec;
        for (const char* root : {".codex/sessions", ".claude/projects"})
            for (auto it = std::filesystem::recursive_directory_iterator(server->home() / root, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (!it->is_regular_file(ec)) continue;
                const std::string text = testing::readFile(it->path());
                out << it->path().filename().string() << ": " << text.size() << " bytes"
                    << (text.find("QUICK first") != std::string::npos ? ", QUICK first" : "")
                    << (text.find("QUICK HOLD") != std::string::npos ? ", QUICK HOLD" : "") << "\n";
            }
        out << "asked: " << body.substr(0, 1500);
        return out.str();
    }
    WindowModel& model() const override { return *window; }
    QQuickView& quick() const override { return *view; }

    // The window as the app opens it, saving what it shows as the app does.
    void start(const WorkspaceState& s) {
        ASSERT_TRUE(RemoteHostsStore::save({host}, UserDefaults::standard()));
        window = std::make_unique<WindowModel>(theme, s, true, true);
        QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                         [this](const QString& pane, const QString& from, const QString& to) {
                             changes.push_back(pane.toStdString() + ": " + from.toStdString() + " -> " + to.toStdString());
                         });
        view = testing::showContent(*window, {1400, 800}, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
    }
    void show(const Place& p) {
        window->change([&](WorkspaceState& s) { s.focusPane(p.spaceID, p.tabID, p.paneID); });
        paneID = p.paneID;
    }
    bool ready() { return pumpUntil([&] { return testing::readyScreen(screen(), GetParam().agent); }, std::chrono::seconds(120)); }
    bool reads(S wanted, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return pumpUntil([&] { return status() == wanted; }, limit);
    }

    testing::LoopbackModelService service;
    std::vector<std::string> changes;
};

TEST_P(RemoteAgentLifeTest, AfterQuitAndStopAll) {
    const RemoteProgram program = GetParam();
    host = server->host("rlife");
    ASSERT_NO_FATAL_FAILURE(install());
    const std::string folder = "/root/project";
    ASSERT_NO_FATAL_FAILURE(seed(folder));
    WorkspaceState s;
    s.addRemoteWorkspace(host.id, folder, host.label);
    std::vector<Place> places(2);
    auto add = [&](Place& p, const char* name) {
        WorkspaceState::ProfilePaneOptions options;
        options.autoStart = true;
        options.name = std::string(name);
        p.name = name;
        p.spaceID = s.selectedSpaceID;
        p.paneID = s.addAgentPane(defaultLaunchProfile(program.kind), options);
        p.tabID = s.selectedSpace()->selectedTabID;
    };
    add(places[0], "shown");
    s.addTab("Later");
    add(places[1], "later");
    // The one in the later tab first: it starts once shown, and its turn is held.
    s.focusPane(places[1].spaceID, places[1].tabID, places[1].paneID);
    paneID = places[1].paneID;
    ASSERT_NO_FATAL_FAILURE(start(s));
    ASSERT_TRUE(ready()) << screen();
    ASSERT_NO_FATAL_FAILURE(submit("QUICK HOLD"));
    ASSERT_TRUE(reads(S::running)) << wireName(status()) << "\n" << screen();
    show(places[0]);
    ASSERT_TRUE(pumpUntil([&] { return paneHost() != nullptr; }));
    ASSERT_TRUE(ready()) << screen();
    ASSERT_NO_FATAL_FAILURE(submit("QUICK first"));
    ASSERT_TRUE(reads(S::done)) << wireName(status()) << "\n" << screen();
    EXPECT_EQ(window->state().findPane(places[1].paneID)->status, S::running);
    // Its program told its session, by which it comes back.
    ASSERT_TRUE(pumpUntil([&] { return SessionRegistry::shared().record(places[0].paneID).has_value() &&
                                       SessionRegistry::shared().record(places[0].paneID)->sessionID.has_value(); },
                          std::chrono::seconds(30)));
    const std::string said = SessionRegistry::shared().record(places[0].paneID)->sessionID.value_or("");
    // codex writes its turn to its rollout a moment after it ends: one stopped before that
    // comes back without it, as it would for a user.
    if (program.agent == RealAgent::codex) {
        ASSERT_TRUE(pumpUntil([&] { return codexRolloutHolds("QUICK first"); }, std::chrono::seconds(30)));
    }

    AppDelegate delegate;
    bool stopped = false;
    delegate.stopAllAgentsAndDaemon = [&stopped] {
        PTYDaemonSupervisor::shared().stopAllAndShutdown();
        stopped = true;
    };
    delegate.windowModel = [this] { return window.get(); };
    delegate.tellBeforeQuit = [](QString, QString) -> QCoro::Task<> { co_return; };
    delegate.quitAndStopAllAgents();
    ASSERT_TRUE(pumpUntil([&] { return stopped; }, std::chrono::seconds(60)));
    SessionRegistry::shared().waitForWrites();
    AutomationServer::shared().stop();
    view.reset();
    window.reset();
    changes.clear();
    // The app quits with it: the next start reaches the host through a tunnel of its own.
    SSHTunnelManager::shared().remove(host.id);

    // The next start: what was saved, over a host whose daemon was stopped with all on it.
    ASSERT_NO_FATAL_FAILURE(start(WorkspaceStore::load(UserDefaults::standard(), 10)));
    std::map<std::string, LifeViews::Wanted> wanted;
    for (const auto& p : places) wanted[p.paneID] = {"stopped", S::idle, false};
    // Once the host answered: nothing of them runs there.
    ASSERT_TRUE(pumpUntil([&] { return tunnel().state().phase == SSHTunnel::Phase::connected; }, std::chrono::seconds(60)))
        << tunnel().state().describe();
    expectPlaces(places, wanted, "as the window opens");
    for (const Place& p : {places[1], places[0]}) {
        show(p);
        EXPECT_TRUE(pumpUntil([&] { return headerOf(p.paneID) != "(not shown)"; })) << p.name;
        wanted[p.paneID].rowSeen = true;
        expectPlaces(places, wanted, ("with " + p.name + " shown").c_str());
        // Its card says what stopped it and offers its session again, as a local pane's does.
        QQuickItem* card = nullptr;
        EXPECT_TRUE(pumpUntil([&] { return (card = testing::findVisibleItem(view->contentItem(), "RestartExitedTerminal")) != nullptr; }))
            << p.name << ": no stopped card, host " << (paneHost() ? paneHost()->status().describe() : "(none)")
            << ", tunnel " << tunnel().state().describe() << ", screen:\n" << screen();
        EXPECT_EQ(cardText("ExitedTerminalTitle").toStdString(), std::string(program.name) + " was stopped when Kestrune quit");
        if (card) { EXPECT_EQ(card->property("text").toString().toStdString(), "Resume " + std::string(program.name)) << p.name; }
    }
    EXPECT_TRUE(changes.empty()) << [&] {
        std::string all;
        for (const auto& c : changes) all += c + "\n";
        return all;
    }();

    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) view->grabWindow().save(QString(dir) + "/remote-stopped.png");
    // Resumed by the user from its card: it runs on the host, reads as a running program does,
    // and goes on with the conversation it had.
    press("RestartExitedTerminal");
    ASSERT_TRUE(pumpUntil([&] { return paneHost() && paneHost()->status().isRunning(); }, std::chrono::seconds(60)))
        << (paneHost() ? paneHost()->status().describe() : "(no host)");
    ASSERT_TRUE(ready()) << screen();
    wanted[places[0].paneID] = {"idle", S::idle, false, true};
    expectPlaces(places, wanted, "once the shown one is resumed");
    ASSERT_NO_FATAL_FAILURE(submit("QUICK again"));
    ASSERT_TRUE(reads(S::done)) << wireName(status()) << "\n" << screen();
    // The turn's own request: codex asks for the thread's title beside it, with the prompt and
    // none of the conversation, and on busy cores that request may come last.
    std::optional<testing::LoopbackModelService::Request> asked;
    for (const auto& r : service.requests())
        if (r.turn == testing::LoopbackModelService::Turn::quick && r.prompt.find("QUICK again") != std::string::npos) asked = r;
    ASSERT_TRUE(asked);
    EXPECT_NE(asked->body.dump().find("QUICK first"), std::string::npos)
        << "the resumed turn has none of the conversation\n" << resumeDiagnosis(places[0].paneID, said, asked->body.dump());
    EXPECT_EQ(asked->body.dump().find("QUICK HOLD"), std::string::npos) << "the other pane's conversation";
}

// After a plain quit its program runs on at the host, at the size of the window it was in; the
// next start, in a window of another size, takes it back and tells it its pane's size, and it
// draws across the whole pane rather than in a corner of it.
TEST_P(RemoteAgentLifeTest, AfterAPlainQuitItsProgramTakesItsNewViewsSize) {
    const RemoteProgram program = GetParam();
    host = server->host("rsized");
    ASSERT_NO_FATAL_FAILURE(install());
    const std::string folder = "/root/project";
    ASSERT_NO_FATAL_FAILURE(seed(folder));
    WorkspaceState s;
    s.addRemoteWorkspace(host.id, folder, host.label);
    WorkspaceState::ProfilePaneOptions options;
    options.autoStart = true;
    options.name = std::string("sized");
    paneID = s.addAgentPane(defaultLaunchProfile(program.kind), options);
    ASSERT_NO_FATAL_FAILURE(start(s));
    ASSERT_TRUE(ready()) << screen();
    ASSERT_NO_FATAL_FAILURE(submit("QUICK first"));
    ASSERT_TRUE(reads(S::done)) << wireName(status()) << "\n" << screen();
    const int before = paneHost()->terminalView()->itemGrid().width();
    AutomationServer::shared().stop();
    view.reset();
    window.reset();
    SSHTunnelManager::shared().remove(host.id);

    ASSERT_TRUE(RemoteHostsStore::save({host}, UserDefaults::standard()));
    window = std::make_unique<WindowModel>(theme, WorkspaceStore::load(UserDefaults::standard(), 10), true, true);
    view = testing::showContent(*window, {1900, 1000}, true);
    window->content()->configureOnAppear();
    ASSERT_TRUE(pumpUntil([&] { return paneHost() && paneHost()->status().isRunning(); }, std::chrono::seconds(60)))
        << (paneHost() ? paneHost()->status().describe() : "(no host)");
    PaneTerminalView* terminal = paneHost()->terminalView();
    QSize grid;
    PTYPaneInfo there;
    EXPECT_TRUE(pumpUntil([&] {
        grid = terminal->itemGrid();
        if (auto hello = tunnel().client()->hello())
            for (const auto& p : hello->panes)
                if (p.paneID == paneID) there = p;
        return grid.width() > before && there.rows == grid.height() && there.cols == grid.width();
    }, std::chrono::seconds(60))) << program.name << " has " << there.rows << "x" << there.cols << " for a view of "
                                  << grid.height() << "x" << grid.width();
    // Drawn again at that width: some row of its screen reaches past the old width (codex's
    // screen has no row that spans its pane).
    auto widest = [&] {
        size_t most = 0, run = 0;
        for (unsigned char c : screen()) {
            if (c == '\n') run = 0;
            else if ((c & 0xC0) != 0x80) most = std::max(most, ++run);
        }
        return most;
    };
    if (program.agent != RealAgent::codex) {
        EXPECT_TRUE(pumpUntil([&] { return widest() > size_t(before); }, std::chrono::seconds(30)))
            << "widest row " << widest() << " of " << grid.width() << ", was " << before << ":\n" << screen();
    }
}

// A pane the window starts itself while its host does not answer yet (its sshd held): it starts
// once the host answers, and the host's first answer, which lists the pane's new process among
// those it runs, comes after. That process is this run's own and says nothing of a turn: the pane
// reads what its program says (at its empty prompt, idle), never running on a guess.
TEST_P(RemoteAgentLifeTest, StartedBeforeItsHostAnswersItReadsWhatItsProgramSays) {
    const RemoteProgram program = GetParam();
    host = server->host("rlate");
    ASSERT_NO_FATAL_FAILURE(install());
    const std::string folder = "/root/project";
    ASSERT_NO_FATAL_FAILURE(seed(folder));
    WorkspaceState s;
    s.addRemoteWorkspace(host.id, folder, host.label);
    WorkspaceState::ProfilePaneOptions options;
    options.autoStart = true;
    options.name = std::string("late");
    paneID = s.addAgentPane(defaultLaunchProfile(program.kind), options);
    std::vector<Place> places(1);
    places[0] = {"late", paneID, s.selectedSpaceID, s.selectedSpace()->selectedTabID};
    // The host's answer of which panes run is let through only once the pane's process runs
    // there: the order a slow host gives, made certain.
    RemoteWorkspaces& remotes = RemoteWorkspaces::shared();
    std::optional<std::pair<std::vector<WorkspaceSpace>, RemoteWorkspaces::FlipRunning>> held;
    remotes.setReattach([&](const std::vector<WorkspaceSpace>& spaces, RemoteWorkspaces::FlipRunning flip) {
        held.emplace(spaces, std::move(flip));
    });
    struct Restore {
        ~Restore() { RemoteWorkspaces::shared().setReattach(nullptr); }
    } restore;
    server->refuseConnections(true);
    ASSERT_NO_FATAL_FAILURE(start(s));
    // Every status the pane reads, however briefly.
    std::vector<std::string> read{"idle"};
    QObject::connect(window.get(), &WindowModel::stateChanged, [&] {
        if (const AgentPane* p = window->state().findPane(paneID); p && read.back() != wireName(p->status))
            read.push_back(std::string(wireName(p->status)));
    });
    ASSERT_TRUE(pumpUntil([&] { return paneHost() && paneHost()->waitingToStart(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(held);
    server->refuseConnections(false);
    ASSERT_TRUE(pumpUntil([&] { return paneHost()->status().isRunning(); }, std::chrono::seconds(90)))
        << paneHost()->status().describe();
    ASSERT_TRUE(ready()) << screen();
    bool answered = false;
    auto c = QObject::connect(&remotes, &RemoteWorkspaces::reattachAnswered, [&](const QString& id) {
        if (id.toStdString() == host.id) answered = true;
    });
    remotes.setReattach(nullptr);
    remotes.reattach(held->first, held->second);
    ASSERT_TRUE(pumpUntil([&] { return answered; }, std::chrono::seconds(60)));
    QObject::disconnect(c);
    // Some polls of its screen later, every reader agrees.
    int polls = 0;
    auto counting = QObject::connect(&ScreenStatusInference::shared(), &ScreenStatusInference::pollFinished, [&] { ++polls; });
    ASSERT_TRUE(pumpUntil([&] { return polls >= 3; }, std::chrono::seconds(60)));
    QObject::disconnect(counting);
    std::map<std::string, LifeViews::Wanted> wanted{{paneID, {"idle", S::idle, false, true}}};
    expectPlaces(places, wanted, "once its host answered");
    EXPECT_EQ(read, (std::vector<std::string>{"idle"}));
    // Its first turn then reads as any does.
    ASSERT_NO_FATAL_FAILURE(submit("QUICK first"));
    ASSERT_TRUE(reads(S::done)) << wireName(status()) << "\n" << screen();
}

INSTANTIATE_TEST_SUITE_P(Programs, RemoteAgentLifeTest,
                         ::testing::Values(RemoteProgram{"claude", RealAgent::claude, AgentPane::Kind::claude},
                                           RemoteProgram{"codex", RealAgent::codex, AgentPane::Kind::codex},
                                           RemoteProgram{"opencode", RealAgent::opencode, AgentPane::Kind::opencode}),
                         [](const ::testing::TestParamInfo<RemoteProgram>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune
