// The tunnel, the installer and the runtime without ssh: their command lines, their failure
// texts and their retry rules, with fake runners and a private daemon.
#include <gtest/gtest.h>

#include <map>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <thread>

#include <QGuiApplication>
#include <QScopeGuard>
#include <QTest>

#include "Remote/RemoteHostStore.h"
#include "Remote/RemoteInstaller.h"
#include "Remote/RemoteWorkspaces.h"
#include "Remote/SSHTunnelManager.h"
#include "Support/Paths.h"
#include "Support/UserDefaults.h"
#include "SSHTestServer.h"
#include "TestSupport.h"

namespace kestrune {
namespace {


// Each host made here has the id h1, so a test that needs two distinct hosts must change the id
// itself, as the store test does with h2 and h3.
RemoteHost makeHost(std::optional<int64_t> port = std::nullopt, std::optional<std::string> identity = std::nullopt) {
    return RemoteHost{"h1", "box", "me@box", port, identity, std::nullopt, RemoteHost::defaultRemoteSocketPath,
                      std::nullopt};
}

// The start looks through every process for tunnels a crashed run left; processes that end
// under the scan are passed over, never an exception that ends the application.
TEST(SSHTunnelManager, AScanWhileProcessesEndNeverThrows) {
    // Both are atomic because the churn thread and the test thread use them at the same time: one
    // side sets stop, the other adds to ended.
    std::atomic<bool> stop{false};
    std::atomic<int> ended{0};
    std::thread churn([&] {
        while (!stop) {
            pid_t kids[8];
            int n = 0;
            for (int i = 0; i < 8; ++i) {
                // The fork happens while other threads run, so the child may only make
                // async-signal-safe calls. It sleeps and leaves through _exit, which skips the
                // parent's exit handlers and buffered output.
                pid_t p = ::fork();
                if (p == 0) {
                    // Child i sleeps i times 20 µs, so a batch ends spread over roughly 0 to 140
                    // µs. Some processes then vanish between a scan's listing of them and its look
                    // at each one.
                    timespec pause{0, 20'000L * i};
                    ::nanosleep(&pause, nullptr);
                    ::_exit(0);
                }
                // A failed fork gives -1 and is not kept. Passed on to waitpid, -1 would mean any
                // child, not one of this batch.
                if (p > 0) kids[n++] = p;
            }
            // Each child is reaped before the next batch starts; otherwise zombies would pile up
            // until fork fails. Only reaped children count in ended.
            for (int i = 0; i < n; ++i) ::waitpid(kids[i], nullptr, 0);
            ended += n;
        }
    });
    const auto dir = testing::makeTempDir("tunnels");
    // Scans go on until enough processes came and went under them, however slow the machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    // At least 300 scans run, and they go on until more than 3000 children have ended. With full
    // batches of 8 that takes 376 batches, since 375 give exactly 3000. The deadline only stops a
    // stuck run, and the last check then fails.
    for (int i = 0; (i < 300 || ended.load() <= 3000) && std::chrono::steady_clock::now() < deadline; ++i) {
        try {
            SSHTunnelManager scanned(dir);
        } catch (const std::exception& e) {
            // The failure is recorded and the loop left, rather than the exception passed on: the
            // join below must still be reached, because destroying a joinable std::thread
            // terminates the program.
            ADD_FAILURE() << "scan " << i << " threw: " << e.what();
            break;
        }
    }
    // The flag has to be set before the join, as the churn loop has no other way out.
    stop = true;
    churn.join();
    EXPECT_GT(ended.load(), 3000);
}

// $HOME for the test, and back.
struct HomeFolder {
    // The value is saved before the constructor body replaces it. HOME belongs to the whole
    // process, so overlapping instances must end in the reverse order of their creation, which
    // scopes ensure.
    std::string before = paths::environment("HOME");
    explicit HomeFolder(const std::string& home) { ::setenv("HOME", home.c_str(), 1); }
    ~HomeFolder() { ::setenv("HOME", before.c_str(), 1); }
};

// The folder the password database gives as the running user's home.
std::string accountHome() {
    // The lookup goes by user id and does not read $HOME, so it gives the same folder while a
    // HomeFolder is in force.
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/";
}

TEST(SSHTunnelSpec, ArgumentsBackoffAndSocketPaths) {
    // With HOME equal to the account's folder no extra home options are added. The exact argument
    // lists and counts below depend on that.
    HomeFolder home(accountHome());
    auto plain = SSHTunnel::sshSpec(makeHost(), "/tmp/t/h1.sock");
    EXPECT_EQ(plain.executable, "/usr/bin/ssh");
    EXPECT_EQ(plain.arguments, (std::vector<std::string>{"-N", "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes", "-o",
                                                         "ServerAliveInterval=3", "-o", "ServerAliveCountMax=2", "-L",
                                                         "/tmp/t/h1.sock:.kestrune/rezu.sock", "--", "me@box"}));
    // 13 is the length of the plain list above: -N, four -o pairs, the -L pair, the double dash
    // and the destination.
    EXPECT_EQ(SSHTunnel::sshSpec(makeHost(std::nullopt, ""), "/s").arguments.size(), 13u) << "empty identity adds no -i";
    auto full = SSHTunnel::sshSpec(makeHost(2222, "~/.ssh/key"), "/s").arguments;
    // Index 9 is the first place after -N and the four -o pairs (1 + 4 × 2), so these four entries
    // are the port and identity options. The tilde is already expanded in the argument.
    std::vector<std::string> middle(full.begin() + 9, full.begin() + 13);
    EXPECT_EQ(middle, (std::vector<std::string>{"-p", "2222", "-i", (paths::home() / ".ssh/key").string()}));

    // The delay is 2 to the power of the attempt, capped at 30 seconds: attempt 4 gives 16,
    // attempt 5 would give 32 and so gives 30, as does attempt 9.
    for (auto [attempt, seconds] : std::vector<std::pair<int, double>>{{1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 30}, {9, 30}})
        EXPECT_EQ(SSHTunnel::backoffSeconds(attempt), seconds) << attempt;

    testing::ensureTestApp();
    auto dir = testing::makeTempDir("tun");
    testing::writeFile(dir / "tunnels/stale.sock", "");
    testing::writeFile(dir / "tunnels/keep.txt", "");
    // Constructing the manager is what clears the folder. It goes by the .sock ending, so the text
    // file beside it has to survive.
    SSHTunnelManager manager(dir / "tunnels");
    EXPECT_FALSE(std::filesystem::exists(dir / "tunnels/stale.sock"));
    EXPECT_TRUE(std::filesystem::exists(dir / "tunnels/keep.txt"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "tunnels").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. Only the owner may enter the
    // folder, because whoever can reach a socket in it can talk to what is behind it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An id of 120 characters is longer than a whole socket path may be, so the manager must
    // shorten it. The short name has to be repeatable for one id and still differ between two ids
    // of the same length.
    std::string longID(120, 'a');
    std::string shortened = manager.socketPath(longID);
    EXPECT_LE(shortened.size(), SSHTunnel::maxSocketPathBytes);
    EXPECT_EQ(shortened, manager.socketPath(longID)) << "the same host keeps its name";
    EXPECT_NE(shortened, manager.socketPath(std::string(120, 'b')));
}

// ssh reads ~/.ssh of the password database's home: where $HOME is another folder, the user's own
// known hosts and keys are named to it, in the tunnel's and the installer's ssh alike.
TEST(SSHTunnelSpec, AHomeOtherThanTheAccountsIsTheOneSSHReads) {
    const auto dir = testing::makeTempDir("userhome");
    // Only key files that exist are offered as identities, so the two written here are exactly the
    // two expected below.
    testing::writeFile(dir / ".ssh/id_ed25519", "key");
    testing::writeFile(dir / ".ssh/id_rsa", "key");
    const std::string ssh = (dir / ".ssh").string();
    // Both files go into one option value, separated by a space, because ssh reads
    // UserKnownHostsFile as a list split at white space.
    const std::vector<std::string> known{"-o", "UserKnownHostsFile=" + ssh + "/known_hosts " + ssh + "/known_hosts2"};
    {
        HomeFolder home(dir.string());
        std::vector<std::string> withKeys = known;
        withKeys.insert(withKeys.end(), {"-o", "IdentityFile=" + ssh + "/id_ed25519", "-o", "IdentityFile=" + ssh + "/id_rsa"});
        EXPECT_EQ(paths::sshHomeOptions(false), withKeys);
        EXPECT_EQ(paths::sshHomeOptions(true), known) << "the host's own key stands alone";
        // The options are searched for as one unbroken run, so the check holds wherever they stand
        // in the list. This host names its own key, so only the known hosts options are expected.
        auto tunnel = SSHTunnel::sshSpec(makeHost(std::nullopt, "/k"), "/s").arguments;
        EXPECT_NE(std::search(tunnel.begin(), tunnel.end(), known.begin(), known.end()), tunnel.end());
        auto installer = RemoteInstaller::sshOptions(makeHost(std::nullopt, "/k"), false);
        EXPECT_NE(std::search(installer.begin(), installer.end(), known.begin(), known.end()), installer.end());
    }
    // A trailing slash still names the same folder, so HOME has to be compared as a path and not
    // as plain text.
    for (const std::string& same : {accountHome(), accountHome() + "/"}) {
        HomeFolder home(same);
        EXPECT_TRUE(paths::sshHomeOptions(false).empty()) << same;
    }
    // The known hosts value is split at spaces, so a folder such as "a b" can't be expressed in
    // it. No options at all are given then, rather than broken ones.
    HomeFolder spaced((dir / "a b").string());
    EXPECT_TRUE(paths::sshHomeOptions(false).empty()) << "a name ssh would split in two";
}

TEST(SSHTunnelSpec, TheHomeQueryAndItsAnswer) {
    HomeFolder home(accountHome());
    // The query is derived from the tunnel's own command, so it reaches the host with the same
    // port, key and options.
    auto query = SSHTunnel::homeQuerySpec(SSHTunnel::sshSpec(makeHost(2222, "/k"), "/tmp/t/h1.sock"));
    ASSERT_TRUE(query);
    EXPECT_EQ(query->executable, "/usr/bin/ssh");
    // Compared with the tunnel, -N and the -L pair are gone, since a command is to run and nothing
    // is forwarded. A connect timeout comes first, and the remote command follows the destination.
    // $HOME stays unexpanded here, so that the remote shell fills it in.
    EXPECT_EQ(query->arguments,
              (std::vector<std::string>{"-o", "ConnectTimeout=8", "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes",
                                        "-o", "ServerAliveInterval=3", "-o", "ServerAliveCountMax=2", "-p", "2222", "-i",
                                        "/k", "--", "me@box", "printf '%s\\n' \"$HOME\""}));
    EXPECT_FALSE(SSHTunnel::homeQuerySpec({"/usr/bin/kestrune-ptyd", {"--socket", "/s"}})) << "a substitute for ssh";
    EXPECT_FALSE(SSHTunnel::homeQuerySpec({"/usr/bin/ssh", {"-N", "--", "me@box"}})) << "nothing forwarded";

    // Greeting lines before the path are skipped, blanks around it are trimmed and a trailing
    // slash is dropped, except for the root: "  /Users/me/  " becomes "/Users/me". Relative paths
    // and those with a colon, a space, shell characters or non-ASCII bytes give nothing. A colon
    // matters because it separates the two halves of an -L argument.
    for (auto [output, home] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"/home/me\n", "/home/me"},
             {"Welcome!\n  /Users/me/  \n\n", "/Users/me"},
             {"/", "/"},
             {"", std::nullopt},
             {"home/me\n", std::nullopt},
             {"/home/me:x\n", std::nullopt},
             {"/home/my dir\n", std::nullopt},
             {"/home/$(reboot)\n", std::nullopt},
             {"/home/\xc3\xa9\n", std::nullopt},
         })
        EXPECT_EQ(SSHTunnel::parseHome(output), home) << output;
}

TEST(SSHTunnelSpec, ATooLongSocketPathFailsOnceWithoutCycling) {
    testing::ensureTestApp();
    int launches = 0;
    // The path has 130 bytes: 5 for "/tmp/", 120 letters and 5 for ".sock". The length is checked
    // before this factory is asked for a command, so launches stays 0.
    SSHTunnel tunnel(makeHost(), "/tmp/" + std::string(120, 'x') + ".sock", [&](const RemoteHost&, const std::string&) {
        ++launches;
        return TunnelProcessSpec{"/bin/true", {}};
    });
    tunnel.connect();
    QTest::qWait(200);
    // Waiting can't shorten the path, so the phase rests at failed and does not move on to
    // reconnecting as other failures do.
    EXPECT_EQ(tunnel.state().phase, SSHTunnel::Phase::failed);
    EXPECT_NE(tunnel.state().message.find("at most 103"), std::string::npos) << tunnel.state().message;
    EXPECT_EQ(launches, 0);
}

TEST(SSHTunnelSpec, ExitWithoutStderrAndLaunchFailureRetry) {
    testing::ensureTestApp();
    auto dir = testing::makeTempDir("t");
    // /bin/true ends at once and prints nothing, which leaves no error text to show and brings out
    // the general message.
    SSHTunnel exits(makeHost(), (dir / "a.sock").string(), [](const RemoteHost&, const std::string&) {
        return TunnelProcessSpec{"/bin/true", {}};
    });
    exits.backoffScale = 100;  // the retry stays pending
    std::vector<SSHTunnel::State> states;
    // Connected before connect() so that no early state is missed. The failed state is
    // short-lived, as reconnecting follows it at once, so it has to be caught in the signal.
    QObject::connect(&exits, &SSHTunnel::stateChanged, [&] { states.push_back(exits.state()); });
    exits.connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exits.state().phase == SSHTunnel::Phase::reconnecting; }, 5000));
    // This also guards the index below. The last state is reconnecting, and the one before it must
    // be the failure.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[states.size() - 2], SSHTunnel::State::failed("ssh exited."));
    // connect() while a retry waits starts at once; the stale retry is ignored when it fires.
    exits.disconnect();
    EXPECT_EQ(exits.state().phase, SSHTunnel::Phase::idle);

    SSHTunnel missing(makeHost(), (dir / "b.sock").string(), [](const RemoteHost&, const std::string&) {
        return TunnelProcessSpec{"/nonexistent/ssh", {}};
    });
    missing.backoffScale = 100;
    std::string failure;
    QObject::connect(&missing, &SSHTunnel::stateChanged, [&] {
        if (missing.state().phase == SSHTunnel::Phase::failed) failure = missing.state().message;
    });
    missing.connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failure.empty(); }, 10000));
    // A search that may only match at position 0 is a prefix test. The rest of the message is the
    // system's own wording and can vary.
    EXPECT_EQ(failure.rfind("Couldn't launch ssh: ", 0), 0u) << failure;
    // A program that can't be launched is retried like one that exited, so the first attempt is
    // already counted here.
    EXPECT_EQ(missing.state().phase, SSHTunnel::Phase::reconnecting);
    EXPECT_EQ(missing.reconnectAttempt(), 1);
    missing.disconnect();
}

// A host that never lets ssh in (down, or hung), or one whose forward takes requests and never
// answers, is blamed on the host; a forwarded socket where no daemon answers, on the daemon.
TEST(SSHTunnelSpec, ASilentHostIsToldApartFromAMissingDaemon) {
    testing::ensureTestApp();
    auto dir = testing::makeTempDir("t");
    std::map<const SSHTunnel*, std::string> failures;  // outlives the tunnels, which report as they go
    // No socket ever: as ssh waiting on a host that does not answer.
    SSHTunnel silent(makeHost(), (dir / "s.sock").string(), [](const RemoteHost&, const std::string&) {
        return TunnelProcessSpec{"/bin/sleep", {"600"}};
    });
    // The socket, but what connects is hung up on: as a host without its daemon.
    SSHTunnel empty(makeHost(), (dir / "e.sock").string(), [](const RemoteHost&, const std::string& socket) {
        return TunnelProcessSpec{"/usr/bin/python3",
                                 {"-c", "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen(8)\n"
                                        "while True:\n    c,_=s.accept()\n    c.close()\n",
                                  socket}};
    });
    // The socket takes requests and never answers: as a forward to a host that stopped answering.
    SSHTunnel hung(makeHost(), (dir / "h.sock").string(), [](const RemoteHost&, const std::string& socket) {
        // The accepted connections are kept in a list on purpose. Without it, Python would close
        // each one when the variable is reused, and the tunnel would see a hang-up as in the case
        // above.
        return TunnelProcessSpec{"/usr/bin/python3",
                                 {"-c", "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen(8)\n"
                                        "kept=[]\nwhile True:\n    c,_=s.accept()\n    kept.append(c)\n",
                                  socket}};
    });
    for (SSHTunnel* t : {&silent, &empty, &hung}) {
        t->backoffScale = 100;  // the retry stays pending
        QObject::connect(t, &SSHTunnel::stateChanged, [&failures, t] {
            if (t->state().phase == SSHTunnel::Phase::failed) failures[t] = t->state().message;
        });
        t->connect();
    }
    // The three probes run side by side, so one probe time plus 30 seconds of slack covers them
    // all. The map is keyed by tunnel, so a repeated failure can't raise the count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures.size() == 3; }, int(SSHTunnel::probeSeconds * 1000) + 30000));
    EXPECT_EQ(failures[&silent], SSHTunnel::hostSilentMessage());
    EXPECT_EQ(failures[&silent], "The host did not answer over SSH within 12 s \u2014 it may be down or hung; trying again.");
    EXPECT_EQ(failures[&empty], "No daemon answered on the forwarded socket \u2014 is kestrune-ptyd running on the host?");
    EXPECT_EQ(failures[&hung], SSHTunnel::hostHungMessage());
    silent.disconnect();
    empty.disconnect();
    hung.disconnect();
}

// A runner answering from a table and keeping the commands it saw.
struct FakeRunner {
    // Shared, so that the copy of the runner held by the installer writes to the same list the
    // test reads. There is no lock: read it once the install has settled.
    std::shared_ptr<std::vector<RemoteInstaller::Command>> seen = std::make_shared<std::vector<RemoteInstaller::Command>>();
    std::function<RemoteInstaller::Outcome(const RemoteInstaller::Command&)> answer;
    // The answer is copied when this is called, so it must be set first; a later change to the
    // field has no effect on a runner already handed out.
    RemoteInstaller::Runner runner() {
        return [seen = seen, answer = answer](const RemoteInstaller::Command& c) {
            seen->push_back(c);
            return answer(c);
        };
    }
};

RemoteInstaller::Phase runInstall(RemoteInstaller& installer, const RemoteHost& host) {
    // The file need not exist, because the fake runner copies nothing.
    installer.install(host, std::filesystem::path("/tmp/fake-ptyd"));
    (void)QTest::qWaitFor([&] { return !installer.phase().running(); }, 5000);
    // A timeout is not reported here. The phase returned is then still a running one, and the
    // caller's comparison fails on it.
    return installer.phase();
}

TEST(RemoteInstallerTest, CommandsPhasesAndFailureTexts) {
    testing::ensureTestApp();
    HomeFolder home(accountHome());
    using S = RemoteInstaller::Step;
    const std::string mine = RemoteInstaller::bundledPlatform();
    FakeRunner fake;
    // The last argument tells the steps apart: the platform probe, the start command, which
    // carries the marker it should print, and the rest, which succeed silently.
    fake.answer = [mine](const RemoteInstaller::Command& c) -> RemoteInstaller::Outcome {
        if (c.arguments.back() == "uname -sm") return {0, mine + "\n", ""};
        if (c.arguments.back().find("KESTRUNE_STARTED") != std::string::npos) return {0, "KESTRUNE_STARTED\n", ""};
        return {0, "", ""};
    };
    RemoteInstaller installer;
    installer.run = fake.runner();
    auto host = makeHost(2222, "~/.ssh/id_ed25519");
    EXPECT_EQ(runInstall(installer, host), (RemoteInstaller::Phase{S::done, "Daemon installed and running on me@box — click Connect to use it."}));
    ASSERT_EQ(fake.seen->size(), 4u);
    const std::string key = (paths::home() / ".ssh/id_ed25519").string();
    EXPECT_EQ((*fake.seen)[0].arguments, (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "ConnectTimeout=8", "-p",
                                                                     "2222", "-i", key, "--", "me@box", "uname -sm"}));
    EXPECT_EQ((*fake.seen)[2].executable, "/usr/bin/scp");
    // scp takes the port as -P where ssh takes -p, so the two option lists can't simply be shared.
    // The upload goes to a .new name and not straight over the daemon's file.
    EXPECT_EQ((*fake.seen)[2].arguments, (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "ConnectTimeout=8", "-P",
                                                                     "2222", "-i", key, "--", "/tmp/fake-ptyd",
                                                                     "me@box:.kestrune/bin/kestrune-ptyd.new"}));
    // The tilde stands outside the quotes so that the remote shell expands it, while the path
    // itself stays quoted.
    EXPECT_NE((*fake.seen)[3].arguments.back().find("--socket ~/'.kestrune/rezu.sock'"), std::string::npos);

    // probe answers the platform question and later answers whatever follows it. The number of
    // commands shows how far the install got: 1 means it stopped after the probe.
    struct Case {
        const char* name;
        RemoteInstaller::Outcome probe, later;
        RemoteInstaller::Phase expected;
        size_t commands;
    };
    // The text has 303 characters and only the last 200 are shown, here 197 times "e" and then
    // "END". The end is kept because the deciding error tends to come last.
    std::string longErr = std::string(300, 'e') + "END";
    // In the last case each command exits with 0 and the install still fails: only the printed
    // marker proves that the daemon started.
    std::vector<Case> cases = {
        {"refused", {255, "", "Permission denied (publickey).\n"}, {}, {S::failed, "ssh failed: Permission denied (publickey)."}, 1},
        {"silent failure", {1, "", ""}, {}, {S::failed, "ssh failed: no output"}, 1},
        {"long error", {1, "", longErr}, {}, {S::failed, "ssh failed: " + longErr.substr(longErr.size() - 200)}, 1},
        {"other platform", {0, "Plan9 mips\n", ""}, {}, {S::needsManualBuild, "Plan9 mips"}, 1},
        {"empty platform", {0, "", ""}, {}, {S::needsManualBuild, "unknown"}, 1},
        {"no marker", {0, mine, ""}, {0, "", ""}, {S::failed, "Daemon copied but didn't start: no output"}, 4},
    };
    for (const auto& c : cases) {
        FakeRunner f;
        f.answer = [c](const RemoteInstaller::Command& cmd) {
            return cmd.arguments.back() == "uname -sm" ? c.probe : c.later;
        };
        RemoteInstaller i;
        i.run = f.runner();
        EXPECT_EQ(runInstall(i, makeHost()), c.expected) << c.name;
        EXPECT_EQ(f.seen->size(), c.commands) << c.name;
    }

    // Unusable records never reach a remote shell.
    for (auto [socket, destination] : std::vector<std::pair<std::string, std::string>>{
             {"x; rm -rf ~", "me@box"}, {"/abs/rezu.sock", "me@box"}, {"../up.sock", "me@box"},
             {".kestrune/rezu.sock", "-oProxyCommand=evil"}}) {
        // The first three sockets would end the quoted command, leave the home folder or climb out
        // of it. The destination with a leading dash would be read by ssh as an option. The empty
        // list below shows that the refusal comes before the first command.
        FakeRunner f;
        f.answer = [](const RemoteInstaller::Command&) { return RemoteInstaller::Outcome{}; };
        RemoteInstaller i;
        i.run = f.runner();
        RemoteHost bad = makeHost();
        bad.remoteSocketPath = socket;
        bad.sshDestination = destination;
        EXPECT_EQ(runInstall(i, bad).step, S::failed) << socket << " " << destination;
        EXPECT_TRUE(f.seen->empty());
    }

    // Without a binary the install fails within the call itself, so the phase can be read with no
    // wait.
    RemoteInstaller none;
    none.install(makeHost(), std::nullopt);
    EXPECT_EQ(none.phase(), (RemoteInstaller::Phase{S::failed, "Bundled kestrune-ptyd not found next to the app binary."}));
}

TEST(RemoteInstallerTest, ASecondInstallWhileCopyingChangesNothing) {
    testing::ensureTestApp();
    using S = RemoteInstaller::Step;
    // The runner blocks on this gate while the test's event loop goes on, so the two are on
    // different threads. The flag is therefore atomic, and shared so that the copied lambda sees
    // the change.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    FakeRunner fake;
    fake.answer = [gate](const RemoteInstaller::Command& c) -> RemoteInstaller::Outcome {
        if (c.arguments.back() == "uname -sm") return {0, RemoteInstaller::bundledPlatform(), ""};
        while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return {0, "KESTRUNE_STARTED", ""};
    };
    RemoteInstaller installer;
    installer.run = fake.runner();
    installer.install(makeHost(), std::filesystem::path("/tmp/fake-ptyd"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return installer.phase().step == S::copying; }, 5000));
    // The first install is held inside its second command here. A second call must neither restart
    // the phases nor queue up: the total at the end is 4 commands, not 8.
    installer.install(makeHost(), std::filesystem::path("/tmp/fake-ptyd"));
    EXPECT_EQ(installer.phase().step, S::copying);
    gate->store(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return installer.phase().step == S::done; }, 5000));
    EXPECT_EQ(fake.seen->size(), 4u);
}

TEST(RemoteHostStoreEdits, AddOrUpdateRemoveAndRefusal) {
    testing::ensureTestApp();
    auto defaults = UserDefaults::throwaway();
    RemoteHostStore store(defaults.get());
    RemoteHost a = makeHost(), b = makeHost();
    b.id = "h2";
    ASSERT_TRUE(store.addOrUpdate(a));
    ASSERT_TRUE(store.addOrUpdate(b));
    // The id decides between adding and updating. With h1 already in the list, the entry is
    // replaced where it stands, so the size stays 2 after three calls.
    a.label = "renamed";
    ASSERT_TRUE(store.addOrUpdate(a));
    // Loaded afresh from the defaults, which shows that the edits were saved and not just held in
    // the store.
    auto reloaded = RemoteHostsStore::load(*defaults);
    ASSERT_EQ(reloaded.size(), 2u);
    EXPECT_EQ(reloaded[0].label, "renamed") << "kept its place";
    RemoteHost dash = makeHost();
    dash.id = "h3";
    dash.sshDestination = "-oProxyCommand=x";
    EXPECT_FALSE(store.addOrUpdate(dash));
    EXPECT_EQ(store.hosts().size(), 2u);
    ASSERT_TRUE(store.remove("h1"));
    // An id that isn't there counts as removed, so the call succeeds and the other host stays.
    ASSERT_TRUE(store.remove("unknown"));
    reloaded = RemoteHostsStore::load(*defaults);
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(reloaded[0].id, "h2");
    // Written through the list alone, a change waits for the next save.
    store.setHosts({});
    EXPECT_EQ(RemoteHostsStore::load(*defaults).size(), 1u);
}

TEST(RemoteRuntime, ArtifactsFromProvisionAndSubscriptionRetries) {
    // The result is recognised by the hooks file's name. The notify script and the sessions folder
    // are not in the list given; their paths are worked out beside it. A list with only an unknown
    // file gives nothing.
    auto paths = RemoteWorkspaces::artifactsFrom(PTYProvisionResult{{"/Users/u/.kestrune/status", "/Users/u/.kestrune/claude-hooks.json"}});
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (RemoteWorkspaces::ArtifactPaths{"/Users/u/.kestrune/status", "/Users/u/.kestrune/claude-hooks.json",
                                                       "/Users/u/.kestrune/codex-notify.sh", std::nullopt,
                                                       "/Users/u/.kestrune/sessions"}));
    EXPECT_FALSE(RemoteWorkspaces::artifactsFrom(PTYProvisionResult{{"/a/other.json"}}));

    // A private daemon behind a real tunnel: the runtime provisions once, subscribes, and when
    // the daemon goes, keeps retrying with back-off only while the host exists.
    testing::ensureTestApp();
    auto dir = testing::makeTempDir("rt");
    SSHTunnelManager tunnels(dir / "tunnels");
    auto daemon = (testing::binDir() / "kestrune-ptyd").string();
    // The daemon itself opens the socket where ssh would have forwarded one, so no host is needed.
    // This has to be set before the first tunnel is made.
    tunnels.makeSpec = [daemon](const RemoteHost&, const std::string& socket) {
        return TunnelProcessSpec{daemon, {"--socket", socket}};
    };
    // The daemon keeps its artefacts (and the status folder it watches) under this root, also
    // when the tunnel starts it again: set for the whole test, unset whichever way it ends.
    ::setenv("KESTRUNE_APP_SUPPORT", (dir / "remote-support").c_str(), 1);
    auto unsetSupport = qScopeGuard([] { ::unsetenv("KESTRUNE_APP_SUPPORT"); });
    bool hostExists = true;
    // The list is asked for anew through the reference, so changing hostExists later takes the
    // host away from the running runtime.
    RemoteWorkspaces runtime(tunnels, [&] { return hostExists ? std::vector<RemoteHost>{makeHost()} : std::vector<RemoteHost>{}; });
    runtime.retryScale = 0.05;
    runtime.resubscribeSeconds = 0.1;
    SSHTunnel* tunnel = tunnels.tunnel(makeHost());
    tunnel->backoffScale = 100;  // the daemon stays down once killed
    EXPECT_TRUE(runtime.client("h1"));
    EXPECT_FALSE(runtime.client("unknown"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel->state().phase == SSHTunnel::Phase::connected; }, 10000));
    int answers = 0;
    // The second caller asks while the first may still be waiting. Both must be answered, and only
    // answers that hold paths are counted.
    runtime.whenProvisioned("h1", [&](auto p) { answers += p ? 1 : 0; });
    runtime.whenProvisioned("h1", [&](auto p) { answers += p ? 1 : 0; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime.isSubscribed("h1"); }, 5000));
    EXPECT_EQ(runtime.subscriptionGeneration("h1"), 1) << "two askers, one provision, one subscription";

    // The daemon goes: the subscription ends, is tried again (which brings the tunnel back
    // from its back-off) and comes back on the new daemon.
    ::kill(pid_t(tunnel->processID()), SIGKILL);
    // The generation is awaited first. Right after the kill the runtime may still report the old
    // subscription, and the check below would pass too early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runtime.subscriptionGeneration("h1") >= 2; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return runtime.isSubscribed("h1") && tunnel->state().phase == SSHTunnel::Phase::connected;
    }, 15000)) << tunnel->state().describe();
    // Once the host is removed, an ended subscription is not tried again.
    hostExists = false;
    int64_t before = runtime.subscriptionGeneration("h1");
    ::kill(pid_t(tunnel->processID()), SIGKILL);
    // That nothing happens can only be shown by waiting: 1.5 seconds is 15 times the resubscribe
    // delay set above, so a retry would have raised the generation by now.
    QTest::qWait(1500);
    EXPECT_EQ(runtime.subscriptionGeneration("h1"), before);
    EXPECT_FALSE(runtime.isSubscribed("h1"));
    tunnel->disconnect();
}

}  // namespace
}  // namespace kestrune
