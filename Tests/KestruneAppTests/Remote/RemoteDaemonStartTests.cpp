// The host's daemon brought up again at a start, over a real sshd on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <QTest>
#include <atomic>
#include <thread>

#include "DaemonWire/DaemonPTYClient.h"
#include "Remote/RemoteInstaller.h"
#include "Remote/SSHTunnelManager.h"
#include "ExecLease.h"
#include "SSHTestServer.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using Step = RemoteInstaller::Step;
using P = SSHTunnel::Phase;

class RemoteDaemonStart : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureTestApp();
        server = std::make_unique<testing::SSHTestServer>();
        if (!server->problem().empty()) GTEST_SKIP() << server->problem();
        host = server->host();
    }
    RemoteInstaller::Phase install() {
        RemoteInstaller installer;
        installer.run = server->runner();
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

    std::unique_ptr<testing::SSHTestServer> server;
    RemoteHost host;
};

// Quit and Stop All stops the host's daemon with its panes: at the next start the tunnel finds
// the host answering and no daemon, starts the installed one as the set-up did and connects; a
// host where none is installed is left as it is and says why.
TEST_F(RemoteDaemonStart, TheNextStartBringsUpTheDaemonThatQuitAndStopAllStopped) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    const std::string daemons = "pgrep -f '^[^ ]*/\\.kestrune/bin/kestrune-ptyd( |$)'";
    {
        auto tunnels = manager("before");
        SSHTunnel* tunnel = tunnels->tunnel(host);
        tunnel->connect();
        ASSERT_TRUE(connected(*tunnel)) << tunnel->state().describe();
        auto spawned = tunnel->client()->call<PTYDaemonMethod::spawn>(
            PTYSpawnParams{"agent", "/bin/sh", {"-c", "exec sleep 600"}, {{"TERM", "xterm-256color"}}, 24, 80});
        ASSERT_TRUE(spawned && spawned->ok);
        // What Quit and Stop All asks of each host.
        ASSERT_TRUE(tunnel->client()->call<OKResult>(PTYDaemonMethod::shutdown, NoParams{}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server->remote(daemons).empty(); }, 20000));
        tunnel->disconnect();
    }
    EXPECT_TRUE(server->remote("pgrep -f '[s]leep 600'").empty()) << "the stopped agent runs on";

    auto tunnels = manager("after");
    SSHTunnel* tunnel = tunnels->tunnel(host);
    tunnel->backoffScale = 0.1;
    tunnel->connect();
    ASSERT_TRUE(connected(*tunnel, 60000)) << tunnel->state().describe();
    const std::string started = server->remote(daemons);
    EXPECT_FALSE(started.empty());
    auto hello = tunnel->client()->hello();
    ASSERT_TRUE(hello);
    EXPECT_TRUE(hello->panes.empty());
    // A drop of the tunnel alone finds that daemon running: nothing is started again.
    ::kill(pid_t(tunnel->processID()), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel->state().phase != P::connected; }, 10000));
    ASSERT_TRUE(connected(*tunnel, 60000)) << tunnel->state().describe();
    EXPECT_EQ(server->remote(daemons), started);
    ASSERT_TRUE(tunnel->client()->call<OKResult>(PTYDaemonMethod::shutdown, NoParams{}));
    tunnel->disconnect();

    // Nothing installed: nothing is started, the tunnel says no daemon answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->remote(daemons).empty(); }, 20000));
    std::filesystem::remove(server->home() / ".kestrune/bin/kestrune-ptyd");
    auto bare = manager("bare");
    SSHTunnel* none = bare->tunnel(host);
    none->backoffScale = 0.1;
    none->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return none->lastFailure().find("No daemon answered") != std::string::npos ||
                                             none->state().message.find("No daemon answered") != std::string::npos; },
                                30000)) << none->state().describe();
    EXPECT_TRUE(server->remote(daemons).empty());
    none->disconnect();
}

// The forward's ssh is slow to exec (a write lease of the test's holds the kernel's open of a
// copy of the real one): the GUI loop answers before the exec goes through, and the tunnel
// connects once it does; disconnected meanwhile, the ssh that comes up is ended at once.
TEST_F(RemoteDaemonStart, TheGUILoopAnswersWhileTheTunnelsSSHExecIsHeld) {
    {
        auto installed = install();
        ASSERT_EQ(installed.step, Step::done) << installed.describe();
    }
    const auto ssh = std::filesystem::canonical(testing::makeTempDir("held-ssh")) / "ssh";
    std::filesystem::copy_file("/usr/bin/ssh", ssh);
    std::filesystem::permissions(ssh, std::filesystem::perms::owner_all);
    auto tunnels = manager("held");
    tunnels->makeSpec = [base = server->makeSpec(), ssh](const RemoteHost& h, const std::string& socket) {
        TunnelProcessSpec spec = base(h, socket);
        spec.executable = ssh.string();
        return spec;
    };
    SSHTunnel* tunnel = tunnels->tunnel(host);
    // The host's home is learnt first, so that the forward's is the exec held.
    tunnel->connect();
    ASSERT_TRUE(connected(*tunnel)) << tunnel->state().describe();
    ASSERT_FALSE(tunnel->remoteHome().empty());
    tunnel->disconnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return testing::pidsRunning(ssh).empty(); }, 10000));

    for (const bool disconnectWhileHeld : {false, true}) {
        SCOPED_TRACE(disconnectWhileHeld ? "disconnected while held" : "kept");
        // The last ssh may still be leaving: the lease is refused while anything has the file.
        EXPECT_TRUE(QTest::qWaitFor([&] { return testing::holdersOf(ssh).empty(); }, 10000));
        testing::ExecLease lease(ssh);
        ASSERT_TRUE(lease.ok()) << lease.problem();
        // Once the exec is held, a call is posted to the GUI loop from outside it; it says
        // whether ssh had come up by the time the loop ran it.
        std::atomic<bool> held{false}, answered{false}, answeredDuringExec{false};
        std::thread watcher([&] {
            if (!lease.waitForBreak()) return;
            held = true;
            QMetaObject::invokeMethod(qApp, [&] {
                answeredDuringExec = testing::pidsRunning(ssh).empty() && tunnel->processID() == 0;
                answered = true;
            }, Qt::QueuedConnection);
        });
        tunnel->connect();
        const bool loopAnswered = QTest::qWaitFor([&] { return answered.load(); }, 20000);
        lease.cancel();
        watcher.join();
        EXPECT_TRUE(held);
        EXPECT_TRUE(loopAnswered);
        EXPECT_TRUE(answeredDuringExec) << "the loop answered only once ssh ran";
        EXPECT_EQ(tunnel->state().phase, P::connecting);
        if (disconnectWhileHeld) tunnel->disconnect();
        lease.release();
        if (!disconnectWhileHeld) {
            ASSERT_TRUE(connected(*tunnel)) << tunnel->state().describe();
            EXPECT_EQ(testing::pidsRunning(ssh), std::vector<pid_t>{pid_t(tunnel->processID())});
            EXPECT_TRUE(tunnel->client()->hello());
            tunnel->disconnect();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return testing::pidsRunning(ssh).empty(); }, 10000)) << "an ssh of the tunnel runs on";
        EXPECT_EQ(tunnel->state().phase, P::idle);
    }
}

}  // namespace
}  // namespace kestrune
