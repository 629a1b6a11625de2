// The host's daemon brought up again at a start, over a real sshd on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>

#include <QTest>

#include "DaemonWire/DaemonPTYClient.h"
#include "Remote/RemoteInstaller.h"
#include "Remote/SSHTunnelManager.h"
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

}  // namespace
}  // namespace kestrune
