/*
 * Runs a MemoryServerSupervisor against temporary folders, real child processes and loopback
 * sockets, and checks what it logs, signals, writes and leaves running. The helpers build a
 * configuration and a supervisor whose hooks point at a chosen runtime folder: an empty one, one
 * with a shell script as `node`, or the shipped one. After start() the work goes on in the event
 * loop, so the tests pump that loop until a signal, log line, file or port shows the expected
 * state, and only then check the details. Tests that need the shipped runtime or root skip
 * themselves, or leave out that part, when it is missing.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "../../KestruneCoreTests/Git/LoopbackHTTPServer.h"
#include "Memory/LoopbackSocketOwner.h"
#include "Memory/MemoryServerConfig.h"
#include "Shell/MemoryServerSupervisor.h"
#include "ExecLease.h"
#include "ForeignUserProcess.h"
#include "ShellTestApp.h"
#include "Support/Paths.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// The number comes from a listener that exists only during this call, so nothing of the test's own
// listens there once the caller has it. Nothing reserves the port afterwards.
int freePort() {
    testing::LoopbackHTTPServer probe([](const testing::RecordedRequest&) { return testing::json(200, "{}"); });
    return probe.port();
}

// The token is a fixed text because later checks search logs, requests and rewritten files for
// exactly these characters. The database path lies beside the configuration file, so a test can
// tell whether it survives a rewrite of the file.
fs::path writeConfig(const fs::path& folder, int port) {
    auto file = folder / "memory-server.json";
    testing::writeFile(file, "{\"port\":" + std::to_string(port) +
                                 ",\"token\":\"test-token-0123456789\",\"dbPath\":\"" + (folder / "memory.db").string() + "\"}");
    return file;
}

// A supervisor whose shipped runtime is `node` inside `resources`.
std::unique_ptr<MemoryServerSupervisor> supervisor(const fs::path& config, const fs::path& resources) {
    testing::shellApp();  // the supervisor continues on the GUI loop
    auto s = std::make_unique<MemoryServerSupervisor>();
    // The hooks capture their paths by value because they are called long after the references
    // passed in here may have gone.
    s->configURL = [config] { return config; };
    s->resourcePath = [resources] { return std::optional<std::string>(resources.string()); };
    // With no system node and an executable path outside any build tree, `resources` is the only
    // place a runtime can come from. Without this, a node installed on the machine would change
    // the result of the tests that expect none.
    s->systemNode = [] { return std::optional<std::string>(); };
    s->executablePath = [] { return std::string("/nowhere/bin/Kestrune"); };
    return s;
}

// The script stands in for the real runtime and ignores the arguments it is given, so each test
// decides how the server behaves: sleep, exit with a status, or ignore a signal. The file must be
// executable, and the TypeScript file has to be there beside it for the pair to count as a server,
// although the script never reads it.
fs::path fakeResources(const std::string& nodeScript) {
    auto dir = testing::makeTempDir("res");
    testing::writeFile(dir / "node", "#!/bin/sh\n" + nodeScript, true);
    testing::writeFile(dir / "memory-server/src/index.ts", "// stand-in\n");
    return dir;
}

// Nothing else writes the configuration: without one the supervisor starts the server, whose first
// start writes it; without a runtime to start it says so.
TEST(MemoryServerSupervisor, WithoutConfigurationTheServersFirstStartWritesOne) {
    {
        // The inner scope ends this supervisor and its log capture before the second half starts
        // another one. This half needs no shipped runtime, so it has run even where the test then
        // skips.
        testing::LogCapture logs;
        auto s = supervisor(testing::makeTempDir() / "memory-server.json", testing::makeTempDir("no-runtime"));
        QSignalSpy settled(s.get(), &MemoryServerSupervisor::settled);
        s->start();
        ASSERT_TRUE(testing::pumpUntil([&] { return settled.count() == 1; }));
        EXPECT_EQ(logs.matching("MemoryServerSupervisor"),
                  (std::vector<std::string>{
                      "MemoryServerSupervisor: no memory-server.json; starting the memory server, which writes one",
                      "MemoryServerSupervisor: no runnable node/server found; memory tools unavailable until a server runs"}));
        EXPECT_FALSE(s->ownsProcess());
    }
    auto resources = paths::resourcesDirectory();
    if (!fs::exists(resources / "node")) GTEST_SKIP() << "no shipped runtime in " << resources;
    auto config = testing::makeTempDir("first-start") / "root" / "memory-server.json";
    auto s = supervisor(config, resources);
    s->start();
    std::optional<MemoryServerConfig> written;
    // The file is loaded again on each poll, and the assignment inside the condition keeps the
    // last result, so `written` holds the loaded configuration once the wait succeeds.
    ASSERT_TRUE(testing::pumpUntil([&] { return (written = MemoryServerConfig::load(config)).has_value(); },
                                   std::chrono::seconds(40)))
        << testing::readFile(config.parent_path() / "memory-server.log");
    EXPECT_TRUE(s->ownsProcess());
    // The probe knows only a port number, so it shows that something listens there; accepting the
    // token shows that it is the server that belongs to this file.
    ASSERT_TRUE(testing::pumpUntil([&] { return MemoryServerConfig::probe(written->port) && written->acceptsToken(); },
                                   std::chrono::seconds(40)));
    struct stat st {};
    ASSERT_EQ(::stat(config.parent_path().c_str(), &st), 0);
    // The `root` folder did not exist before the start, so its mode comes from whoever created it
    // during the start: it must be open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    s->stop();
    EXPECT_TRUE(testing::pumpUntil([&] { return !MemoryServerConfig::probe(written->port); }));
}

TEST(MemoryServerSupervisor, AdoptsOnlyAServerThatKnowsTheToken) {
    // With 200 the server knows the token: a request carrying it gets 200 and one without it gets
    // 401. With 401 both get 401, which is how a server with a different token answers.
    for (int status : {200, 401}) {
        testing::LogCapture logs;
        testing::LoopbackHTTPServer server([status](const testing::RecordedRequest& r) {
            return testing::json(r.header("Authorization") == "Bearer test-token-0123456789" ? status : 401, "{}");
        });
        auto dir = testing::makeTempDir();
        // The fake runtime would stay alive for 30 seconds, so a supervisor that started it
        // instead of leaving the port alone would show up as owning a process.
        auto s = supervisor(writeConfig(dir, server.port()), fakeResources("sleep 30\n"));
        QSignalSpy settled(s.get(), &MemoryServerSupervisor::settled);
        QSignalSpy refused(s.get(), &MemoryServerSupervisor::portRefused);
        s->start();
        ASSERT_TRUE(testing::pumpUntil([&] { return settled.count() == 1; }));
        EXPECT_FALSE(s->ownsProcess());
        EXPECT_EQ(refused.count(), status == 200 ? 0 : 1);
        auto lines = logs.matching("MemoryServerSupervisor");
        ASSERT_EQ(lines.size(), 1u);
        if (status == 200)
            EXPECT_EQ(lines[0], "MemoryServerSupervisor: adopting server already on port " + std::to_string(server.port()));
        else
            EXPECT_NE(lines[0].find("not adopting"), std::string::npos) << lines[0];
        s->stop();
        // An adopted or refused server is not the supervisor's to end, so it must still answer
        // after stop().
        EXPECT_TRUE(MemoryServerConfig::probe(server.port()));
    }
}

// Another user's program on the kept port (free when the file was written): it is not adopted
// and hears nothing, and the server starts on a free port, which the file keeps from then on.
TEST(MemoryServerSupervisor, AnotherUsersListenerOnTheKeptPortMovesTheServer) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    auto resources = paths::resourcesDirectory();
    if (!fs::exists(resources / "node")) GTEST_SKIP() << "no shipped runtime in " << resources;
    // The program binds port 0, lets the kernel choose, and prints the number as its first line.
    // After that it prints one line per connection, with the bytes it received or a note that none
    // came within a second. Each print is flushed, because output to a pipe would otherwise sit in
    // Python's buffer.
    testing::ForeignUserProcess listener(
        "import socket\n"
        "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(8)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "while True:\n"
        "  c=s.accept()[0]; c.settimeout(1)\n"
        "  try: print('heard', repr(c.recv(4096)), flush=True)\n"
        "  except Exception: print('heard nothing', flush=True)\n"
        "  c.close()\n");
    // An empty or non-numeric line turns into 0, which the next check reports as a failed start.
    const int port = std::atoi(listener.line().c_str());
    ASSERT_GT(port, 0) << "the listener did not start";
    auto dir = testing::makeTempDir();
    const fs::path config = writeConfig(dir, port);
    testing::LogCapture logs;
    auto s = supervisor(config, resources);
    QSignalSpy refused(s.get(), &MemoryServerSupervisor::portRefused);
    s->start();
    std::optional<MemoryServerConfig> moved;
    // The configuration is read again each time because the move shows up in the file. The port
    // must differ from the old one: the foreign listener also answers a bare probe, so the probe
    // alone would prove nothing.
    ASSERT_TRUE(testing::pumpUntil([&] {
        moved = MemoryServerConfig::load(config);
        return moved && moved->port != port && MemoryServerConfig::probe(moved->port) && moved->acceptsToken();
    }, std::chrono::seconds(40))) << testing::readFile(dir / "memory-server.log");
    EXPECT_TRUE(s->ownsProcess());
    EXPECT_EQ(refused.count(), 0);
    // The token changes with the move, so what an agent given the old address may have sent the
    // other program opens nothing; the database and the file's privacy stay.
    EXPECT_NE(moved->token, "test-token-0123456789");
    // This copy has the new port and the old token, so the refusal comes from the moved server
    // itself and not from a wrong address.
    MemoryServerConfig old = *moved;
    old.token = "test-token-0123456789";
    EXPECT_FALSE(old.acceptsToken());
    EXPECT_EQ(moved->dbPath, (dir / "memory.db").string());
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(logs.matching("MemoryServerSupervisor: port " + std::to_string(port) + " is held by a program of user id 65534").size(), 1u);
    s->stop();
    ASSERT_TRUE(testing::pumpUntil([&] { return !MemoryServerConfig::probe(moved->port); }));
    // Whatever reached the other user's program, the token was not among it.
    ::kill(listener.pid, SIGTERM);
    // The loop reads until line() returns an empty string, which is why the listener is ended
    // first; while it runs, it would keep waiting for connections.
    for (std::string line; !(line = listener.line()).empty();)
        EXPECT_EQ(line.find("test-token"), std::string::npos) << line;
}

// Without a runtime to start the server elsewhere, the window says whose the port is.
TEST(MemoryServerSupervisor, AnotherUsersListenerIsNamedWhenNoServerCanStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    testing::ForeignUserProcess listener(
        "import socket\n"
        "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(8)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "while True: s.accept()[0].close()\n");
    const int port = std::atoi(listener.line().c_str());
    ASSERT_GT(port, 0) << "the listener did not start";
    auto dir = testing::makeTempDir();
    testing::LogCapture logs;
    // The runtime folder is empty, so the supervisor has nowhere to move the server to and must
    // report the port instead.
    auto s = supervisor(writeConfig(dir, port), testing::makeTempDir("no-runtime"));
    QSignalSpy settled(s.get(), &MemoryServerSupervisor::settled);
    QSignalSpy refused(s.get(), &MemoryServerSupervisor::portRefused);
    s->start();
    EXPECT_TRUE(testing::pumpUntil([&] { return settled.count() == 1; }));
    EXPECT_FALSE(s->ownsProcess());
    ASSERT_EQ(refused.count(), 1);
    // This is the first argument of the first emission; the check before it guarantees that there
    // is one.
    const std::string message = refused.at(0).at(0).toString().toStdString();
    EXPECT_NE(message.find("Port " + std::to_string(port) + " on 127.0.0.1"), std::string::npos) << message;
    EXPECT_NE(message.find("another user \"nobody\" (id 65534)"), std::string::npos) << message;
    EXPECT_NE(message.find("sent it nothing"), std::string::npos) << message;
}

TEST(MemoryServerSupervisor, RestartsWithGrowingDelayThenGivesUp) {
    testing::LogCapture logs;
    auto dir = testing::makeTempDir();
    // A log an earlier version left readable by everyone becomes this user's only.
    testing::writeFile(dir / "memory-server.log", "old run\n");
    // The mode is widened on purpose, so that the 0600 found at the end proves that an existing
    // file is tightened and not only a new one created that way.
    fs::permissions(dir / "memory-server.log", fs::perms(0644));
    auto s = supervisor(writeConfig(dir, freePort()), fakeResources("echo started\nexit 3\n"));
    // The waits grow as 1, 2, 4, 8 and 16 units, 31 in all: about 155 ms at 5 ms each instead of
    // 31 seconds. The log lines compared below still give the figures in seconds.
    s->delayUnit = std::chrono::milliseconds(5);
    QSignalSpy gaveUp(s.get(), &MemoryServerSupervisor::gaveUp);
    s->start();
    ASSERT_TRUE(testing::pumpUntil([&] { return !logs.matching("MemoryServerSupervisor: server exited 3; gave").empty(); },
                                   std::chrono::seconds(90)));
    // The window says so, where to look and how to start it again.
    ASSERT_EQ(gaveUp.count(), 1);
    const std::string told = gaveUp.at(0).at(0).toString().toStdString();
    EXPECT_NE(told.find("ended 6 times (the last time with status 3)"), std::string::npos) << told;
    EXPECT_NE(told.find((dir / "memory-server.log").string()), std::string::npos) << told;
    EXPECT_NE(told.find("To start it again, quit Kestrune and open it again."), std::string::npos) << told;
    std::vector<std::string> exits;
    // The first 31 characters are "MemoryServerSupervisor: server ", so each kept text begins with
    // "exited".
    for (const auto& l : logs.matching("MemoryServerSupervisor: server exited")) exits.push_back(l.substr(31));
    EXPECT_EQ(exits, (std::vector<std::string>{"exited 3; restart 1 in 1.0s", "exited 3; restart 2 in 2.0s",
                                               "exited 3; restart 3 in 4.0s", "exited 3; restart 4 in 8.0s",
                                               "exited 3; restart 5 in 16.0s", "exited 3; gave up after 5 restarts"}));
    // One first start and five restarts make six processes, the same six the message to the user
    // counts.
    EXPECT_EQ(logs.matching("MemoryServerSupervisor: spawned bundled server pid ").size(), 6u);
    EXPECT_EQ(testing::readFile(dir / "memory-server.log"), "started\n");  // emptied at each spawn
    EXPECT_EQ(fs::status(dir / "memory-server.log").permissions() & fs::perms::all, fs::perms(0600));
}

// In the user's own data folder the server's output goes to the state folder (this user's only,
// also when an earlier version left it open), or into an instance root of its own: the window
// that says it stopped names that file, the one that holds what it printed.
TEST(MemoryServerSupervisor, TheStoppedWindowNamesTheLogTheServerWrote) {
    // The results of getenv are used unchecked here, so all three variables must be set before
    // this test runs. The instance root is copied into a string because the variable is removed
    // and put back below.
    const std::string instance = std::getenv("KESTRUNE_ROOT");
    const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "Kestrune";
    const fs::path state = fs::path(std::getenv("XDG_STATE_HOME")) / "Kestrune";
    struct Case {
        bool ownRoot;
        fs::path log;
    };
    // The case without an instance root runs first. The second case then expects no log in the
    // state folder, which holds only because each round removes its log at the end.
    for (const Case& c : {Case{false, state / "memory-server.log"}, Case{true, fs::path(instance) / "memory-server.log"}}) {
        SCOPED_TRACE(c.log);
        // The variable has to stay unset until the supervisor has given up, since the log's place
        // may be looked up again at any of the six starts.
        if (!c.ownRoot) ::unsetenv("KESTRUNE_ROOT");
        fs::create_directories(state);
        // The folder is opened to others first, so finding it owner-only afterwards shows that the
        // supervisor closed it.
        fs::permissions(state, fs::perms(0755));
        testing::LogCapture logs;
        const fs::path config = writeConfig(data, freePort());
        auto s = supervisor(config, fakeResources("echo started\nexit 3\n"));
        s->delayUnit = std::chrono::milliseconds(1);
        QSignalSpy gaveUp(s.get(), &MemoryServerSupervisor::gaveUp);
        s->start();
        // Six starts of the server before it gives up, each a process of its own.
        const bool ended = testing::pumpUntil([&] { return gaveUp.count() == 1; }, std::chrono::seconds(90));
        ::setenv("KESTRUNE_ROOT", instance.c_str(), 1);
        // This is asserted only after KESTRUNE_ROOT is back: a failing ASSERT returns from the
        // test at once and would leave the variable unset for later tests.
        ASSERT_TRUE(ended);
        const std::string told = gaveUp.at(0).at(0).toString().toStdString();
        EXPECT_NE(told.find("Its last output is in " + c.log.string() + "."), std::string::npos) << told;
        EXPECT_EQ(testing::readFile(c.log), "started\n");
        EXPECT_FALSE(fs::exists(data / "memory-server.log"));
        if (!c.ownRoot) EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_all);
        else EXPECT_FALSE(fs::exists(state / "memory-server.log"));
        // Both files go before the next round, so a log found there was written by that round.
        fs::remove(c.log);
        fs::remove(config);
    }
}

TEST(MemoryServerSupervisor, StopEndsAnOwnedServerEvenWhenItIgnoresSIGTERM) {
    testing::LogCapture logs;
    auto dir = testing::makeTempDir();
    // An empty trap makes the shell ignore SIGTERM, so it can only end by a signal that cannot be
    // ignored. The sleeps are short, so the one left over when the shell dies is gone within about
    // 50 ms.
    auto s = supervisor(writeConfig(dir, freePort()), fakeResources("trap '' TERM\nwhile :; do sleep 0.05; done\n"));
    s->start();
    // The streamed part is evaluated only when the assertion fails, so the captured log is
    // collected at that moment.
    ASSERT_TRUE(testing::pumpUntil([&] { return s->processID().has_value(); })) << [&] {
        std::string out;
        for (const auto& l : logs.lines()) out += l + "\n";
        return out;
    }();
    auto pid = static_cast<pid_t>(*s->processID());
    QThread::msleep(100);  // let the shell install its trap
    auto stopped = std::chrono::steady_clock::now();
    s->stop();
    ASSERT_TRUE(testing::pumpUntil([&] { return !s->processID(); }, std::chrono::seconds(6)));
    // The script outlives SIGTERM, so an end no sooner than 1.9 seconds after stop() shows that
    // the server gets time to finish before it is forced.
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(1900));
    // Signal 0 sends nothing and only asks whether the process exists. A dead child that nobody
    // has waited for still counts as existing, so a failure here also shows that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_TRUE(logs.matching("MemoryServerSupervisor: server exited").empty());  // no restart after stop
}

TEST(MemoryServerSupervisor, LaunchesTheShippedServerAndStopsIt) {
    auto resources = paths::resourcesDirectory();
    if (!fs::exists(resources / "node")) GTEST_SKIP() << "no shipped runtime in " << resources;
    testing::LogCapture logs;
    auto dir = testing::makeTempDir();
    auto port = freePort();
    auto config = writeConfig(dir, port);
    auto s = supervisor(config, resources);
    s->start();
    // The file can be loaded right after start() because the test wrote it; the server does not
    // have to be up yet.
    auto cfg = MemoryServerConfig::load(config);
    ASSERT_TRUE(cfg);
    auto describe = [&] {
        std::string out = "log: " + testing::readFile(dir / "memory-server.log");
        for (const auto& l : logs.lines()) out += "\n" + l;
        return out;
    };
    ASSERT_TRUE(testing::pumpUntil([&] { return MemoryServerConfig::probe(port) && cfg->acceptsToken(); },
                                   std::chrono::seconds(40)))
        << describe();
    EXPECT_TRUE(s->ownsProcess());
    EXPECT_EQ(cfg->createLaunchTask("/p", "t", "claude", {}, {}, {}, {}).has_value(), true);
    s->stop();
    ASSERT_TRUE(testing::pumpUntil([&] { return !MemoryServerConfig::probe(port); }));
}

// The connections between this process and the port: (client side established, TIME_WAIT rows
// of either side).
std::pair<size_t, size_t> connectionsTo(int port) {
    size_t open = 0, ended = 0;
    for (const auto& r : LoopbackSocketOwner::currentRows()) {
        // Both ends of a loopback connection are on this machine, so each connection gives two
        // rows. A client on port 50000 talking to 4000 appears as 50000 to 4000 and as 4000 to
        // 50000; only the first has 4000 as its remote port, so it is counted once as open.
        if (r.localPort != port && r.remotePort != port) continue;
        if (r.state == 0x01 && r.remotePort == port) ++open;
        if (r.state == 0x06) ++ended;
    }
    return {open, ended};
}

// Status reports to the shipped server keep one connection, checked once; once the server is
// gone, another user's program on its port hears no token: the new connection is checked again.
TEST(MemoryServerSupervisor, ReportsKeepOneCheckedConnectionAndANewOneIsCheckedAgain) {
    auto resources = paths::resourcesDirectory();
    if (!fs::exists(resources / "node")) GTEST_SKIP() << "no shipped runtime in " << resources;
    auto dir = testing::makeTempDir();
    auto port = freePort();
    auto config = writeConfig(dir, port);
    auto s = supervisor(config, resources);
    s->start();
    auto cfg = MemoryServerConfig::load(config);
    ASSERT_TRUE(cfg);
    ASSERT_TRUE(testing::pumpUntil([&] { return MemoryServerConfig::probe(port) && cfg->acceptsToken(); },
                                   std::chrono::seconds(40)))
        << testing::readFile(dir / "memory-server.log");
    // The polling above may already have left ended connections behind, so the count after the
    // reports is compared with this one and not with zero.
    const auto before = connectionsTo(port);
    // Thirty reports go to three panes with alternating states, starting with pane-0 active and
    // pane-1 blocked, so neither a change of pane nor of state may open a new connection.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(cfg->updatePaneRuntimeStatus("pane-" + std::to_string(i % 3), i % 2 ? "blocked" : "active", "s", {}));
    const auto after = connectionsTo(port);
    EXPECT_EQ(after.first, 1u) << "connections open to the server";
    EXPECT_EQ(after.second, before.second) << "connections ended by the reports";

    s->stop();
    ASSERT_TRUE(testing::pumpUntil([&] { return !MemoryServerConfig::probe(port); }));
    // The rest needs another user's process. It returns instead of skipping because the first half
    // has already been checked.
    if (::geteuid() != 0) return;
    // SO_REUSEADDR lets the bind succeed while old connections on this port are still in
    // TIME_WAIT. The program answers 200 to whatever it hears, so a report that reached it would
    // look successful, and the expected false can only come from the check of the connection.
    testing::ForeignUserProcess listener(
        "import socket\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "s.bind(('127.0.0.1'," + std::to_string(port) + ")); s.listen(8)\n"
        "print('up', flush=True)\n"
        "while True:\n"
        "    c,_=s.accept(); c.settimeout(5)\n"
        "    try:\n"
        "        print(repr(c.recv(65536)), flush=True)\n"
        "        c.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\n{}')\n"
        "    except Exception: print('error', flush=True)\n"
        "    c.close()\n");
    ASSERT_EQ(listener.line(), "up\n");
    EXPECT_FALSE(cfg->updatePaneRuntimeStatus("pane-0", "active", "secret summary", {}));
    // Its own last connection printed: whatever the report sent was printed before it.
    int last = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(last, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // MSG_NOSIGNAL turns a closed connection into an error that the assertion reports, where
    // SIGPIPE would end the whole test process.
    ASSERT_EQ(::send(last, "END", 3, MSG_NOSIGNAL), 3);
    std::string heard;
    for (std::string l = listener.line(); !l.empty(); l = listener.line()) {
        heard += l;
        if (l.find("END") != std::string::npos) break;
    }
    ::close(last);
    // Finding END proves that the listener was reading and printing; without it, the two checks
    // for missing text would pass even if nothing had been recorded.
    EXPECT_NE(heard.find("END"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("test-token-0123456789"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("secret summary"), std::string::npos) << heard;
}

TEST(MemoryServerSupervisor, DockerBridgeAddressIsDocker0sIPv4Address) {
    using A = MemoryServerSupervisor::InterfaceAddress;
    const A lo{"lo", AF_INET, "127.0.0.1"}, eth{"eth0", AF_INET, "192.168.1.20"};
    const A bridge{"docker0", AF_INET, "172.17.0.1"}, bridge6{"docker0", AF_INET6, "fe80::42:acff:fe11:1"};
    const A userBridge{"br-0123456789ab", AF_INET, "172.18.0.1"};
    struct Case {
        std::vector<A> addresses;
        std::optional<std::string> expected;
    };
    // In the fourth case the IPv6 entry of docker0 comes before its IPv4 one, so the search must
    // go on past a matching name of the wrong family. The last three have the right name and
    // family but an address that must not be used.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{lo, eth}, std::nullopt},                          // no docker
        {{lo, userBridge}, std::nullopt},                   // host-gateway is the default bridge's
        {{lo, bridge6, eth, bridge}, "172.17.0.1"},
        {{bridge6}, std::nullopt},
        {{{"docker0", AF_INET, "0.0.0.0"}}, std::nullopt},  // never every interface
        {{{"docker0", AF_INET, "127.0.0.1"}}, std::nullopt},
        {{{"docker0", AF_INET, "not an address"}}, std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(MemoryServerSupervisor::dockerBridgeAddress(cases[i].addresses), cases[i].expected) << "case " << i;
    // The real lookup lists at least the loopback interface.
    auto system = MemoryServerSupervisor::systemInterfaceAddresses();
    EXPECT_TRUE(std::any_of(system.begin(), system.end(), [](const A& a) { return a.address == "127.0.0.1"; }));
}

TEST(MemoryServerSupervisor, TellsTheServerTheBridgeAddressOnlyWhenThereIsOne) {
    // The application's own environment may hold a stale value; it never reaches the server.
    qputenv("KESTRUNE_MEMORY_BRIDGE_ADDRESS", "10.9.9.9");
    for (bool docker : {true, false}) {
        auto dir = testing::makeTempDir();
        auto seen = dir / "bridge";
        // `${VAR-none}` gives "none" only when the variable is unset, so an empty value would be
        // told apart from a missing one. The text goes to a temporary name and is then renamed, so
        // the test never sees the file before its content is complete. The final exec makes the
        // sleep take over the shell's process, so stopping the server leaves no child behind.
        auto s = supervisor(writeConfig(dir, freePort()),
                            fakeResources("printf '%s' \"${KESTRUNE_MEMORY_BRIDGE_ADDRESS-none}\" > '" + seen.string() +
                                          ".tmp'\nmv '" + seen.string() + ".tmp' '" + seen.string() + "'\nexec sleep 30\n"));
        // A fixed interface list keeps the result independent of whether the machine running the
        // test has docker.
        s->interfaceAddresses = [docker] {
            std::vector<MemoryServerSupervisor::InterfaceAddress> list{{"lo", AF_INET, "127.0.0.1"}};
            if (docker) list.push_back({"docker0", AF_INET, "172.17.0.1"});
            return list;
        };
        s->start();
        ASSERT_TRUE(testing::pumpUntil([&] { return fs::exists(seen); }));
        EXPECT_EQ(testing::readFile(seen), docker ? "172.17.0.1" : "none");
        s->stop();
        ASSERT_TRUE(testing::pumpUntil([&] { return !s->processID(); }, std::chrono::seconds(6)));
    }
    // The variable belongs to the whole test process, so it is removed again for the tests that
    // follow.
    qunsetenv("KESTRUNE_MEMORY_BRIDGE_ADDRESS");
}

// The server's program is slow to exec (a write lease of ours holds the kernel's open of it): the
// GUI loop keeps answering meanwhile, and the server comes up once the exec goes through, or ends
// at once when the user quit meanwhile.
TEST(MemoryServerSupervisor, TheGUILoopAnswersWhileTheServersExecIsHeld) {
    for (bool quitWhileHeld : {false, true}) {
        SCOPED_TRACE(quitWhileHeld ? "quit while held" : "kept running");
        testing::LogCapture logs;
        auto dir = testing::makeTempDir();
        auto resources = fakeResources("exec sleep 60\n");
        auto s = supervisor(writeConfig(dir, freePort()), resources);
        // The lease is taken after the script has been written and closed, because the kernel
        // grants a write lease only while nobody else has the file open.
        testing::ExecLease lease(resources / "node");
        ASSERT_TRUE(lease.ok()) << lease.problem();
        // Once the child's exec is held, a call is posted to the GUI loop from outside it.
        std::atomic<bool> held{false}, answered{false};
        // Waiting for the lease to be broken blocks, so it needs its own thread while this one
        // pumps the loop. The queued call runs only when the GUI loop handles events, so
        // `answered` turns true only if start() has not blocked that loop. The lambda uses locals
        // by reference, which must live until the join.
        std::thread watcher([&] {
            if (!lease.waitForBreak()) return;
            held = true;
            QMetaObject::invokeMethod(qApp, [&] { answered = true; }, Qt::QueuedConnection);
        });
        s->start();
        // The result is kept and checked after the join: an ASSERT failing here would return with
        // the thread still joinable, and destroying such a thread ends the program.
        const bool loopAnswered = testing::pumpUntil([&] { return answered.load(); });
        // Cancelling first lets a watcher that never saw the exec stop waiting, so the join cannot
        // hang.
        lease.cancel();
        watcher.join();
        // Still held: the loop answered during the exec, not after it.
        EXPECT_TRUE(loopAnswered);
        EXPECT_TRUE(held);
        // No process id is published while the exec is still pending, and the wait is not reported
        // as a failed spawn either.
        EXPECT_FALSE(s->processID());
        EXPECT_TRUE(logs.matching("MemoryServerSupervisor: spawn failed").empty());
        // Stopping here comes before any process id is known, so the supervisor has to remember
        // the quit and end the child once its exec goes through.
        if (quitWhileHeld) s->stop();
        lease.release();
        const std::string spawned = "MemoryServerSupervisor: spawned bundled server pid ";
        // The spawn is logged in both rounds, also after a quit. The pid is read from that line
        // because processID() may never show it when the quit came first.
        ASSERT_TRUE(testing::pumpUntil([&] { return !logs.matching(spawned).empty(); }));
        const auto pid = static_cast<pid_t>(std::stol(logs.matching(spawned).at(0).substr(spawned.size())));
        if (!quitWhileHeld) {
            ASSERT_TRUE(testing::pumpUntil([&] { return s->processID().has_value(); }));
            EXPECT_EQ(*s->processID(), pid);
            EXPECT_TRUE(s->ownsProcess());
            s->stop();
        }
        EXPECT_TRUE(testing::pumpUntil([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(6)));
        EXPECT_FALSE(s->processID());
        EXPECT_TRUE(logs.matching("MemoryServerSupervisor: server exited").empty());  // no restart after quit
    }
}

TEST(MemoryServerSupervisor, LoginShellOutputAndDevelopmentScript) {
    // Login shells may print greetings before the answer, so lines that are not absolute paths are
    // passed over, surrounding blanks are trimmed and the last path wins: of /a/node and /b/node,
    // the second is taken.
    EXPECT_EQ(MemoryServerSupervisor::lastAbsolutePath("Restored session: Sat\n/opt/homebrew/bin/node\n"), "/opt/homebrew/bin/node");
    EXPECT_EQ(MemoryServerSupervisor::lastAbsolutePath("  /usr/local/bin/node  "), "/usr/local/bin/node");
    EXPECT_EQ(MemoryServerSupervisor::lastAbsolutePath("\t/a/node\t\n\n/b/node\n"), "/b/node");
    EXPECT_FALSE(MemoryServerSupervisor::lastAbsolutePath("node not found\n"));
    // From a binary in build/bin the script is found by going up to the folder that holds build,
    // here /src/kestrune, and down into server/src. An installed path has no build folder and so
    // gives nothing.
    EXPECT_EQ(MemoryServerSupervisor::repoServerScript("/src/kestrune/build/bin/Kestrune"), "/src/kestrune/server/src/index.ts");
    EXPECT_FALSE(MemoryServerSupervisor::repoServerScript("/opt/kestrune/bin/Kestrune"));
}

}  // namespace
}  // namespace kestrune
