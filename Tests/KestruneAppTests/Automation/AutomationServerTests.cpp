// The automation socket server over real Unix sockets, with a handler that echoes each line (or
// holds one until the test lets it go).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include <cstring>

#include <qcoro/qcorotimer.h>

#include "Automation/AutomationServer.h"
#include "AutomationTestSupport.h"
#include "SelfTests/AutomationSelfTest.h"
#include "Support/JSON.h"
#include "Support/UserDefaults.h"
#include "TestSupport.h"

namespace kestrune {
namespace {

using testing::RawConnection;

struct Held {
    bool release = false;
    std::optional<ClientPresence> presence;
};

class AutomationServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::shellApp();
        server = std::make_unique<AutomationServer>(
            [this](std::string line, AutomationServer::ParsedLine request, ClientPresence client) -> QCoro::Task<std::string> {
                // What the connection's thread parsed comes with the line: the GUI thread never parses.
                if (line.rfind("{", 0) == 0) return parsed(std::move(request));
                return answer(std::move(line), client, &held);
            });
        server->socketPath = (testing::makeTempDir("sock") / "a.sock").string();
    }
    static QCoro::Task<std::string> parsed(AutomationServer::ParsedLine request) {
        co_return request ? "parsed:" + encodeJSON(*request) : std::string("unparsed");
    }
    static QCoro::Task<std::string> answer(std::string line, ClientPresence client, Held* held) {
        if (line == "hold") {
            held->presence = client;
            while (!held->release && !client.isGone()) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            co_return client.isGone() ? "gone" : "released";
        }
        if (line.size() > 4096) co_return "length:" + std::to_string(line.size());
        co_return "echo:" + line;
    }
    Held held;
    std::unique_ptr<AutomationServer> server;
};

TEST_F(AutomationServerTest, AnswersEachLineInOrderWhateverTheWritesLookLike) {
    server->start();
    ASSERT_TRUE(server->isRunning());
    RawConnection c(server->socketPath);
    ASSERT_TRUE(c.connected());
    c.send("a\nb\n");
    EXPECT_EQ(c.line(), "echo:a");
    EXPECT_EQ(c.line(), "echo:b");
    c.send("spl");
    c.send("it\r\n");
    EXPECT_EQ(c.line(), "echo:split\r");  // the carriage return stays part of the line
    c.send("\n");
    EXPECT_EQ(c.line(), "echo:");
    // Requests reach the handler parsed, by the connection's thread.
    c.send("{\"b\":[1,{\"c\":null}],\"a\":2}\n{not json\n");
    EXPECT_EQ(c.line(), "parsed:{\"b\":[1,{\"c\":null}],\"a\":2}");
    EXPECT_EQ(c.line(), "unparsed");
    // A last line without its line feed gets no answer.
    c.send("tail");
    c.closeWrite();
    EXPECT_EQ(c.line(std::chrono::milliseconds(500)), std::nullopt);
}

TEST_F(AutomationServerTest, ALineBeyondTheLimitIsRefusedAndClosedWhileLongOnesUnderItPass) {
    server->start();
    // Written in small pieces, as a slow writer would: the server must not scan it again per read.
    auto sendInPieces = [](int fd, size_t total, char fill) {
        std::string piece(4096, fill);
        for (size_t sent = 0; sent < total;) {
            size_t n = std::min(piece.size(), total - sent);
            if (::send(fd, piece.data(), n, MSG_NOSIGNAL) <= 0) return false;
            sent += n;
        }
        return true;
    };
    {
        RawConnection c(server->socketPath);
        size_t size = AutomationServer::maxRequestBytes - 1;
        std::thread writer([&] { sendInPieces(c.fd(), size, 'a'), c.send("\n"); });
        auto started = std::chrono::steady_clock::now();
        auto reply = c.line(std::chrono::seconds(30));
        writer.join();
        EXPECT_EQ(reply, "length:" + std::to_string(size));
        std::cout << "a " << size << "-byte line answered in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
                  << " ms\n";
    }
    {
        RawConnection c(server->socketPath);
        std::atomic<bool> refusedEarly{false};
        std::thread writer([&] { refusedEarly = !sendInPieces(c.fd(), size_t(100) << 20, 'b'); });
        auto reply = c.line(std::chrono::seconds(30));
        ASSERT_TRUE(reply);
        auto parsed = parseJSON(*reply);
        ASSERT_TRUE(parsed) << *reply;
        EXPECT_EQ((*parsed)["error"], Json({{"code", -32600}, {"message", "request line too long"}}));
        EXPECT_TRUE((*parsed)["id"].is_null()) << *reply;  // no id to read in its first bytes
        EXPECT_EQ(c.line(std::chrono::seconds(5)), std::nullopt);  // and the connection ends
        writer.join();
        EXPECT_TRUE(refusedEarly);  // the rest of the 100 MB was never read
    }
    RawConnection after(server->socketPath);
    after.send("ping\n");
    EXPECT_EQ(after.line(), "echo:ping");
}

TEST_F(AutomationServerTest, KeepsAcceptingAfterDescriptorsRanOutAndLetsFinishedConnectionsGo) {
    server->start();
    size_t open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    rlimit tight{open + 2, original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, server->socketPath.c_str());
    // A crowd in another process, so that only the server's side counts against this limit.
    pid_t crowd = ::fork();
    if (crowd == 0) {
        ::setrlimit(RLIMIT_NOFILE, &original);
        ::close(release[1]);
        for (int i = 0; i < 12; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
            (void)!::send(fd, "x\n", 2, MSG_NOSIGNAL);
        }
        char byte;
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(release[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    ::close(release[1]);
    int status = -1;
    ::waitpid(crowd, &status, 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    RawConnection after(server->socketPath);
    after.send("ping\n");
    EXPECT_EQ(after.line(std::chrono::seconds(10)), "echo:ping");
    after.close();
    EXPECT_TRUE(testing::pumpUntil([&] { return server->openConnectionCount() == 0; }, std::chrono::seconds(5)))
        << server->openConnectionCount();
}

TEST_F(AutomationServerTest, SocketIsPrivateAndStartsOnce) {
    ::umask(0);
    server->start();
    ::umask(022);
    ASSERT_TRUE(server->isRunning());
    int fd = server->listenFD();
    server->start();
    EXPECT_EQ(server->listenFD(), fd);
    struct stat st {};
    ASSERT_EQ(::stat(server->socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AutomationServerTest, CreatesMissingFoldersForThisUserOnly) {
    auto dir = testing::makeTempDir("deep") / "a" / "b";
    server->socketPath = (dir / "s.sock").string();
    server->start();
    ASSERT_TRUE(server->isRunning());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AutomationServerTest, PathLongerThan103BytesLeavesItOff) {
    auto dir = testing::makeTempDir("long");
    std::string path = dir.string() + "/";
    path += std::string(104 - path.size(), 'x');
    ASSERT_EQ(path.size(), 104u);
    server->socketPath = path;
    server->start();
    EXPECT_FALSE(server->isRunning());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AutomationServerTest, NeverTakesTheSocketOfAnotherRunningInstance) {
    AutomationServer other([](std::string, AutomationServer::ParsedLine, ClientPresence) -> QCoro::Task<std::string> { co_return "other"; });
    other.socketPath = server->socketPath;
    other.start();
    ASSERT_TRUE(other.isRunning());
    server->start();
    EXPECT_FALSE(server->isRunning());
    RawConnection c(server->socketPath);
    c.send("x\n");
    EXPECT_EQ(c.line(), "other");
}

TEST_F(AutomationServerTest, ReplacesOnlyAStaleSocket) {
    {
        // A socket file nobody listens on any more, as a crashed run leaves it.
        UniqueFD fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        server->socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(server->socketPath));
    server->start();
    EXPECT_TRUE(server->isRunning());

    AutomationServer second([](std::string, AutomationServer::ParsedLine, ClientPresence) -> QCoro::Task<std::string> { co_return ""; });
    second.socketPath = (testing::makeTempDir("file") / "plain").string();
    testing::writeFile(second.socketPath, "not a socket");
    second.start();
    EXPECT_FALSE(second.isRunning());
    EXPECT_EQ(testing::readFile(second.socketPath), "not a socket");
}

TEST_F(AutomationServerTest, AnswersOnlyPeersOfItsOwnUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    char dir[] = "/tmp/kst-peer-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    ::chmod(dir, 0755);
    server->socketPath = std::string(dir) + "/p.sock";
    server->start();
    ASSERT_TRUE(server->isRunning());
    struct stat folder {};
    ASSERT_EQ(::stat(dir, &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);  // the socket's folder is made private
    // Even with the folder and the file opened up, another user's connection is closed unanswered.
    ::chmod(dir, 0755);
    ::chmod(server->socketPath.c_str(), 0666);
    // Everything the child needs is made before the fork: it only makes system calls.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, server->socketPath.c_str());
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
        // The server may already have closed it: no SIGPIPE.
        (void)!::send(fd, "hello\n", 6, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        char buffer[64];
        // Closed (or reset) without a byte of reply.
        ::_exit(::poll(&p, 1, 10000) == 1 && ::read(fd, buffer, sizeof buffer) <= 0 ? 0 : 1);
    }
    int status = -1;
    testing::pumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    RawConnection mine(server->socketPath);
    mine.send("hello\n");
    EXPECT_EQ(mine.line(), "echo:hello");
    server->stop();
    std::filesystem::remove_all(dir);
}

TEST_F(AutomationServerTest, AWaitingRequestNeverHoldsUpAnotherConnection) {
    server->start();
    RawConnection waiting(server->socketPath), other(server->socketPath);
    waiting.send("hold\n");
    ASSERT_TRUE(testing::pumpUntil([&] { return held.presence.has_value(); }));
    other.send("ping\n");
    EXPECT_EQ(other.line(std::chrono::seconds(2)), "echo:ping");
    held.release = true;
    EXPECT_EQ(waiting.line(), "released");
}

// The threads that read connections, by id.
std::set<std::string> connectionThreads() {
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "automation") ids.insert(task.path().filename().string());
    }
    return ids;
}

// A call after another is read by the thread that read the one before: none is started for it.
TEST_F(AutomationServerTest, CallsOneAfterAnotherStartNoThread) {
    server->start();
    auto call = [&](const std::string& word) {
        RawConnection c(server->socketPath);
        c.send(word + "\n");
        EXPECT_EQ(c.line(std::chrono::seconds(30)), "echo:" + word);
        c.close();
        EXPECT_TRUE(testing::pumpUntil([&] { return server->openConnectionCount() == 0; }, std::chrono::seconds(30)));
    };
    call("first");
    const std::set<std::string> threads = connectionThreads();
    EXPECT_FALSE(threads.empty());
    for (int i = 0; i < 10; ++i) call("again" + std::to_string(i));
    EXPECT_EQ(connectionThreads(), threads);
}

// Four calls open at once, answered, then closed; back once their threads have seen them end.
void overlappingCalls(AutomationServer& server) {
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(std::make_unique<RawConnection>(server.socketPath));
        open.back()->send("ping\n");
    }
    for (auto& c : open) EXPECT_EQ(c->line(std::chrono::seconds(30)), "echo:ping");
    open.clear();
    EXPECT_TRUE(testing::pumpUntil([&] { return server.openConnectionCount() == 0; }, std::chrono::seconds(30)));
}

// Calls that overlap (a client's next call made before the thread of the one before has seen it
// end) find the threads the last overlap made still waiting; past the spares they end after a
// while.
TEST_F(AutomationServerTest, ThreadsOfOverlappingCallsWaitForTheNext) {
    server->start();
    overlappingCalls(*server);
    const std::set<std::string> threads = connectionThreads();
    EXPECT_GE(threads.size(), 4u);
    overlappingCalls(*server);
    EXPECT_EQ(connectionThreads(), threads) << "no thread is made for the second overlap";
}

TEST_F(AutomationServerTest, ThreadsPastTheSparesEndAfterAWhile) {
    server->lingerFor = std::chrono::milliseconds(100);
    server->start();
    overlappingCalls(*server);
    EXPECT_TRUE(testing::pumpUntil([&] { return connectionThreads().size() == AutomationServer::spareWorkers; },
                                   std::chrono::seconds(30)))
        << connectionThreads().size();
    overlappingCalls(*server);  // the spares still answer
}

TEST_F(AutomationServerTest, AClientThatHangsUpEndsItsWait) {
    server->start();
    {
        RawConnection c(server->socketPath);
        c.send("hold\n");
        ASSERT_TRUE(testing::pumpUntil([&] { return held.presence.has_value(); }));
        EXPECT_FALSE(held.presence->isGone());
    }
    EXPECT_TRUE(testing::pumpUntil([&] { return held.presence->isGone(); }, std::chrono::seconds(3)));
    // A half-close after the request is no hang-up: the answer still arrives.
    held = {};
    RawConnection c(server->socketPath);
    c.send("hold\n");
    c.closeWrite();
    ASSERT_TRUE(testing::pumpUntil([&] { return held.presence.has_value(); }));
    testing::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(held.presence->isGone());
    held.release = true;
    EXPECT_EQ(c.line(), "released");
}

TEST_F(AutomationServerTest, StopRemovesTheSocketButServesOpenConnections) {
    server->start();
    RawConnection c(server->socketPath);
    c.send("hold\n");
    ASSERT_TRUE(testing::pumpUntil([&] { return held.presence.has_value(); }));
    server->stop();
    EXPECT_FALSE(server->isRunning());
    EXPECT_FALSE(std::filesystem::exists(server->socketPath));
    EXPECT_FALSE(RawConnection(server->socketPath).connected());
    held.release = true;
    EXPECT_EQ(c.line(), "released");
    server->start();
    EXPECT_TRUE(server->isRunning());
    // The threads that waited through the stop listen on the new socket.
    RawConnection again(server->socketPath);
    again.send("ping\n");
    EXPECT_EQ(again.line(std::chrono::seconds(30)), "echo:ping");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(AutomationSettingsTest, OnUnlessABooleanFalseIsStored) {
    auto& defaults = UserDefaults::standard();
    struct Case {
        std::optional<Json> stored;
        bool enabled;
    } cases[] = {{std::nullopt, true}, {Json("no"), true}, {Json(0), true}, {Json(true), true}, {Json(false), false}};
    for (const auto& c : cases) {
        if (c.stored) defaults.set("Kestrune.automationEnabled", *c.stored);
        else defaults.remove("Kestrune.automationEnabled");
        EXPECT_EQ(AutomationSettings::isEnabled(), c.enabled) << (c.stored ? c.stored->dump() : "absent");
    }
    defaults.remove("Kestrune.automationEnabled");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

TEST(AutomationSelfTestRun, FailsWhenItsSocketCannotBeBound) {
    testing::shellApp();
    std::string path = testing::makeTempDir("st").string() + "/";
    path += std::string(110 - path.size(), 's');
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(AutomationSelfTest::run(path), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "automation self-test failed; server did not start\n");
    // The whole mode, on a socket it can bind: a held approval leaves the socket free.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(AutomationSelfTest::run((testing::makeTempDir("st2") / "s.sock").string()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "automation self-test passed\n");
}

}  // namespace
}  // namespace kestrune
