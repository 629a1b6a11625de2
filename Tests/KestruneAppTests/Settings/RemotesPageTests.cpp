/*
 * Drives the Remotes settings page through its own fields and buttons, then checks what reached
 * the host store, the tunnels and the status texts. The form test needs no host; the others put a
 * host in the store, open the page and work inside that host's row, found by its id. Hooks such as
 * makeSpec, installerRun and daemonBinary decide what a click will run, so they are set before the
 * click that uses them. Slow actions are awaited by polling until the in-progress text, such as
 * "Testing…", has gone, and the final text is checked only then.
 */
#include <QColor>
#include <QTcpServer>

#include "SettingsWindowFixture.h"

namespace kestrune {
namespace {

// One form goes through its whole life here: refused input, a first save, an edit of the saved
// host, its Hermes button and its removal. The later steps rely on exactly one host being stored,
// since they look up the Edit and Remove buttons by name alone.
TEST_F(SettingsWindowTest, RemoteHostFormValidatesAndKeepsHermesOnEdit) {
    click(item("SettingsSidebarRow_Remotes"));
    const std::vector<std::pair<QString, QString>> refused = {
        {"-oProxyCommand=x", "Destination must not begin with \"-\"."},
        {"user@host extra", "Destination must not contain spaces."},
    };
    for (const auto& [destination, message] : refused) {
        // The form is cleared between cases, so a refusal belongs to the destination typed in this
        // round and not to leftovers.
        controller->remotes()->resetForm();
        type(item("RemoteField_destination"), destination);
        click(item("RemoteSaveButton"));
        EXPECT_EQ(item("RemoteHint")->property("text").toString(), message);
    }
    // The destination is a good one, so the port alone must stop the save. 0 and 65536 lie just
    // outside the range 1 to 65535, -1 is negative, and 22a starts as a number but does not end as
    // one.
    for (const char* port : {"0", "-1", "65536", "22a"}) {
        controller->remotes()->resetForm();
        type(item("RemoteField_destination"), "buildbox");
        type(item("RemoteField_port"), port);
        click(item("RemoteSaveButton"));
        EXPECT_TRUE(hosts->hosts().empty()) << port;
    }
    controller->remotes()->resetForm();
    // Spaces around a destination are trimmed, while the one inside "user@host extra" was refused
    // above. A leading plus is accepted too: "+2222" is stored as 2222. The label and socket path
    // are not typed, so the checks below show what they default to.
    type(item("RemoteField_destination"), " buildbox ");
    type(item("RemoteField_port"), "+2222");
    click(item("RemoteSaveButton"));
    ASSERT_EQ(hosts->hosts().size(), 1u) << controller->remotes()->hint().toStdString() << "|"
                                          << controller->remotes()->destination().toStdString() << "|"
                                          << controller->remotes()->port().toStdString();
    // A copy, not a view of the store: setting hermesExec on it changes nothing until addOrUpdate
    // hands it back under the same id.
    RemoteHost host = hosts->hosts()[0];
    EXPECT_EQ(host.label, "buildbox");
    EXPECT_EQ(host.port, 2222);
    EXPECT_EQ(host.remoteSocketPath, ".kestrune/rezu.sock");

    // The wizard's Hermes invocation stays through an edit; a new port drops the old tunnel.
    host.hermesExec = "/opt/hermes/bin/hermes";
    ASSERT_TRUE(hosts->addOrUpdate(host));
    // tunnel() gives the host a tunnel, while existing() only looks one up. The pointer is kept
    // just to be compared after the save and is not followed again, as the edit may have ended
    // that tunnel.
    SSHTunnel* before = tunnels.tunnel(host);
    click(item("EditHostButton"));
    EXPECT_EQ(item("RemoteFormSection")->property("title").toString(), "Edit host");
    click(item("RemoteField_port"));
    // Select all first, so the digits replace the old port. Without it they would be typed into
    // "2222".
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (char c : std::string("2200")) QTest::keyClick(window, c);
    click(item("RemoteSaveButton"));
    ASSERT_EQ(hosts->hosts().size(), 1u);
    EXPECT_EQ(hosts->hosts()[0].port, 2200);
    EXPECT_EQ(hosts->hosts()[0].hermesExec, host.hermesExec);
    // Holds both when the host has no tunnel after the save and when it has a new one; only
    // keeping the old tunnel fails.
    EXPECT_EQ(tunnels.existing(host.id) == before, false);

    QQuickItem* hermes = item("ConnectHermesButton");
    ASSERT_NE(hermes, nullptr);
    click(hermes);
    // If the click produced no command, the message gives the button's place and size, which tells
    // whether it lay inside the window at all.
    ASSERT_EQ(hermesCommands.size(), 1u) << hermes->mapToScene({0, 0}).x() << "," << hermes->mapToScene({0, 0}).y() << " "
                                         << hermes->width() << "x" << hermes->height();
    click(item("RemoveHostButton"));
    EXPECT_TRUE(hosts->hosts().empty());
    EXPECT_NE(item("NoRemoteHosts"), nullptr);
}

// The page's host actions against a real sshd with the bundled daemon installed by the page.

TEST_F(SettingsWindowTest, RemoteActionsOverRealSSH) {
    // Where the server cannot be started the test is skipped with its reason, so a machine without
    // a usable sshd does not count as a failure.
    testing::SSHTestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    RemoteHost host = server.host("pagehost");
    tunnels.makeSpec = server.makeSpec();  // before the page makes the host's tunnel
    ASSERT_TRUE(hosts->addOrUpdate(host));
    RemotesPageController* page = controller->remotes();
    page->installerRun = server.runner();
    page->daemonBinary = [] { return std::optional(testing::binDir() / "kestrune-ptyd"); };
    click(item("SettingsSidebarRow_Remotes"));
    QQuickItem* row = item("RemoteHostRow_pagehost");
    ASSERT_NE(row, nullptr);
    // Looks the item up again at each call, so it reads the text of that moment and can be used
    // inside waitFor.
    auto text = [&](const QString& name) { return within(row, name)->property("text").toString(); };
    EXPECT_EQ(text("TunnelStateText"), "Disconnected");
    EXPECT_EQ(text("RemoteConnectButton"), "Connect");
    EXPECT_EQ(text("RemoteHostEndpoint").toStdString(), "root@127.0.0.1 \u00b7 port " + std::to_string(*host.port));
    auto colour = [&](const QString& name) { return within(row, name)->property("color").value<QColor>(); };
    // Taken before the first connection, as the colour to compare with once the tunnel is up.
    const QColor disconnected = colour("TunnelStateText");

    click(within(row, "RemoteInstallButton"));
    // This wait relies on the click having set "Installing…" before it returns; otherwise it would
    // end at once on the old text. It ends on failure as well as success, so the exact text is
    // checked next.
    ASSERT_TRUE(waitFor([&] { return page->hostText("pagehost", "status") != "Installing…"; }, 60000));
    EXPECT_EQ(page->hostText("pagehost", "status").toStdString(), "Daemon installed and running on root@127.0.0.1 — click Connect to use it.");

    click(within(row, "RemoteConnectButton"));
    ASSERT_TRUE(waitFor([&] { return text("TunnelStateText") == "Connected"; }, 20000))
        << tunnels.existing(host.id)->state().describe();
    EXPECT_EQ(text("RemoteConnectButton"), "Disconnect");
    EXPECT_EQ(page->hostText("pagehost", "status").toStdString(), "") << "the installer's \"click Connect\" is followed";
    EXPECT_EQ(colour("TunnelStateText"), colour("TunnelStateDot")) << "\"Connected\" in the connected colour";
    EXPECT_NE(colour("TunnelStateText"), disconnected);
    // Saves a picture of the connected row only when the variable names a folder; otherwise the
    // test runs the same without it.
    if (const char* dir = std::getenv("KESTRUNE_SCREENSHOTS")) window->grabWindow().save(QString(dir) + "/remotes-connected.png");
    // The ssh process before the test is run; finding the same id afterwards shows that the live
    // tunnel was used and not replaced.
    qint64 ssh = tunnels.existing(host.id)->processID();
    click(within(row, "RemoteTestButton"));
    ASSERT_TRUE(waitFor([&] { return page->hostText("pagehost", "status") != "Testing…"; }, 20000));
    EXPECT_EQ(text("RemoteActionStatus").toStdString(), "Connected · protocol v2 · 0 running / 0 panes");
    EXPECT_EQ(tunnels.existing(host.id)->processID(), ssh) << "a connected tunnel is not restarted";
    click(within(row, "RemotePrepareButton"));
    ASSERT_TRUE(waitFor([&] { return page->hostText("pagehost", "status").startsWith("Wrote "); }, 20000))
        << page->hostText("pagehost", "status").toStdString();
    EXPECT_TRUE(page->hostText("pagehost", "status").contains("claude-hooks.json"));

    // A reinstall asks first; declined, the running daemon stays.
    const std::string pattern = "pgrep -f '^[^ ]*/\\.kestrune/bin/kestrune-ptyd( |$)'";
    // An equal pid before and after shows the daemon was never restarted. The pattern is anchored
    // to a command line that starts with the daemon's path, with no space before it, so a shell
    // that merely carries the pattern in its arguments does not match.
    const std::string pid = server.remote(pattern);
    click(within(row, "RemoteInstallButton"));
    ASSERT_TRUE(waitFor([&] { return item("RemoteStopDialogCancel") != nullptr; }, 30000));
    click(item("RemoteStopDialogCancel"));
    ASSERT_TRUE(waitFor([&] { return page->hostText("pagehost", "status") != "Installing…"; }, 10000));
    EXPECT_TRUE(page->hostText("pagehost", "status").startsWith("Install cancelled"));
    EXPECT_EQ(server.remote(pattern), pid);
    EXPECT_EQ(text("TunnelStateText"), "Connected");

    // The same button now disconnects. The new state is expected right after the click, without a
    // wait.
    click(within(row, "RemoteConnectButton"));
    EXPECT_EQ(text("TunnelStateText"), "Disconnected");
    EXPECT_EQ(text("RemoteConnectButton"), "Connect");
}

// ssh reads the account's home from the password database: where $HOME is another folder, the
// test still checks the host against the running user's own known hosts. Its failure line goes
// once the host's tunnel comes up after all.
TEST_F(SettingsWindowTest, TestConnectionReadsTheUsersKnownHostsAndDropsItsFailureOnceConnected) {
    testing::SSHTestServer server;
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    RemoteHost host = server.host("homehost");
    {
        // The daemon is installed directly, not through the page, and before HOME is changed
        // below. The block ends the installer once it is done.
        RemoteInstaller installer;
        installer.run = server.runner();
        installer.install(host, testing::binDir() / "kestrune-ptyd");
        ASSERT_TRUE(waitFor([&] { return !installer.phase().running(); }, 60000));
        ASSERT_EQ(installer.phase().step, RemoteInstaller::Step::done) << installer.phase().describe();
    }
    const std::filesystem::path home = testing::makeTempDir("userhome");
    std::filesystem::create_directories(home / ".ssh");
    // The member is initialised before the constructor's body runs, so the old HOME is read before
    // it is overwritten. The destructor puts it back even when a failed ASSERT leaves the test
    // early; otherwise later tests in the process would run with this folder.
    struct Home {
        std::string before = std::getenv("HOME") ? std::getenv("HOME") : "";
        explicit Home(const std::filesystem::path& h) { ::setenv("HOME", h.c_str(), 1); }
        ~Home() { ::setenv("HOME", before.c_str(), 1); }
    } scoped(home);
    // Here the host key has to come from the known hosts under the new HOME. That file does not
    // exist yet, which is why the first test of the connection must fail.
    tunnels.makeSpec = server.makeSpec(false);
    ASSERT_TRUE(hosts->addOrUpdate(host));
    RemotesPageController* page = controller->remotes();
    click(item("SettingsSidebarRow_Remotes"));
    QQuickItem* row = item("RemoteHostRow_homehost");
    ASSERT_NE(row, nullptr);
    auto status = [&] { return page->hostText("homehost", "status").toStdString(); };

    click(within(row, "RemoteTestButton"));
    ASSERT_TRUE(waitFor([&] { return status() != "Testing…"; }, 60000));
    EXPECT_NE(status().find("Host key verification failed"), std::string::npos) << status();

    // The user's own file learns the key; the host's tunnel comes up (a pane of its workspace asks).
    testing::writeFile(home / ".ssh/known_hosts", server.knownHostsLine());
    // The failed test leaves its tunnel registered under the host's id. That same tunnel is
    // brought up here, with no click on the page, so the status can only clear by following the
    // tunnel's state.
    SSHTunnel* tunnel = tunnels.existing("homehost");
    ASSERT_NE(tunnel, nullptr);
    tunnel->autoConnect();
    ASSERT_TRUE(waitFor([&] { return tunnel->state().phase == SSHTunnel::Phase::connected; }, 30000)) << tunnel->state().describe();
    EXPECT_EQ(status(), "") << "the failure is no longer so";
    click(within(row, "RemoteTestButton"));
    ASSERT_TRUE(waitFor([&] { return status() != "Testing…"; }, 30000));
    EXPECT_EQ(status(), "Connected · protocol v2 · 0 running / 0 panes");
    // The server is local to this test while the tunnels belong to the fixture, so the tunnel is
    // closed while its server still runs.
    tunnel->disconnect();
}

// Without a reachable host: the failure texts, and the build-steps sheet for another platform.

TEST_F(SettingsWindowTest, RemoteActionsReportFailuresAndShowBuildSteps) {
    RemoteHost host{"far", "far box", "me@far.example", 2222, std::nullopt, std::nullopt,
                    RemoteHost::defaultRemoteSocketPath, std::nullopt};
    // The program exits at once with a failure, so the tunnel starts but can never connect, and no
    // network is needed.
    tunnels.makeSpec = [](const RemoteHost&, const std::string&) { return TunnelProcessSpec{"/bin/false", {}}; };
    ASSERT_TRUE(hosts->addOrUpdate(host));
    RemotesPageController* page = controller->remotes();
    page->attempts = 3;
    // Shared with the runner, which the page keeps: the list stays alive as long as the runner
    // does, even after this test's own variables are gone.
    auto seen = std::make_shared<std::vector<RemoteInstaller::Command>>();
    page->installerRun = [seen](const RemoteInstaller::Command& c) {
        seen->push_back(c);
        // The probe succeeds, but names a platform that the installer does not install to. The
        // status text below shows the two words without the final line feed.
        return RemoteInstaller::Outcome{0, "Plan9 mips\n", ""};
    };
    page->daemonBinary = [] { return std::optional(std::filesystem::path("/tmp/kestrune-ptyd")); };
    click(item("SettingsSidebarRow_Remotes"));
    QQuickItem* row = item("RemoteHostRow_far");
    ASSERT_NE(row, nullptr);

    click(within(row, "RemoteTestButton"));
    EXPECT_NE(within(row, "TunnelStateText")->property("text").toString(), "Disconnected") << "the tunnel was started";
    ASSERT_TRUE(waitFor([&] { return page->hostText("far", "status") != "Testing…"; }));
    EXPECT_EQ(page->hostText("far", "status").toStdString(), "No response — check SSH keys and that kestrune-ptyd runs on the host.");
    click(within(row, "RemotePrepareButton"));
    ASSERT_TRUE(waitFor([&] { return page->hostText("far", "status") != "Preparing…"; }));
    EXPECT_EQ(page->hostText("far", "status").toStdString(), "Prepare failed — is the tunnel connected and kestrune-ptyd up to date?");
    // The tunnel started by the test of the connection is still under way, so this click stops it
    // rather than starting another.
    click(within(row, "RemoteConnectButton"));
    EXPECT_EQ(within(row, "TunnelStateText")->property("text").toString(), "Disconnected");

    click(within(row, "RemoteInstallButton"));
    ASSERT_TRUE(waitFor([&] { return item("RemoteBuildStepsText") != nullptr; })) << page->hostText("far", "status").toStdString();
    EXPECT_EQ(seen->size(), 1u) << "nothing but the probe runs on another platform";
    EXPECT_EQ(page->hostText("far", "status").toStdString(), "Remote is Plan9 mips — build the daemon there (instructions shown).");
    const QString steps = item("RemoteBuildStepsText")->property("text").toString();
    EXPECT_TRUE(steps.startsWith("# On me@far.example (Linux)"));
    EXPECT_EQ(steps.count('\n'), 10) << "eleven lines, no final line feed";
    click(item("RemoteStepsDoneButton"));
    EXPECT_EQ(item("RemoteBuildStepsText"), nullptr);
    EXPECT_TRUE(page->linuxInstructions().isEmpty());

    // The runner would still answer "Plan9 mips", so the text below shows that a missing binary is
    // reported ahead of a foreign platform.
    page->daemonBinary = [] { return std::optional<std::filesystem::path>(); };
    click(within(row, "RemoteInstallButton"));
    ASSERT_TRUE(waitFor([&] { return page->hostText("far", "status") != "Installing…"; }));
    EXPECT_EQ(page->hostText("far", "status").toStdString(), "Install failed: Bundled kestrune-ptyd not found next to the app binary.");
}

// Test connection against a port of this machine that nothing listens on, through the real ssh:
// it says the connection was refused and where, soon, and leaves no tunnel retrying behind.
TEST_F(SettingsWindowTest, TestConnectionOnARefusedPortSaysSoAndStops) {
    quint16 port = 0;
    {
        // Port 0 lets the system pick a free port. The listener closes at the end of the block, so
        // the number is known and nothing accepts on it any more.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    RemoteHost host{"shut", "shut box", "me@127.0.0.1", port, std::nullopt, std::nullopt,
                    RemoteHost::defaultRemoteSocketPath, std::nullopt};
    ASSERT_TRUE(hosts->addOrUpdate(host));
    RemotesPageController* page = controller->remotes();
    click(item("SettingsSidebarRow_Remotes"));
    QQuickItem* row = item("RemoteHostRow_shut");
    ASSERT_NE(row, nullptr);
    auto text = [&](const QString& name) { return within(row, name)->property("text").toString().toStdString(); };

    click(within(row, "RemoteTestButton"));
    ASSERT_TRUE(waitFor([&] { return page->hostText("shut", "status") != "Testing…"; }, 60000));
    EXPECT_EQ(text("RemoteActionStatus"),
              "Connection refused — nothing accepts SSH on 127.0.0.1 port " + std::to_string(port) + ". Check the host and port.");
    // The tunnel stays registered after the refusal, but in the failed phase and with no ssh
    // process, so the button offers "Connect" again.
    SSHTunnel* tunnel = tunnels.existing("shut");
    ASSERT_NE(tunnel, nullptr);
    EXPECT_EQ(tunnel->state().phase, SSHTunnel::Phase::failed) << tunnel->state().describe();
    EXPECT_EQ(tunnel->processID(), 0);
    EXPECT_NE(text("TunnelStateText").find("Connection refused"), std::string::npos) << text("TunnelStateText");
    EXPECT_EQ(text("RemoteConnectButton"), "Connect");

    // Connect tries again, as the user asked, and keeps trying.
    click(within(row, "RemoteConnectButton"));
    // The same refusal leads elsewhere now: a tunnel started by Connect goes on to reconnecting,
    // where one started by the test stopped at failed. While it retries, the button disconnects,
    // and the click below ends the retries.
    ASSERT_TRUE(waitFor([&] { return tunnel->state().phase == SSHTunnel::Phase::reconnecting; }, 60000)) << tunnel->state().describe();
    EXPECT_EQ(text("TunnelStateText"), "Reconnecting…");
    click(within(row, "RemoteConnectButton"));
    EXPECT_EQ(text("TunnelStateText"), "Disconnected");
}

}  // namespace
}  // namespace kestrune
