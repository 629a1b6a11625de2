// What ended the last run, against where a pane is, with the real claude, codex and opencode: a
// plain quit, Quit and Stop All Agents, or a kill of the app, each with one pane in the tab shown
// (its turn interrupted; opencode's done), one in a tab not shown (in the middle of a turn whose answer is held), and
// one in another workspace (at its approval question). The first run is a process of its own, as
// the app's is, so it can be killed; the new start is this one, over what that run saved and the
// daemon still holds. At the window's opening, at every poll after and once each place is shown,
// the header, tab dot, sidebar, attention list, `status`, `list` and `waitIdle` agree with what
// each program does: still at it in the daemon after a quit or a kill, gone after a stop. The
// remote place is RemoteAgentLifeTests.cpp's, the cancelled run WorkflowRunnerPaneTests.cpp's.
#include <QProcess>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "AgentLifeReaders.h"
#include "MainWindow/SpaceRowValues.h"
#include "MainWindow/WorkspaceStore.h"
#include "Panes/PaneDigestStore.h"
#include "Panes/SessionRegistry.h"
#include "RealAgentPaneTest.h"
#include "Review/MergeGate.h"
#include "Shell/AppDelegate.h"
#include "Support/JSON.h"
#include "Support/UserDefaults.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;
using S = AgentPane::Status;
using testing::RealAgent;
using testing::life::LifeViews;
using testing::life::Place;

// The folders a test program makes its own at its start; the first run takes its parent's.
const char* const sharedFolders[] = {"HOME",           "KESTRUNE_ROOT",  "XDG_DATA_HOME",   "XDG_CONFIG_HOME",
                                     "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
const char* childEvent() { return std::getenv("KESTRUNE_LIFE_EVENT"); }
std::string parentKey(const char* name) { return std::string("KESTRUNE_LIFE_PARENT_") + name; }

enum class Event { quit, stopAll, kill };
const char* word(Event e) { return e == Event::quit ? "quit" : e == Event::stopAll ? "stop-all" : "kill"; }
const char* word(RealAgent a) { return a == RealAgent::claude ? "claude" : a == RealAgent::codex ? "codex" : "opencode"; }
AgentPane::Kind kindOf(RealAgent a) {
    return a == RealAgent::claude ? AgentPane::Kind::claude : a == RealAgent::codex ? AgentPane::Kind::codex : AgentPane::Kind::opencode;
}

std::string encode(const std::vector<Place>& places) {
    std::string out;
    for (const auto& p : places)
        out += p.name + "\t" + p.paneID + "\t" + p.spaceID + "\t" + p.tabID + "\t" + std::string(wireName(p.status)) + "\t" +
               (p.listed ? "1" : "0") + "\n";
    return out;
}
std::vector<Place> decode(const std::string& text) {
    std::vector<Place> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Place p;
        std::string status, listed;
        std::getline(fields, p.name, '\t');
        std::getline(fields, p.paneID, '\t');
        std::getline(fields, p.spaceID, '\t');
        std::getline(fields, p.tabID, '\t');
        std::getline(fields, status, '\t');
        std::getline(fields, listed);
        p.listed = listed == "1";
        EXPECT_TRUE(fromJSON(Json(status), p.status, JsonPath())) << status;
        out.push_back(p);
    }
    return out;
}

// The first run: the window with its three agents brought to their states, then the event.
struct ParentFolders {
    ParentFolders() {
        if (!childEvent()) return;
        for (const char* name : sharedFolders)
            if (const char* value = std::getenv(parentKey(name).c_str())) ::setenv(name, value, 1);
    }
};
RealAgent childAgent() {
    const char* a = std::getenv("KESTRUNE_LIFE_AGENT");
    const std::string name = a ? a : "claude";
    return name == "codex" ? RealAgent::codex : name == "opencode" ? RealAgent::opencode : RealAgent::claude;
}

class RealAgentLifeFirstRun : private ParentFolders, public testing::RealAgentPaneTest {
protected:
    RealAgentLifeFirstRun() : RealAgentPaneTest(childAgent()) {}
    void SetUp() override {
        if (!childEvent()) GTEST_SKIP();
        testing::LocalDaemonTest::SetUp();
        testing::realAgents::putOnPath();
        ::setenv("SHELL", "/bin/bash", 1);
    }
    // The agents and the daemon are the parent's to end.
    void TearDown() override {}

    // Text typed as a user does and sent; a Return codex kept as input goes again while the
    // text still stands on its input line.
    void send(const QString& text) {
        focusAgent();
        ASSERT_TRUE(testing::typeAsUser(*view, [this] { return screen(); }, agent_, text));
        QTest::keyClick(view.get(), Qt::Key_Return);
        // Never once the turn shows: a Return then would answer its question.
        const auto taken = [&] {
            return !testing::inputShows(screen(), agent_, text.toStdString()) || shows("esc to interrupt") ||
                   shows("Press enter to confirm") || shows("Working");
        };
        for (int attempt = 0; attempt < 3 && agent_ == RealAgent::codex; ++attempt)
            if (pumpUntil(taken, std::chrono::seconds(3))) break;
            else QTest::keyClick(view.get(), Qt::Key_Return);
    }
    void show(const Place& p) {
        window->change([&](WorkspaceState& s) { s.focusPane(p.spaceID, p.tabID, p.paneID); });
        paneID = p.paneID;
    }

    void run() {
        const auto folders = std::vector<fs::path>{std::getenv("KESTRUNE_LIFE_FOLDER_A"), std::getenv("KESTRUNE_LIFE_FOLDER_B")};
        WorkspaceState s;
        s.addWorkspace(folders[0].string());
        std::vector<Place> places(3);
        places[0].spaceID = places[1].spaceID = s.selectedSpaceID;
        shellID = s.addAgentPane(K::terminal, false, std::nullopt, std::nullopt, std::string("Shell"));
        const AgentLaunchProfile profile = defaultLaunchProfile(kindOf(agent_));
        auto add = [&](Place& p, const char* name) {
            WorkspaceState::ProfilePaneOptions options;
            options.autoStart = true;
            options.name = std::string(name);
            p.name = name;
            p.paneID = s.addAgentPane(profile, options);
            p.tabID = s.selectedSpace()->selectedTabID;
        };
        add(places[0], "shown");
        s.addTab("Later");
        add(places[1], "later");
        s.addWorkspace(folders[1].string());
        places[2].spaceID = s.selectedSpaceID;
        add(places[2], "away");
        // Started one at a time, from the one shown first: two first starts of opencode at
        // once race over its database.
        s.focusPane(places[1].spaceID, places[1].tabID, places[1].paneID);
        ASSERT_TRUE(AgentStatusArtifacts::provision(AppPaths::instanceRoot(), AgentVerbosity::quiet()));
        window = std::make_unique<WindowModel>(theme, s, true, true);
        view = testing::showContent(*window, {1600, 900}, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
        started_ = true;

        // Each started where it is, then brought to its state there.
        for (const auto& p : {places[1], places[2], places[0]}) {
            show(p);
            ASSERT_TRUE(waitForReady()) << p.name;
        }
        show(places[0]);
        if (agent_ == RealAgent::opencode) {
            ASSERT_NO_FATAL_FAILURE(send("QUICK first"));
            ASSERT_TRUE(waitForStatus(S::done));
        } else {
            // Interrupted: at rest, as no hook tells; some polls' worth of work on screen first,
            // which the new start replays.
            ASSERT_NO_FATAL_FAILURE(send("a LONG answer"));
            ASSERT_TRUE(waitForScreen("esc to interrupt"));
            ASSERT_TRUE(waitForReadings(3));
            focusAgent();
            QTest::keyClick(view.get(), Qt::Key_Escape);
            ASSERT_TRUE(waitForScreen(agent_ == RealAgent::codex ? "Conversation interrupted" : "Interrupted"));
            ASSERT_TRUE(waitForStatus(S::idle));
        }
        show(places[1]);
        ASSERT_NO_FATAL_FAILURE(send("QUICK HOLD"));
        ASSERT_TRUE(waitForStatus(S::running));
        ASSERT_TRUE(waitForReadings(3));
        show(places[2]);
        ASSERT_NO_FATAL_FAILURE(send("please APPROVE"));
        ASSERT_TRUE(waitForStatus(S::blocked, std::chrono::seconds(90)));
        show(places[0]);
        lookAway();
        for (auto& p : places) {
            paneID = p.paneID;
            p.status = status();
            p.listed = rosterStatus().has_value();
        }
        EXPECT_EQ(places[1].status, S::running);
        testing::writeFile(std::getenv("KESTRUNE_LIFE_OUT"), encode(places));

        const std::string event = childEvent();
        if (event == "kill") {
            // Killed once what it read is saved, as it is a moment after it changes.
            ASSERT_TRUE(pumpUntil([&] {
                auto saved = WorkspaceStore::lastStatuses(UserDefaults(std::string(UserDefaults::kStandardDomain))).statuses;
                return std::all_of(places.begin(), places.end(), [&](const Place& p) { return saved[p.paneID] == p.status; });
            }, std::chrono::seconds(30)));
            SessionRegistry::shared().waitForWrites();
            testing::writeFile(std::string(std::getenv("KESTRUNE_LIFE_OUT")) + ".ready", "1");
            pumpUntil([] { return false; }, std::chrono::seconds(600));
            return;
        }
        if (event == "stop-all") {
            AppDelegate delegate;
            delegate.windowModel = [this] { return window.get(); };
            bool stopped = false;
            delegate.stopAllAgentsAndDaemon = [&stopped] {
                PTYDaemonSupervisor::shared().stopAllAndShutdown();
                stopped = true;
            };
            delegate.quitAndStopAllAgents();
            ASSERT_TRUE(pumpUntil([&] { return stopped; }, std::chrono::seconds(60)));
        }
        SessionRegistry::shared().waitForWrites();
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        UserDefaults::standard().flush();
        AgentStatusCenter::shared().stop();
    }
};

TEST_F(RealAgentLifeFirstRun, Drive) { run(); }

// The new start, in this process, after the first run in a process of its own.
template <RealAgent Agent>
class RealAgentLifeTest : public testing::LocalDaemonTest, protected LifeViews {
protected:
    void SetUp() override {
        if (childEvent()) GTEST_SKIP();
        KESTRUNE_REQUIRE_AGENT(Agent);
        testing::realAgents::seedHome(paths::home(), service, {folderA, folderB}, {}, makeTempDir("hooks") / "claude.jsonl");
        testing::realAgents::useOffline(service);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        LocalDaemonTest::SetUp();
        testing::writeFile(paths::home() / ".bashrc", "");
        testing::realAgents::putOnPath();
        ::setenv("SHELL", "/bin/bash", 1);
        started_ = true;
    }
    void TearDown() override {
        if (!started_) return;
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(10000);
        }
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        UserDefaults::overrideStandard(nullptr);
        LocalDaemonTest::TearDown();
        testing::realAgents::stopLeftovers(paths::home());
        testing::setLoginPATH(savedPath);
    }
    static fs::path makeTempDir(const char* name) { return testing::makeTempDir(name); }
    WindowModel& model() const override { return *window; }
    QQuickView& quick() const override { return *view; }

    // The first run, ended by `event`; what it left of each pane.
    std::vector<Place> firstRun(Event event) {
        const fs::path out = makeTempDir("life") / "places";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRUNE_LIFE_EVENT", word(event));
        env.insert("KESTRUNE_LIFE_AGENT", word(Agent));
        env.insert("KESTRUNE_LIFE_FOLDER_A", QString::fromStdString(folderA.string()));
        env.insert("KESTRUNE_LIFE_FOLDER_B", QString::fromStdString(folderB.string()));
        env.insert("KESTRUNE_LIFE_OUT", QString::fromStdString(out.string()));
        for (const char* name : sharedFolders)
            if (const char* value = std::getenv(name)) env.insert(QString::fromStdString(parentKey(name)), value);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RealAgentLifeFirstRun.Drive"});
        // The loopback service answers the agents on threads of its own meanwhile.
        if (event == Event::kill) {
            const fs::path ready = out.string() + ".ready";
            EXPECT_TRUE(pumpUntil([&] { return fs::exists(ready) || child.state() == QProcess::NotRunning; }, std::chrono::seconds(400)));
            EXPECT_TRUE(fs::exists(ready)) << child.readAll().toStdString();
            child.kill();
            child.waitForFinished(10000);
        } else {
            EXPECT_TRUE(pumpUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(400)));
            const std::string log = QString::fromUtf8(child.readAll()).toStdString();
            EXPECT_EQ(child.exitCode(), 0) << log;
            EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
        }
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return decode(text.str());
    }

    // The window as the app opens it: the saved state, the daemon's list, nothing else.
    void startAgain() {
        UserDefaults::overrideStandard(std::make_shared<UserDefaults>(std::string(UserDefaults::kStandardDomain)));
        window = std::make_unique<WindowModel>(theme, WorkspaceStore::load(UserDefaults::standard(), 10), true, true);
        QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                         [this](const QString& pane, const QString& from, const QString& to) {
                             changes.push_back(pane.toStdString() + ": " + from.toStdString() + " -> " + to.toStdString());
                         });
        view = testing::showContent(*window, {1600, 900}, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
    }

    bool waitForReadings(int count) {
        int seen = 0;
        auto c = QObject::connect(&ScreenStatusInference::shared(), &ScreenStatusInference::pollFinished, [&] { ++seen; });
        const bool ok = pumpUntil([&] { return seen >= count; }, std::chrono::seconds(120));
        QObject::disconnect(c);
        return ok;
    }

    // The whole row: the first run, the event, the new start read at its opening, after some
    // polls, with each place shown in turn, and once the held turn is let go.
    void row(Event event) {
        const std::vector<Place> places = firstRun(event);
        ASSERT_EQ(places.size(), 3u);
        std::map<std::string, Wanted> wanted;
        for (const auto& p : places)
            wanted[p.paneID] = event == Event::stopAll ? Wanted{"stopped", S::idle, false}
                                                       : Wanted{std::string(wireName(p.status)), p.status, p.listed};
        startAgain();
        expectPlaces(places, wanted, "as the window opens");
        // The screens are read while programs run; after a stop none does, and none is read.
        const auto polls = [&] { return event == Event::stopAll || waitForReadings(3); };
        ASSERT_TRUE(polls());
        expectPlaces(places, wanted, "three polls later");
        for (const Place& p : {places[1], places[2], places[0]}) {
            window->change([&](WorkspaceState& s) { s.focusPane(p.spaceID, p.tabID, p.paneID); });
            EXPECT_TRUE(pumpUntil([&] { return headerOf(p.paneID) != "(not shown)"; })) << p.name;
            wanted[p.paneID].rowSeen = true;
            ASSERT_TRUE(polls());
            expectPlaces(places, wanted, ("with " + p.name + " shown").c_str());
        }
        // Nothing read otherwise on the way: no turn was made up, none lost.
        EXPECT_TRUE(changes.empty()) << [&] {
            std::string all;
            for (const auto& c : changes) all += c + "\n";
            return all;
        }();
        if (event == Event::stopAll) return;
        // The held turn, still at work in its program, ends as turns do.
        service.releaseHeld();
        wanted[places[1].paneID] = {"done", S::done, true, true};
        EXPECT_TRUE(pumpUntil([&] { return window->state().findPane(places[1].paneID)->status == S::done; }, std::chrono::seconds(60)));
        expectPlaces(places, wanted, "after the held turn ended");
    }

    testing::LoopbackModelService service;
    fs::path folderA = makeTempDir("project-a"), folderB = makeTempDir("project-b");
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
    QProcess child;
    std::vector<std::string> changes;
    std::string savedPath;
    bool started_ = false;
};

using RealClaudeLifeTest = RealAgentLifeTest<RealAgent::claude>;
using RealCodexLifeTest = RealAgentLifeTest<RealAgent::codex>;
using RealOpencodeLifeTest = RealAgentLifeTest<RealAgent::opencode>;

TEST_F(RealClaudeLifeTest, AfterAPlainQuit) { row(Event::quit); }
TEST_F(RealClaudeLifeTest, AfterQuitAndStopAll) { row(Event::stopAll); }
TEST_F(RealClaudeLifeTest, AfterAKill) { row(Event::kill); }
TEST_F(RealCodexLifeTest, AfterAPlainQuit) { row(Event::quit); }
TEST_F(RealCodexLifeTest, AfterQuitAndStopAll) { row(Event::stopAll); }
TEST_F(RealCodexLifeTest, AfterAKill) { row(Event::kill); }
TEST_F(RealOpencodeLifeTest, AfterAPlainQuit) { row(Event::quit); }
TEST_F(RealOpencodeLifeTest, AfterQuitAndStopAll) { row(Event::stopAll); }
TEST_F(RealOpencodeLifeTest, AfterAKill) { row(Event::kill); }

}  // namespace
}  // namespace kestrune
