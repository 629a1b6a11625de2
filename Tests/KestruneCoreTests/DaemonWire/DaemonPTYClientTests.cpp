/*
 * Runs the daemon client against a small Unix socket server inside the test process. A client
 * opens a stream by sending one JSON request line; the first answer line accepts or refuses it,
 * and what follows reaches the callbacks from the stream's own reader thread. Tests therefore
 * guard what the callbacks write with a mutex and wait for the end callback before judging the
 * result. The later tests cover pausing, closing and the plain calls that return one answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "DaemonWire/DaemonPTYClient.h"
#include "TestSupport.h"
#include "UnixSocketTestServer.h"

namespace kestrune {
namespace {

using testing::UnixSocketTestServer;

// What a stream's callbacks saw, safe to read from the test thread.
struct Seen {
    // Guards the fields below, which the reader thread writes while the test thread looks at them.
    std::mutex mutex;
    std::string data;
    std::vector<PTYStatusLine> lines;
    int eofs = 0;
    // Set when data arrives after the end was reported. It is recorded at that moment, as the
    // order can't be told from the final values.
    bool dataAfterEOF = false;

    DaemonPTYClient::DataHandler onData() {
        // The handlers capture this, so a Seen must outlive the streams it is given to. Tests
        // declare it before the stream, which is then destroyed first.
        return [this](std::string_view b) {
            std::lock_guard g(mutex);
            if (eofs) dataAfterEOF = true;
            data.append(b);
            // True means there is room for more; false would pause the stream.
            return true;
        };
    }
    DaemonPTYClient::LineHandler onLine() {
        return [this](const PTYStatusLine& l) {
            std::lock_guard g(mutex);
            lines.push_back(l);
        };
    }
    std::function<void()> onEOF() {
        return [this] {
            std::lock_guard g(mutex);
            ++eofs;
        };
    }
    int eofCount() {
        std::lock_guard g(mutex);
        return eofs;
    }
};

// The answer that accepts an attach. Its id matches the 1 that the client puts in its request, and
// the newline ends the answer; bytes after it are pane output.
std::string okLine() { return R"({"jsonrpc":"2.0","id":1,"result":{"ok":true,"replayBytes":0}})" "\n"; }

TEST(DaemonPTYClient, SocketPathsOfUpTo103BytesConnect) {
    auto base = testing::makeTempDir("p").string() + "/";
    // Keeps the subtractions below from wrapping, as sizes are unsigned. A base of 60 bytes, for
    // example, is padded with 43 characters to reach 103.
    ASSERT_LT(base.size(), 90u);
    std::string fits = base + std::string(103 - base.size(), 's');
    std::string tooLong = base + std::string(104 - base.size(), 'l');
    UnixSocketTestServer a(fits, UnixSocketTestServer::replying(okLine()));
    UnixSocketTestServer b(tooLong, UnixSocketTestServer::replying(okLine()));
    ASSERT_TRUE(a.listening());
    // Both servers must be listening, so that the null stream for the longer path comes from the
    // client's limit and not from a missing server.
    ASSERT_TRUE(b.listening());

    Seen seen;
    EXPECT_NE(DaemonPTYClient(fits).attach("p", false, seen.onData(), seen.onEOF()), nullptr);
    EXPECT_EQ(DaemonPTYClient(tooLong).attach("p", false, seen.onData(), seen.onEOF()), nullptr);
    // The server notes the request on its own thread, which may come after the client's end.
    EXPECT_TRUE(testing::waitUntil([&] { return seen.eofCount() == 1 && !a.requests().empty(); }));
    EXPECT_EQ(a.requests(), std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"method":"attach","params":{"paneID":"p","replay":false}})"});
    EXPECT_TRUE(b.requests().empty());
    EXPECT_EQ(DaemonPTYClient(base + "missing.sock").attach("p", true, seen.onData(), seen.onEOF()), nullptr);
}

TEST(DaemonPTYClient, AttachHandsOnOutputAfterTheAnswerAndEndsOnRefusals) {
    struct Case {
        std::string reply;
        std::string data;
    };
    // A refusal does not make attach return null: the stream exists, then ends without data. The
    // "ignored" text after each refusal would show up as output if the client went on reading.
    const std::vector<Case> cases = {
        {okLine() + "first output", "first output"},  // answer and output in one packet
        {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32004,"message":"no such pane: p"}})" "\nignored", ""},
        {R"({"jsonrpc":"2.0","id":1,"result":{"ok":false,"replayBytes":0}})" "\nignored", ""},
        {"not json\nignored", ""},
    };
    auto dir = testing::makeTempDir("a");
    for (const auto& c : cases) {
        UnixSocketTestServer server(dir / "d.sock", UnixSocketTestServer::replying(c.reply));
        Seen seen;
        auto stream = DaemonPTYClient((dir / "d.sock").string()).attach("p", true, seen.onData(), seen.onEOF());
        ASSERT_NE(stream, nullptr);
        // The end is awaited first, since only then is it certain that no more data will be added.
        EXPECT_TRUE(testing::waitUntil([&] { return seen.eofCount() == 1; })) << c.reply;
        std::lock_guard g(seen.mutex);
        EXPECT_EQ(seen.data, c.data) << c.reply;
        EXPECT_FALSE(seen.dataAfterEOF);
    }
}

TEST(DaemonPTYClient, StatusLinesAreReassembledAndBadLinesSkipped) {
    auto dir = testing::makeTempDir("s");
    UnixSocketTestServer server(dir / "d.sock", [](int fd, const std::string&) {
        // The blank line before the answer must be skipped. The first status line is cut inside
        // its key, "sta" here and "tus" after the pause, so the client has to keep the unfinished
        // part until its newline arrives.
        UnixSocketTestServer::send(fd, "\n" R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})" "\n" R"({"paneID":"a","sta)");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        UnixSocketTestServer::send(fd, R"(tus":"running"})" "\n\n\nnot a status\n" R"({"paneID":"b","status":"done"})" "\n");
    });
    Seen seen;
    auto stream = DaemonPTYClient((dir / "d.sock").string()).subscribeStatus("/status", seen.onLine(), seen.onEOF());
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(testing::waitUntil([&] { return seen.eofCount() == 1; }));
    // The text that is not a status is dropped without ending the stream, so "b" still arrives
    // after it.
    EXPECT_EQ(seen.lines, (std::vector<PTYStatusLine>{{"a", "running"}, {"b", "done"}}));
    EXPECT_EQ(server.requests(),
              std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"method":"subscribeStatus","params":{"dir":"/status"}})"});

    UnixSocketTestServer refusing(dir / "r.sock", UnixSocketTestServer::replying(
        R"({"jsonrpc":"2.0","id":1,"result":{"ok":false}})" "\n" R"({"paneID":"a","status":"done"})" "\n"));
    Seen refused;
    ASSERT_NE(DaemonPTYClient((dir / "r.sock").string()).subscribeStatus("/s", refused.onLine(), refused.onEOF()), nullptr);
    ASSERT_TRUE(testing::waitUntil([&] { return refused.eofCount() == 1; }));
    // The status line sent after the refusal must not be delivered.
    EXPECT_TRUE(refused.lines.empty());
}

// A consumer without room pauses its stream: nothing more is read until its resume(), then the
// rest arrives whole, in order, and the end comes once. A paused stream still closes.
TEST(DaemonPTYClient, APausedStreamReadsNothingUntilResumedAndLosesNothing) {
    auto dir = testing::makeTempDir("p");
    std::string output;
    // At least 4 MiB, so that it can't all arrive in one delivery before the pause takes hold. The
    // counted lines make a lost, repeated or moved piece change the text.
    for (int i = 0; output.size() < (4 << 20); ++i) output += std::to_string(i) + "\n";
    UnixSocketTestServer server(dir / "d.sock", [&](int fd, const std::string&) {
        UnixSocketTestServer::send(fd, okLine() + output + "end\n");
    });
    std::mutex m;
    std::string seen;
    int eofs = 0;
    // Atomic because the test thread changes it while the reader thread reads it as the handler's
    // answer.
    std::atomic<bool> room{false};
    auto stream = DaemonPTYClient((dir / "d.sock").string())
                      .attach(
                          "p", false,
                          [&](std::string_view b) {
                              std::lock_guard g(m);
                              seen.append(b);
                              return room.load();
                          },
                          [&] {
                              std::lock_guard g(m);
                              ++eofs;
                          });
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(testing::waitUntil([&] {
        std::lock_guard g(m);
        return !seen.empty();
    }));
    // A check that nothing more comes, not a wait for something: a slow machine only reads less.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    size_t paused;
    {
        std::lock_guard g(m);
        paused = seen.size();
        EXPECT_LT(paused, output.size());
        EXPECT_EQ(eofs, 0);
    }
    // Still paused: a second look finds nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard g(m);
        EXPECT_EQ(seen.size(), paused);
    }
    // Must come before resume(): if the handler still returned false, the next delivery would
    // pause the stream again.
    room = true;
    stream->resume();
    ASSERT_TRUE(testing::waitUntil([&] {
        std::lock_guard g(m);
        return eofs == 1;
    }));
    {
        std::lock_guard g(m);
        EXPECT_EQ(seen, output + "end\n");
    }

    // Closing a paused stream ends it before close() returns.
    room = false;
    {
        std::lock_guard g(m);
        // The first stream has already ended, so these can be reused and will count only what the
        // second one does.
        seen.clear();
        eofs = 0;
    }
    auto again = DaemonPTYClient((dir / "d.sock").string()).attach("p", false, [&](std::string_view b) {
        std::lock_guard g(m);
        seen.append(b);
        return false;
    }, [&] {
        std::lock_guard g(m);
        ++eofs;
    });
    ASSERT_NE(again, nullptr);
    // Once data has arrived, the handler has refused more, and nobody resumes this stream. The
    // close below therefore meets a paused reader.
    ASSERT_TRUE(testing::waitUntil([&] {
        std::lock_guard g(m);
        return !seen.empty();
    }));
    again->close();
    // Locked only after close() has returned. The end callback takes the same mutex, so holding it
    // during close() would leave both waiting for each other.
    std::lock_guard g(m);
    EXPECT_EQ(eofs, 1);
}

TEST(DaemonPTYClient, ClosingEndsTheReaderBeforeItReturnsAndTwiceIsHarmless) {
    auto dir = testing::makeTempDir("c");
    // The handler needs the server it belongs to, which does not exist yet when the handler is
    // written. The pointer is set before the first client connects, so the handler never sees it
    // null.
    UnixSocketTestServer* self = nullptr;
    UnixSocketTestServer server(dir / "d.sock", [&](int fd, const std::string&) {
        UnixSocketTestServer::send(fd, okLine());
        // Keeps the connection open from the server's side, so the end can only come from the
        // client's close().
        self->waitForClose(fd);
    });
    self = &server;
    Seen seen;
    auto stream = DaemonPTYClient((dir / "d.sock").string()).attach("p", false, seen.onData(), seen.onEOF());
    ASSERT_NE(stream, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An idle stream is not an ended one: the answer has come, but no end may be reported yet.
    EXPECT_EQ(seen.eofCount(), 0);
    stream->close();
    // The stream owns its reader: once close() returns, the reader has ended.
    EXPECT_EQ(seen.eofCount(), 1);
    stream->close();
    EXPECT_TRUE(stream->isClosed());
    // Gives a wrong second end callback time to show itself before the count is checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen.eofCount(), 1);
}

TEST(DaemonPTYClient, ControlCallsReportTheDaemonsErrors) {
    auto dir = testing::makeTempDir("e");
    UnixSocketTestServer server(dir / "d.sock", UnixSocketTestServer::replying(
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32010,"message":"pane still running: p"}})" "\n"));
    DaemonPTYClient client((dir / "d.sock").string());
    EXPECT_EQ(client.control().timeout, 30);
    auto spawned = client.call<PTYSpawnResult>(PTYDaemonMethod::spawn, PTYSpawnParams{"p", "/bin/sh", {}, {}, 24, 80});
    ASSERT_FALSE(spawned);
    // The daemon's code and message come through unchanged, so a caller can tell its refusals
    // apart.
    EXPECT_EQ(spawned.error(), AutomationClient::ClientError::rpc(-32010, "pane still running: p"));
    // With no socket there is no answer to report, so the error has its own kind.
    EXPECT_EQ(DaemonPTYClient((dir / "none.sock").string()).hello().error().kind,
              AutomationClient::ClientError::Kind::socketUnavailable);
}

}  // namespace
}  // namespace kestrune
