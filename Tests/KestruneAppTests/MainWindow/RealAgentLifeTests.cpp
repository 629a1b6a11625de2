// What a pane lived through, against where it is, with the real claude, codex and opencode. What
// ended the last run: a plain quit, Quit and Stop All Agents, or a kill of the app, each with one
// pane in the tab shown (its turn interrupted; opencode's done), one in a tab not shown (in the
// middle of a turn whose answer is held), and one in another workspace (at its approval
// question). And a turn's end, each in all three places, then a plain quit: claude's offer of auto
// mode answered each way, a failed turn, an interrupt, and a restart in the middle of a turn.
// The first run is a process of its own, as the app's is, so it can be killed; the new start is
// this one, over what that run saved and the daemon still holds. Once the turns ended in the first
// run, and at the new start's opening, at every poll after and once each place is shown, the
// header, tab dot, sidebar, attention list, `status`, `list` and `waitIdle` agree with what each
// program does: still at it in the daemon after a quit or a kill, gone after a stop. The remote
// place is RemoteAgentLifeTests.cpp's, the cancelled run WorkflowRunnerPaneTests.cpp's.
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
// What the panes live through before the run ends: each place a state of its own, or all three
// the same turn.
enum class Lived { mixed, offerNo, offerYes, offerEsc, failed, interrupted, held };
const char* const livedWords[] = {"mixed", "offer-no", "offer-yes", "offer-esc", "failed", "interrupted", "held"};
const char* word(Lived l) { return livedWords[int(l)]; }
Lived childLived() {
    const char* w = std::getenv("KESTRUNE_LIFE_LIVED");
    for (int i = 0; w && i < int(std::size(livedWords)); ++i)
        if (std::string(w) == livedWords[i]) return Lived(i);
    return Lived::mixed;
}
bool isOffer(Lived l) { return l == Lived::offerNo || l == Lived::offerYes || l == Lived::offerEsc; }
// How the turn ends, in every place.
S endOf(Lived l) { return l == Lived::failed ? S::failed : l == Lived::interrupted ? S::idle : l == Lived::held ? S::running : S::done; }
// The place started and brought through its turn first; the others follow in the table's order.
// Claude offers auto mode once for its user, at the start of the first pane it starts in as a rule:
// each answer starts a place of its own first, and the others' turns end as turns with an approval do.
size_t firstPlace(Lived l) { return l == Lived::offerYes ? 2 : l == Lived::offerEsc ? 0 : 1; }
std::vector<size_t> placeOrder(Lived l) {
    const size_t first = firstPlace(l);
    return {first, (first + 1) % 3, (first + 2) % 3};
}
std::vector<Qt::Key> offerKeys(Lived l) {
    if (l == Lived::offerNo) return {Qt::Key_Down, Qt::Key_Return};
    if (l == Lived::offerEsc) return {Qt::Key_Escape};
    return {Qt::Key_Return};
}
const char* word(RealAgent a) { return a == RealAgent::claude ? "claude" : a == RealAgent::codex ? "codex" : "opencode"; }
AgentPane::Kind kindOf(RealAgent a) {
    return a == RealAgent::claude ? AgentPane::Kind::claude : a == RealAgent::codex ? AgentPane::Kind::codex : AgentPane::Kind::opencode;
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

class RealAgentLifeFirstRun : private ParentFolders, public testing::RealAgentPaneTest, protected LifeViews {
protected:
    RealAgentLifeFirstRun() : RealAgentPaneTest(childAgent()) {}
    WindowModel& model() const override { return *window; }
    QQuickView& quick() const override { return *view; }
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
    // The program at its prompt; claude's offer at its start answered first, as `lived` says.
    ::testing::AssertionResult readyFor(Lived lived) {
        // Once the offer was taken in another pane, claude starts in auto mode, which its footer says
        // in place of the shortcuts hint.
        const auto atPrompt = [&] { return ready() || (isOffer(lived) && shows("⏵⏵ auto mode on")); };
        if (!pumpUntil([&] { return atPrompt() || offered(); }, std::chrono::seconds(120)))
            return ::testing::AssertionFailure() << "not ready, screen:\n" << screen();
        if (offered() && !isOffer(lived)) return ::testing::AssertionFailure() << "an offer nobody asked for:\n" << screen();
        return ::testing::AssertionSuccess();
    }
    // Answers the offer standing in the pane shown as `lived` says. The pane reads blocked while it
    // waits; answered, it reads again what it read before (`before`): the first status told once the
    // question is gone, never work. Every reader of every place agrees.
    void answerTheOffer(Lived lived, S before) {
        ASSERT_TRUE(waitForStatus(S::blocked));
        offeredAt.insert(paneID);
        const size_t from = told.size();
        ASSERT_TRUE(answerOffer(offerKeys(lived)));
        ASSERT_TRUE(pumpUntil([&] { return !offered(); }, std::chrono::seconds(30))) << screen();
        ASSERT_TRUE(pumpUntil([&] { return status() != S::blocked; }, std::chrono::seconds(60)))
            << "the answered offer still reads blocked, screen:\n" << screen();
        EXPECT_EQ(wireName(status()), wireName(before)) << screen();
        ASSERT_TRUE(waitForReadings(3));
        std::string since;
        for (size_t i = from; i < told.size(); ++i)
            if (told[i].first == paneID) since += std::string(since.empty() ? "" : ", ") + told[i].second;
        EXPECT_EQ(since, std::string(wireName(before))) << "told after the answer";
        if (before == S::idle) {
            // At a start, the places after this one are not started yet: this one's readers.
            const std::string word(wireName(before));
            QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
            EXPECT_EQ(testing::commandLine({"status", QString::fromStdString(paneID)}), word);
            const std::string header = headerOf(paneID);
            if (header != "(not shown)") { EXPECT_EQ(header, word); }
            EXPECT_FALSE(rosterOf(paneID)) << *rosterOf(paneID);
            const auto waited = mcp({{"kestrune_wait_idle", {{"paneID", paneID}, {"timeoutSeconds", 1}}}});
            EXPECT_EQ(nlohmann::json::parse(waited.front(), nullptr, false).value("status", ""), word) << waited.front();
            return;
        }
        std::map<std::string, Wanted> wanted;
        for (const Place& p : places_) {
            const S now = window->state().findPane(p.paneID)->status;
            // A row for a turn's end may stand, or have been seen where it happened; a question's is gone.
            wanted[p.paneID] = {std::string(wireName(now)), now, now == S::done || now == S::failed, true};
        }
        wanted[paneID] = {std::string(wireName(before)), before, true, true};
        expectPlaces(places_, wanted, "once the offer was answered");
    }
    // The turn `lived` names, in the pane shown; it ends once the next place is shown.
    void liveThrough(Lived lived) {
        const bool opencode = agent_ == RealAgent::opencode;
        switch (lived) {
        case Lived::mixed: break;
        case Lived::held:
            ASSERT_NO_FATAL_FAILURE(send("QUICK HOLD"));
            ASSERT_TRUE(waitForStatus(S::running));
            break;
        case Lived::failed:
            ASSERT_NO_FATAL_FAILURE(send("this will FAIL"));
            ASSERT_TRUE(waitForStatus(S::running));
            break;
        case Lived::interrupted:
            ASSERT_NO_FATAL_FAILURE(send("a LONG answer"));
            ASSERT_TRUE(waitForScreen(opencode ? "esc interrupt" : "esc to interrupt"));
            ASSERT_TRUE(waitForStatus(S::running));
            // Some of the answer on screen first: claude given Esc before any puts the prompt back.
            // opencode is stopped as soon as it works, whatever it has shown.
            if (!opencode) { ASSERT_TRUE(waitForScreen("more more")); }
            focusAgent();
            // opencode stops at a second Esc; one may come before it is ready for it.
            for (int attempt = 0; attempt < (opencode ? 10 : 1); ++attempt) {
                QTest::keyClick(view.get(), Qt::Key_Escape);
                if (!opencode) break;
                pumpUntil([&] { return shows("esc again to interrupt"); }, std::chrono::seconds(3));
                QTest::keyClick(view.get(), Qt::Key_Escape);
                if (pumpUntil([&] { return shows("· interrupted"); }, std::chrono::seconds(5))) break;
            }
            ASSERT_TRUE(waitForScreen(opencode ? "· interrupted" : agent_ == RealAgent::codex ? "Conversation interrupted" : "Interrupted"));
            break;
        case Lived::offerNo:
        case Lived::offerYes:
        case Lived::offerEsc: {
            ASSERT_NO_FATAL_FAILURE(send("please APPROVE"));
            // In auto mode (the offer taken at the start) claude runs the call unasked.
            const auto asking = [&] { return shows("Do you want to proceed?"); };
            ASSERT_TRUE(pumpUntil([&] { return asking() || status() == S::done; }, std::chrono::seconds(90))) << screen();
            if (asking()) {
                ASSERT_TRUE(waitForStatus(S::blocked));
                focusAgent();
                ASSERT_TRUE(testing::answerClaudeMenu([&] { QTest::keyClick(view.get(), Qt::Key_Return); }, [&] { return screen(); }));
            }
            // Offered at no start, claude offers after this turn, a moment after its end.
            const bool due = offeredAt.empty();
            ASSERT_TRUE(pumpUntil([&] { return offered() || (!due && status() == S::done); }, std::chrono::seconds(90)))
                << "no offer at a start or after the turn, screen:\n" << screen();
            if (offered()) {
                ASSERT_FALSE(offeredAt.count(paneID)) << "offered twice";
                ASSERT_NO_FATAL_FAILURE(answerTheOffer(lived, S::done));
            }
            break;
        }
        }
    }

    // The tab shown interrupted (opencode's turn done), the tab not shown in a held turn, the
    // other workspace at its approval question.
    void bringToTheirStates(const std::vector<Place>& places) {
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
        paneID = places[1].paneID;
        EXPECT_EQ(status(), S::running);
    }
    // Each place lives the turn while shown, and ends it (or its answer) once the next is; then
    // every reader tells the turn's end in every place.
    void liveThroughInEachPlace(Lived lived, const std::vector<Place>& places) {
        for (size_t i : placeOrder(lived)) {
            const Place& p = places[i];
            SCOPED_TRACE(p.name);
            show(p);
            ASSERT_NO_FATAL_FAILURE(liveThrough(lived));
        }
        lookAway();
        // Claude makes its offer in the first pane it starts in, or, made at no start, after the first turn.
        if (isOffer(lived)) { EXPECT_FALSE(offeredAt.empty()) << "no offer came"; }
        const S ended = endOf(lived);
        std::map<std::string, Wanted> wanted;
        for (const auto& p : places) {
            paneID = p.paneID;
            ASSERT_TRUE(waitForStatus(ended, std::chrono::seconds(180))) << p.name;
            // Each was looked at during its turn: a row that stands tells the turn's end.
            wanted[p.paneID] = {std::string(wireName(ended)), ended, ended != S::idle, true};
        }
        ASSERT_TRUE(waitForReadings(3));
        expectPlaces(places, wanted, "once the turns ended");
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
        const Lived lived = childLived();
        const Place& first = places[firstPlace(lived)];
        s.focusPane(first.spaceID, first.tabID, first.paneID);
        ASSERT_TRUE(AgentStatusArtifacts::provision(AppPaths::instanceRoot(), AgentVerbosity::quiet()));
        window = std::make_unique<WindowModel>(theme, s, true, true);
        QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                         [this](const QString& pane, const QString&, const QString& to) {
                             told.emplace_back(pane.toStdString(), to.toStdString());
                         });
        view = testing::showContent(*window, {1600, 900}, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
        started_ = true;

        // Each started where it is, then brought to its state there; claude's offer at a start
        // is answered as `lived` says.
        places_ = places;
        for (size_t i : placeOrder(lived)) {
            show(places[i]);
            ASSERT_TRUE(readyFor(lived)) << places[i].name;
            if (offered()) { ASSERT_NO_FATAL_FAILURE(answerTheOffer(lived, S::idle)) << places[i].name; }
        }
        if (lived == Lived::mixed) ASSERT_NO_FATAL_FAILURE(bringToTheirStates(places));
        else ASSERT_NO_FATAL_FAILURE(liveThroughInEachPlace(lived, places));
        for (auto& p : places) {
            paneID = p.paneID;
            p.status = status();
            p.listed = rosterStatus().has_value();
        }
        testing::writeFile(std::getenv("KESTRUNE_LIFE_OUT"), testing::life::encodePlaces(places));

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

    std::set<std::string> offeredAt;  // panes whose offer was answered
    std::vector<Place> places_;
    std::vector<std::pair<std::string, std::string>> told;  // each status applied: its pane and word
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
    std::vector<Place> firstRun(Event event, Lived lived) {
        const fs::path out = makeTempDir("life") / "places";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRUNE_LIFE_EVENT", word(event));
        env.insert("KESTRUNE_LIFE_LIVED", word(lived));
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
        return testing::life::decodePlaces(text.str());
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
    // polls, with each place shown in turn, and once the held turns are let go.
    void row(Event event, Lived lived = Lived::mixed) {
        if (isOffer(lived)) {
            // Claude's offer not yet seen: it comes after the first turn with an approval.
            testing::realAgents::FirstRun firstRun;
            firstRun.offersSeen = false;
            testing::realAgents::seedHome(paths::home(), service, {folderA, folderB}, firstRun, makeTempDir("hooks") / "claude.jsonl");
        }
        // opencode gives up on a 500 after a few tries at the wait the answer asks for.
        if (lived == Lived::failed) service.setRetryAfter(std::chrono::seconds(2));
        const std::vector<Place> places = firstRun(event, lived);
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
        // The held turns, still at work in their programs, end as turns do.
        service.releaseHeld();
        for (const auto& p : places)
            if (p.status == S::running) {
                wanted[p.paneID] = {"done", S::done, true, true};
                EXPECT_TRUE(pumpUntil([&] { return window->state().findPane(p.paneID)->status == S::done; }, std::chrono::seconds(60)))
                    << p.name;
            }
        expectPlaces(places, wanted, "after the held turns ended");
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
// A turn's end in every place, then a plain quit.
TEST_F(RealClaudeLifeTest, TheOfferAnsweredNo) { row(Event::quit, Lived::offerNo); }
TEST_F(RealClaudeLifeTest, TheOfferAnsweredYes) { row(Event::quit, Lived::offerYes); }
TEST_F(RealClaudeLifeTest, TheOfferLeftWithEsc) { row(Event::quit, Lived::offerEsc); }
TEST_F(RealClaudeLifeTest, AFailedTurn) { row(Event::quit, Lived::failed); }
TEST_F(RealCodexLifeTest, AFailedTurn) { row(Event::quit, Lived::failed); }
TEST_F(RealOpencodeLifeTest, AFailedTurn) { row(Event::quit, Lived::failed); }
TEST_F(RealClaudeLifeTest, AnInterrupt) { row(Event::quit, Lived::interrupted); }
TEST_F(RealCodexLifeTest, AnInterrupt) { row(Event::quit, Lived::interrupted); }
TEST_F(RealOpencodeLifeTest, AnInterrupt) { row(Event::quit, Lived::interrupted); }
TEST_F(RealClaudeLifeTest, ARestartDuringATurn) { row(Event::quit, Lived::held); }
TEST_F(RealCodexLifeTest, ARestartDuringATurn) { row(Event::quit, Lived::held); }
TEST_F(RealOpencodeLifeTest, ARestartDuringATurn) { row(Event::quit, Lived::held); }

}  // namespace
}  // namespace kestrune
