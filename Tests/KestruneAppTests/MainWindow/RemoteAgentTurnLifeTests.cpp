// The remote place of the table of a turn's end against where the pane is: the real claude,
// codex and opencode on a host over the real sshd, one pane in the tab shown and one in a tab not
// shown, each living the same turn — a failed one, an interrupt, a turn still at work, a turn
// that ends while nobody looks — then a plain quit and a start. The first run is a process of its
// own, as the app's is; the new start is this one, over what that run saved and what the host's
// daemon still runs. Once the turns ended, at the new start once its host answered, some polls
// later and with each place shown, the header, tab dot, sidebar, attention list, `status`, `list`
// and `waitIdle` agree with what each program does there. A failed turn's reason shows wherever
// its status does in the run it failed in; like a local pane's, it is not kept across a restart.
#include <QProcess>
#include <deque>
#include <fstream>
#include <sstream>

#include "AgentLifeReaders.h"
#include "Panes/AgentStatusCenter.h"
#include "Panes/SessionRegistry.h"
#include "RemotePaneViewTest.h"

namespace kestrune {
namespace remote_turn_life {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;
using testing::RealAgent;
using testing::life::LifeViews;
using testing::life::Place;
using S = AgentPane::Status;

// The folders a test program makes its own at its start; the first run takes its parent's.
const char* const folders[] = {"HOME",           "KESTRUNE_ROOT",  "XDG_DATA_HOME",   "XDG_CONFIG_HOME",
                               "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
std::string parentKey(const char* name) { return std::string("KESTRUNE_RTURN_PARENT_") + name; }
const char* env(const char* name) { return std::getenv(name); }
bool isFirstRun() { return env("KESTRUNE_RTURN_LIVED") != nullptr; }

enum class Lived { failed, interrupted, held, doneUnseen };
const char* const livedWords[] = {"failed", "interrupted", "held", "done-unseen"};
Lived livedOf(const std::string& w) {
    for (size_t i = 0; i < std::size(livedWords); ++i)
        if (w == livedWords[i]) return Lived(i);
    return Lived::held;
}
// How the turn ends, in every place: a held turn still works when the app quits.
S endOf(Lived l) { return l == Lived::failed ? S::failed : l == Lived::interrupted ? S::idle : l == Lived::held ? S::running : S::done; }
const char* nameOf(RealAgent a) { return a == RealAgent::claude ? "claude" : a == RealAgent::codex ? "codex" : "opencode"; }
RealAgent agentNamed(const std::string& n) { return n == "codex" ? RealAgent::codex : n == "opencode" ? RealAgent::opencode : RealAgent::claude; }
AgentPane::Kind kindOf(RealAgent a) {
    return a == RealAgent::claude ? AgentPane::Kind::claude : a == RealAgent::codex ? AgentPane::Kind::codex : AgentPane::Kind::opencode;
}
// How each program's failed turn begins its reason, as it shows it.
std::string failureOf(RealAgent a) {
    return a == RealAgent::claude ? "API Error: 500"
           : a == RealAgent::codex ? "We\u2019re currently experiencing high demand"
                                   : "Internal server error (HTTP 500)";
}

struct ParentFolders {
    ParentFolders() {
        if (!isFirstRun()) return;
        for (const char* name : folders)
            if (const char* value = env(parentKey(name).c_str())) ::setenv(name, value, 1);
    }
};

// What the window shows of a pane's failure: its header's words, its row's digest.
struct FailureViews {
    static std::string headerHelp(QQuickView& view, const std::string& paneID) {
        std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
            if (item->objectName() == "AgentPaneView" && item->isVisible()) {
                QObject* controller = item->property("controller").value<QObject*>();
                if (controller && controller->property("paneID").toString().toStdString() == paneID)
                    return testing::findItem(item, "StatusBadge");
            }
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* hit = find(child)) return hit;
            return nullptr;
        };
        QQuickItem* badge = find(view.rootObject());
        return badge ? badge->property("help").toString().toStdString() : "(not shown)";
    }
    static std::string digest(QQuickView& view, const std::string& paneID) {
        QQuickItem* row = testing::findItem(view.rootObject(), QString::fromStdString("AttentionRosterRow:" + paneID));
        QQuickItem* d = row ? testing::findItem(row, "AttentionRosterDigest") : nullptr;
        return d ? d->property("text").toString().toStdString() : "(no row)";
    }
    static nlohmann::json statusJSON(const std::string& paneID) {
        return nlohmann::json::parse(testing::commandLine({"status", QString::fromStdString(paneID), "--json"}), nullptr, false);
    }
    // Its reason, begun by `reason`, in `status --json`, its row and (when shown) its header.
    static void expectReason(QQuickView& view, const std::string& paneID, const std::string& reason, bool shown) {
        const nlohmann::json told = statusJSON(paneID);
        EXPECT_EQ(told.value("status", ""), "failed") << told.dump();
        EXPECT_EQ(told.value("reason", "").rfind(reason, 0), 0u) << told.dump();
        // Its row, where one stands (one seen where it failed has none).
        EXPECT_TRUE(pumpUntil([&] {
            const std::string d = digest(view, paneID);
            return d == "(no row)" || d.rfind("failed: " + reason, 0) == 0;
        })) << digest(view, paneID);
        if (shown) {
            EXPECT_TRUE(pumpUntil([&] { return headerHelp(view, paneID).find(reason) != std::string::npos; }))
                << headerHelp(view, paneID);
        }
    }
};

// The first run: the window over the host, its two agents through `lived`, then a plain quit.
class RemoteTurnLifeFirstRun : private ParentFolders, public testing::LocalDaemonTest, protected LifeViews {
protected:
    WindowModel& model() const override { return *window; }
    QQuickView& quick() const override { return *view; }
    void SetUp() override {
        if (!isFirstRun()) GTEST_SKIP();
        testing::LocalDaemonTest::SetUp();
        SSHTunnelManager::shared().makeSpec = testing::SSHTestServer::specWith(env("KESTRUNE_RTURN_SSH_CONFIG"));
    }
    // The agents, the daemons and the host are the parent's to end.
    void TearDown() override {}

    TerminalHost* paneHost() const { return window->hosts().existingHost(QString::fromStdString(paneID)); }
    std::string screen() const { return paneHost() ? paneHost()->readScreen(40) : "(no host)"; }
    bool shows(const std::string& text) const { return testing::showsWrappedOrNot(screen(), text); }
    S status() const { return window->state().findPane(paneID)->status; }
    bool waitFor(const std::function<bool()>& what, const std::string& why, std::chrono::seconds limit = std::chrono::seconds(60)) {
        if (pumpUntil(what, limit)) return true;
        ADD_FAILURE() << "waiting for " << why << ", status " << wireName(status()) << ", screen:\n" << screen();
        return false;
    }
    bool waitForStatus(S s, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return waitFor([&] { return status() == s; }, std::string(wireName(s)), limit);
    }
    bool waitForScreen(const std::string& text) { return waitFor([&] { return shows(text); }, "\"" + text + "\""); }
    void show(const std::string& id) {
        window->change([&](WorkspaceState& s) {
            for (const auto& space : s.spaces)
                for (const auto& tab : space.tabs)
                    for (const auto& p : tab.panes)
                        if (p.id == id) s.focusPane(space.id, tab.id, id);
        });
    }
    void focusAgent() {
        show(paneID);
        ASSERT_TRUE(pumpUntil([&] { return paneHost() && paneHost()->terminalView(); }));
        paneHost()->terminalView()->forceActiveFocus();
    }
    // Typed as a user does and sent; a Return codex kept as input goes again while the text still
    // stands on its input line.
    void send(const QString& text) {
        focusAgent();
        ASSERT_TRUE(testing::typeAsUser(*view, [this] { return screen(); }, agent, text));
        QTest::keyClick(view.get(), Qt::Key_Return);
        const auto taken = [&] {
            return !testing::inputShows(screen(), agent, text.toStdString()) || shows("esc to interrupt") || shows("Working");
        };
        for (int attempt = 0; attempt < 3 && agent == RealAgent::codex; ++attempt)
            if (pumpUntil(taken, std::chrono::seconds(3))) break;
            else QTest::keyClick(view.get(), Qt::Key_Return);
    }
    void liveThrough(Lived lived) {
        const bool opencode = agent == RealAgent::opencode;
        switch (lived) {
        case Lived::failed:
            ASSERT_NO_FATAL_FAILURE(send("this will FAIL"));
            ASSERT_TRUE(waitForStatus(S::running));
            break;
        case Lived::held:
        case Lived::doneUnseen:
            ASSERT_NO_FATAL_FAILURE(send("QUICK HOLD"));
            ASSERT_TRUE(waitForStatus(S::running));
            break;
        case Lived::interrupted:
            ASSERT_NO_FATAL_FAILURE(send("a LONG answer"));
            ASSERT_TRUE(waitForScreen(opencode ? "esc interrupt" : "esc to interrupt"));
            ASSERT_TRUE(waitForStatus(S::running));
            // Some of the answer on screen first: claude given Esc before any puts the prompt back.
            if (!opencode) { ASSERT_TRUE(waitForScreen("more more")); }
            ASSERT_NO_FATAL_FAILURE(focusAgent());
            // opencode stops at a second Esc; one may come before it is ready for it.
            for (int attempt = 0; attempt < (opencode ? 10 : 1); ++attempt) {
                QTest::keyClick(view.get(), Qt::Key_Escape);
                if (!opencode) break;
                pumpUntil([&] { return shows("esc again to interrupt"); }, std::chrono::seconds(3));
                QTest::keyClick(view.get(), Qt::Key_Escape);
                if (pumpUntil([&] { return shows("· interrupted"); }, std::chrono::seconds(5))) break;
            }
            ASSERT_TRUE(waitForScreen(opencode ? "· interrupted" : agent == RealAgent::codex ? "Conversation interrupted" : "Interrupted"));
            break;
        }
    }

    void run() {
        agent = agentNamed(env("KESTRUNE_RTURN_AGENT"));
        const Lived lived = livedOf(env("KESTRUNE_RTURN_LIVED"));
        const std::string hostID = env("KESTRUNE_RTURN_HOST");
        std::optional<RemoteHost> host;
        for (const auto& h : RemoteHostsStore::load(UserDefaults::standard()))
            if (h.id == hostID) host = h;
        ASSERT_TRUE(host) << "no host " << hostID << " saved";
        WorkspaceState s;
        s.addRemoteWorkspace(host->id, env("KESTRUNE_RTURN_FOLDER"), host->label);
        std::vector<Place> places(2);
        const AgentLaunchProfile profile = defaultLaunchProfile(kindOf(agent));
        auto add = [&](Place& p, const char* name) {
            WorkspaceState::ProfilePaneOptions options;
            options.autoStart = true;
            options.name = std::string(name);
            p.name = name;
            p.spaceID = s.selectedSpaceID;
            p.paneID = s.addAgentPane(profile, options);
            p.tabID = s.selectedSpace()->selectedTabID;
        };
        add(places[0], "shown");
        s.addTab("Later");
        add(places[1], "later");
        // Somewhere else to look: a shell on the host, in a tab of its own.
        s.addTab("Shell");
        shellID = s.addAgentPane(AgentPane::Kind::terminal, true, std::nullopt, std::nullopt, std::string("Shell"));
        s.focusPane(places[1].spaceID, places[1].tabID, places[1].paneID);
        window = std::make_unique<WindowModel>(theme, s, true, true);
        view = testing::showContent(*window, {1400, 800}, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();

        // Each started where it is, one at a time, and brought through its turn there.
        for (const Place& p : {places[1], places[0]}) {
            SCOPED_TRACE(p.name);
            paneID = p.paneID;
            show(paneID);
            ASSERT_TRUE(waitFor([&] { return testing::readyScreen(screen(), agent); }, "its prompt", std::chrono::seconds(120)));
            ASSERT_NO_FATAL_FAILURE(liveThrough(lived));
        }
        show(shellID);
        // The held answers go on only now, with neither place shown.
        if (lived == Lived::doneUnseen) testing::writeFile(std::string(env("KESTRUNE_RTURN_OUT")) + ".release", "1");
        const S ended = endOf(lived);
        std::map<std::string, Wanted> wanted;
        for (const auto& p : places) {
            paneID = p.paneID;
            ASSERT_TRUE(waitForStatus(ended, std::chrono::seconds(180))) << p.name;
            // Looked at during its turn, a row that stands tells the turn's end; ended unseen, its row is news.
            wanted[p.paneID] = {std::string(wireName(ended)), ended, ended == S::done || ended == S::failed, lived != Lived::doneUnseen};
        }
        int polls = 0;
        auto c = QObject::connect(&ScreenStatusInference::shared(), &ScreenStatusInference::pollFinished, [&] { ++polls; });
        ASSERT_TRUE(pumpUntil([&] { return polls >= 3; }, std::chrono::seconds(120)));
        QObject::disconnect(c);
        expectPlaces(places, wanted, "once the turns ended");
        // A failure's reason where its status shows: the rows first, as showing a pane sees its row.
        for (int shown = 0; shown < 2 && lived == Lived::failed; ++shown)
            for (const auto& p : places) {
                SCOPED_TRACE(p.name);
                if (shown) show(p.paneID);
                FailureViews::expectReason(*view, p.paneID, failureOf(agent), shown);
            }
        show(shellID);
        for (auto& p : places) {
            paneID = p.paneID;
            p.status = status();
            p.listed = rosterOf(p.paneID).has_value();
        }
        testing::writeFile(env("KESTRUNE_RTURN_OUT"), testing::life::encodePlaces(places));

        // A plain quit: what the app does as it quits, its programs left running on the host.
        SessionRegistry::shared().waitForWrites();
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        UserDefaults::standard().flush();
        AgentStatusCenter::shared().stop();
        SSHTunnelManager::shared().disconnectAll();
    }

    RealAgent agent = RealAgent::claude;
    ThemeModel theme{ThemeModel::Values{}, false};
    std::unique_ptr<WindowModel> window;
    std::unique_ptr<QQuickView> view;
    std::string paneID, shellID;
};

TEST_F(RemoteTurnLifeFirstRun, Drive) { run(); }

// The new start, in this process, after the first run in a process of its own.
class RemoteAgentTurnLifeTest : public testing::RemotePaneViewTest,
                                protected LifeViews,
                                public ::testing::WithParamInterface<RealAgent> {
protected:
    void SetUp() override {
        if (isFirstRun()) GTEST_SKIP();
        RemotePaneViewTest::SetUp();
        if (IsSkipped()) return;
        KESTRUNE_REQUIRE_AGENT(GetParam());
    }
    void TearDown() override {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(10000);
        }
        AutomationServer::shared().stop();
        view.reset();
        window.reset();
        UserDefaults::overrideStandard(nullptr);
        RemotePaneViewTest::TearDown();
    }
    WindowModel& model() const override { return *window; }
    QQuickView& quick() const override { return *view; }

    std::vector<Place> firstRun(Lived lived) {
        const fs::path out = testing::makeTempDir("rturn") / "places";
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("KESTRUNE_RTURN_LIVED", livedWords[int(lived)]);
        e.insert("KESTRUNE_RTURN_AGENT", nameOf(GetParam()));
        e.insert("KESTRUNE_RTURN_HOST", QString::fromStdString(host.id));
        e.insert("KESTRUNE_RTURN_FOLDER", QString::fromStdString(folder));
        e.insert("KESTRUNE_RTURN_SSH_CONFIG", QString::fromStdString(server->clientConfig()));
        e.insert("KESTRUNE_RTURN_OUT", QString::fromStdString(out.string()));
        for (const char* name : folders)
            if (const char* value = env(name)) e.insert(QString::fromStdString(parentKey(name)), value);
        child.setProcessEnvironment(e);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RemoteTurnLifeFirstRun.Drive"});
        // The loopback service answers the agents on threads of its own meanwhile; the held
        // answers go on once the first run asks.
        bool released = false;
        EXPECT_TRUE(pumpUntil([&] {
            if (!released && fs::exists(out.string() + ".release")) {
                service.releaseHeld();
                released = true;
            }
            return child.state() == QProcess::NotRunning;
        }, std::chrono::seconds(400)));
        const std::string log = QString::fromUtf8(child.readAll()).toStdString();
        EXPECT_EQ(child.exitCode(), 0) << log << hostLogs();
        EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return testing::life::decodePlaces(text.str());
    }

    // The end of what the host's daemon and opencode logged: what a failed first run did there.
    std::string hostLogs() const {
        std::string all;
        for (const char* name : {".kestrune/rezu.log", ".local/share/opencode/log/opencode.log"}) {
            std::ifstream in(server->home() / name);
            const bool found = in.is_open();
            std::deque<std::string> lines;
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line.substr(0, 300));
                if (lines.size() > 60) lines.pop_front();
            }
            all += "--- the host's ~/" + std::string(name) + (found ? ", its end:\n" : ": none\n");
            for (const auto& line : lines) all += line + "\n";
        }
        return all;
    }

    void row(Lived lived) {
        host = server->host("rturn");
        ASSERT_NO_FATAL_FAILURE(install());
        switch (GetParam()) {
        case RealAgent::claude: seedRemoteClaude(service, folder); break;
        case RealAgent::codex: seedRemoteCodex(service, folder); break;
        case RealAgent::opencode: seedRemoteOpencode(service, folder); break;
        }
        // opencode gives up on a 500 after a few tries at the wait the answer asks for.
        if (lived == Lived::failed) service.setRetryAfter(std::chrono::seconds(2));
        ASSERT_TRUE(RemoteHostsStore::save({host}, UserDefaults::standard()));
        UserDefaults::standard().flush();
        const std::vector<Place> places = firstRun(lived);
        ASSERT_EQ(places.size(), 2u);
        ASSERT_FALSE(HasFailure()) << "the first run failed";

        // The new start: what was saved, over a host whose daemon still runs both programs.
        UserDefaults::overrideStandard(std::make_shared<UserDefaults>(std::string(UserDefaults::kStandardDomain)));
        bool answered = false;
        QObject listening;
        QObject::connect(&RemoteWorkspaces::shared(), &RemoteWorkspaces::reattachAnswered, &listening,
                         [&](const QString& id) { answered = answered || id.toStdString() == host.id; });
        // The host slow to answer: until it does, each place keeps what it was, which the window
        // shows as not known while its host is not reached.
        server->refuseConnections(true);
        window = std::make_unique<WindowModel>(theme, WorkspaceStore::load(UserDefaults::standard(), 10), true, true);
        QObject::connect(&window->statusHandler(), &AgentStatusHandler::statusApplied,
                         [this](const QString& pane, const QString& from, const QString& to) {
                             changes.push_back(pane.toStdString() + ": " + from.toStdString() + " -> " + to.toStdString());
                         });
        view = testing::showContent(*window, {1400, 800}, true);
        window->content()->configureOnAppear();
        AppActions::shared().bind(*window);
        AutomationServer::shared().start();
        std::map<std::string, Wanted> wanted;
        for (const auto& p : places) wanted[p.paneID] = {std::string(wireName(p.status)), p.status, p.listed};
        QCoreApplication::processEvents();
        for (const auto& p : places) {
            EXPECT_EQ(wireName(statusOf(p.paneID)), wireName(p.status)) << p.name << " as the window opens";
            if (window->state().selectedSpaceID == p.spaceID) {
                EXPECT_TRUE(pumpUntil([&] { return pillOf(p.tabID) == "unknown"; })) << pillOf(p.tabID);
            }
        }
        EXPECT_FALSE(answered);
        server->refuseConnections(false);
        ASSERT_TRUE(pumpUntil([&] { return answered; }, std::chrono::seconds(60))) << tunnel().state().describe();
        expectPlaces(places, wanted, "once the host answered");
        int polls = 0;
        auto c = QObject::connect(&ScreenStatusInference::shared(), &ScreenStatusInference::pollFinished, [&] { ++polls; });
        ASSERT_TRUE(pumpUntil([&] { return polls >= 3; }, std::chrono::seconds(120)));
        QObject::disconnect(c);
        expectPlaces(places, wanted, "three polls later");
        for (const Place& p : {places[1], places[0]}) {
            window->change([&](WorkspaceState& s) { s.focusPane(p.spaceID, p.tabID, p.paneID); });
            paneID = p.paneID;
            EXPECT_TRUE(pumpUntil([&] { return headerOf(p.paneID) != "(not shown)"; })) << p.name;
            EXPECT_TRUE(pumpUntil([&] { return paneHost() && paneHost()->status().isRunning(); }, std::chrono::seconds(60)))
                << p.name << ": its program is not taken back";
            wanted[p.paneID].rowSeen = true;
            expectPlaces(places, wanted, ("with " + p.name + " shown").c_str());
        }
        // Nothing read otherwise on the way: no turn was made up, none lost.
        EXPECT_TRUE(changes.empty()) << [&] {
            std::string all;
            for (const auto& ch : changes) all += ch + "\n";
            return all;
        }();
        if (lived != Lived::held) return;
        // The held turns, still at work on the host, end as turns do.
        service.releaseHeld();
        for (const auto& p : places) {
            wanted[p.paneID] = {"done", S::done, true, true};
            EXPECT_TRUE(pumpUntil([&] { return statusOf(p.paneID) == S::done; }, std::chrono::seconds(60))) << p.name;
        }
        expectPlaces(places, wanted, "after the held turns ended");
    }

    const std::string folder = "/root/project";
    testing::LoopbackModelService service;
    QProcess child;
    std::vector<std::string> changes;
};

TEST_P(RemoteAgentTurnLifeTest, AFailedTurn) { row(Lived::failed); }
TEST_P(RemoteAgentTurnLifeTest, AnInterrupt) { row(Lived::interrupted); }
TEST_P(RemoteAgentTurnLifeTest, ARestartDuringATurn) { row(Lived::held); }
TEST_P(RemoteAgentTurnLifeTest, ADoneNotSeenBeforeAPlainQuit) { row(Lived::doneUnseen); }

INSTANTIATE_TEST_SUITE_P(Programs, RemoteAgentTurnLifeTest,
                         ::testing::Values(RealAgent::claude, RealAgent::codex, RealAgent::opencode),
                         [](const ::testing::TestParamInfo<RealAgent>& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace remote_turn_life
}  // namespace kestrune
