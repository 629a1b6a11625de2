// Remote workspaces end to end: a real sshd on 127.0.0.1, the bundled daemon installed on the
// "remote" side by the installer over ssh and scp, tunnels forwarding real sockets.
#include <gtest/gtest.h>

#include <signal.h>

#include <QGuiApplication>
#include <QTest>
#include <set>

#include "Remote/RemoteInstaller.h"
#include "Remote/RemoteWorkspaces.h"
#include "Remote/SSHTunnelManager.h"
#include "SSHTestServer.h"
#include "Support/Base64.h"
#include "Workspace/WorkspaceState.h"
#include "TestSupport.h"

namespace kestrune {
namespace {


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
        }, [] {});
    }

    std::unique_ptr<testing::SSHTestServer> server;
    RemoteHost host;
};

TEST_F(RemoteOverSSH, PanesSurviveADroppedTunnelAndAnAppRestart) {
    ASSERT_EQ(install().step, Step::done);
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

    // A restarted application: new tunnels and runtime find the pane still running.
    auto again = manager("tunnels-after-restart");
    RemoteWorkspaces runtime(*again, [this] { return std::vector<RemoteHost>{host}; });
    WorkspaceState state;
    state.addRemoteWorkspace(host.id, "/srv/project", host.label);
    state.addRemoteWorkspace(host.id, "/srv/other", host.label);  // one host: one reattach
    int flips = 0;
    std::set<std::string> running;
    runtime.reattach(state.spaces, [&](const std::set<std::string>& ids) {
        ++flips;
        running = ids;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return flips > 0; }, 25000));
    QTest::qWait(300);
    EXPECT_EQ(flips, 1);
    EXPECT_EQ(running, std::set<std::string>{"rp1"});
    auto artifacts = runtime.artifacts(host.id);
    ASSERT_TRUE(artifacts);
    EXPECT_EQ(artifacts->statusDir, (std::filesystem::path("/root") / ".kestrune/status").string())
        << "provisioned on the remote side, beside its socket";
    tunnel->disconnect();
    EXPECT_FALSE(std::filesystem::exists(tunnel->localSocketPath()));
}

TEST_F(RemoteOverSSH, StatusOfTheHostsPanesOnlyAndBackAfterADaemonRestart) {
    ASSERT_EQ(install().step, Step::done);
    auto tunnels = manager("tunnels");
    RemoteWorkspaces runtime(*tunnels, [this] { return std::vector<RemoteHost>{host}; });
    runtime.resubscribeSeconds = 0.2;
    runtime.retryScale = 0.1;
    tunnels->tunnel(host)->backoffScale = 0.1;
    std::vector<std::pair<std::string, AgentPane::Status>> seen;
    runtime.onStatus = [&](const std::string& id, AgentPane::Status s) { seen.emplace_back(id, s); };
    runtime.panesOfHost = [](const std::string&) { return std::set<std::string>{"mine"}; };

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
    testing::writeFile(statusDir / "intruder", "blocked");
    testing::writeFile(statusDir / "mine", "blocked\n");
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
    (void)tunnels->tunnel(host)->client()->call<PTYDaemonMethod::provision>(NoParams{});
    testing::writeFile(statusDir / "mine", "done");
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2 && seen.back().second == AgentPane::Status::done; }, 15000));
    tunnels->tunnel(host)->disconnect();
}

TEST_F(RemoteOverSSH, InstallsOverRealSSHAndARefusedKeyFailsClearly) {
    ASSERT_EQ(install().step, Step::done);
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
