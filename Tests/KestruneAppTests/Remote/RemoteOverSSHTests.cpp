// Remote workspaces end to end: a real sshd on 127.0.0.1, the bundled daemon installed on the
// "remote" side by the installer over ssh and scp, tunnels forwarding real sockets.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include <QProcessEnvironment>
#include <QTimer>

#include <QGuiApplication>
#include <QTest>
#include <map>
#include <set>

#include "Agents/AgentStatusFile.h"
#include "Automation/AppActions.h"
#include "Panes/PaneHostStore.h"
#include "Panes/TerminalHost.h"
#include "Platform/QtScheduler.h"
#include "Support/UserDefaults.h"
#include "Remote/RemoteInstaller.h"
#include "Remote/RemoteWorkspaces.h"
#include "Remote/SSHTunnelManager.h"
#include "SSHTestServer.h"
#include "Support/Base64.h"
#include "Workspace/WorkspaceState.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

// The token the tests' panes carry; the application derives each pane's own.
const std::string testToken = "00112233445566778899aabbccddeeff";
std::string signedWord(const std::string& word) { return word + " " + testToken; }
bool acceptsTestToken(const std::string&, const std::string& token, std::string_view) { return token == testToken; }

using Step = RemoteInstaller::Step;
using P = SSHTunnel::Phase;

class RemoteOverSSH : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureTestApp();
        server = std::make_unique<testing::SSHTestServer>();
        if (!server->problem().empty()) GTEST_SKIP() << server->problem();
        host = server->host();
    }
    // Installs the daemon on the host; the final phase.
    RemoteInstaller::Phase install(std::function<QCoro::Task<bool>(std::string)> confirm = nullptr) {
        RemoteInstaller installer;
        installer.run = server->runner();
        installer.confirmStop = std::move(confirm);
        installer.install(host, testing::binDir() / "kestrune-ptyd");
        (void)QTest::qWaitFor([&] { return !installer.phase().running(); }, 60000);
        return installer.phase();
    }
    std::unique_ptr<SSHTunnelManager> manager(const std::string& name) {
        auto m = std::make_unique<SSHTunnelManager>(testing::makeTempDir(name));
        m->makeSpec = server->makeSpec();
        return m;
    }
    static bool connected(SSHTunnel& t, int ms = 20000) {
        return QTest::qWaitFor([&] { return t.state().phase == P::connected; }, ms);
    }
    // Everything the attach stream delivered so far.
    struct Screen {
        std::mutex lock;
        std::string bytes;
        bool has(const std::string& text) {
            std::lock_guard<std::mutex> hold(lock);
            return bytes.find(text) != std::string::npos;
        }
    };
    std::shared_ptr<PTYAttachStream> attach(DaemonPTYClient& client, const std::string& pane, std::shared_ptr<Screen> s) {
        return client.attach(pane, true, [s](std::string_view b) {
            std::lock_guard<std::mutex> hold(s->lock);
            s->bytes.append(b);
            return true;
        }, [] {});
    }

    std::unique_ptr<testing::SSHTestServer> server;
    RemoteHost host;
};

TEST_F(RemoteOverSSH, PanesSurviveADroppedTunnelAndAnAppRestart) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    EXPECT_TRUE(std::filesystem::exists(server->home() / ".kestrune/bin/kestrune-ptyd"));

    auto tunnels = manager("tunnels");
    SSHTunnel* tunnel = tunnels->tunnel(host);
    tunnel->backoffScale = 0.1;
    tunnel->connect();
    ASSERT_TRUE(connected(*tunnel)) << tunnel->state().describe();
    EXPECT_EQ(tunnel->remoteHome(), "/root") << "the forward reaches the socket under the login user's home";

    // Spawn, type, read the screen through the forwarded socket.
    DaemonPTYClient& client = *tunnel->client();
    auto spawned = client.call<PTYDaemonMethod::spawn>(
        PTYSpawnParams{"rp1", "/bin/sh", {"-c", "echo remote-ready; exec cat"}, {{"TERM", "xterm-256color"}}, 24, 80});
    ASSERT_TRUE(spawned && spawned->ok);
    auto screen = std::make_shared<Screen>();
    auto stream = attach(client, "rp1", screen);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->has("remote-ready"); }, 10000));
    ASSERT_TRUE(client.call<PTYDaemonMethod::write>(PTYWriteParams{"rp1", base64::encode("typed-over-ssh\n")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->has("typed-over-ssh"); }, 10000));
    stream->close();

    // The tunnel's ssh dies: back-off, a new ssh, the same pane with its screen.
    ::kill(pid_t(tunnel->processID()), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel->state().phase == P::reconnecting; }, 10000));
    EXPECT_EQ(tunnel->reconnectAttempt(), 1);
    ASSERT_TRUE(connected(*tunnel)) << tunnel->state().describe();
    EXPECT_EQ(tunnel->reconnectAttempt(), 0);
    auto replay = std::make_shared<Screen>();
    stream = attach(client, "rp1", replay);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(QTest::qWaitFor([&] { return replay->has("remote-ready") && replay->has("typed-over-ssh"); }, 10000));
    stream->close();

    // A second pane whose agent reported "done" before the application ended, and a third
    // whose agent reported "done" for one turn and was at work on the next (an agent that says
    // nothing when a turn starts); their processes run on.
    for (const char* id : {"rp2", "rp3"}) {
        auto spawnedAgent = client.call<PTYDaemonMethod::spawn>(
            PTYSpawnParams{id, "/bin/sh", {"-c", "exec cat"}, {{"TERM", "xterm-256color"}}, 24, 80});
        ASSERT_TRUE(spawnedAgent && spawnedAgent->ok);
    }
    const std::set<std::string> panes{"rp1", "rp2", "rp3"};
    {
        RemoteWorkspaces before(*tunnels, [this] { return std::vector<RemoteHost>{host}; });
        std::set<std::string> reported;
        before.onStatus = [&](const std::string& id, AgentPane::Status s) {
            if (s == AgentPane::Status::done) reported.insert(id);
        };
        before.panesOfHost = [&](const std::string&) { return panes; };
        before.acceptsToken = acceptsTestToken;
        before.whenProvisioned(host.id, [](auto) {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return before.isSubscribed(host.id); }, 25000));
        testing::writeFile(server->home() / ".kestrune/status/rp2", signedWord("done"));
        testing::writeFile(server->home() / ".kestrune/status/rp3", signedWord("done"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return reported.size() == 2; }, 10000));
    }

    // A restarted application: new tunnels and runtime find the panes still running; the done
    // agent stays done whichever comes first, the daemon's replayed word or its `hello`, and the
    // agent the last run saw at work stays running: the replayed word is its previous turn's.
    auto again = manager("tunnels-after-restart");
    RemoteWorkspaces runtime(*again, [this] { return std::vector<RemoteHost>{host}; });
    runtime.resubscribeSeconds = 0.2;
    runtime.retryScale = 0.1;
    again->tunnel(host)->backoffScale = 0.1;
    WorkspaceState state;
    state.addRemoteWorkspace(host.id, "/srv/project", host.label);
    state.addRemoteWorkspace(host.id, "/srv/other", host.label);  // one host: one reattach
    int flips = 0;
    std::map<std::string, AgentPane::Status> shown;
    std::vector<std::pair<std::string, AgentPane::Status>> lines;
    runtime.panesOfHost = [&](const std::string&) { return panes; };
    runtime.acceptsToken = acceptsTestToken;
    runtime.paneStatus = [&](const std::string& id) -> std::optional<AgentPane::Status> {
        auto it = shown.find(id);
        if (it == shown.end()) return AgentPane::Status::idle;
        return it->second;
    };
    runtime.statusesBeforeStart = {{"rp2", AgentPane::Status::done}, {"rp3", AgentPane::Status::running}};
    runtime.onStatus = [&](const std::string& id, AgentPane::Status s) {
        shown[id] = s;
        lines.emplace_back(id, s);
    };
    runtime.reattach(state.spaces, [&](const std::set<std::string>& ids) {
        ++flips;
        for (const auto& id : ids) shown[id] = AgentPane::Status::running;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return flips > 0 && shown.count("rp2"); }, 25000));
    QTest::qWait(300);
    EXPECT_EQ(flips, 1);
    using S = AgentPane::Status;
    EXPECT_EQ(shown, (std::map<std::string, S>{{"rp1", S::running}, {"rp2", S::done}, {"rp3", S::running}}));

    // The tunnel drops and comes back: the new subscription replays the same words, and the
    // agent at work is still running. A word written afterwards follows the replay.
    const int64_t generation = runtime.subscriptionGeneration(host.id);
    ::kill(pid_t(again->tunnel(host)->processID()), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return runtime.subscriptionGeneration(host.id) > generation && runtime.isSubscribed(host.id);
    }, 25000));
    lines.clear();
    testing::writeFile(server->home() / ".kestrune/status/rp1", signedWord("blocked"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown["rp1"] == S::blocked; }, 15000));
    EXPECT_EQ(shown["rp3"], S::running);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::make_pair(std::string("rp3"), S::done)), 0);
    // Its turn ends: a new word, not a replay, and it stands.
    testing::writeFile(server->home() / ".kestrune/status/rp3", signedWord("done"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown["rp3"] == S::done; }, 15000));
    auto artifacts = runtime.artifacts(host.id);
    ASSERT_TRUE(artifacts);
    EXPECT_EQ(artifacts->statusDir, (std::filesystem::path("/root") / ".kestrune/status").string())
        << "provisioned on the remote side, beside its socket";
    tunnel->disconnect();
    EXPECT_FALSE(std::filesystem::exists(tunnel->localSocketPath()));
}

TEST_F(RemoteOverSSH, StatusOfTheHostsPanesOnlyAndBackAfterADaemonRestart) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    auto tunnels = manager("tunnels");
    RemoteWorkspaces runtime(*tunnels, [this] { return std::vector<RemoteHost>{host}; });
    runtime.resubscribeSeconds = 0.2;
    runtime.retryScale = 0.1;
    tunnels->tunnel(host)->backoffScale = 0.1;
    std::vector<std::pair<std::string, AgentPane::Status>> seen;
    runtime.onStatus = [&](const std::string& id, AgentPane::Status s) { seen.emplace_back(id, s); };
    runtime.panesOfHost = [](const std::string&) { return std::set<std::string>{"mine"}; };
    runtime.acceptsToken = acceptsTestToken;

    std::optional<RemoteWorkspaces::ArtifactPaths> paths;
    bool answered = false;
    runtime.whenProvisioned(host.id, [&](auto p) {
        paths = p;
        answered = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 25000));
    ASSERT_TRUE(paths);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime.isSubscribed(host.id); }, 10000));
    auto statusDir = server->home() / ".kestrune/status";
    // Another pane on that host writes the word with a token not the pane's: dropped.
    testing::writeFile(statusDir / "mine", "done ffeeddccbbaa99887766554433221100");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !std::filesystem::exists(statusDir / "mine"); }, 10000));
    testing::writeFile(statusDir / "intruder", signedWord("blocked"));
    testing::writeFile(statusDir / "mine", signedWord("blocked"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 10000));
    QTest::qWait(300);
    ASSERT_EQ(seen.size(), 1u) << "a pane of no workspace on this host is not steered";
    EXPECT_EQ(seen[0], std::pair(std::string("mine"), AgentPane::Status::blocked));

    // A reinstall asks before it stops the running daemon; declined, nothing is touched.
    std::string pidBefore = server->remote("pgrep -f '^[^ ]*/\\.kestrune/bin/kestrune-ptyd( |$)'");
    ASSERT_FALSE(pidBefore.empty());
    int asked = 0;
    EXPECT_EQ(install([&](std::string) -> QCoro::Task<bool> {
                  ++asked;
                  co_return false;
              }).step,
              Step::idle);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(server->remote("pgrep -f '^[^ ]*/\\.kestrune/bin/kestrune-ptyd( |$)'"), pidBefore);

    // Accepted: a new daemon; the subscription comes back and carries words again.
    int64_t gen = runtime.subscriptionGeneration(host.id);
    EXPECT_EQ(install([&](std::string) -> QCoro::Task<bool> {
                  ++asked;
                  co_return true;
              }).step,
              Step::done);
    EXPECT_EQ(asked, 2);
    EXPECT_NE(server->remote("pgrep -f '^[^ ]*/\\.kestrune/bin/kestrune-ptyd( |$)'"), pidBefore);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return runtime.subscriptionGeneration(host.id) > gen && runtime.isSubscribed(host.id);
    }, 30000));
    // The new daemon provisions its folder afresh on its first subscription's path.
    (void)tunnels->tunnel(host)->client()->call<PTYDaemonMethod::provision>(PTYProvisionParams{});
    testing::writeFile(statusDir / "mine", signedWord("done"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2 && seen.back().second == AgentPane::Status::done; }, 15000));

    // A disconnect stands: neither a lookup nor the subscription's retries start the tunnel
    // again, the user's connect does.
    SSHTunnel* tunnel = tunnels->tunnel(host);
    tunnel->disconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runtime.isSubscribed(host.id); }, 10000));
    EXPECT_TRUE(runtime.client(host.id));
    QTest::qWait(1500);  // several resubscription periods
    EXPECT_EQ(tunnel->state().phase, P::idle);
    tunnel->connect();
    EXPECT_TRUE(QTest::qWaitFor([&] { return runtime.isSubscribed(host.id); }, 30000));
    tunnel->disconnect();
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::optional<PTYPaneInfo> paneInfo(DaemonPTYClient& client, const std::string& id) {
    if (auto hello = client.hello())
        for (const auto& p : hello->panes)
            if (p.paneID == id) return p;
    return std::nullopt;
}

// A turn's end written while the tunnel was down arrives once it is back, not when a retry's
// back-off, grown meanwhile, runs out.
TEST_F(RemoteOverSSH, AStatusWordFromTheOutageArrivesWhenTheTunnelIsBack) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    auto tunnels = manager("tunnels");
    SSHTunnel* tunnel = tunnels->tunnel(host);
    tunnel->backoffScale = 0.1;
    tunnel->connect();
    ASSERT_TRUE(connected(*tunnel)) << tunnel->state().describe();
    RemoteWorkspaces runtime(*tunnels, [this] { return std::vector<RemoteHost>{host}; });
    runtime.resubscribeSeconds = 0.1;
    runtime.retryScale = 1000;  // a failed subscription is tried again only after half an hour
    std::map<std::string, AgentPane::Status> shown;
    runtime.panesOfHost = [](const std::string&) { return std::set<std::string>{"rs1"}; };
    runtime.acceptsToken = acceptsTestToken;
    runtime.onStatus = [&](const std::string& id, AgentPane::Status s) { shown[id] = s; };
    runtime.whenProvisioned(host.id, [](auto) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime.isSubscribed(host.id); }, 25000));
    int changes = 0;
    QObject::connect(&runtime, &RemoteWorkspaces::subscriptionChanged, [&] { ++changes; });

    // Down: the subscription ends, and its first retry fails.
    tunnel->disconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes >= 2 && !runtime.isSubscribed(host.id); }, 25000)) << changes;
    testing::writeFile(server->home() / ".kestrune/status/rs1", signedWord("done"));
    tunnel->connect();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown["rs1"] == AgentPane::Status::done; }, 30000));
    EXPECT_TRUE(runtime.isSubscribed(host.id));
    tunnel->disconnect();
}

// A remote agent's own report of its session (claude's SessionStart hook, run in a pane of the
// host's daemon) reaches that pane, so it can resume its own conversation; a report with another
// pane's token, or for a pane of no workspace on this host, reaches nothing.
TEST_F(RemoteOverSSH, ASessionReportReachesOnlyItsOwnRemotePane) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    auto tunnels = manager("tunnels");
    RemoteWorkspaces runtime(*tunnels, [this] { return std::vector<RemoteHost>{host}; });
    tunnels->tunnel(host)->backoffScale = 0.1;
    std::vector<std::pair<std::string, std::string>> reports;
    std::vector<std::string> refused;
    runtime.panesOfHost = [](const std::string&) { return std::set<std::string>{"mine"}; };
    runtime.acceptsToken = [&](const std::string& pane, const std::string& token, std::string_view what) {
        if (token != testToken) refused.push_back(pane + " " + std::string(what));
        return token == testToken;
    };
    runtime.onStatus = [](const std::string&, AgentPane::Status) {};
    runtime.onSessionReport = [&](const std::string& pane, const std::string& report) { reports.emplace_back(pane, report); };
    std::optional<RemoteWorkspaces::ArtifactPaths> paths;
    bool answered = false;
    runtime.whenProvisioned(host.id, [&](auto p) {
        paths = p;
        answered = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered && runtime.isSubscribed(host.id); }, 25000));
    ASSERT_TRUE(paths && paths->sessionDir);
    EXPECT_EQ(*paths->sessionDir, (std::filesystem::path("/root") / ".kestrune/sessions").string());

    const auto sessions = server->home() / ".kestrune/sessions";
    testing::writeFile(sessions / "mine", "ffeeddccbbaa99887766554433221100\n{\"session_id\":\"forged\"}");
    testing::writeFile(sessions / "intruder", testToken + "\n{\"session_id\":\"theirs\"}");
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.size() == 1; }, 10000));
    EXPECT_EQ(refused[0], "mine session report");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !std::filesystem::exists(sessions / "intruder"); }, 10000));

    // The hook as the host's provisioned settings give it, in a pane with the environment the
    // application gives a remote claude pane.
    auto settings = nlohmann::json::parse(testing::readFile(server->home() / ".kestrune/claude-hooks.json"));
    const std::string hook = settings["hooks"]["SessionStart"][0]["hooks"][0]["command"];
    const std::string input = R"({"session_id":"5e551on-1","hook_event_name":"SessionStart","source":"startup"})";
    auto spawned = tunnels->tunnel(host)->client()->call<PTYDaemonMethod::spawn>(PTYSpawnParams{
        "mine", "/bin/sh", {"-c", "printf %s \"$INPUT\" | /bin/sh -c \"$HOOK\"; echo reported; exec cat"},
        {{"TERM", "xterm-256color"}, {"KESTRUNE_PANE_ID", "mine"}, {AgentStatusFile::tokenVariable, testToken},
         {"KESTRUNE_STATUS_DIR", paths->statusDir}, {"KESTRUNE_SESSION_DIR", *paths->sessionDir},
         {"HOOK", hook}, {"INPUT", input}},
        24, 80});
    ASSERT_TRUE(spawned && spawned->ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reports.empty(); }, 15000));
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, std::string>>{{"mine", input}}));
    EXPECT_EQ(refused.size(), 1u);
    (void)tunnels->tunnel(host)->client()->call<PTYDaemonMethod::close>(PTYCloseParams{"mine"});
    tunnels->tunnel(host)->disconnect();
}

// A host that is down when the application starts gets its running panes back once it connects,
// however long after the start's wait that is.
TEST_F(RemoteOverSSH, PanesOfAHostThatComesUpLateAreReattached) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    auto tunnels = manager("tunnels");
    SSHTunnel* tunnel = tunnels->tunnel(host);
    tunnel->backoffScale = 0.1;
    tunnel->connect();
    ASSERT_TRUE(connected(*tunnel)) << tunnel->state().describe();
    auto spawned = tunnel->client()->call<PTYDaemonMethod::spawn>(
        PTYSpawnParams{"rl1", "/bin/sh", {"-c", "exec cat"}, {{"TERM", "xterm-256color"}}, 24, 80});
    ASSERT_TRUE(spawned && spawned->ok);
    tunnel->disconnect();

    RemoteWorkspaces runtime(*tunnels, [this] { return std::vector<RemoteHost>{host}; });
    runtime.waitSeconds = 0;  // the start's wait is over at once
    runtime.panesOfHost = [](const std::string&) { return std::set<std::string>{"rl1"}; };
    runtime.acceptsToken = acceptsTestToken;
    WorkspaceState state;
    state.addRemoteWorkspace(host.id, "/srv/project", host.label);
    std::set<std::string> flipped;
    runtime.reattach(state.spaces, [&](const std::set<std::string>& ids) { flipped = ids; });
    tunnel->connect();
    EXPECT_TRUE(QTest::qWaitFor([&] { return flipped == std::set<std::string>{"rl1"}; }, 30000));
    tunnel->disconnect();
}

TEST_F(RemoteOverSSH, ARemotePaneWaitsForItsTunnelAndEndsOnlyWhenItsDaemonSaysSo) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    auto tunnels = manager("tunnels");
    SSHTunnel* tunnel = tunnels->tunnel(host);
    tunnel->backoffScale = 0.1;
    tunnel->connect();
    ASSERT_TRUE(connected(*tunnel)) << tunnel->state().describe();
    auto killTunnel = [&] {
        ::kill(pid_t(tunnel->processID()), SIGKILL);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel->state().phase != P::connected; }, 10000));
    };

    auto pane = std::make_unique<TerminalHost>("rp-outage");
    pane->setRemoteClient(tunnel->client());
    pane->setRemoteTunnel(tunnel);
    pane->start({"/bin/sh", {"-c", "stty -echo; echo shell-ready; exec cat"}, "sh"}, {{"TERM", "xterm-256color"}}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->readScreen(24).find("shell-ready") != std::string::npos; }, 15000));
    auto before = paneInfo(*tunnel->client(), "rp-outage");
    ASSERT_TRUE(before && before->running);
    auto firstLine = [](const std::string& screen) { return screen.substr(0, screen.find('\n')); };
    ASSERT_EQ(firstLine(pane->readScreen(24)), "shell-ready");

    // The tunnel drops: the pane waits, holding what is typed (keys and the automation's text).
    killTunnel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->isReconnecting(); }, 10000)) << pane->status().describe();
    EXPECT_TRUE(pane->status().isRunning());
    EXPECT_EQ(pane->reconnectingText().toStdString(), "Reconnecting to test sshd\u2026");
    EXPECT_FALSE(pane->channel()->isLive()) << "other threads' input goes through the GUI thread, which holds it";
    pane->write("typed-in-outage\r");
    pane->sendText("sent-in-outage", true);

    // Back: the same pane and process, its screen, and the held input once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->isReconnecting(); }, 30000));
    ASSERT_TRUE(pane->status().isRunning()) << pane->status().describe();
    auto after = paneInfo(*tunnel->client(), "rp-outage");
    ASSERT_TRUE(after && after->running);
    EXPECT_EQ(after->pid, before->pid);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        std::string screen = pane->readScreen(24);
        return screen.find("typed-in-outage") != std::string::npos && screen.find("sent-in-outage") != std::string::npos;
    }, 15000)) << pane->readScreen(24);
    // Input arrives in order: once a line typed after them shows, no copy of them is still coming.
    pane->write("after-all\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->readScreen(24).find("after-all") != std::string::npos; }, 15000));
    std::string screen = pane->readScreen(24);
    EXPECT_EQ(occurrences(screen, "shell-ready"), 1u) << screen;
    EXPECT_EQ(occurrences(screen, "typed-in-outage"), 1u) << screen;
    EXPECT_EQ(occurrences(screen, "sent-in-outage"), 1u) << screen;
    EXPECT_EQ(firstLine(screen), "shell-ready") << "the screen comes back where it was:\n" << screen;

    // The process ends while the tunnel is down: the pane ends once the daemon says so.
    killTunnel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->isReconnecting(); }, 10000));
    server->remote("kill -TERM " + std::to_string(before->pid));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->status().isRunning(); }, 30000));
    EXPECT_EQ(pane->status().kind, TerminalHost::Status::Kind::exited);
    EXPECT_FALSE(pane->isReconnecting());

    // The user stops waiting: the pane ends at once, the remote process is left as it is.
    auto second = std::make_unique<TerminalHost>("rp-giveup");
    second->setRemoteClient(tunnel->client());
    second->setRemoteTunnel(tunnel);
    ASSERT_TRUE(connected(*tunnel));
    second->start({"/bin/sh", {"-c", "echo second-ready; exec cat"}, "sh"}, {{"TERM", "xterm-256color"}}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->readScreen(24).find("second-ready") != std::string::npos; }, 15000));
    tunnel->disconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->isReconnecting(); }, 10000));
    EXPECT_EQ(second->reconnectingText().toStdString(), "Disconnected");
    second->giveUpReconnecting();
    EXPECT_EQ(second->status().kind, TerminalHost::Status::Kind::exited);
    EXPECT_TRUE(second->reconnectingText().isEmpty());
}

// The whole host hangs (every process of it stopped) and goes on again: the tunnel's keep-alives
// give it up soon and the failure is the host's, the pane waits, keys typed into the hang are
// sent once it is back or said to be in doubt, and the pane comes back with the same process.
TEST_F(RemoteOverSSH, AHungHostIsGivenUpSoonAndItsPaneComesBackWithItsKeys) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    auto tunnels = manager("tunnels");
    SSHTunnel* tunnel = tunnels->tunnel(host);
    tunnel->backoffScale = 0.1;
    tunnel->connect();
    ASSERT_TRUE(connected(*tunnel)) << tunnel->state().describe();
    auto pane = std::make_unique<TerminalHost>("rp-hang");
    pane->setRemoteClient(tunnel->client());
    pane->setRemoteTunnel(tunnel);
    pane->start({"/bin/sh", {"-c", "stty -echo; echo shell-ready; exec cat"}, "sh"}, {{"TERM", "xterm-256color"}}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->readScreen(24).find("shell-ready") != std::string::npos; }, 15000));
    auto before = paneInfo(*tunnel->client(), "rp-hang");
    ASSERT_TRUE(before && before->running);

    server->hang(true);
    // Typed into the hang, before anything has noticed it: the first goes out on the dead
    // connection, the next wait behind it.
    for (const char* keys : {"first-", "second-", "third\r"}) pane->write(keys);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel->state().phase != P::connected; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->isReconnecting(); }, 20000)) << pane->status().describe();
    pane->write("typed-while-down\r");
    // One whole attempt against the hung host ends, with the host's failure, not the daemon's.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const std::string& why = tunnel->lastFailure();
        return why == SSHTunnel::hostSilentMessage() || why == SSHTunnel::hostHungMessage() || why.find("banner") != std::string::npos;
    }, 60000)) << tunnel->lastFailure();
    EXPECT_EQ(tunnel->lastFailure().find("No daemon answered"), std::string::npos) << tunnel->lastFailure();

    server->hang(false);
    ASSERT_TRUE(connected(*tunnel, 60000)) << tunnel->state().describe();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->isReconnecting(); }, 30000));
    const QString notice = pane->inputNotice();  // as the pane comes back
    ASSERT_TRUE(pane->status().isRunning()) << pane->status().describe();
    auto after = paneInfo(*tunnel->client(), "rp-hang");
    ASSERT_TRUE(after && after->running);
    EXPECT_EQ(after->pid, before->pid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->readScreen(24).find("typed-while-down") != std::string::npos; }, 20000))
        << pane->readScreen(24);
    // Input arrives in order: once a line typed after them shows, no copy of them is still coming.
    pane->write("after-all\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->readScreen(24).find("after-all") != std::string::npos; }, 20000));
    const std::string screen = pane->readScreen(24);
    EXPECT_EQ(occurrences(screen, "typed-while-down"), 1u) << screen;
    EXPECT_EQ(occurrences(screen, "shell-ready"), 1u) << screen;
    // The keys typed into the hang: each arrived once, in order, or the pane said they may not have.
    const bool all = screen.find("first-second-third") != std::string::npos;
    EXPECT_LE(occurrences(screen, "second-"), 1u) << screen;
    EXPECT_TRUE(all || notice.contains("may not have arrived")) << screen << "\nnotice: " << notice.toStdString();
    tunnel->disconnect();
}

QCoro::Task<> handleLine(AppActions* actions, std::string line, std::optional<std::string>* out) {
    *out = co_await actions->handle(std::move(line), ClientPresence{});
}

// The automation reads and types into a remote pane that outlived the application before its
// workspace has been shown: through the host's tunnel, never the local daemon.
TEST_F(RemoteOverSSH, TheAutomationReachesARemotePaneBeforeItsWorkspaceIsShown) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    host.id = "cliremote";
    ASSERT_TRUE(RemoteHostsStore::save({host}, UserDefaults::standard()));
    SSHTunnelManager::shared().makeSpec = server->makeSpec();

    WorkspaceState state;
    state.addRemoteWorkspace(host.id, "/srv/app", host.label);
    WorkspaceState::ProfilePaneOptions options;
    options.spaceID = state.selectedSpaceID;
    options.tabID = state.selectedSpace()->selectedTabID;
    const std::string paneID = state.addAgentPane(defaultLaunchProfile(AgentPane::Kind::terminal), options);
    state.updateAgentPaneStatus(paneID, AgentPane::Status::running);

    // The pane's process, started by the earlier run.
    auto tunnels = manager("tunnels-earlier-run");
    SSHTunnel* earlier = tunnels->tunnel(host);
    earlier->connect();
    ASSERT_TRUE(connected(*earlier));
    auto spawned = earlier->client()->call<PTYDaemonMethod::spawn>(
        PTYSpawnParams{paneID, "/bin/sh", {"-c", "stty -echo; echo cli-ready; exec cat"}, {{"TERM", "xterm-256color"}}, 24, 80});
    ASSERT_TRUE(spawned && spawned->ok);
    earlier->disconnect();

    PaneHostStore hosts;
    AppActions actions(QtScheduler::shared());
    actions.bind({[&] { return state; }, [&](const WorkspaceState& s) { state = s; }}, &hosts, {});
    auto call = [&](const std::string& method, const Json& params) {
        std::optional<std::string> out;
        handleLine(&actions, encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}), &out);
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 30000)) << method;
        return out ? encodeJSON(*parseJSON(*out)) : std::string();
    };
    std::string reply;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        reply = call("readScreen", {{"paneID", paneID}, {"lines", 5}});
        return reply.find("cli-ready") != std::string::npos;
    }, 30000)) << reply;
    reply = call("sendText", {{"paneID", paneID}, {"text", "typed-by-automation"}, {"submit", true}});
    EXPECT_EQ(reply.find("error"), std::string::npos) << reply;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        reply = call("readScreen", {{"paneID", paneID}, {"lines", 5}});
        return reply.find("typed-by-automation") != std::string::npos;
    }, 20000)) << reply;
    TerminalHost* adopted = hosts.existingHost(QString::fromStdString(paneID));
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(adopted->remoteClient(), SSHTunnelManager::shared().existing(host.id)->client());
    SSHTunnelManager::shared().remove(host.id);
}

// A launch into a workspace whose host does not answer adds and starts nothing and says so (the
// command line exits with an error); once the host answers, the same launch adds its pane.
TEST_F(RemoteOverSSH, ALaunchIntoAWorkspaceOfAHostThatIsDownIsRefused) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    host.id = "launchremote";
    ASSERT_TRUE(RemoteHostsStore::save({host}, UserDefaults::standard()));
    SSHTunnelManager::shared().makeSpec = server->makeSpec();
    WorkspaceState state;
    state.addRemoteWorkspace(host.id, "/root", host.label);
    PaneHostStore hosts;
    AppActions actions(QtScheduler::shared());
    actions.bind({[&] { return state; }, [&](const WorkspaceState& s) { state = s; }}, &hosts, {});
    auto launch = [&] {
        std::optional<std::string> out;
        Json params{{"profile", defaultLaunchProfile(AgentPane::Kind::terminal).id}};
        handleLine(&actions, encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "launchProfile"}, {"params", params}}), &out);
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 60000));
        return out ? *parseJSON(*out) : Json();
    };
    const size_t tabs = state.selectedSpace()->tabs.size();

    server->hang(true);
    Json refused = launch();
    server->hang(false);
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    const std::string message = refused["error"].value("message", "");
    EXPECT_NE(message.find("test sshd is not reachable"), std::string::npos) << message;
    EXPECT_NE(message.find("nothing was started"), std::string::npos) << message;
    EXPECT_EQ(state.selectedSpace()->tabs.size(), tabs) << "no tab, no pane";

    Json launched = launch();
    ASSERT_TRUE(launched.contains("result")) << launched.dump();
    EXPECT_FALSE(launched["result"].value("paneID", "").empty());
    SSHTunnelManager::shared().remove(host.id);
}

// A process's end: gone, or a zombie nobody reaps.
bool ended(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
}

// Run by TunnelsEndWithTheAppAndAStartEndsACrashedRunsTunnels in a process of its own: connects a
// tunnel to the parent's sshd, records its ssh's pid and then quits (and checks its ssh has
// ended) or is killed, as KESTRUNE_TUNNEL_CHILD says.
TEST(RemoteTunnelChild, ConnectsThenEnds) {
    const char* how = std::getenv("KESTRUNE_TUNNEL_CHILD");
    if (!how) GTEST_SKIP() << "run by the parent test only";
    testing::ensureTestApp();
    RemoteHost h;
    ASSERT_TRUE(fromJSON(Json::parse(std::getenv("KESTRUNE_TUNNEL_HOST")), h, JsonPath{}));
    auto* tunnels = new SSHTunnelManager(std::getenv("KESTRUNE_TUNNEL_DIR"));
    std::string config = std::getenv("KESTRUNE_TUNNEL_CONFIG");
    tunnels->makeSpec = [config](const RemoteHost& host, const std::string& socket) {
        TunnelProcessSpec spec = SSHTunnel::sshSpec(host, socket);
        spec.arguments.insert(spec.arguments.begin(), {"-F", config});
        return spec;
    };
    tunnels->stopAllOnQuit();
    SSHTunnel* tunnel = tunnels->tunnel(h);
    tunnel->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel->state().phase == SSHTunnel::Phase::connected; }, 20000));
    const qint64 pid = tunnel->processID();
    testing::writeFile(std::getenv("KESTRUNE_TUNNEL_PID"), std::to_string(pid));
    if (std::string(how) == "crash") ::kill(::getpid(), SIGKILL);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    qApp->exec();
    EXPECT_TRUE(testing::waitUntil([&] { return ended(pid); })) << "quitting stops the tunnel";
}

TEST_F(RemoteOverSSH, TunnelsEndWithTheAppAndAStartEndsACrashedRunsTunnels) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    auto dir = testing::makeTempDir("tunnels");
    for (std::string how : {"quit", "crash"}) {
        SCOPED_TRACE(how);
        auto pidFile = dir / ("pid-" + how);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTRUNE_TUNNEL_CHILD", QString::fromStdString(how));
        env.insert("KESTRUNE_TUNNEL_HOST", QString::fromStdString(toJSON(host).dump()));
        env.insert("KESTRUNE_TUNNEL_DIR", QString::fromStdString(dir.string()));
        env.insert("KESTRUNE_TUNNEL_CONFIG", QString::fromStdString(server->clientConfig()));
        env.insert("KESTRUNE_TUNNEL_PID", QString::fromStdString(pidFile.string()));
        child.setProcessEnvironment(env);
        child.start("/proc/self/exe", {"--gtest_filter=RemoteTunnelChild.ConnectsThenEnds"});
        ASSERT_TRUE(child.waitForFinished(60000));
        if (how == "quit") EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        else EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        ASSERT_TRUE(std::filesystem::exists(pidFile)) << child.readAll().toStdString();
        qint64 pid = std::stoll(testing::readFile(pidFile));
        EXPECT_TRUE(testing::waitUntil([&] { return ended(pid); })) << "the tunnel's ssh outlived the app";
    }

    // A forward left by a run that could not stop it (its ssh detached from it) ends at the next start.
    TunnelProcessSpec spec = server->makeSpec()(host, (dir / (host.id + ".sock")).string());
    // The relative remote socket as the tunnel would forward it, under the remote home.
    for (auto& a : spec.arguments)
        if (a.find(":" + host.remoteSocketPath) != std::string::npos)
            a = (dir / (host.id + ".sock")).string() + ":/root/" + host.remoteSocketPath;
    QStringList args;
    for (const auto& a : spec.arguments) args << QString::fromStdString(a);
    // The killed run's ssh left its socket behind: the wait below is for the leftover's own,
    // which it makes only once it has logged in.
    std::filesystem::remove(dir / (host.id + ".sock"));
    qint64 leftover = 0;
    ASSERT_TRUE(QProcess::startDetached(QString::fromStdString(spec.executable), args, {}, &leftover));
    ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(dir / (host.id + ".sock")); }, std::chrono::seconds(20)));
    ASSERT_FALSE(ended(leftover));
    auto next = manager("unused");
    EXPECT_FALSE(ended(leftover)) << "another folder's start leaves it";
    SSHTunnelManager again(dir);
    EXPECT_TRUE(testing::waitUntil([&] { return ended(leftover); })) << "a start ends the forwards a crashed run left";
    EXPECT_FALSE(std::filesystem::exists(dir / (host.id + ".sock")));
}

// Stand-ins whose command lines read as daemons: another user's, and this user's on another socket.
TEST_F(RemoteOverSSH, InstallTouchesOnlyTheUsersOwnDaemonOnItsSocket) {
    auto fake = [](const std::string& who, const std::string& home, const std::string& socket) {
        std::string line = home + "/.kestrune/bin/kestrune-ptyd --socket " + home + "/" + socket;
        return who + " perl -e '$0=\"" + line + "\"; sleep 600' </dev/null >/dev/null 2>&1 &";
    };
    server->remote(fake("setpriv --reuid=65534 --regid=65534 --clear-groups", "/home/other", ".kestrune/rezu.sock") + " " +
                   fake("", "/root", ".kestrune/elsewhere.sock"));
    const std::string others = "pgrep -f '^[^ ]*/\\.kestrune/bin/kestrune-ptyd --socket' | sort";
    std::string before;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        before = server->remote(others);
        return std::count(before.begin(), before.end(), '\n') == 2;
    }, 10000)) << before;

    int asked = 0;
    auto confirm = [&](std::string) -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    };
    ASSERT_EQ(install(confirm).step, Step::done);
    EXPECT_EQ(asked, 0) << "no daemon of this user runs on the host's socket yet";
    std::string mine = server->remote("pgrep -u 0 -f '^/root/\\.kestrune/bin/kestrune-ptyd --socket /root/\\.kestrune/rezu\\.sock$'");
    ASSERT_FALSE(mine.empty());

    // A reinstall asks, stops and replaces only that daemon.
    ASSERT_EQ(install(confirm).step, Step::done);
    EXPECT_EQ(asked, 1);
    EXPECT_NE(server->remote("pgrep -u 0 -f '^/root/\\.kestrune/bin/kestrune-ptyd --socket /root/\\.kestrune/rezu\\.sock$'"), mine);
    std::string after = server->remote(others);
    for (size_t start = 0, end; (end = before.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_NE(after.find(before.substr(start, end - start + 1)), std::string::npos)
            << "pid " << before.substr(start, end - start) << " was stopped";
}

TEST_F(RemoteOverSSH, InstallsOverRealSSHAndARefusedKeyFailsClearly) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    EXPECT_TRUE(std::filesystem::exists(server->home() / ".kestrune/bin/kestrune-ptyd"));
    EXPECT_TRUE(std::filesystem::exists(server->home() / ".kestrune/rezu.sock"));

    RemoteHost wrong = host;
    wrong.identityFile = (testing::makeTempDir("nokey") / "missing").string();
    // A key the server does not know: BatchMode turns the prompt into ssh's own refusal.
    std::filesystem::path key = testing::makeTempDir("otherkey") / "k";
    QProcess::execute("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", QString::fromStdString(key.string())});
    wrong.identityFile = key.string();
    RemoteInstaller installer;
    installer.run = server->runner();
    installer.install(wrong, testing::binDir() / "kestrune-ptyd");
    (void)QTest::qWaitFor([&] { return !installer.phase().running(); }, 30000);
    EXPECT_EQ(installer.phase().step, Step::failed);
    EXPECT_NE(installer.phase().text.find("ssh failed: "), std::string::npos) << installer.phase().describe();
    EXPECT_NE(installer.phase().text.find("Permission denied"), std::string::npos) << installer.phase().describe();
}

}  // namespace
}  // namespace kestrune
