// Clients that read slowly or not at all only hold up themselves: other clients' requests are
// answered at once and fast readers get every byte in order.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <nlohmann/json.hpp>

#include "DaemonClient.h"
#include "TestSupport.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string expectedSeq(int last) {
    std::string text;
    for (int i = 1; i <= last; ++i) text += std::to_string(i) + "\r\n";
    return text;
}

// Everything the stream carries until its end (or until it holds `lines` line feeds).
std::string readToEnd(Connection& c, size_t lines, std::chrono::seconds limit) {
    std::string seen;
    char buffer[65536];
    size_t feeds = 0;
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && feeds < lines) {
        pollfd p{c.fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::read(c.fd(), buffer, sizeof(buffer));
        if (n <= 0) break;
        seen.append(buffer, size_t(n));
        feeds += size_t(std::count(buffer, buffer + n, '\n'));
    }
    return seen;
}
std::string readToEnd(Connection& c, std::chrono::seconds limit) { return readToEnd(c, SIZE_MAX, limit); }

TEST(DaemonOutput, StalledAndSlowClientsDelayNoOneElse) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    for (const char* pane : {"stall", "slow"})
        ASSERT_EQ(control.call("spawn", spawnParams(pane, "/usr/bin/yes", {std::string(pane) + "-line"}))["result"]["ok"], true);
    constexpr int lines = 150'000;  // more than the ring holds: it is cut while the readers read
    for (const char* pane : {"seq1", "seq2"})
        ASSERT_EQ(control.call("spawn", spawnParams(pane, "/bin/sh", {"-c", "sleep 0.3; seq 1 " + std::to_string(lines)}))["result"]["ok"], true);

    // Attached, then never read again.
    Connection stalled(daemon.socket());
    ASSERT_EQ(stalled.call("attach", {{"paneID", "stall"}, {"replay", false}})["result"]["ok"], true);
    auto stalledSince = Clock::now();

    std::atomic<bool> stop{false};
    std::atomic<size_t> slowBytes{0};
    std::thread slowReader([&] {
        Connection slow(daemon.socket());
        slow.call("attach", {{"paneID", "slow"}, {"replay", false}});
        char buffer[4096];
        while (!stop) {
            // About 64 KiB a second.
            for (int i = 0; i < 4 && !stop; ++i) {
                ssize_t n = ::read(slow.fd(), buffer, sizeof(buffer));
                if (n <= 0) return;
                slowBytes += size_t(n);
            }
            std::this_thread::sleep_for(250ms);
        }
    });

    std::string fast[2];
    std::thread fastReaders[2];
    for (int i = 0; i < 2; ++i)
        fastReaders[i] = std::thread([&, i] {
            Connection c(daemon.socket());
            c.send(encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "attach"},
                                   {"params", {{"paneID", "seq" + std::to_string(i + 1)}, {"replay", true}}}}) +
                   "\n");
            fast[i] = readToEnd(c, 30s);
        });

    std::vector<double> helloMillis;
    auto until = Clock::now() + 4s;
    while (Clock::now() < until) {
        auto t = Clock::now();
        Connection probe(daemon.socket());
        bool answered = probe.call("hello").contains("result");
        helloMillis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        EXPECT_TRUE(answered);
        std::this_thread::sleep_for(20ms);
    }
    // Taken while the slow client still reads: once it hangs up, its next write fails and is
    // logged the same way.
    std::string log = daemon.log();
    stop = true;
    slowReader.join();
    for (auto& t : fastReaders) t.join();

    // Behind a stalled client a hello used to wait out its two-second send time-out; the bound
    // leaves room for a busy machine.
    std::sort(helloMillis.begin(), helloMillis.end());
    EXPECT_LT(helloMillis.back(), 1000.0) << "median " << helloMillis[helloMillis.size() / 2] << " ms";

    // The stalled client was dropped after its writes had been blocked for two seconds; the slow
    // one, always taking a little, was not.
    EXPECT_NE(log.find("pane stall attach displaced mid-write (client stalled or gone)"), std::string::npos) << log;
    EXPECT_EQ(log.find("pane slow attach displaced"), std::string::npos) << log;
    EXPECT_GT(slowBytes.load(), size_t(100'000));
    EXPECT_TRUE(stalled.readsEOF(2s));
    EXPECT_GE(Clock::now() - stalledSince, 2s);

    // Fast readers got the response line, then every line in order.
    for (int i = 0; i < 2; ++i) {
        size_t lf = fast[i].find('\n');
        ASSERT_NE(lf, std::string::npos) << i;
        auto ack = parseJSON(fast[i].substr(0, lf));
        ASSERT_TRUE(ack && (*ack)["result"]["ok"] == true) << fast[i].substr(0, lf);
        EXPECT_TRUE(fast[i].substr(lf + 1) == expectedSeq(lines)) << "pane seq" << i + 1 << ": " << fast[i].size() - lf - 1
                                                                  << " bytes";
    }
}

TEST(DaemonOutput, ReplaysAFullRingThenStreamsWithoutGapOrRepeat) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    // 200000 numbered lines, the first 100000 before anyone attaches; the rest once asked.
    std::string script = "stty -echo; seq 1 100000; read go; seq 100001 200000; read done";
    control.call("spawn", spawnParams("r", "/bin/sh", {"-c", script}));
    ASSERT_TRUE(waitUntil([&] {
        Connection probe(daemon.socket());
        Json ack = probe.call("attach", {{"paneID", "r"}, {"replay", true}});
        return probe.readUntil("100000\r\n", 200ms).find("100000\r\n") != std::string::npos;
    }));
    Connection reader(daemon.socket());
    Json ack = reader.call("attach", {{"paneID", "r"}, {"replay", true}});
    int64_t replayBytes = ack["result"]["replayBytes"].get<int64_t>();
    std::string all = expectedSeq(100000);
    // The ring was cut once it passed 1 MiB: the replay is the tail of what was printed.
    ASSERT_GT(replayBytes, 0);
    ASSERT_LE(replayBytes, 1'048'576);
    control.call("write", {{"paneID", "r"}, {"base64", "Cg=="}});
    std::string wanted = all.substr(all.size() - size_t(replayBytes));
    std::string rest = expectedSeq(200000).substr(all.size());
    std::string got = reader.readUntil("200000\r\n", 20s);
    EXPECT_TRUE(got == wanted + rest) << got.size() << " bytes, expected " << wanted.size() + rest.size();
    control.call("write", {{"paneID", "r"}, {"base64", "Cg=="}});
}

// More panes than the daemon has loops, all streaming at once: each client gets its own pane's
// output whole and in order, and a hello meanwhile is answered at once.
TEST(DaemonOutput, ManyPanesStreamWholeToTheirOwnClients) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    constexpr int panes = 24, lines = 40'000;
    for (int i = 0; i < panes; ++i)
        ASSERT_EQ(control.call("spawn", spawnParams("m" + std::to_string(i), "/bin/sh",
                                                    {"-c", "sleep 0.3; seq " + std::to_string(i) + " " + std::to_string(i + lines)}))["result"]["ok"],
                  true);
    std::vector<std::string> seen(panes);
    std::vector<std::thread> readers;
    for (int i = 0; i < panes; ++i)
        readers.emplace_back([&, i] {
            Connection c(daemon.socket());
            c.send(encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "attach"},
                                   {"params", {{"paneID", "m" + std::to_string(i)}, {"replay", true}}}}) +
                   "\n");
            seen[i] = readToEnd(c, 30s);
        });
    std::this_thread::sleep_for(400ms);
    auto t = Clock::now();
    EXPECT_TRUE(Connection(daemon.socket()).call("hello").contains("result"));
    EXPECT_LT(Clock::now() - t, 1s);
    for (auto& r : readers) r.join();
    for (int i = 0; i < panes; ++i) {
        std::string wanted;
        for (int n = i; n <= i + lines; ++n) wanted += std::to_string(n) + "\r\n";
        size_t lf = seen[i].find('\n');
        ASSERT_NE(lf, std::string::npos) << i;
        EXPECT_EQ(parseJSON(seen[i].substr(0, lf)).value_or(Json())["id"], i);
        EXPECT_TRUE(seen[i].substr(lf + 1) == wanted) << "pane m" << i << ": " << seen[i].size() - lf - 1 << " bytes";
    }
}

// Output held back as part of a stream goes out once the stream pauses, also when its last read
// filled the terminal's buffer exactly and no shorter read ends it.
TEST(DaemonOutput, BurstsOfAnySizeArriveWholeAndSoon) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    for (size_t size : {size_t(1), size_t(4'095), size_t(4'096), size_t(8'190), size_t(40'950), size_t(70'001)}) {
        std::string pane = "b" + std::to_string(size);
        std::string script = "stty -echo; read go; head -c " + std::to_string(size) + " /dev/zero | tr '\\0' x; sleep 30";
        ASSERT_EQ(control.call("spawn", spawnParams(pane, "/bin/sh", {"-c", script}))["result"]["ok"], true);
        Connection reader(daemon.socket());
        ASSERT_EQ(reader.call("attach", {{"paneID", pane}, {"replay", true}})["result"]["ok"], true);
        std::this_thread::sleep_for(200ms);  // the shell is waiting for its line
        control.call("write", {{"paneID", pane}, {"base64", "Cg=="}});
        auto start = Clock::now();
        std::string seen;
        char buffer[65536];
        while (seen.size() < size && Clock::now() - start < 3s) {
            pollfd p{reader.fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t n = ::read(reader.fd(), buffer, sizeof(buffer));
            if (n <= 0) break;
            seen.append(buffer, size_t(n));
        }
        auto took = Clock::now() - start;
        EXPECT_EQ(seen, std::string(size, 'x')) << size << " bytes printed, " << seen.size() << " seen";
        // Held output waits milliseconds; the bound leaves room for a busy machine.
        EXPECT_LT(took, 1s) << size;
        control.call("close", {{"paneID", pane}});
    }
}

// A client that sends requests without reading the answers holds up only its own connection;
// once it reads, every answer is there in order. An attach behind other requests on the same
// connection gets its answer after theirs.
TEST(DaemonControl, UnreadAnswersHoldUpOnlyTheirConnectionAndStayInOrder) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection flood(daemon.socket());
    constexpr int requests = 30'000;  // some MiB of answers, far more than the socket holds
    std::string batch;
    for (int i = 1; i <= requests; ++i) batch += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"method\":\"hello\"}\n";
    std::thread writer([&] { flood.send(batch); });
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 5; ++i) {
        auto t = Clock::now();
        EXPECT_TRUE(Connection(daemon.socket()).call("hello").contains("result"));
        EXPECT_LT(Clock::now() - t, 1s);
    }
    std::string answers = readToEnd(flood, requests, 20s);
    writer.join();
    int expected = 1;
    for (size_t at = 0, lf; (lf = answers.find('\n', at)) != std::string::npos; at = lf + 1, ++expected) {
        auto answer = parseJSON(std::string_view(answers).substr(at, lf - at));
        ASSERT_TRUE(answer && (*answer)["id"] == expected && answer->contains("result")) << answers.substr(at, lf - at);
    }
    EXPECT_EQ(expected, requests + 1);

    Connection control(daemon.socket());
    control.call("spawn", spawnParams("a", "/bin/sh", {"-c", "echo attached-here; sleep 30"}));
    Connection both(daemon.socket());
    both.send("{\"id\":7,\"method\":\"hello\"}\n{\"id\":8,\"method\":\"attach\",\"params\":{\"paneID\":\"a\",\"replay\":true}}\n");
    EXPECT_EQ(parseJSON(both.line().value_or("")).value_or(Json())["id"], 7);
    Json ack = parseJSON(both.line().value_or("")).value_or(Json());
    EXPECT_EQ(ack["id"], 8);
    EXPECT_EQ(ack["result"]["ok"], true) << ack;
    EXPECT_NE(both.readUntil("attached-here").find("attached-here"), std::string::npos);
    control.call("close", {{"paneID", "a"}});
}

}  // namespace
}  // namespace kestrune::testing
