// The real daemon binary over real sockets and pseudo-terminals.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <nlohmann/json.hpp>

#include "Daemon.h"
#include "DaemonClient.h"
#include "DaemonWire/PTYDaemonWire.h"
#include "DaemonWire/DaemonControlConnection.h"
#include "ReplayRing.h"
#include "Support/Base64.h"
#include "TestSupport.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

Json writeParams(const std::string& paneID, const std::string& text) {
    return {{"paneID", paneID}, {"base64", base64::encode(text)}};
}

std::optional<Json> paneInfo(Connection& control, const std::string& paneID) {
    Json hello = control.call("hello");
    for (const auto& p : hello["result"]["panes"])
        if (p["paneID"] == paneID) return p;
    return std::nullopt;
}

// Waits until the pane has ended; its hello entry.
Json endedPane(Connection& control, const std::string& paneID) {
    Json info;
    waitUntil([&] {
        auto p = paneInfo(control, paneID);
        if (p && (*p)["running"] == false) info = *p;
        return p && (*p)["running"] == false;
    });
    return info;
}

TEST(Daemon, ShellSurvivesItsClientReplaysOnReattachAndReportsItsExit) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    Json spawned = control.call("spawn", spawnParams("p1", "/bin/zsh", {}));
    ASSERT_EQ(spawned["result"]["ok"], true) << spawned;

    {
        Connection first(daemon.socket());
        Json ack = first.call("attach", {{"paneID", "p1"}, {"replay", false}});
        ASSERT_EQ(ack["result"]["replayBytes"], 0) << ack;
        control.call("write", writeParams("p1", "echo first-$((6*7))\n"));
        EXPECT_NE(first.readUntil("first-42").find("first-42"), std::string::npos);
    }
    control.call("write", writeParams("p1", "echo detached-$((7*7))\n"));
    ASSERT_TRUE(waitUntil([&] {
        Connection probe(daemon.socket());
        Json ack = probe.call("attach", {{"paneID", "p1"}, {"replay", true}});
        return probe.readUntil("detached-49", 300ms).find("detached-49") != std::string::npos;
    }));

    Connection second(daemon.socket());
    Json ack = second.call("attach", {{"paneID", "p1"}, {"replay", true}});
    EXPECT_GT(ack["result"]["replayBytes"].get<int64_t>(), 0);
    EXPECT_NE(second.readUntil("detached-49").find("detached-49"), std::string::npos);
    control.call("write", writeParams("p1", "exit 3\n"));
    EXPECT_TRUE(second.readsEOF());
    Json info = endedPane(control, "p1");
    EXPECT_EQ(info["exitCode"], 3) << info;
}

// A replay tells the sizes its output was written for, each where it began: the first before
// everything, a resize where it happened. A live client hears them too.
TEST(Daemon, AReplayMarksTheSizesItsOutputWasWrittenFor) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    ASSERT_EQ(control.call("spawn", spawnParams("sized", "/bin/sh", {"-c", "echo before; read a; echo after; read b"}))["result"]["ok"], true);
    // With its replay: the shell may print "before" before this client attaches.
    Connection live(daemon.socket());
    live.call("attach", {{"paneID", "sized"}, {"replay", true}});
    ASSERT_NE(live.readUntil("before").find("before"), std::string::npos);
    control.call("resize", {{"paneID", "sized"}, {"cols", 100}, {"rows", 30}});
    control.call("write", writeParams("sized", "\n"));
    const std::string heard = live.readUntil("after");
    EXPECT_NE(heard.find(ptySizeMark(30, 100)), std::string::npos) << heard;

    Connection replayed(daemon.socket());
    Json ack = replayed.call("attach", {{"paneID", "sized"}, {"replay", true}});
    const std::string got = replayed.readUntil("after");
    EXPECT_EQ(got.rfind(ptySizeMark(24, 80), 0), 0u) << got;
    const size_t before = got.find("before"), resized = got.find(ptySizeMark(30, 100)), after = got.find("after");
    EXPECT_LT(before, resized) << got;
    EXPECT_LT(resized, after) << got;
    EXPECT_GE(ack["result"]["replayBytes"].get<int64_t>(), int64_t(after));
    control.call("write", writeParams("sized", "\n"));
}

// The hello result is kept between changes of the pane table; every change shows in the next one.
TEST(Daemon, HelloFollowsEveryChangeOfThePaneTable) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    auto hello = [&](int64_t id) {
        control.send("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"hello\"}\n");
        std::string line = control.line().value_or("");
        auto answer = decodeJSON<RPCResponse<PTYHelloResult>>(std::string_view(line));
        std::map<std::string, PTYPaneInfo> panes;
        EXPECT_TRUE(answer && answer->result) << line;
        if (!answer || !answer->result) return panes;
        EXPECT_EQ(answer->id, id);
        for (const auto& p : answer->result->panes) panes[p.paneID] = p;
        return panes;
    };
    EXPECT_TRUE(hello(1).empty());
    ASSERT_EQ(control.call("spawn", spawnParams("cat", "/bin/cat", {}))["result"]["ok"], true);
    ASSERT_EQ(control.call("spawn", spawnParams("ends", "/bin/sh", {"-c", "read x; exit 4"}))["result"]["ok"], true);
    auto panes = hello(2);
    ASSERT_EQ(panes.size(), 2u);
    EXPECT_TRUE(panes["cat"].running);
    EXPECT_EQ(panes["cat"].rows, 24);

    control.call("resize", {{"paneID", "cat"}, {"cols", 132}, {"rows", 50}});
    panes = hello(3);
    EXPECT_EQ(panes["cat"].rows, 50);
    EXPECT_EQ(panes["cat"].cols, 132);

    control.call("write", writeParams("ends", "\n"));
    EXPECT_TRUE(waitUntil([&] { return !hello(4)["ends"].running; }));
    EXPECT_EQ(hello(5)["ends"].exitCode, 4);

    control.call("close", {{"paneID", "ends"}});
    panes = hello(6);
    EXPECT_EQ(panes.count("ends"), 0u);
    ASSERT_EQ(control.call("spawn", spawnParams("ends", "/bin/cat", {}))["result"]["ok"], true);
    panes = hello(7);
    EXPECT_TRUE(panes["ends"].running);
    EXPECT_FALSE(panes["ends"].exitCode);
    EXPECT_EQ(panes.size(), 2u);
}

TEST(Daemon, ReportsHowTheProcessEnded) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    struct Case {
        std::string id, executable;
        std::vector<std::string> args;
        int exitCode;
    };
    for (const Case& c : std::vector<Case>{{"status", "/bin/sh", {"-c", "exit 3"}, 3},
                                           {"sigkill", "/bin/sh", {"-c", "kill -9 $$"}, 137},
                                           {"missing", "/nonexistent/program", {}, 127}}) {
        control.call("spawn", spawnParams(c.id, c.executable, c.args));
        Json info = endedPane(control, c.id);
        EXPECT_EQ(info["exitCode"], c.exitCode) << c.id << " " << info;
    }
    // An ended pane takes no signals and drops input without an error.
    EXPECT_EQ(control.call("kill", {{"paneID", "status"}, {"signal", "kill"}})["result"]["ok"], true);
    EXPECT_EQ(control.call("write", writeParams("status", "x"))["result"]["ok"], true);
    // The same id may be spawned again once its process has ended.
    EXPECT_EQ(control.call("spawn", spawnParams("status", "/bin/sh", {"-c", "exit 0"}))["result"]["ok"], true);
}

TEST(Daemon, LastOutputBeforeExitReachesTheClientAndTheRing) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    control.call("spawn", spawnParams("w", "/bin/sh", {"-c", "sleep 0.3; printf last-words-%s 42"}));
    Connection attached(daemon.socket());
    attached.call("attach", {{"paneID", "w"}, {"replay", true}});
    EXPECT_NE(attached.readUntil("last-words-42").find("last-words-42"), std::string::npos);
    EXPECT_TRUE(attached.readsEOF());
    endedPane(control, "w");
    Connection later(daemon.socket());
    later.call("attach", {{"paneID", "w"}, {"replay", true}});
    EXPECT_NE(later.readUntil("last-words-42").find("last-words-42"), std::string::npos);
    EXPECT_TRUE(later.readsEOF());
}

// A client that sees its pane's stream end asks the daemon at once how it ended, and may start
// it again: the daemon already has it as ended then, with its exit code, and a new start is a
// new process (not the ended one, taken for running and attached again).
TEST(Daemon, APaneWhoseStreamEndedIsEndedForTheNextRequest) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    // Several panes end at once on the daemon's loops, as a window's panes do.
    constexpr int panes = 4, rounds = 60;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<Connection>> streams;
        for (int i = 0; i < panes; ++i) {
            const std::string id = "p" + std::to_string(i);
            ASSERT_EQ(control.call("spawn", spawnParams(id, "/bin/sh", {"-c", "read line; printf bye; exit 5"}))["result"]["ok"], true)
                << "round " << round << ", " << id;
            streams.push_back(std::make_unique<Connection>(daemon.socket()));
            streams.back()->call("attach", {{"paneID", id}, {"replay", true}});
        }
        for (int i = 0; i < panes; ++i) control.call("write", writeParams("p" + std::to_string(i), "\n"));
        for (int i = 0; i < panes; ++i) {
            const std::string id = "p" + std::to_string(i);
            ASSERT_TRUE(streams[size_t(i)]->readsEOF()) << "round " << round << ", " << id;
            auto info = paneInfo(control, id);
            ASSERT_TRUE(info) << id;
            ASSERT_EQ((*info)["running"], false) << "round " << round << ", " << *info;
            EXPECT_EQ((*info)["exitCode"], 5) << *info;
        }
    }
}

TEST(Daemon, AnswersMalformedAndInvalidRequestsAndKeepsTheConnection) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection c(daemon.socket());
    auto answer = [&](const std::string& raw) {
        c.send(raw);
        auto line = c.line();
        return line ? *parseJSON(*line) : Json();
    };
    Json parseError = {{"jsonrpc", "2.0"}, {"id", 0}, {"error", {{"code", -32700}, {"message", "parse error"}}}};
    EXPECT_EQ(answer("{}\n"), parseError);
    // No id to read: null, as JSON-RPC answers.
    Json unread = parseError;
    unread["id"] = nullptr;
    EXPECT_EQ(answer("not json\n"), unread);
    EXPECT_EQ(answer("   \n"), unread);
    EXPECT_EQ(answer("{\"method\":\"hello\"}\n")["id"], 0);
    // A header that does not decode answers with its id when that reads.
    for (const char* raw : {"{\"id\":4,\"method\":5}\n", "{\"id\":4}\n"}) {
        Json reply = answer(raw);
        EXPECT_EQ(reply["id"], 4) << raw;
        EXPECT_EQ(reply["error"]["code"], -32700) << raw;
    }
    // A number past a double's range is bad input like any other, and the daemon goes on.
    // Its id still reads from the line.
    Json pastRange = parseError;
    pastRange["id"] = 1;
    EXPECT_EQ(answer("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"hello\",\"params\":{\"x\":1e400}}\n"), pastRange);
    // A request whose id is not an integer is an invalid request, not unreadable.
    Json invalidRequest = {{"jsonrpc", "2.0"}, {"id", 0}, {"error", {{"code", -32600}, {"message", "invalid request"}}}};
    for (const char* raw : {"{\"id\":\"1\",\"method\":\"hello\"}\n", "{\"id\":1.5,\"method\":\"hello\"}\n",
                            "{\"id\":true,\"method\":\"spawn\",\"params\":{}}\n"})
        EXPECT_EQ(answer(raw), invalidRequest) << raw;
    EXPECT_EQ(answer("{\"id\":5,\"method\":\"Hello\"}\n")["error"]["message"], "unknown method: Hello");
    Json noRows = spawnParams("p", "/bin/sh", {});
    noRows.erase("initialRows");
    EXPECT_EQ(c.call("spawn", noRows)["error"]["message"], "invalid spawn params");

    // Two requests in one write, and one split over two writes, are answered in order.
    c.send("{\"id\":1,\"method\":\"hello\"}\n{\"id\":2,\"method\":\"nope\"}\n{\"id\":3,\"met");
    EXPECT_EQ(parseJSON(*c.line())->at("id"), 1);
    EXPECT_EQ(parseJSON(*c.line())->at("id"), 2);
    c.send("hod\":\"hello\"}\n");
    EXPECT_EQ(parseJSON(*c.line())->at("id"), 3);

    EXPECT_EQ(c.call("write", {{"paneID", "absent"}, {"base64", "%%%"}})["error"]["code"], -32004);
    ASSERT_EQ(c.call("spawn", spawnParams("p", "/bin/sh", {"-c", "sleep 30"}))["result"]["ok"], true);
    Json badBase64 = c.call("write", {{"paneID", "p"}, {"base64", "not base64!"}});
    EXPECT_EQ(badBase64["error"], Json({{"code", -32602}, {"message", "invalid base64"}}));
    Json again = c.call("spawn", spawnParams("p", "/bin/sh", {"-c", "sleep 30"}));
    EXPECT_EQ(again["error"], Json({{"code", -32010}, {"message", "alreadyRunning: p"}}));
    // Only "term" and "kill" name signals; anything else is refused and nothing is sent.
    Json unknownSignal = c.call("kill", {{"paneID", "p"}, {"signal", "hup"}});
    EXPECT_EQ(unknownSignal["error"], Json({{"code", -32602}, {"message", "unknown signal: hup"}}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(paneInfo(c, "p").value_or(Json())["running"], true);
    EXPECT_EQ(c.call("close", {{"paneID", "p"}})["result"]["ok"], true);
    EXPECT_EQ(c.call("close", {{"paneID", "p"}})["error"]["code"], -32004);
    EXPECT_TRUE(c.call("hello").contains("result"));
}

// Requests no reader may take: nested past the depth limit (which once overflowed the daemon's
// stack and ended every pane), or with more members in one object than the limit.
TEST(Daemon, RefusesTooDeepOrTooWideRequestsAndEveryPaneLivesOn) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection c(daemon.socket());
    ASSERT_EQ(c.call("spawn", spawnParams("p", "/bin/sleep", {"60"}))["result"]["ok"], true);
    auto wide = [](size_t keys) {
        std::string params = "{";
        for (size_t i = 0; i < keys; ++i) params += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
        return R"({"jsonrpc":"2.0","id":3,"method":"hello","params":)" + params + "}}\n";
    };
    // Each answered with its own id, read from the line.
    Json parseError = {{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32700}, {"message", "parse error"}}}};
    const std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"a":)" + std::string(60'000, '[') +
                             std::string(60'000, ']') + ",\"b\":1}}\n";
    // The wide one is longer than any request but a write may be, and refused for that first.
    Json tooLong = {{"jsonrpc", "2.0"}, {"id", 3}, {"error", {{"code", -32600}, {"message", "request line too long"}}}};
    for (const auto& [line, expected] : {std::pair{deep, parseError}, std::pair{wide(100'000), tooLong}}) {
        ASSERT_TRUE(c.send(line));
        auto answer = c.line();
        ASSERT_TRUE(answer) << "no answer; the daemon " << (daemon.waitExit(0ms) ? "ended" : "lives") << "\n" << daemon.log();
        EXPECT_EQ(*parseJSON(*answer), expected);
    }
    // Below the limit a wide request is read as any other.
    ASSERT_TRUE(c.send(wide(60'000)));
    EXPECT_EQ(parseJSON(c.line().value_or(""))->at("id"), 3);
    EXPECT_EQ(paneInfo(c, "p").value_or(Json())["running"], true);
}

// An id past 64 bits is refused, never rounded into another request's id.
TEST(Daemon, AnIDPast64BitsIsRefusedNotRounded) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection c(daemon.socket());
    for (std::string id : {"-9223372036854775809", "123456789012345678901234567890", "9223372036854775808"}) {
        c.send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"hello"})" + "\n");
        EXPECT_EQ(c.line(), R"({"jsonrpc":"2.0","id":0,"error":{"code":-32600,"message":"invalid request"}})") << id;
    }
    c.send(R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"hello"})" "\n");
    EXPECT_EQ(parseJSON(c.line().value_or(""))->at("id"), INT64_MIN);
}

// A line that passes the cap gets the same answer as on the application's socket, then the end:
// with its id when its start holds one, null otherwise.
TEST(Daemon, AnswersALineThatPassesTheCapBeforeClosing) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    for (auto [start, id] : {std::pair<std::string, std::string>{"", "null"},
                             {R"({"jsonrpc":"2.0","id":9,"method":"hello","params":{"a":")", "9"}}) {
        Connection c(daemon.socket());
        std::atomic<bool> refusedEarly{false};
        std::thread writer([&, start = start] {
            std::string piece(1 << 20, 'x');
            if (!c.send(start)) return;
            for (int i = 0; i < 64; ++i)
                if (!c.send(piece)) {
                    refusedEarly = true;
                    return;
                }
        });
        auto answer = c.line();
        ASSERT_TRUE(answer) << daemon.log();
        EXPECT_EQ(*answer, R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32600,"message":"request line too long"}})");
        EXPECT_TRUE(c.readsEOF());
        writer.join();
        EXPECT_TRUE(refusedEarly);
    }
    EXPECT_TRUE(Connection(daemon.socket()).call("hello").contains("result"));
}

size_t residentKiB(int pid) {
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6));
}

// Only a write carries a long line. Any other request past the control cap, and a request of
// millions of tiny values, are refused once read, without building them (which took the daemon
// seconds and half a gigabyte), and the memory goes back; the connection serves on.
TEST(Daemon, RefusesLongControlLinesAndFloodsOfValuesAndGivesTheMemoryBack) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection c(daemon.socket());
    ASSERT_EQ(c.call("spawn", spawnParams("p", "/bin/cat", {}))["result"]["ok"], true);
    Connection stream(daemon.socket());
    stream.call("attach", {{"paneID", "p"}, {"replay", false}});
    auto tinyValues = [](const std::string& method, size_t bytes) {
        std::string line = R"({"jsonrpc":"2.0","id":7,"method":")" + method + R"(","params":{"paneID":"p","base64":"","x":[0)";
        line.reserve(bytes + 8);
        while (line.size() < bytes) line += ",0";
        return line + "]}}\n";
    };
    const std::string tooLong = R"({"jsonrpc":"2.0","id":8,"method":"resize","params":{"paneID":"p","cols":80,"rows":24,"x":")" +
                                std::string(Daemon::maxControlLineBytes, 'x') + "\"}}\n";
    struct Case {
        std::string line;
        int code;
    } cases[] = {{tooLong, -32600}, {tinyValues("hello", 900 << 10), -32700}, {tinyValues("write", (16 << 20) - 4096), -32700}};
    for (const auto& [line, code] : cases) {
        ASSERT_TRUE(c.send(line));
        auto answer = c.line();
        ASSERT_TRUE(answer) << daemon.log();
        EXPECT_EQ(parseJSON(*answer)->at("error").at("code"), code) << *answer;
    }
    // A long write is taken as before; the connection and the pane serve on.
    std::string paste(3 << 20, 'a');
    paste += "\npaste-end\n";
    EXPECT_EQ(c.call("write", writeParams("p", paste))["result"]["ok"], true);
    EXPECT_NE(stream.readUntil("paste-end\r\n", 60s).find("paste-end\r\n"), std::string::npos);
    EXPECT_LT(residentKiB(daemon.pid()), 64u * 1024) << "the daemon kept what the requests took";
}

// A long write is parsed and decoded off the strand. The requests its client sent after it are
// answered after it, in order; what it types comes before what they type, and a bad one is
// refused with its id.
TEST(Daemon, RequestsBehindALongWriteKeepTheirOrder) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection c(daemon.socket());
    // No line editing and no echo: a canonical terminal drops what a full line has no room for
    // (parts of the lines after the long one) and echoes the rest, so only cat's copy, in the
    // order it was typed, reaches the stream.
    ASSERT_EQ(c.call("spawn", spawnParams("p", "/bin/sh", {"-c", "stty -icanon -echo; echo ready; exec cat"}))["result"]["ok"],
              true);
    Connection stream(daemon.socket());
    stream.call("attach", {{"paneID", "p"}, {"replay", true}});
    ASSERT_NE(stream.readUntil("ready\r\n", 60s).find("ready\r\n"), std::string::npos);
    auto request = [](int id, const std::string& method, const Json& params) {
        return encodeJSON(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}) + "\n";
    };
    std::string paste(4 << 20, 'b');
    paste += "\nfirst-end\n";
    const std::string badBase64 = "!" + std::string(2 << 20, 'A');
    ASSERT_TRUE(c.send(request(11, "write", writeParams("p", paste)) + request(12, "write", writeParams("p", "second-end\n")) +
                       request(13, "write", {{"paneID", "p"}, {"base64", badBase64}}) + request(14, "hello", Json::object())));
    for (int id : {11, 12, 13, 14}) {
        auto answer = c.line();
        ASSERT_TRUE(answer) << daemon.log();
        auto parsed = parseJSON(*answer);
        ASSERT_TRUE(parsed) << *answer;
        EXPECT_EQ(parsed->at("id"), id) << *answer;
        if (id == 13) EXPECT_EQ(parsed->at("error").at("message"), "invalid base64") << *answer;
        else EXPECT_TRUE(parsed->contains("result")) << *answer;
    }
    std::string typed = stream.readUntil("second-end\r\n", 60s);
    ASSERT_NE(typed.find("second-end\r\n"), std::string::npos);
    EXPECT_NE(typed.find("first-end\r\n"), std::string::npos);
    EXPECT_LT(typed.find("first-end\r\n"), typed.find("second-end\r\n"));
}

// A write the daemon had not read when its caller gave up (the daemon stopped, the call timed
// out) is not typed once the daemon goes on; a write it read is waited for, however late.
TEST(DaemonControlConnection, AWriteGivenUpOnIsNeverTypedLater) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection setup(daemon.socket());
    ASSERT_EQ(setup.call("spawn", spawnParams("s", "/bin/cat", {}))["result"]["ok"], true);
    Connection stream(daemon.socket());
    stream.call("attach", {{"paneID", "s"}, {"replay", false}});
    AutomationClient control(daemon.socket(), 1);
    DaemonControlConnection kept;
    ASSERT_TRUE(kept.call<PTYDaemonMethod::hello>(control, NoParams{}));

    ASSERT_EQ(::kill(daemon.pid(), SIGSTOP), 0);
    // A stop takes effect once each thread next runs: until then the daemon may still read.
    auto allStopped = [&] {
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(daemon.pid()) + "/task")) {
            std::string stat = readFile(task.path() / "stat");
            auto end = stat.rfind(')');
            if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'T') return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(allStopped));
    auto lost = kept.call<PTYDaemonMethod::write>(control, {"s", base64::encode("given-up\n")});
    EXPECT_FALSE(lost);
    EXPECT_FALSE(kept.connected());
    // Input that must follow waits for the stopped daemon instead of giving up.
    DaemonControlConnection patient;
    std::atomic<bool> answered{false};
    std::thread returnKey([&] {
        auto ok = patient.call<PTYDaemonMethod::write>(control, {"s", base64::encode("awaited\n")},
                                                       DaemonControlConnection::LateAnswer::await);
        answered = ok && ok->ok;
    });
    std::this_thread::sleep_for(1500ms);  // not a wait for an event: time passing the client's limit
    ASSERT_EQ(::kill(daemon.pid(), SIGCONT), 0);
    returnKey.join();
    EXPECT_TRUE(answered);
    auto after = kept.call<PTYDaemonMethod::write>(control, {"s", base64::encode("after\n")});
    ASSERT_TRUE(after && after->ok);
    std::string seen = stream.readUntil("after\r\nafter");
    EXPECT_NE(seen.find("awaited\r\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("given-up"), std::string::npos) << seen;
}

TEST(Daemon, KeepsAcceptingAfterItRanOutOfDescriptors) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    // Leave the daemon four descriptors beyond those it holds, then connect far more clients.
    size_t open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(daemon.pid()) + "/fd"))
        ++open;
    rlimit original{};
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_NOFILE, nullptr, &original), 0);
    rlimit limit{open + 4, original.rlim_max};
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    {
        std::vector<std::unique_ptr<Connection>> crowd;
        for (int i = 0; i < 12; ++i) crowd.push_back(std::make_unique<Connection>(daemon.socket()));
        ASSERT_TRUE(waitUntil([&] { return daemon.log().find("accept failed errno=24; retrying") != std::string::npos; }))
            << daemon.log();
    }
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_NOFILE, &original, nullptr), 0);
    EXPECT_TRUE(waitUntil([&] { return Connection(daemon.socket()).call("hello").contains("result"); }, 5s))
        << daemon.log();
}

// Started with the soft descriptor limit a desktop session often gives (256), the daemon once
// refused panes from the 55th on: it raises the limit to the hard one, and a hundred panes run.
TEST(Daemon, StartedUnderALowSoftLimitAHundredPanesRunAndAnswer) {
    rlimit mine{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &mine), 0);
    if (mine.rlim_max < 2048) GTEST_SKIP() << "the hard limit (" << mine.rlim_max << ") leaves no room above 256";
    rlimit low{256, mine.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    DaemonProcess daemon;  // inherits the low soft limit
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &mine), 0);
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    for (int i = 0; i < 100; ++i) {
        Json spawned = control.call("spawn", spawnParams("p" + std::to_string(i), "/bin/cat", {}));
        ASSERT_EQ(spawned["result"]["ok"], true) << "pane " << i + 1 << ": " << spawned << "\n" << daemon.log();
    }
    Json hello = control.call("hello");
    ASSERT_EQ(hello["result"]["panes"].size(), 100u) << hello;
    for (const auto& p : hello["result"]["panes"]) EXPECT_EQ(p["running"], true) << p;
    // The last pane made still takes input and answers with it.
    Connection last(daemon.socket());
    ASSERT_TRUE(last.call("attach", {{"paneID", "p99"}, {"replay", false}}).contains("result"));
    Json wrote = control.call("write", writeParams("p99", "pane-99-answers\n"));
    EXPECT_TRUE(wrote.contains("result")) << wrote;
    EXPECT_NE(last.readUntil("pane-99-answers", 30s).find("pane-99-answers"), std::string::npos) << daemon.log();
}

TEST(Daemon, ASpawnWithoutDescriptorsFailsAndEveryOtherPaneLivesOn) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    size_t open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(daemon.pid()) + "/fd"))
        ++open;
    rlimit original{};
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_NOFILE, nullptr, &original), 0);
    rlimit limit{open + 24, original.rlim_max};
    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
    // Each pane takes a terminal, a process descriptor and, for the first few, a loop of its own.
    std::vector<std::string> started;
    Json refused;
    for (int i = 0; i < 40 && refused.is_null(); ++i) {
        std::string id = "p" + std::to_string(i);
        Json answer = control.call("spawn", spawnParams(id, "/bin/sleep", {"60"}));
        ASSERT_TRUE(answer.is_object()) << "the daemon went away at spawn " << i << "\n" << daemon.log();
        if (answer.contains("error")) refused = answer["error"];
        else started.push_back(id);
    }
    ASSERT_FALSE(refused.is_null()) << "never ran out";
    EXPECT_EQ(refused["code"], -32000) << refused;
    EXPECT_EQ(refused["message"], "spawn failed: Too many open files") << refused;
    ASSERT_FALSE(started.empty());
    Json hello = control.call("hello");
    ASSERT_TRUE(hello.contains("result")) << daemon.log();
    EXPECT_EQ(hello["result"]["panes"].size(), started.size());
    for (const auto& p : hello["result"]["panes"]) EXPECT_EQ(p["running"], true) << p;

    ASSERT_EQ(::prlimit(daemon.pid(), RLIMIT_NOFILE, &original, nullptr), 0);
    Json again = control.call("spawn", spawnParams("after", "/bin/sleep", {"60"}));
    EXPECT_EQ(again["result"]["ok"], true) << again;
    EXPECT_TRUE(daemon.log().find("spawn of pane") != std::string::npos) << daemon.log();
}

TEST(Daemon, InputForAPaneThatDoesNotReadIsBoundedAndRefusedPastTheLimit) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    // Raw mode, so the terminal keeps what nobody reads: in canonical mode the line discipline
    // drops characters past a full line buffer and takes input as fast as the kernel runs.
    ASSERT_EQ(control.call("spawn", spawnParams("deaf", "/bin/sh", {"-c", "stty raw -echo; echo deaf-ready; exec sleep 60"}))["result"]["ok"], true);
    {
        Connection ready(daemon.socket());
        ready.call("attach", {{"paneID", "deaf"}, {"replay", true}});
        ASSERT_NE(ready.readUntil("deaf-ready").find("deaf-ready"), std::string::npos);
    }
    ASSERT_EQ(control.call("spawn", spawnParams("sh", "/bin/sh", {}))["result"]["ok"], true);
    std::string chunk(256 << 10, 'x');
    size_t accepted = 0;
    Json refused;
    while (accepted < (size_t(64) << 20) && refused.is_null()) {
        Json answer = control.call("write", writeParams("deaf", chunk));
        if (answer.contains("error")) refused = answer["error"];
        else accepted += chunk.size();
    }
    EXPECT_EQ(refused, Json({{"code", -32000}, {"message", "input queue full: deaf"}}));
    // The limit plus the request that reached it, and what the terminal itself holds (its
    // buffers take up to about a mebibyte of input nobody reads).
    EXPECT_LE(accepted, (size_t(4) << 20) + chunk.size() + (size_t(1) << 20));
    EXPECT_GE(accepted, size_t(4) << 20);
    // Other panes still take input.
    Connection reader(daemon.socket());
    reader.call("attach", {{"paneID", "sh"}, {"replay", false}});
    control.call("write", writeParams("sh", "echo alive-$((6*7))\n"));
    EXPECT_NE(reader.readUntil("alive-42").find("alive-42"), std::string::npos);
}

TEST(Daemon, ReportsSizesAsTheTerminalHasThemAndAMissingProgramAsExit127) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    Json params = spawnParams("big", "/bin/sleep", {"60"});
    params["initialRows"] = 70000;
    params["initialCols"] = -3;
    ASSERT_EQ(control.call("spawn", params)["result"]["ok"], true);
    auto info = paneInfo(control, "big");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["rows"], 65535);
    EXPECT_EQ((*info)["cols"], 0);
    control.call("resize", {{"paneID", "big"}, {"cols", 1 << 20}, {"rows", 40}});
    info = paneInfo(control, "big");
    EXPECT_EQ((*info)["cols"], 65535);
    EXPECT_EQ((*info)["rows"], 40);

    control.call("spawn", spawnParams("missing", "/nonexistent/agent", {}));
    EXPECT_EQ(endedPane(control, "missing")["exitCode"], 127);
}

TEST(Daemon, ChildStartsWithCleanSignalsNoDaemonDescriptorsAndACompletedEnvironment) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    // An attach connection is open in the daemon while the child starts: it must not leak.
    Connection other(daemon.socket());
    control.call("spawn", spawnParams("idle", "/bin/sh", {"-c", "sleep 30"}));
    other.call("attach", {{"paneID", "idle"}, {"replay", false}});
    std::string script =
        "grep -E '^Sig(Blk|Ign)' /proc/self/status; echo fds=$(ls /proc/self/fd | wc -l); echo \"env=$HOME|$PATH\"";
    control.call("spawn", spawnParams("env", "/bin/sh", {"-c", script}, {{"PATH", "/custom:/usr/bin:/bin"}}));
    endedPane(control, "env");
    Connection reader(daemon.socket());
    reader.call("attach", {{"paneID", "env"}, {"replay", true}});
    std::string out = reader.readUntil("env=");
    out += reader.readUntil("\n", 1s);
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    // SIGHUP and SIGPIPE, which the daemon itself ignores, are back to their defaults.
    size_t ign = out.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos) << out;
    uint64_t ignored = std::stoull(out.substr(ign + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & ((1ull << (SIGHUP - 1)) | (1ull << (SIGPIPE - 1))), 0u) << out;
    EXPECT_NE(out.find("fds=4"), std::string::npos) << out;  // ls's 0, 1, 2 and its listing
    EXPECT_NE(out.find("env=" + std::string(std::getenv("HOME")) + "|/custom:/usr/bin:/bin"), std::string::npos) << out;
}

TEST(Daemon, TermEscalatesToKillForTheSameSessionOnly) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    std::string stubborn = "trap '' TERM; echo trapped; while :; do sleep 0.1; done";
    control.call("spawn", spawnParams("s", "/bin/sh", {"-c", stubborn}));
    Connection watcher(daemon.socket());
    watcher.call("attach", {{"paneID", "s"}, {"replay", true}});
    ASSERT_NE(watcher.readUntil("trapped").find("trapped"), std::string::npos);
    control.call("kill", {{"paneID", "s"}, {"signal", "term"}});
    // A pane that ends on TERM and is spawned anew at once must not get the old SIGKILL.
    control.call("spawn", spawnParams("r", "/bin/sh", {"-c", "sleep 30"}));
    control.call("kill", {{"paneID", "r"}, {"signal", "term"}});
    endedPane(control, "r");
    control.call("spawn", spawnParams("r", "/bin/sh", {"-c", stubborn}));
    Json killed = endedPane(control, "s");
    EXPECT_EQ(killed["exitCode"], 137);
    std::this_thread::sleep_for(700ms);
    auto renewed = paneInfo(control, "r");
    ASSERT_TRUE(renewed);
    EXPECT_EQ((*renewed)["running"], true);
    control.call("kill", {{"paneID", "r"}, {"signal", "kill"}});
}

// A daemon serving either flavour's socket in the runtime folder logs into that flavour's state
// folder, whichever flavour the binary was built as and with no instance root set: the
// application starts it without one.
TEST(Daemon, LogsIntoTheStateFolderOfTheFlavourWhoseSocketItServes) {
    const std::string instance = std::getenv("KESTRUNE_ROOT");
    ::unsetenv("KESTRUNE_ROOT");
    const auto restore = [&] { ::setenv("KESTRUNE_ROOT", instance.c_str(), 1); };
    const std::filesystem::path runtime = std::getenv("XDG_RUNTIME_DIR"), state = std::getenv("XDG_STATE_HOME");
    // An earlier version left one state folder open to everyone; the other is new.
    std::filesystem::create_directories(state / "Kestrune");
    std::filesystem::permissions(state / "Kestrune", std::filesystem::perms(0755));
    for (const std::string name : {"Kestrune", "Kestrune-dev"}) {
        std::filesystem::create_directories(runtime / name);
        {
            DaemonProcess daemon(runtime / name);
            if (!daemon.started()) {
                restore();
                FAIL() << name;
            }
        }
        EXPECT_NE(readFile(state / name / "rezu.log").find("] "), std::string::npos) << name;
        EXPECT_FALSE(std::filesystem::exists(runtime / name / "rezu.log")) << name;
        EXPECT_EQ(std::filesystem::status(state / name).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all) << name;
    }
    restore();
}

TEST(Daemon, StartNeverTakesALiveDaemonsSocketOrAFile) {
    DaemonProcess live;
    ASSERT_TRUE(live.started());
    EXPECT_EQ(runDaemonToExit(live.socket()), 1);
    EXPECT_NE(live.log().find("another daemon is already serving " + live.socket()), std::string::npos);
    EXPECT_TRUE(Connection(live.socket()).call("hello").contains("result"));

    auto dir = makeTempDir("f");
    writeFile(dir / "rezu.sock", "keep me");
    EXPECT_EQ(runDaemonToExit((dir / "rezu.sock").string()), 1);
    EXPECT_EQ(readFile(dir / "rezu.sock"), "keep me");
    EXPECT_NE(readFile(dir / "rezu.log").find("failed to start: refusing to replace " + (dir / "rezu.sock").string()),
              std::string::npos);

    std::string longPath = (dir / std::string(104 - (dir.string().size() + 1), 'x')).string();
    ASSERT_EQ(longPath.size(), 104u);
    EXPECT_EQ(runDaemonToExit(longPath), 1);

    // A socket nobody serves any more is stale and replaced.
    auto staleDir = makeTempDir("s");
    std::string stale = (staleDir / "rezu.sock").string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, stale.c_str(), stale.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    DaemonProcess replacing(staleDir);
    EXPECT_TRUE(replacing.started());
}

TEST(Daemon, ShutdownStopsEveryPaneAndExitsZero) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    Connection control(daemon.socket());
    Json spawned = control.call("spawn", spawnParams("a", "/bin/sh", {"-c", "sleep 30"}));
    int childPid = spawned["result"]["pid"].get<int>();
    EXPECT_EQ(control.call("shutdown")["result"]["ok"], true);
    EXPECT_EQ(daemon.waitExit(5s), 0);
    EXPECT_NE(daemon.log().find("shutdown complete (1 panes)"), std::string::npos) << daemon.log();
    EXPECT_TRUE(waitUntil([&] { return ::kill(childPid, 0) != 0; }));
}

// Nobody reaches a daemon whose socket file is gone (its folder removed, another daemon in its
// place): it stays while a pane runs and ends once none does.
TEST(Daemon, ADaemonWhoseSocketIsGoneEndsOnceNoPaneRuns) {
    for (bool replaced : {false, true}) {
        DaemonProcess daemon;
        ASSERT_TRUE(daemon.started());
        Connection control(daemon.socket());
        Json spawned = control.call("spawn", spawnParams("a", "/bin/sh", {"-c", "read line"}));
        ASSERT_EQ(spawned["result"]["ok"], true) << spawned;
        ASSERT_EQ(::unlink(daemon.socket().c_str()), 0);
        if (replaced) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, daemon.socket().data(), daemon.socket().size());
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
            ::close(fd);
        }
        ASSERT_TRUE(waitUntil([&] { return daemon.log().find("is gone; staying while 1 panes run") != std::string::npos; },
                              20s)) << daemon.log();
        EXPECT_FALSE(daemon.waitExit(0ms));
        // Its open connection still works: the pane's end is what ends it.
        control.call("write", writeParams("a", "\n"));
        EXPECT_EQ(daemon.waitExit(20s), 0) << daemon.log();
        EXPECT_NE(daemon.log().find("is gone and no pane runs; ending"), std::string::npos) << daemon.log();
        // A socket another daemon made there stays.
        EXPECT_EQ(std::filesystem::exists(daemon.socket()), replaced);
    }
}

TEST(DaemonControlConnection, CarriesEveryRequestOnOneConnectionAndReconnectsAfterARestart) {
    auto folder = makeTempDir("kept");
    DaemonControlConnection kept;
    std::string socket;
    {
        DaemonProcess daemon(folder);
        ASSERT_TRUE(daemon.started());
        socket = daemon.socket();
        AutomationClient control(socket, 5);
        Connection setup(socket);
        ASSERT_EQ(setup.call("spawn", spawnParams("k", "/bin/cat", {}))["result"]["ok"], true);
        Connection stream(socket);
        stream.call("attach", {{"paneID", "k"}, {"replay", false}});
        for (int i = 0; i < 40; ++i) {
            auto ok = kept.call<PTYDaemonMethod::write>(control, {"k", base64::encode("line-" + std::to_string(i) + "\n")});
            ASSERT_TRUE(ok && ok->ok) << i;
            ASSERT_TRUE(kept.connected());
        }
        std::string seen = stream.readUntil("line-39\r\nline-39");
        size_t at = 0;
        for (int i = 0; i < 40; ++i) {
            size_t next = seen.find("line-" + std::to_string(i) + "\r\n", at);
            ASSERT_NE(next, std::string::npos) << "line " << i << " missing or out of order";
            at = next;
        }
        // An error answer leaves the connection usable.
        auto missing = kept.call<PTYDaemonMethod::write>(control, {"nope", base64::encode("x")});
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind, AutomationClient::ClientError::Kind::rpc);
        EXPECT_TRUE(kept.connected());
        EXPECT_EQ(setup.call("shutdown")["result"]["ok"], true);
        EXPECT_EQ(daemon.waitExit(5s), 0);
    }
    DaemonProcess restarted(folder);
    ASSERT_TRUE(restarted.started());
    auto hello = kept.call<PTYDaemonMethod::hello>(AutomationClient(socket, 5), NoParams{});
    ASSERT_TRUE(hello) << hello.error().describe();
    EXPECT_EQ(hello->daemonPID, restarted.pid());
}

// A pane's typed keys go out without waiting for their answers, read later; they keep their place
// among calls on the same connection, however large, and are never sent on a connection that is
// not open and idle.
TEST(DaemonControlConnection, ARequestSentWithoutWaitingKeepsItsPlaceAmongCalls) {
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.started());
    AutomationClient control(daemon.socket(), 5);
    auto writeLine = [](const std::string& text) {
        return AutomationClient::requestLine(rawValue(PTYDaemonMethod::write), PTYWriteParams{"w", base64::encode(text)});
    };
    DaemonControlConnection kept;
    EXPECT_FALSE(kept.sendWithoutWaiting(control, writeLine("never\n")));  // no connection yet
    Connection setup(daemon.socket());
    ASSERT_EQ(setup.call("spawn", spawnParams("w", "/bin/cat", {}))["result"]["ok"], true);
    Connection stream(daemon.socket());
    stream.call("attach", {{"paneID", "w"}, {"replay", false}});
    ASSERT_TRUE(kept.call<PTYDaemonMethod::hello>(control, NoParams{}));

    for (int i = 0; i < 30; ++i) {
        const std::string text = "key-" + std::to_string(i) + "\n";
        if (i % 3 == 0) {
            auto ok = kept.call<PTYDaemonMethod::write>(control, {"w", base64::encode(text)});
            ASSERT_TRUE(ok && ok->ok) << i;
            continue;
        }
        ASSERT_TRUE(kept.sendWithoutWaiting(control, writeLine(text))) << i;
        auto ok = AutomationClient::decodeReply<OKResult>(kept.awaitAnswer());
        ASSERT_TRUE(ok && ok->ok) << i;
    }
    std::string seen = stream.readUntil("key-29\r\nkey-29");
    size_t at = 0;
    for (int i = 0; i < 30; ++i) {
        size_t next = seen.find("key-" + std::to_string(i) + "\r\n", at);
        ASSERT_NE(next, std::string::npos) << "key " << i << " missing or out of order";
        at = next;
    }

    // More than the socket takes at once: the rest goes out with the wait for the answer.
    std::string paste;
    for (int i = 0; i < 3000; ++i) paste += std::string(90, char('a' + i % 26)) + "\n";
    paste += "paste-end\n";
    ASSERT_TRUE(kept.sendWithoutWaiting(control, writeLine(paste)));
    auto pasted = AutomationClient::decodeReply<OKResult>(kept.awaitAnswer());
    ASSERT_TRUE(pasted && pasted->ok) << pasted.error().describe();
    EXPECT_NE(stream.readUntil("paste-end\r\n", 20s).find("paste-end\r\n"), std::string::npos);

    // The daemon has gone: its end is waiting on the kept connection, which takes nothing more.
    EXPECT_EQ(setup.call("shutdown")["result"]["ok"], true);
    EXPECT_EQ(daemon.waitExit(5s), 0);
    EXPECT_FALSE(kept.sendWithoutWaiting(control, writeLine("lost\n")));
}

TEST(ReplayRing, KeepsOneMebibyteThenCutsToTheLastHalf) {
    ReplayRing ring;
    ring.append(std::string(ReplayRing::capacity - 1, 'a'));
    ring.append("b");
    EXPECT_EQ(ring.size(), ReplayRing::capacity);
    ring.append("c");
    ASSERT_EQ(ring.size(), ReplayRing::keepAfterCut);
    EXPECT_EQ(ring.bytes().substr(ring.size() - 2), "bc");
}

// A cut lands anywhere in the output; what is kept starts at a sequence's escape or a line's
// start, never inside a sequence or a character.
TEST(ReplayRing, ACutKeepsNoTailOfASequence) {
    for (size_t shift : {0, 1, 3, 7}) {
        ReplayRing ring;
        std::string frame;
        while (frame.size() < 4000) frame += "\x1b[12;1Hrow \xe2\x94\x82 text\x1b[0m";
        std::string model;
        while (model.size() <= ReplayRing::capacity + shift) {
            ring.append(frame.substr(0, shift + 100));
            model += frame.substr(0, shift + 100);
            ring.append(frame);
            model += frame;
        }
        ASSERT_LT(ring.size(), ReplayRing::keepAfterCut + 1);
        const std::string kept = ring.bytes();
        EXPECT_EQ(kept[0], '\x1b') << shift;
        EXPECT_EQ(kept, model.substr(model.size() - kept.size())) << shift;
        EXPECT_GT(kept.size(), ReplayRing::keepAfterCut - frame.size()) << shift;
    }
}

// The circular buffer keeps exactly what a plain grow-then-cut buffer would, across wrap-arounds,
// appends larger than the ring, and bytes read straight into it.
TEST(ReplayRing, MatchesAGrowThenCutBufferAcrossWrapArounds) {
    ReplayRing ring;
    std::string model;
    uint64_t written = 0;
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int step = 0; step < 400; ++step) {
        size_t n = step % 97 == 0 ? ReplayRing::capacity + 12'345 : next() % 150'000;
        std::string chunk(n, '\0');
        for (auto& c : chunk) c = char('a' + next() % 26);
        if (step % 2 == 0) {
            ring.append(chunk);
        } else if (n <= ReplayRing::capacity) {
            iovec spans[2];
            int count = ring.writableSpans(n, spans);
            std::memcpy(spans[0].iov_base, chunk.data(), spans[0].iov_len);
            if (count == 2) std::memcpy(spans[1].iov_base, chunk.data() + spans[0].iov_len, spans[1].iov_len);
            ring.commit(n);
        } else {
            continue;
        }
        written += n;
        model += chunk;
        if (model.size() > ReplayRing::capacity) model.erase(0, model.size() - ReplayRing::keepAfterCut);
        ASSERT_EQ(ring.size(), model.size()) << step;
        ASSERT_EQ(ring.end(), written);
    }
    EXPECT_EQ(ring.bytes(), model);
    // A reader part-way through the retained bytes gets the rest, in order.
    iovec spans[2];
    int count = ring.readableSpans(ring.end() - 1000, spans);
    std::string tail;
    for (int i = 0; i < count; ++i) tail.append(static_cast<char*>(spans[i].iov_base), spans[i].iov_len);
    EXPECT_EQ(tail, model.substr(model.size() - 1000));
}

// Pages are committed as output reaches them, a little ahead in growing steps: a prompt costs
// one page, a stream never more than its bytes plus one step, a forked child none.
TEST(ReplayRing, CommitsPagesAsOutputReachesThemAndNoneToAForkedChild) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    ReplayRing ring;
    ring.append("user@host:~$ ");
    iovec spans[2];
    ASSERT_EQ(ring.readableSpans(0, spans), 1);
    char* base = static_cast<char*>(spans[0].iov_base);  // the storage starts with the first byte
    auto residentPages = [&] {
        std::vector<unsigned char> in(ReplayRing::capacity / page);
        EXPECT_EQ(::mincore(base, ReplayRing::capacity, in.data()), 0);
        return size_t(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
    };
    EXPECT_EQ(residentPages(), 1u);

    // Read-sized chunks, as the terminal hands them over.
    std::string chunk(4'095, 'x');
    for (int i = 0; i < 50; ++i) ring.append(chunk);
    size_t written = 50 * chunk.size();
    EXPECT_GE(residentPages() * page, written);
    EXPECT_LE(residentPages() * page, written + 65'536 + page);

    pid_t child = ::fork();
    if (child == 0) {
        // The ring is not mapped here: touching it ends the child by a signal.
        ::signal(SIGSEGV, SIG_DFL);
        volatile char c = base[0];
        (void)c;
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ring.bytes().substr(0, 13), "user@host:~$ ");
}

}  // namespace
}  // namespace kestrune::testing
