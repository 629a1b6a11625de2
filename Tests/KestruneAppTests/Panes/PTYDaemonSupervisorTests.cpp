/*
 * Checks how PTYDaemonSupervisor starts, refuses, replaces and stops a daemon, using the
 * kestrune-ptyd executable from binDir() and, for an older protocol, a FakeDaemon on the same
 * socket path. Results are read from outside the supervisor: /proc for the process it started,
 * captured log lines for its decisions, the fake's request record for what it sent, and a signal
 * counter for what the interface is told. Each test works on a socket in its own temporary folder.
 * A started daemon is detached and would outlive the test, so tests that start one also stop it.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "FakeDaemon.h"
#include "PanesTestSupport.h"
#include "Platform/AppCommands.h"
#include "Support/Subprocess.h"

namespace kestrune {
namespace {

using testing::processGone;

// Reads to end of file because /proc files report no size, and in binary because environ separates
// its entries with NUL bytes. A process that is gone gives an empty string.
std::string procFile(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the version-mismatch notifications posted while it lives.
struct MismatchNotifications {
    int count = 0;
    // The lambda holds this and the connection has no receiver object whose end would cut it, so
    // the destructor has to disconnect.
    QMetaObject::Connection connection = QObject::connect(
        &AppCommands::shared(), &AppCommands::daemonVersionMismatchChanged, [this] { ++count; });
    ~MismatchNotifications() { QObject::disconnect(connection); }
};

class PTYDaemonSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override { testing::shellApp(); }
    // Makes a new folder at each call, so a test keeps the returned string when a fake and a
    // supervisor must meet on one socket. The whole path has to fit the 108 bytes of sun_path on
    // Linux.
    std::string socketIn(const char* prefix) { return (testing::makeTempDir(prefix) / "rezu.sock").string(); }
};

TEST_F(PTYDaemonSupervisorTest, StartsADetachedDaemonWhenNoneAnswersAndStopsItWithItsPanes) {
    testing::LogCapture logs;
    ::setenv("CLAUDE_CODE_SSE_PORT", "1234", 1);
    ::setenv("CLAUDECODE", "1", 1);
    ::setenv("CLAUDE_CODE_MAX_RETRIES", "2", 1);
    PTYDaemonSupervisor supervisor(socketIn("s"));
    // The first folder holds no executable, so the search has to go on to the second.
    supervisor.setCandidateFolders({testing::makeTempDir("empty"), testing::binDir()});
    EXPECT_EQ(supervisor.resolveBinary(), testing::binDir() / "kestrune-ptyd");
    // A process gets its environment when it starts, so the variables need to be set only around
    // this call. They are removed before the first ASSERT, which could leave the test early.
    bool running = supervisor.ensureRunning();
    ::unsetenv("CLAUDE_CODE_SSE_PORT");
    ::unsetenv("CLAUDECODE");
    ::unsetenv("CLAUDE_CODE_MAX_RETRIES");
    auto hello = supervisor.client()->hello();
    ASSERT_TRUE(running);
    ASSERT_TRUE(hello);
    int pid = hello->daemonPID;
    EXPECT_EQ(hello->protocolVersion, 2);
    EXPECT_EQ(logs.matching("PTYDaemonSupervisor: spawned kestrune-ptyd pid " + std::to_string(pid) + " on " +
                            supervisor.socketPath()).size(), 1u);
    // Detached: a session of its own, no terminal input, not our child, and no Claude session's variables.
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
    // The daemon's output goes to a log beside its socket: rezu.sock gives rezu.log in the same
    // folder.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/1"),
              std::filesystem::path(supervisor.socketPath()).parent_path() / "rezu.log");
    std::string stat = procFile(pid, "stat");
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses, so parsing starts after the last one. From "4242 (kestrune-ptyd) S 1 ..." this
    // leaves "S 1 ...", giving state S and parent 1.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    EXPECT_NE(parent, ::getpid());
    // Of claude's variables only the user's own setting: none naming a parent session.
    std::vector<std::string> claudeVariables;
    std::istringstream entries(procFile(pid, "environ"));
    for (std::string entry; std::getline(entries, entry, '\0');)
        if (entry.starts_with("CLAUDE")) claudeVariables.push_back(entry);
    EXPECT_EQ(claudeVariables, std::vector<std::string>{"CLAUDE_CODE_MAX_RETRIES=2"});
    EXPECT_TRUE(supervisor.ensureRunning());  // answers now: nothing more is started
    EXPECT_EQ(logs.matching("PTYDaemonSupervisor: spawned").size(), 1u);

    // A pane with a live child, so the stop below has to end more than the daemon itself. The
    // child sleeps for 30 s, well past the 5 s wait, so it cannot pass by ending on its own.
    auto spawned = supervisor.client()->call<PTYSpawnResult>(
        PTYDaemonMethod::spawn, PTYSpawnParams{"agent", "/bin/sh", {"-c", "sleep 30"}, {}, 24, 80});
    ASSERT_TRUE(spawned && spawned->ok);
    supervisor.stopAllAndShutdown();
    EXPECT_FALSE(supervisor.client()->hello());
    EXPECT_TRUE(testing::waitUntil([&] { return processGone(pid) && processGone(spawned->pid); }, std::chrono::seconds(5)));
    // A failed check must not leave the detached daemon running after the test.
    if (!processGone(pid)) ::kill(pid, SIGKILL);
}

TEST_F(PTYDaemonSupervisorTest, AMissingExecutableStartsNothing) {
    testing::LogCapture logs;
    PTYDaemonSupervisor supervisor(socketIn("m"));
    supervisor.setCandidateFolders({testing::makeTempDir("empty")});
    EXPECT_EQ(supervisor.resolveBinary(), std::nullopt);
    EXPECT_FALSE(supervisor.ensureRunning());
    EXPECT_EQ(logs.matching("PTYDaemonSupervisor: kestrune-ptyd binary not found beside the app executable; panes cannot start")
                  .size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(supervisor.socketPath()));
    auto started = std::chrono::steady_clock::now();
    // No daemon: it returns without the 2 s it waits for a daemon's socket to go.
    supervisor.stopAllAndShutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

// A daemon that cannot serve says why on standard error, and the supervisor passes it on.
// An application that has begun to quit starts no daemon: one started then would outlive it.
TEST_F(PTYDaemonSupervisorTest, AQuittingApplicationStartsNoDaemon) {
    testing::LogCapture logs;
    PTYDaemonSupervisor supervisor(socketIn("q"));
    // The executable can be found here, so only the refusal can keep it from starting.
    supervisor.setCandidateFolders({testing::binDir()});
    // The refusal is static and reaches beyond this supervisor, so it is lifted right after the
    // one call; left on, it would keep later tests from starting a daemon.
    PTYDaemonSupervisor::refuseNewDaemons();
    const bool started = supervisor.ensureRunning();
    PTYDaemonSupervisor::refuseNewDaemons(false);
    EXPECT_FALSE(started);
    EXPECT_FALSE(supervisor.client()->hello());
    EXPECT_FALSE(std::filesystem::exists(supervisor.socketPath()));
    EXPECT_EQ(logs.matching("PTYDaemonSupervisor: not starting kestrune-ptyd: the application is quitting").size(), 1u);
    EXPECT_EQ(logs.matching("PTYDaemonSupervisor: spawned").size(), 0u);
}

TEST_F(PTYDaemonSupervisorTest, ADaemonThatCannotStartSaysWhy) {
    // The folder name alone is 120 bytes, more than sun_path holds, yet short enough for the file
    // system to create it.
    auto root = testing::makeTempDir("long") / std::string(120, 'r');
    std::filesystem::create_directories(root);
    std::string socket = (root / "rezu.sock").string();

    // Run directly first, to pin the daemon's own words and exit status; the supervisor below has
    // to repeat the same reason.
    SubprocessOptions direct;
    direct.executable = (testing::binDir() / "kestrune-ptyd").string();
    direct.arguments = {"--socket", socket};
    direct.timeout = std::chrono::seconds(20);
    auto ran = runSubprocess(direct);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exitStatus, 1);
    EXPECT_NE(ran->standardError.find("kestrune-ptyd: the socket path " + socket + " is " +
                                      std::to_string(socket.size()) + " bytes long"),
              std::string::npos)
        << ran->standardError;

    PTYDaemonSupervisor supervisor(socket);
    supervisor.setCandidateFolders({testing::binDir()});
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(supervisor.ensureRunning());
    // It ended: no waiting out the polls for an answer that cannot come.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // rfind() from position 0 tests for a prefix. The daemon's "kestrune-ptyd: " has become
    // "kestrune-ptyd did not start: ", with the reason kept after it.
    EXPECT_EQ(supervisor.lastFailure().rfind("kestrune-ptyd did not start: the socket path " + socket, 0), 0u)
        << supervisor.lastFailure();

    // The other cause of failure has its own text, so a user can tell a missing executable from
    // one that ended.
    PTYDaemonSupervisor missing(socketIn("m2"));
    missing.setCandidateFolders({testing::makeTempDir("empty2")});
    EXPECT_FALSE(missing.ensureRunning());
    EXPECT_EQ(missing.lastFailure(), "kestrune-ptyd was not found beside the application");
}

TEST_F(PTYDaemonSupervisorTest, AnOldDaemonWithoutLivePanesIsReplaced) {
    testing::LogCapture logs;
    MismatchNotifications notes;
    std::string socket = socketIn("o");
    // A listed pane does not by itself protect the old daemon: this one has running false, so
    // protocol 1 may be replaced.
    auto old = std::make_unique<testing::FakeDaemon>(
        socket, 1, Json::array({{{"paneID", "done"}, {"running", false}, {"pid", 0}, {"spawnedAt", 0}, {"rows", 24}, {"cols", 80}}}));
    ASSERT_TRUE(old->listening());
    PTYDaemonSupervisor supervisor(socket);
    supervisor.setCandidateFolders({testing::binDir()});
    EXPECT_TRUE(supervisor.ensureRunning());
    EXPECT_EQ(old->requests("shutdown").size(), 1u);
    // The same path now answers with version 2, so the new daemon has taken the fake's place.
    auto hello = supervisor.client()->hello();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->protocolVersion, 2);
    EXPECT_EQ(logs.matching("PTYDaemonSupervisor: incompatible daemon (protocol v1), no live panes — shutting it down and respawning")
                  .size(), 1u);
    EXPECT_FALSE(supervisor.blockedByVersionMismatch());
    // The condition never holds, so this runs the event loop for the full 50 ms and gives a late
    // notification time to arrive before the count is read.
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(notes.count, 0);
    testing::stopDaemon(supervisor);
}

TEST_F(PTYDaemonSupervisorTest, AnOldDaemonWithLivePanesIsKeptAndBlocksLaunches) {
    testing::LogCapture logs;
    MismatchNotifications notes;
    std::string socket = socketIn("b");
    // Differs from the replaceable daemon in what counts: running is true, and replacing it would
    // end that pane's work.
    testing::FakeDaemon old(
        socket, 1, Json::array({{{"paneID", "busy"}, {"running", true}, {"pid", 77}, {"spawnedAt", 0}, {"rows", 24}, {"cols", 80}}}));
    PTYDaemonSupervisor supervisor(socket);
    supervisor.setCandidateFolders({testing::binDir()});
    EXPECT_FALSE(supervisor.ensureRunning());
    EXPECT_TRUE(supervisor.blockedByVersionMismatch());
    EXPECT_TRUE(testing::pumpUntil([&] { return notes.count == 1; }));
    EXPECT_FALSE(supervisor.ensureRunning());
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    // The second refusal is logged again, hence two log lines below, but the state has not changed
    // and no second notification is posted.
    EXPECT_EQ(notes.count, 1);
    EXPECT_TRUE(old.requests("shutdown").empty());
    EXPECT_EQ(logs.matching("PTYDaemonSupervisor: incompatible daemon (protocol v1) with live panes — refusing to replace; "
                            "upgrade blocked").size(), 2u);
    EXPECT_TRUE(logs.matching("PTYDaemonSupervisor: spawned").empty());
}

TEST_F(PTYDaemonSupervisorTest, TheBlockEndsOnceTheOldDaemonIsGone) {
    MismatchNotifications notes;
    std::string socket = socketIn("u");
    auto old = std::make_unique<testing::FakeDaemon>(
        socket, 1, Json::array({{{"paneID", "busy"}, {"running", true}, {"pid", 77}, {"spawnedAt", 0}, {"rows", 24}, {"cols", 80}}}));
    PTYDaemonSupervisor supervisor(socket);
    supervisor.setCandidateFolders({testing::binDir()});
    EXPECT_FALSE(supervisor.ensureRunning());
    // "Stop All & Restart Daemon": the old daemon is asked to go, and the current one starts.
    EXPECT_TRUE(supervisor.restartDaemon());
    // Unlike ensureRunning(), an explicit restart sends the shutdown even though a pane is live.
    EXPECT_EQ(old->requests("shutdown").size(), 1u);
    EXPECT_FALSE(supervisor.blockedByVersionMismatch());
    // One notification for the block and one for its end.
    EXPECT_TRUE(testing::pumpUntil([&] { return notes.count == 2; }));
    testing::stopDaemon(supervisor);
}

}  // namespace
}  // namespace kestrune
